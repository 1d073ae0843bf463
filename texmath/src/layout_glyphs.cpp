/*
 * Turns glyphs, text, rules and stretched glyphs into Boxes. Glyph metrics in font units are
 * scaled by unit(st). Characters missing from the math face fall back to the text font. stretchy
 * picks the first size variant that reaches the target and otherwise builds an assembly from font
 * parts, caching the simplified outline in the font. Text strings and paths are appended to m_out,
 * and the items refer to them by index. delimiter and bigOperator centre their glyph on the math
 * axis.
 */
#include "layout_impl.h"

#include <cmath>

namespace texmath {

// Metrics scale from font units by unit(st). The item carries the style size in w and no offset,
// since its position comes from the boxes it is added to.
Box Layout::glyphBox(std::uint32_t glyph, Style st, QRgb colour, std::uint16_t role) {
    const GlyphMetrics& m = m_f.metrics(glyph);
    const double u = unit(st);
    Box b;
    b.w = m.advance * u;
    b.h = m.ascent * u;
    b.d = m.descent * u;
    b.italic = m.italic * u;
    b.topAccent = m.topAccent * u;
    b.glyph = glyph;
    b.single = true;
    Item it;
    it.type = Item::Type::Glyph;
    it.w = static_cast<float>(size(st));
    it.index = glyph;
    it.colour = colour;
    it.role = role;
    b.items.push_back(it);
    return b;
}

Box Layout::charBox(char32_t cp, Style st, QRgb colour, std::uint16_t role) {
    const int l = level(st);
    // Levels 0 and 1 use the base glyph; deeper levels ask for the script glyph at level - 1.
    const std::uint32_t g = l < 2 ? m_f.glyphFor(cp) : m_f.scriptGlyph(cp, l - 1);
    if (g) return glyphBox(g, st, colour, role);
    // Characters the math face lacks come from the text font.
    TextSpan span;
    char16_t buf[2];
    int n = 0;
    // Code points above U+FFFF are stored as a UTF-16 surrogate pair.
    if (cp > 0xffff) {
        buf[n++] = QChar::highSurrogate(cp);
        buf[n++] = QChar::lowSurrogate(cp);
    } else {
        buf[n++] = static_cast<char16_t>(cp);
    }
    span.text = QString(reinterpret_cast<const QChar*>(buf), n);
    return textBox({span}, st, colour);
}

// Metrics are cached by pixel size, bold, italic and family only, so fonts that differ just in
// other properties share one entry.
const QFontMetricsF& Layout::metricsFor(const QFont& f) {
    const auto key = std::make_tuple(f.pixelSize(), f.bold(), f.italic(), f.family());
    auto it = m_metrics.find(key);
    if (it == m_metrics.end()) it = m_metrics.emplace(key, QFontMetricsF(f)).first;
    return it->second;
}

Box Layout::textBox(const std::vector<TextSpan>& spans, Style st, QRgb colour) {
    Box b;
    for (const TextSpan& s : spans) {
        if (s.math) {
            // $...$ inside text: text style, or the script style the text is in.
            Box m = list(*s.math, make(std::max(1, level(st)), isCramped(st)), colour);
            const double w = m.w, h = m.h, d = m.d;
            b.addMove(std::move(m), b.w, 0);
            b.w += w;
            b.h = std::max(b.h, h);
            b.d = std::max(b.d, d);
            continue;
        }
        QFont f = m_opt.textFont;
        // The pixel size is the style size rounded, and never below 1.
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(size(st)))));
        if (s.bold) f.setBold(true);
        if (s.italic) f.setItalic(true);
        if (s.mono) {
            f.setFamily(QStringLiteral("monospace"));
            f.setStyleHint(QFont::Monospace);
        }
        if (s.sans) {
            f.setFamily(QStringLiteral("sans-serif"));
            f.setStyleHint(QFont::SansSerif);
        }
        const QFontMetricsF& fm = metricsFor(f);
        // Height and depth come from the tight ink bounds rather than font ascent and descent, and
        // are clamped at 0 because ink.top() is negative above the baseline.
        const QRectF ink = fm.tightBoundingRect(s.text);
        Item it;
        it.type = Item::Type::Text;
        it.x = static_cast<float>(b.w);
        it.w = static_cast<float>(size(st));
        // The index is read before push_back, so it is the new entry's position.
        it.index = static_cast<std::uint32_t>(m_out.texts.size());
        it.colour = colour;
        m_out.texts.push_back({s.text, f});
        b.items.push_back(it);
        b.w += fm.horizontalAdvance(s.text);
        b.h = std::max({b.h, -ink.top(), 0.0});
        b.d = std::max({b.d, ink.bottom(), 0.0});
    }
    return b;
}

