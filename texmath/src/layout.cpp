#include "layout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace texmath {
namespace {

using K = hb_ot_math_constant_t;

struct Box {
  double w = 0, h = 0, d = 0;
  double italic = 0;          // italic correction of a single glyph
  double topAccent = -1;      // attachment point of a single glyph, px from the left
  std::uint32_t glyph = 0;    // the glyph when the box is one character
  bool single = false;
  std::vector<Item> items;

  void add(const Box& b, double dx, double dy) {
    items.reserve(items.size() + b.items.size());
    for (Item it : b.items) {
      it.x += static_cast<float>(dx);
      it.y += static_cast<float>(dy);
      items.push_back(it);
    }
  }
  void addMove(Box&& b, double dx, double dy) {
    if (items.empty() && dx == 0 && dy == 0) {
      items = std::move(b.items);
      return;
    }
    add(b, dx, dy);
  }
};

int level(Style s) { return static_cast<int>(s) / 2; }
bool isCramped(Style s) { return (static_cast<int>(s) & 1) != 0; }
Style make(int lvl, bool cramped) { return static_cast<Style>(lvl * 2 + (cramped ? 1 : 0)); }
Style supStyle(Style s) { return make(level(s) < 2 ? 2 : 3, isCramped(s)); }
Style subStyle(Style s) { return make(level(s) < 2 ? 2 : 3, true); }
Style numStyle(Style s) { return make(std::min(level(s) + 1, 3), isCramped(s)); }
Style denStyle(Style s) { return make(std::min(level(s) + 1, 3), true); }
Style cramp(Style s) { return make(level(s), true); }

// Spacing between atom classes (rows left, columns right): thin 1, medium 2, thick 3;
// negative entries apply only in display and text styles.
constexpr int kSpacing[8][8] = {
    {0, 1, -2, -3, 0, 0, 0, -1},      // Ord
    {1, 1, 0, -3, 0, 0, 0, -1},       // Op
    {-2, -2, 0, 0, -2, 0, 0, -2},     // Bin
    {-3, -3, 0, 0, -3, 0, 0, -3},     // Rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // Open
    {0, 1, -2, -3, 0, 0, 0, -1},      // Close
    {-1, -1, 0, -1, -1, -1, -1, -1},  // Punct
    {-1, 1, -2, -3, -1, 0, -1, -1},   // Inner
};

class Layout {
 public:
  Layout(const MathFont& f, const Options& o, FormulaData& out)
      : m_f(f), m_opt(o), m_out(out), m_base(o.fontSizePx > 0 ? std::clamp(o.fontSizePx, 1.0, 2000.0) : 16) {
    m_scriptScale = f.constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
    m_ssScale = f.constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
    if (m_scriptScale <= 0) m_scriptScale = 0.7;
    if (m_ssScale <= 0) m_ssScale = 0.5;
  }

  double size(Style s) const {
    const int l = level(s);
    return m_base * (l < 2 ? 1.0 : l == 2 ? m_scriptScale : m_ssScale);
  }
  double unit(Style s) const { return size(s) / m_f.unitsPerEm(); }
  double k(K c, Style s) const { return m_f.constant(c) * unit(s); }
  double axis(Style s) const { return k(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, s); }

  Box list(const MathList& nodes, Style style, QRgb colour, bool leadingOrd = false) {
    std::vector<Piece> pieces;
    pieces.reserve(nodes.size());
    Style st = style;
    collect(nodes, st, colour, pieces);
    return assemble(pieces, style, leadingOrd);
  }

  QRgb baseColour() const { return m_opt.colour.rgba(); }

 private:
  struct Piece {
    Box box;
    AtomClass cls;
    bool atom;
    Style style;
  };