Box Layout::rule(double x, double top, double w, double h, QRgb colour, std::uint16_t role) {
    Box b;
    Item it;
    it.type = Item::Type::Rule;
    it.x = static_cast<float>(x);
    it.y = static_cast<float>(top);
    // Negative sizes become zero-size rules.
    it.w = static_cast<float>(std::max(0.0, w));
    it.h = static_cast<float>(std::max(0.0, h));
    it.colour = colour;
    it.role = role;
    b.items.push_back(it);
    return b;
}

void Layout::addRule(Box& into, double x, double top, double w, double h, QRgb colour, std::uint16_t role) {
    // Rule coordinates are already given in the target box's frame, so the rule is added at offset
    // (0, 0).
    into.add(rule(x, top, w, h, colour, role), 0, 0);
}

Box Layout::stretchy(char32_t cp, double target, bool vertical, Style st, QRgb colour, std::uint16_t role) {
    const std::uint32_t g = m_f.glyphFor(cp);
    if (!g) return charBox(cp, st, colour, role);
    const double u = unit(st);
    std::uint32_t best = g;
    const auto vars = m_f.variants(g, vertical);
    bool reached = false;
    // Variants are taken in order. If none reaches the target, best ends on the last one tried.
    for (const GlyphVariant& v : vars) {
        best = v.glyph;
        if (v.advance * u >= target) {
            reached = true;
            break;
        }
    }
    // With no variants the base glyph itself is tested against the target.
    if (!reached && vars.empty()) {
        const GlyphMetrics& m = m_f.metrics(g);
        reached = (vertical ? (m.ascent + m.descent) : m.advance) * u >= target;
    }
    // An assembly is built only when no glyph reached the target and the font has parts; otherwise
    // the best glyph is returned even if it is short.
    if (!reached) {
        auto parts = m_f.assembly(g, vertical);
        if (!parts.empty()) return assembly(g, parts, target, vertical, st, colour, role);
    }
    return glyphBox(best, st, colour, role);
}