  void collect(const MathList& nodes, Style& st, QRgb colour, std::vector<Piece>& pieces) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Kind::StyleChange:
          st = make(level(n.style), isCramped(st));
          break;
        case Kind::Colour:
          collect(n.body, st, n.colour, pieces);
          break;
        case Kind::Space: {
          Box b;
          b.w = n.flag ? n.value * size(st) / 18 : n.value * size(st);
          pieces.push_back({std::move(b), AtomClass::Ord, false, st});
          break;
        }
        default: {
          AtomClass cls = n.cls;
          Box b = atom(n, st, colour, cls);
          pieces.push_back({std::move(b), cls, true, st});
        }
      }
    }
  }

  Box assemble(std::vector<Piece>& pieces, Style style, bool leadingOrd) {
    // Binary operators become ordinary where they cannot be binary.
    int prev = -1;
    AtomClass prevCls = leadingOrd ? AtomClass::Ord : AtomClass::Open;
    bool havePrev = leadingOrd;
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
      Piece& p = pieces[i];
      if (!p.atom) continue;
      if (p.cls == AtomClass::Bin &&
          (!havePrev || prevCls == AtomClass::Bin || prevCls == AtomClass::Op || prevCls == AtomClass::Rel ||
           prevCls == AtomClass::Open || prevCls == AtomClass::Punct))
        p.cls = AtomClass::Ord;
      if ((p.cls == AtomClass::Rel || p.cls == AtomClass::Close || p.cls == AtomClass::Punct) && prev >= 0 &&
          pieces[prev].cls == AtomClass::Bin)
        pieces[prev].cls = AtomClass::Ord;
      prev = i;
      prevCls = p.cls;
      havePrev = true;
    }
    if (prev >= 0 && pieces[prev].cls == AtomClass::Bin) pieces[prev].cls = AtomClass::Ord;

    Box out;
    double x = 0;
    int last = -1;
    AtomClass lastCls = AtomClass::Ord;
    bool haveLast = leadingOrd;
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
      Piece& p = pieces[i];
      if (p.atom && haveLast) {
        const int s = kSpacing[static_cast<int>(lastCls)][static_cast<int>(p.cls)];
        if (s > 0 || (s < 0 && level(p.style) < 2)) {
          static constexpr double mu[] = {0, 3, 4, 5};
          x += mu[std::abs(s)] * size(p.style) / 18;
        }
      }
      if (p.atom) {
        last = i;
        lastCls = p.cls;
        haveLast = true;
      }
      const double w = p.box.w, h = p.box.h, d = p.box.d;
      out.addMove(std::move(p.box), x, 0);
      out.h = std::max(out.h, h);
      out.d = std::max(out.d, d);
      x += w;
    }
    out.w = x;
    // A lone glyph keeps what scripts and accents need to know about it.
    if (pieces.size() == 1 && pieces[0].atom && pieces[0].box.single) {
      out.single = true;
      out.glyph = pieces[0].box.glyph;
      out.italic = pieces[0].box.italic;
      out.topAccent = pieces[0].box.topAccent;
    }
    (void)last;
    (void)style;
    return out;
  }

  // ---- glyphs

  Box glyphBox(std::uint32_t glyph, Style st, QRgb colour, std::uint16_t role = RoleNone) {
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

  Box charBox(char32_t cp, Style st, QRgb colour, std::uint16_t role = RoleNone) {
    const std::uint32_t g = m_f.glyphFor(cp);
    if (g) return glyphBox(g, st, colour, role);
    // Characters the math face lacks come from the text font.
    TextSpan span;
    char16_t buf[2];
    int n = 0;
    if (cp > 0xffff) {
      buf[n++] = QChar::highSurrogate(cp);
      buf[n++] = QChar::lowSurrogate(cp);
    } else {
      buf[n++] = static_cast<char16_t>(cp);
    }
    span.text = QString(reinterpret_cast<const QChar*>(buf), n);
    return textBox({span}, st, colour);
  }

  const QFontMetricsF& metricsFor(const QFont& f) {
    const auto key = std::make_tuple(f.pixelSize(), f.bold(), f.italic(), f.family());
    auto it = m_metrics.find(key);
    if (it == m_metrics.end()) it = m_metrics.emplace(key, QFontMetricsF(f)).first;
    return it->second;
  }

  Box textBox(const std::vector<TextSpan>& spans, Style st, QRgb colour) {
    Box b;
    for (const TextSpan& s : spans) {
      QFont f = m_opt.textFont;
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
      const QRectF ink = fm.tightBoundingRect(s.text);
      Item it;
      it.type = Item::Type::Text;
      it.x = static_cast<float>(b.w);
      it.w = static_cast<float>(size(st));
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

  Box rule(double x, double top, double w, double h, QRgb colour, std::uint16_t role) {
    Box b;
    Item it;
    it.type = Item::Type::Rule;
    it.x = static_cast<float>(x);
    it.y = static_cast<float>(top);
    it.w = static_cast<float>(std::max(0.0, w));
    it.h = static_cast<float>(std::max(0.0, h));
    it.colour = colour;
    it.role = role;
    b.items.push_back(it);
    return b;
  }

  void addRule(Box& into, double x, double top, double w, double h, QRgb colour, std::uint16_t role) {
    into.add(rule(x, top, w, h, colour, role), 0, 0);
  }

  // ---- stretchy glyphs

  // A glyph of the given extent along its direction: the smallest variant that reaches the target,
  // else the assembly, else the largest variant. Vertical results keep the glyph's own baseline.
  Box stretchy(char32_t cp, double target, bool vertical, Style st, QRgb colour, std::uint16_t role) {
    const std::uint32_t g = m_f.glyphFor(cp);
    if (!g) return charBox(cp, st, colour, role);
    const double u = unit(st);
    std::uint32_t best = g;
    const auto vars = m_f.variants(g, vertical);
    bool reached = false;
    for (const GlyphVariant& v : vars) {
      best = v.glyph;
      if (v.advance * u >= target) {
        reached = true;
        break;
      }
    }
    if (!reached && vars.empty()) {
      const GlyphMetrics& m = m_f.metrics(g);
      reached = (vertical ? (m.ascent + m.descent) : m.advance) * u >= target;
    }
    if (!reached) {
      auto parts = m_f.assembly(g, vertical);
      if (!parts.empty()) return assembly(parts, target, vertical, st, colour, role);
    }
    return glyphBox(best, st, colour, role);
  }

  Box assembly(const std::vector<AssemblyPart>& parts, double target, bool vertical, Style st, QRgb colour,
               std::uint16_t role) {
    const double u = unit(st);
    const double minOverlap = m_f.minConnectorOverlap(vertical) * u;
    std::vector<const AssemblyPart*> seq;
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
    double full = 0, maxOverlap = 1e9;
    for (size_t i = 0; i < seq.size(); ++i) {
      full += seq[i]->fullAdvance * u;
      if (i + 1 < seq.size())
        maxOverlap = std::min<double>(maxOverlap, std::min(seq[i]->endConnector, seq[i + 1]->startConnector) * u);
    }
    double overlap = minOverlap;
    if (seq.size() > 1) {
      overlap = (full - target) / (seq.size() - 1);
      overlap = std::max(minOverlap, std::min(overlap, std::max(minOverlap, maxOverlap)));
    }
    const QRawFont raw = m_f.rawFont(size(st));
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    Box b;
    double cursor = 0, breadth = 0, lo = 0, hi = 0;
    bool first = true;
    for (auto* p : seq) {
      const GlyphMetrics& m = m_f.metrics(p->glyph);
      QPainterPath gp = raw.pathForGlyph(p->glyph);
      if (vertical) {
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
      path.addPath(gp);
      cursor += p->fullAdvance * u - overlap;
    }
    cursor += overlap;
    Item it;
    it.type = Item::Type::Path;
    it.index = static_cast<std::uint32_t>(m_out.paths.size());
    it.colour = colour;
    it.role = role;
    m_out.paths.push_back(path.simplified());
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

  // A vertical delimiter at least `target` tall (total), centred on the axis.
  Box delimiter(char32_t cp, double target, Style st, QRgb colour) {
    if (cp == 0) {
      Box b;
      b.w = 0.12 * size(st);  // null delimiter space
      return b;
    }
    Box g = stretchy(cp, target, true, st, colour, RoleDelimiter);
    Box b;
    const double shift = (g.h - g.d) / 2 - axis(st);  // moves the centre onto the axis
    b.add(g, 0, shift);
    b.w = g.w;
    b.h = g.h - shift;
    b.d = g.d + shift;
    return b;
  }

  // ---- atoms

  Box atom(const Node& n, Style st, QRgb colour, AtomClass& cls) {
    Box nuc = nucleus(n, st, colour, cls);
    if (n.kind == Kind::Brace) {
      // The label belongs above an over-brace and below an under-brace.
      return limits(std::move(nuc), n, st, colour, 0);
    }
    if (cls == AtomClass::Op) {
      const bool useLimits = n.limits == Limits::Limits || (n.limits == Limits::Default && level(st) == 0);
      if (useLimits && (n.hasSup || n.hasSub)) return limits(std::move(nuc), n, st, colour, nuc.italic);
    }
    if (!n.hasSup && !n.hasSub) {
      if (nuc.single && n.kind == Kind::Symbol && !n.isOperatorLarge) {
        nuc.w += nuc.italic;  // TeX keeps the italic correction when nothing follows in a script
      }
      return nuc;
    }
    return scripts(std::move(nuc), n, st, colour);
  }

  MathList supList(const Node& n) {
    MathList l;
    if (n.primes) {
      static constexpr char32_t forms[] = {0x2032, 0x2033, 0x2034, 0x2057};
      int left = n.primes;
      while (left > 0) {
        const int k = std::min(left, 4);
        Node p;
        p.kind = Kind::Symbol;
        p.cp = forms[k - 1];
        l.push_back(std::move(p));
        left -= k;
      }
    }
    for (const Node& s : n.sup) l.push_back(s);
    return l;
  }

  Box scripts(Box nuc, const Node& n, Style st, QRgb colour) {
    const bool isChar = nuc.single && n.kind == Kind::Symbol;
    const bool large = n.isOperatorLarge;
    Box sup, sub;
    if (n.hasSup) sup = n.primes ? list(supList(n), supStyle(st), colour) : list(n.sup, supStyle(st), colour);
    if (n.hasSub) sub = list(n.sub, subStyle(st), colour);
    double u = isChar && !large ? 0 : nuc.h - k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, st);
    double v = isChar && !large ? 0 : nuc.d + k(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, st);
    if (n.hasSup) {
      u = std::max({u,
                    k(isCramped(st) ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED
                                    : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
                      st),
                    sup.d + k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, st)});
    }
    if (n.hasSub && !n.hasSup) {
      v = std::max({v, k(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st),
                    sub.h - k(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, st)});
    }
    if (n.hasSub && n.hasSup) {
      v = std::max(v, k(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st));
      const double gapMin = k(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, st);
      const double gap = (u - sup.d) - (sub.h - v);
      if (gap < gapMin) v += gapMin - gap;
      const double psi = k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, st) - (u - sup.d);
      if (psi > 0) {
        u += psi;
        v -= psi;
      }
    }
    double supX = nuc.w + (large ? 0 : nuc.italic);
    double subX = nuc.w - (large ? nuc.italic : 0);
    if (isChar && nuc.glyph) {
      const double un = unit(st);
      if (n.hasSup) supX += m_f.kerning(nuc.glyph, 0, static_cast<float>((u - sup.d) / un)) * un;
      if (n.hasSub) subX += m_f.kerning(nuc.glyph, 2, static_cast<float>((sub.h - v) / un)) * un;
    }
    Box b;
    b.add(nuc, 0, 0);
    b.h = nuc.h;
    b.d = nuc.d;
    double right = nuc.w;
    if (n.hasSup) {
      b.add(sup, supX, -u);
      b.h = std::max(b.h, u + sup.h);
      b.d = std::max(b.d, sup.d - u);
      right = std::max(right, supX + sup.w);
    }
    if (n.hasSub) {
      b.add(sub, subX, v);
      b.d = std::max(b.d, v + sub.d);
      b.h = std::max(b.h, sub.h - v);
      right = std::max(right, subX + sub.w);
    }
    b.w = right + k(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, st);
    return b;
  }

  Box limits(Box nuc, const Node& n, Style st, QRgb colour, double italic) {
    Box sup, sub;
    const bool hasSup = n.hasSup, hasSub = n.hasSub;
    if (hasSup) sup = n.primes ? list(supList(n), supStyle(st), colour) : list(n.sup, supStyle(st), colour);
    if (hasSub) sub = list(n.sub, subStyle(st), colour);
    return stack(std::move(nuc), hasSup ? &sup : nullptr, hasSub ? &sub : nullptr, st, italic, false);
  }

  // Base with limits centred above and below.
  Box stack(Box nuc, Box* over, Box* under, Style st, double italic, bool stretchGaps) {
    const double w = std::max({nuc.w, over ? over->w : 0.0, under ? under->w : 0.0});
    Box b;
    b.add(nuc, (w - nuc.w) / 2, 0);
    b.w = w;
    b.h = nuc.h;
    b.d = nuc.d;
    if (over) {
      const double rise =
          stretchGaps ? std::max(k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN, st) + over->d,
                                 k(HB_OT_MATH_CONSTANT_STRETCH_STACK_TOP_SHIFT_UP, st) - nuc.h)
                      : std::max(k(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, st) + over->d,
                                 k(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, st));
      const double shift = nuc.h + rise;
      b.add(*over, (w - over->w) / 2 + italic / 2, -shift);
      b.h = shift + over->h;
    }
    if (under) {
      const double drop =
          stretchGaps ? std::max(k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN, st) + under->h,
                                 k(HB_OT_MATH_CONSTANT_STRETCH_STACK_BOTTOM_SHIFT_DOWN, st) - nuc.d)
                      : std::max(k(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, st) + under->h,
                                 k(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, st));
      const double shift = nuc.d + drop;
      b.add(*under, (w - under->w) / 2 - italic / 2, shift);
      b.d = shift + under->d;
    }
    return b;
  }

  Box nucleus(const Node& n, Style st, QRgb colour, AtomClass& cls) {
    switch (n.kind) {
      case Kind::Symbol: {
        if (n.cp == 0) return Box{};
        if (n.isOperatorLarge) return bigOperator(n.cp, st, colour);
        return charBox(n.cp, st, colour);
      }
      case Kind::Group: {
        Box b = list(n.body, st, colour);
        if (n.aux == 1 && n.body.size() == 1 && n.body[0].kind == Kind::Symbol && !n.body[0].hasSup &&
            !n.body[0].hasSub)
          cls = n.body[0].cls;
        if (n.aux != 1) b.single = false;
        return b;
      }
      case Kind::OpName: {
        Box b;
        for (QChar c : n.text) {
          if (c == u' ') {
            b.w += 3 * size(st) / 18;
            continue;
          }
          Box g = charBox(c.unicode(), st, colour);
          b.add(g, b.w, 0);
          b.w += g.w;
          b.h = std::max(b.h, g.h);
          b.d = std::max(b.d, g.d);
        }
        return b;
      }
      case Kind::Fraction: return fraction(n, st, colour);
      case Kind::Radical: return radical(n, st, colour);
      case Kind::Accent: return accent(n, st, colour);
      case Kind::Overline: {
        Box body = list(n.body, cramp(st), colour);
        const double t = k(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, st);
        const double gap = k(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, st);
        Box b;
        b.add(body, 0, 0);
        addRule(b, 0, -(body.h + gap + t), body.w, t, colour, RoleOverline);
        b.w = body.w;
        b.h = body.h + gap + t + k(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER, st);
        b.d = body.d;
        return b;
      }
      case Kind::Underline: {
        Box body = list(n.body, st, colour);
        const double t = k(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, st);
        const double gap = k(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, st);
        Box b;
        b.add(body, 0, 0);
        addRule(b, 0, body.d + gap, body.w, t, colour, RoleUnderline);
        b.w = body.w;
        b.h = body.h;
        b.d = body.d + gap + t + k(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, st);
        return b;
      }
      case Kind::LeftRight: return leftRight(n, st, colour);
      case Kind::Middle: {
        const double target = m_middleTarget > 0 ? m_middleTarget : 0;
        if (n.cp == '|' || n.cp == 0x2016 || n.cp == 0x2223) cls = AtomClass::Rel;
        return delimiter(n.cp, target, st, colour);
      }
      case Kind::BigDelim: {
        static constexpr double levels[] = {0, 1.2, 1.8, 2.4, 3.0};
        const int l = std::clamp(static_cast<int>(n.value), 1, 4);
        return delimiter(n.cp, levels[l] * size(st), st, colour);
      }
      case Kind::Text: return textBox(n.spans, st, colour);
      case Kind::Phantom: {
        Box body = list(n.body, st, colour);
        Box b;
        if (n.aux == 3) {  // \smash keeps the drawing, drops height and depth
          b.add(body, 0, 0);
          b.w = body.w;
          return b;
        }
        b.w = n.aux == 2 ? 0 : body.w;
        b.h = n.aux == 1 ? 0 : body.h;
        b.d = n.aux == 1 ? 0 : body.d;
        return b;
      }
      case Kind::Boxed: {
        Box body = list(n.body, st, colour);
        const double pad = 0.3 * size(st), t = 0.04 * size(st);
        Box b;
        const double w = body.w + 2 * pad + 2 * t;
        const double top = -(body.h + pad + t), bottom = body.d + pad + t;
        b.add(body, pad + t, 0);
        addRule(b, 0, top, w, t, colour, RoleFrame);
        addRule(b, 0, bottom - t, w, t, colour, RoleFrame);
        addRule(b, 0, top, t, bottom - top, colour, RoleFrame);
        addRule(b, w - t, top, t, bottom - top, colour, RoleFrame);
        b.w = w;
        b.h = -top;
        b.d = bottom;
        return b;
      }
      case Kind::Cancel: {
        Box body = list(n.body, st, colour);
        Box b;
        b.add(body, 0, 0);
        b.w = body.w;
        b.h = body.h;
        b.d = body.d;
        const double pad = 0.1 * size(st), t = 0.05 * size(st);
        const QPointF bl(-pad / 2, body.d + pad), tr(body.w + pad / 2, -body.h - pad);
        const QPointF tl(-pad / 2, -body.h - pad), br(body.w + pad / 2, body.d + pad);
        if (n.aux == 1 || n.aux == 3) addLine(b, bl, tr, t, colour);
        if (n.aux == 2 || n.aux == 3) addLine(b, tl, br, t, colour);
        if (n.aux == 4) addLine(b, QPointF(0, -axis(st)), QPointF(body.w, -axis(st)), t, colour);
        return b;
      }
      case Kind::Not: {
        Box body = list(n.body, st, colour);
        Box slash = charBox('/', st, colour);
        Box b;
        b.add(body, 0, 0);
        const double bodyMid = (body.h - body.d) / 2, slashMid = (slash.h - slash.d) / 2;
        b.add(slash, (body.w - slash.w) / 2, slashMid - bodyMid);
        b.w = body.w;
        b.h = std::max(body.h, bodyMid + (slash.h + slash.d) / 2);
        b.d = std::max(body.d, (slash.h + slash.d) / 2 - bodyMid);
        return b;
      }
      case Kind::Stack: {
        Box base = list(n.body, st, colour);
        Box over, under;
        if (n.aux & 1) over = list(n.body2, supStyle(st), colour);
        if (n.aux & 2) under = list(n.body3, subStyle(st), colour);
        return stack(std::move(base), (n.aux & 1) ? &over : nullptr, (n.aux & 2) ? &under : nullptr, st, 0, false);
      }
      case Kind::Brace: {
        Box body = list(n.body, st, colour);
        Box brace = stretchy(n.cp, body.w, false, st, colour, RoleAccent);
        Box b;
        const double w = std::max(body.w, brace.w);
        b.add(body, (w - body.w) / 2, 0);
        const double gap = k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN, st);
        if (n.aux == 0) {
          const double base = body.h + gap + brace.d;
          b.add(brace, (w - brace.w) / 2, -base);
          b.h = base + brace.h;
          b.d = body.d;
        } else {
          const double base = body.d + gap + brace.h;
          b.add(brace, (w - brace.w) / 2, base);
          b.h = body.h;
          b.d = base + brace.d;
        }
        b.w = w;
        return b;
      }
      case Kind::XArrow: {
        Box over = list(n.body2, supStyle(st), colour);
        Box under = list(n.body3, subStyle(st), colour);
        const double pad = 0.5 * size(st);
        const double target = std::max({over.w, under.w}) + pad;
        Box arrow = stretchy(n.cp, std::max(target, 1.0 * size(st)), false, st, colour, RoleNone);
        arrow.single = false;
        const bool hasUnder = !n.body3.empty();
        return stack(std::move(arrow), &over, hasUnder ? &under : nullptr, st, 0, true);
      }
      case Kind::Array: return array(*n.array, st, colour);
      case Kind::Space:
      case Kind::StyleChange:
      case Kind::Colour: break;
    }
    return Box{};
  }

  void addLine(Box& b, QPointF from, QPointF to, double thickness, QRgb colour) {
    const QPointF dir = to - from;
    const double len = std::hypot(dir.x(), dir.y());
    if (len <= 0) return;
    const QPointF nrm(-dir.y() / len * thickness / 2, dir.x() / len * thickness / 2);
    QPainterPath p;
    p.moveTo(from + nrm);
    p.lineTo(to + nrm);
    p.lineTo(to - nrm);
    p.lineTo(from - nrm);
    p.closeSubpath();
    Item it;
    it.type = Item::Type::Path;
    it.index = static_cast<std::uint32_t>(m_out.paths.size());
    it.colour = colour;
    it.role = RoleCancel;
    m_out.paths.push_back(p);
    b.items.push_back(it);
  }

  Box bigOperator(char32_t cp, Style st, QRgb colour) {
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

  Box fraction(const Node& n, Style st, QRgb colour) {
    Style fs = st;
    if (n.value == 0) fs = make(0, isCramped(st));
    else if (n.value == 2) fs = make(1, isCramped(st));
    else if (n.value == 8) fs = make(0, isCramped(st));
    const bool cf = n.value == 8;
    const bool display = level(fs) == 0;
    Box num = list(n.body, cf ? make(0, false) : numStyle(fs), colour);
    Box den = list(n.body2, cf ? make(0, true) : denStyle(fs), colour);
    if (cf) {
      // Continued fractions keep numerators at full height, as a strut would.
      num.h = std::max(num.h, 0.7 * 1.2 * size(fs));
      num.d = std::max(num.d, 0.3 * 1.2 * size(fs));
    }
    const double a = axis(fs);
    double up, down, t = 0;
    if (n.flag) {
      t = k(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, fs);
      up = k(display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                     : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP, fs);
      down = k(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                       : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN, fs);
      const double gapNum = k(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                      : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN, fs);
      const double gapDen = k(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                                      : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN, fs);
      if ((up - num.d) - (a + t / 2) < gapNum) up = gapNum + a + t / 2 + num.d;
      if ((a - t / 2) - (den.h - down) < gapDen) down = gapDen + den.h - a + t / 2;
    } else {
      up = k(display ? HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP : HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP, fs);
      down = k(display ? HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN
                       : HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN, fs);
      const double gap = k(display ? HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN : HB_OT_MATH_CONSTANT_STACK_GAP_MIN, fs);
      const double clearance = (up - num.d) - (den.h - down);
      if (clearance < gap) {
        up += (gap - clearance) / 2;
        down += (gap - clearance) / 2;
      }
    }
    const double pad = n.cp ? 0 : 0.12 * size(fs);  // null delimiter space
    const double w = std::max(num.w, den.w);
    Box f;
    double numX = (w - num.w) / 2;
    if (cf && n.aux == 'l') numX = 0;
    if (cf && n.aux == 'r') numX = w - num.w;
    f.add(num, pad + numX, -up);
    f.add(den, pad + (w - den.w) / 2, down);
    if (n.flag) addRule(f, pad, -(a + t / 2), w, t, colour, RoleFractionRule);
    f.w = w + 2 * pad;
    f.h = std::max(up + num.h, a + t / 2);
    f.d = std::max(down + den.d, t / 2 - a);
    if (!n.cp) return f;
    // Delimiters sized to the fraction, as \left...\right would.
    const double delta = std::max(f.h - a, f.d + a);
    const double target = std::max(2 * delta * 0.901, 2 * delta - 0.5 * size(fs));
    Box l = delimiter(n.cp, target, fs, colour), r = delimiter(n.cp2, target, fs, colour);
    Box b;
    b.add(l, 0, 0);
    b.add(f, l.w, 0);
    b.add(r, l.w + f.w, 0);
    b.w = l.w + f.w + r.w;
    b.h = std::max({l.h, f.h, r.h});
    b.d = std::max({l.d, f.d, r.d});
    return b;
  }

  Box radical(const Node& n, Style st, QRgb colour) {
    Box body = list(n.body, cramp(st), colour);
    const bool display = level(st) == 0;
    double gap = k(display ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP
                           : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, st);
    const double t = k(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, st);
    const double target = body.h + body.d + gap + t;
    Box sign = stretchy(0x221A, target, true, st, colour, RoleDelimiter);
    const double total = sign.h + sign.d;
    if (total > target) gap += (total - target) / 2;
    const double top = body.h + gap + t;  // top of the rule above the baseline
    // The sign's top meets the rule's top.
    const double signShift = sign.h - top;  // downward shift of the sign's origin
    Box deg;
    double x = 0;
    Box b;
    if (!n.body2.empty()) {
      deg = list(n.body2, make(3, false), colour);
      const double before = k(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, st);
      const double after = k(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, st);
      const double raise = m_f.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) / 100.0;
      const double signBottom = sign.d + signShift;  // below the baseline
      const double degBaseline = -(raise * total - signBottom);
      b.add(deg, before, degBaseline);
      b.h = std::max(b.h, -degBaseline + deg.h);
      x = std::max(0.0, before + deg.w + after);
    }
    b.add(sign, x, signShift);
    x += sign.w;
    b.add(body, x, 0);
    addRule(b, x, -top, body.w, t, colour, RoleRadicalRule);
    b.w = x + body.w;
    b.h = std::max({b.h, top + k(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, st), sign.h - signShift});
    b.d = std::max(body.d, sign.d + signShift);
    return b;
  }

  Box accent(const Node& n, Style st, QRgb colour) {
    Box base = list(n.body, cramp(st), colour);
    const bool under = n.aux == 1;
    Box acc;
    const std::uint32_t g = m_f.glyphFor(n.cp);
    if (n.flag || !base.single) {
      acc = stretchy(n.cp, base.w, false, st, colour, RoleAccent);
      if (!n.flag && acc.w > base.w * 1.6 && g) acc = glyphBox(g, st, colour, RoleAccent);
    } else {
      acc = charBox(n.cp, st, colour, RoleAccent);
    }
    // Wide accents that are variants of the base accent still attach at their own centre.
    const double accAttach = acc.single ? acc.topAccent : acc.w / 2;
    const double baseAttach = base.single ? base.topAccent : base.w / 2;
    Box b;
    double left = std::min(0.0, baseAttach - accAttach);
    b.add(base, -left, 0);
    if (!under) {
      const double delta = std::min(base.h, k(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, st));
      const double lift = base.h - delta;
      b.add(acc, baseAttach - accAttach - left, -lift);
      b.h = std::max(base.h, lift + acc.h);
      b.d = base.d;
    } else {
      const double gap = k(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, st);
      const double drop = base.d + gap + acc.h;
      b.add(acc, baseAttach - accAttach - left, drop);
      b.h = base.h;
      b.d = drop + acc.d;
    }
    b.w = std::max(base.w - left, baseAttach - accAttach - left + acc.w);
    b.w = std::max(b.w, base.w);
    b.italic = base.italic;
    return b;
  }

  Box leftRight(const Node& n, Style st, QRgb colour) {
    const double saved = m_middleTarget;
    m_middleTarget = 0;
    Box body = list(n.body, st, colour);
    const double a = axis(st);
    const double delta = std::max(body.h - a, body.d + a);
    const double target = std::max(2 * delta * 0.901, 2 * delta - 0.5 * size(st));
    bool hasMiddle = false;
    for (const Node& c : n.body) hasMiddle |= c.kind == Kind::Middle;
    if (hasMiddle) {
      m_middleTarget = target;
      body = list(n.body, st, colour);
    }
    m_middleTarget = saved;
    Box l = delimiter(n.cp, target, st, colour), r = delimiter(n.cp2, target, st, colour);
    Box b;
    b.add(l, 0, 0);
    b.add(body, l.w, 0);
    b.add(r, l.w + body.w, 0);
    b.w = l.w + body.w + r.w;
    b.h = std::max({l.h, body.h, r.h});
    b.d = std::max({l.d, body.d, r.d});
    return b;
  }

  Box array(const ArrayData& a, Style st, QRgb colour) {
    Style cellStyle = a.displayCells ? make(0, false) : make(std::max(1, level(st)), false);
    if (a.kind == ArrayKind::SmallMatrix) cellStyle = make(std::max(2, level(st)), false);
    const double em = size(st);
    const size_t cols = a.align.size();
    const double baselineSkip = (a.kind == ArrayKind::SmallMatrix ? 0.85 : 1.2) * em;
    const double jot = (a.kind == ArrayKind::Aligned || a.kind == ArrayKind::AlignedAt ||
                        a.kind == ArrayKind::Gathered || a.kind == ArrayKind::Lines)
                           ? 0.3 * em
                           : 0.0;
    const double strutH = 0.7 * baselineSkip, strutD = 0.3 * baselineSkip;
    std::vector<std::vector<Box>> cells(a.rows.size());
    std::vector<double> colW(cols, 0), rowH(a.rows.size(), 0), rowD(a.rows.size(), 0);
    for (size_t i = 0; i < a.rows.size(); ++i) {
      rowH[i] = strutH;
      rowD[i] = strutD;
      for (size_t j = 0; j < a.rows[i].size() && j < cols; ++j) {
        const bool alignedRight = (a.kind == ArrayKind::Aligned || a.kind == ArrayKind::AlignedAt) && j % 2 == 1;
        cells[i].push_back(list(a.rows[i][j], cellStyle, colour, alignedRight));
        const Box& c = cells[i].back();
        colW[j] = std::max(colW[j], c.w);
        rowH[i] = std::max(rowH[i], c.h);
        rowD[i] = std::max(rowD[i], c.d);
      }
    }
    // Column gaps: before column j (gap[0] is the left edge, gap[cols] the right edge).
    std::vector<double> gap(cols + 1, 0);
    for (size_t j = 1; j < cols; ++j) {
      switch (a.kind) {
        case ArrayKind::Matrix: gap[j] = 1.0 * em; break;
        case ArrayKind::SmallMatrix: gap[j] = 0.333 * em; break;
        case ArrayKind::Cases: gap[j] = 1.0 * em; break;
        case ArrayKind::Aligned: gap[j] = j % 2 == 0 ? 1.0 * em : 0; break;
        case ArrayKind::AlignedAt: gap[j] = 0; break;
        case ArrayKind::Array: gap[j] = 1.0 * em; break;
        default: gap[j] = 1.0 * em; break;
      }
    }
    if (a.kind == ArrayKind::Array) gap[0] = gap[cols] = 0.5 * em;
    const double ruleW = 0.04 * em, ruleSep = 0.2 * em;
    std::vector<double> colX(cols, 0), ruleX;
    double x = 0;
    for (size_t j = 0; j <= cols; ++j) {
      const int rules = j < a.vrules.size() ? a.vrules[j] : 0;
      double g = gap[j];
      if (rules > 0) {
        // Rules sit in the middle of the gap.
        x += g / 2;
        for (int r = 0; r < rules; ++r) {
          ruleX.push_back(x);
          x += ruleW + (r + 1 < rules ? ruleSep : 0);
        }
        x += g / 2;
      } else {
        x += g;
      }
      if (j < cols) {
        colX[j] = x;
        x += colW[j];
      }
    }
    const double width = x;
    double total = 0;
    std::vector<double> baseline(a.rows.size(), 0), hruleY;
    const double hruleSpace = ruleW + 0.1 * em;
    auto addHrules = [&](size_t i) {
      const int count = i < a.hrules.size() ? a.hrules[i] : 0;
      for (int r = 0; r < count; ++r) {
        hruleY.push_back(total + 0.05 * em);
        total += hruleSpace;
      }
    };
    for (size_t i = 0; i < a.rows.size(); ++i) {
      addHrules(i);
      total += rowH[i];
      baseline[i] = total;
      total += rowD[i] + (i + 1 < a.rows.size() ? jot + a.rowGap[i] * em : 0);
    }
    addHrules(a.rows.size());
    const double ax = axis(st);
    const double top = -(ax + total / 2);  // y of the top edge
    Box b;
    for (size_t i = 0; i < a.rows.size(); ++i) {
      for (size_t j = 0; j < cells[i].size(); ++j) {
        const Box& c = cells[i][j];
        double cx = colX[j];
        if (a.align[j] == 'c') cx += (colW[j] - c.w) / 2;
        else if (a.align[j] == 'r') cx += colW[j] - c.w;
        b.add(c, cx, top + baseline[i]);
      }
    }
    for (double rx : ruleX) addRule(b, rx, top, ruleW, total, colour, RoleArrayRule);
    for (double ry : hruleY) addRule(b, 0, top + ry, width, ruleW, colour, RoleArrayRule);
    b.w = width;
    b.h = -top;
    b.d = total + top;
    return b;
  }

  const MathFont& m_f;
  const Options& m_opt;
  FormulaData& m_out;
  double m_base;
  double m_scriptScale = 0.7, m_ssScale = 0.5;
  double m_middleTarget = 0;
  std::map<std::tuple<int, bool, bool, QString>, QFontMetricsF> m_metrics;
};

}  // namespace

void layoutFormula(const MathFont& font, const MathList& list, Style style, const Options& options,
                   FormulaData& out) {
  Layout layout(font, options, out);
  Box b = layout.list(list, style, layout.baseColour());
  out.width = b.w;
  out.ascent = b.h;
  out.descent = b.d;
  out.axisHeight = layout.axis(style);
  out.items = std::move(b.items);
}

}  // namespace texmath