Box Layout::assembly(std::uint32_t base, const std::vector<AssemblyPart>& parts, double target, bool vertical, Style st,
                     QRgb colour, std::uint16_t role) {
    const double u = unit(st);
    const double minOverlap = m_f.minConnectorOverlap(vertical) * u;
    std::vector<const AssemblyPart*> seq;
    // Tries 0 to 48 repeats of every extender and stops at the first sequence that reaches the
    // target at minimum overlap. Example: three parts 0.5 long, overlap 0.1 and target 2 give
    // lengths 0.9, 1.3, 1.7, then 2.1 at three repeats.
    for (int repeats = 0; repeats <= 48; ++repeats) {
        seq.clear();
        for (const AssemblyPart& p : parts) {
            const int times = p.extender ? repeats : 1;
            for (int i = 0; i < times; ++i) seq.push_back(&p);
        }
        if (seq.empty()) continue;
        double full = 0;
        for (auto* p : seq) full += p->fullAdvance * u;
        const double longest = full - (seq.size() - 1) * minOverlap;
        if (longest >= target) break;
    }
    if (seq.empty()) return Box{};
    // maxOverlap is the shortest connector across all joints.
    double full = 0, maxOverlap = 1e9;
    for (size_t i = 0; i < seq.size(); ++i) {
        full += seq[i]->fullAdvance * u;
        if (i + 1 < seq.size())
            maxOverlap = std::min<double>(maxOverlap, std::min(seq[i]->endConnector, seq[i + 1]->startConnector) * u);
    }
    double overlap = minOverlap;
    if (seq.size() > 1) {
        // The surplus is spread evenly over the joints and clamped between minOverlap and
        // maxOverlap. Example: full 2.5, target 2 and four joints give an overlap of 0.125.
        overlap = (full - target) / (seq.size() - 1);
        overlap = std::max(minOverlap, std::min(overlap, std::max(minOverlap, maxOverlap)));
    }
    // The key holds the overlap in 1/64 steps plus the style size, so a cached path matches this
    // exact geometry.
    const MathFont::PathKey key{base, vertical, static_cast<std::uint32_t>(seq.size()), std::llround(overlap * 64),
                                size(st)};
    QPainterPath cached;
    const bool haveCached = m_f.cachedPath(key, cached);
    const QRawFont raw = haveCached ? QRawFont() : m_f.rawFont(size(st));
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    Box b;
    double cursor = 0, breadth = 0, lo = 0, hi = 0;
    bool first = true;
    for (auto* p : seq) {
        const GlyphMetrics& m = m_f.metrics(p->glyph);
        QPainterPath gp = haveCached ? QPainterPath() : raw.pathForGlyph(p->glyph);
        if (vertical) {
            // Vertical parts stack upward from y 0, with each glyph raised so that its descent
            // bottom rests on the cursor.
            const double originUp = cursor + m.descent * u;  // ink bottom on the cursor
            gp.translate(0, -originUp);
            breadth = std::max(breadth, static_cast<double>(m.advance) * u);
            b.italic = m.italic * u;
        } else {
            gp.translate(cursor, 0);
            const double top = m.ascent * u, bottom = m.descent * u;
            if (first) {
                hi = top;
                lo = bottom;
            }
            hi = std::max(hi, top);
            lo = std::max(lo, bottom);
        }
        first = false;
        if (!haveCached) path.addPath(gp);
        cursor += p->fullAdvance * u - overlap;
    }
    // The loop subtracted one overlap too many, so this restores the length to the sum of advances
    // minus (n - 1) overlaps.
    cursor += overlap;
    Item it;
    it.type = Item::Type::Path;
    it.index = static_cast<std::uint32_t>(m_out.paths.size());
    it.colour = colour;
    it.role = role;
    if (!haveCached) {
        // The outline is simplified once and stored, and later requests with the same key reuse
        // it.
        cached = path.simplified();
        m_f.storePath(key, cached);
    }
    m_out.paths.push_back(cached);
    b.items.push_back(it);
    if (vertical) {
        b.w = breadth;
        b.h = cursor;  // bottom on the baseline; callers centre it
        b.d = 0;
    } else {
        b.w = cursor;
        b.h = hi;
        b.d = lo;
    }
    return b;
}

Box Layout::delimiter(char32_t cp, double target, Style st, QRgb colour) {
    // A zero code point gives only null delimiter space, with no item.
    if (cp == 0) {
        Box b;
        b.w = 0.12 * size(st);  // null delimiter space
        return b;
    }
    Box g = stretchy(cp, target, true, st, colour, RoleDelimiter);
    Box b;
    // Example: g.h 1.2, g.d 0 and axis 0.25 give shift 0.35, so h is 0.85 and d is 0.35, which
    // puts the centre at 0.25.
    const double shift = (g.h - g.d) / 2 - axis(st);  // moves the centre onto the axis
    b.add(g, 0, shift);
    b.w = g.w;
    b.h = g.h - shift;
    b.d = g.d + shift;
    return b;
}

// In display style this takes the first vertical variant that reaches DISPLAY_OPERATOR_MIN_HEIGHT,
// or the last variant; other styles keep the base glyph. The result is centred on the axis and
// marked single with the chosen glyph. A missing glyph falls back to charBox without centring.
Box Layout::bigOperator(char32_t cp, Style st, QRgb colour) {
    const std::uint32_t g = m_f.glyphFor(cp);
    if (!g) return charBox(cp, st, colour);
    std::uint32_t chosen = g;
    if (level(st) == 0) {
        const double minH = k(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT, st);
        for (const GlyphVariant& v : m_f.variants(g, true)) {
            chosen = v.glyph;
            if (v.advance * unit(st) >= minH) break;
        }
    }
    Box gb = glyphBox(chosen, st, colour, RoleBigOperator);
    const double shift = (gb.h - gb.d) / 2 - axis(st);
    Box b;
    b.add(gb, 0, shift);
    b.w = gb.w;
    b.h = gb.h - shift;
    b.d = gb.d + shift;
    b.italic = gb.italic;
    b.glyph = chosen;
    b.single = true;
    return b;
}

}  // namespace texmath
