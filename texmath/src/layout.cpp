/*
 * Turns a parsed math list into a box of display items placed around a baseline, with sizes taken
 * from the math font's constants through k(). layoutFormula builds a Layout over the font, options
 * and output, then calls topList. list and topList run collect, which flattens nodes into pieces
 * while applying style changes, colour and size scaling; collect builds each atom through atom,
 * which lays out the nucleus and then its scripts or limits. assemble reclassifies binary
 * operators, adds inter-atom spacing from kSpacing and sets the pieces side by side. Lines and
 * paths live in the shared output data, and items refer to them by index.
 */
#include "layout.h"

#include "layout_impl.h"

#include <cmath>

namespace texmath {
namespace {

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

}  // namespace

// style is copied into st because collect changes it at each style command, which leaves the
// caller's style unchanged.
Box Layout::list(const MathList& nodes, Style style, QRgb colour, bool leadingOrd) {
    std::vector<Piece> pieces;
    pieces.reserve(nodes.size());
    Style st = style;
    collect(nodes, st, colour, pieces);
    return assemble(pieces, style, leadingOrd);
}

// Works like list without a leading Ord, and fills placed with one record per piece for callers
// that need each piece's position.
Box Layout::topList(const MathList& nodes, Style style, QRgb colour, std::vector<Placed>* placed) {
    std::vector<Piece> pieces;
    pieces.reserve(nodes.size());
    Style st = style;
    collect(nodes, st, colour, pieces);
    return assemble(pieces, style, false, placed);
}

void Layout::collect(const MathList& nodes, Style& st, QRgb colour, std::vector<Piece>& pieces) {
    for (const Node& n : nodes) {
        switch (n.kind) {
            case Kind::StyleChange:
                // The style change alters st in place, so it holds for the rest of this list. That
                // includes siblings after a coloured group, since Colour recurses with the same
                // st.
                st = make(level(n.style), isCramped(st));
                break;
            case Kind::Colour:
                // A colour group adds no piece of its own; its nodes join this list, so the
                // spacing and binary rules see through it.
                collect(n.body, st, n.colour, pieces);
                break;
            case Kind::Sized: {
                const double saved = m_scale;
                // m_scale is restored after the body, so a size command affects only the nodes it
                // encloses.
                m_scale = n.value;
                collect(n.body, st, colour, pieces);
                m_scale = saved;
                break;
            }
            case Kind::Space: {
                Box b;
                // When flag is set the value is in mu, 1/18 of the style's em: 3 mu at a 16 px em
                // gives 16 * 3 / 18, about 2.67 px. Otherwise the value is in ems.
                b.w = n.flag ? n.value * size(st) / 18 : n.value * size(st);
                // Spaces are pieces with atom false. They take width but have no class, so the
                // binary rules and inter-atom spacing pass over them.
                pieces.push_back({std::move(b), AtomClass::Ord, false, st, size(st)});
                break;
            }
            default: {
                AtomClass cls = n.cls;
                Box b = atom(n, st, colour, cls);
                pieces.push_back({std::move(b), cls, true, st, size(st)});
            }
        }
    }
}

Box Layout::assemble(std::vector<Piece>& pieces, Style style, bool leadingOrd, std::vector<Placed>* placed) {
    // Binary operators become ordinary where they cannot be binary.
    int prev = -1;
    // leadingOrd acts as if an Ord came before the list, so a leading binary operator keeps its
    // class and its space; otherwise the start counts as an Open. For example, in -x the minus has
    // no atom before it and becomes an Ord.
    AtomClass prevCls = leadingOrd ? AtomClass::Ord : AtomClass::Open;
    bool havePrev = leadingOrd;
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
        Piece& p = pieces[i];
        if (!p.atom) continue;
        if (p.cls == AtomClass::Bin &&
            (!havePrev || prevCls == AtomClass::Bin || prevCls == AtomClass::Op || prevCls == AtomClass::Rel ||
             prevCls == AtomClass::Open || prevCls == AtomClass::Punct))
            p.cls = AtomClass::Ord;
        // A binary operator just before a relation, closing or punctuation also becomes Ord. In
        // a+=b, for example, the plus is set as an ordinary atom.
        if ((p.cls == AtomClass::Rel || p.cls == AtomClass::Close || p.cls == AtomClass::Punct) && prev >= 0 &&
            pieces[prev].cls == AtomClass::Bin)
            pieces[prev].cls = AtomClass::Ord;
        prev = i;
        prevCls = p.cls;
        havePrev = true;
    }
    // A binary operator at the end of the list has nothing on its right, so it is made ordinary as
    // well.
    if (prev >= 0 && pieces[prev].cls == AtomClass::Bin) pieces[prev].cls = AtomClass::Ord;

    Box out;
    double x = 0;
    int last = -1;
    AtomClass lastCls = AtomClass::Ord;
    bool haveLast = leadingOrd;
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
        Piece& p = pieces[i];
        if (p.atom && haveLast) {
            // The left class and the right piece's class pick the entry, and the right piece's
            // style decides whether a negative entry counts. Ord followed by Rel, for example,
            // gives a thick space in display and text styles and none in script styles.
            const int s = kSpacing[static_cast<int>(lastCls)][static_cast<int>(p.cls)];
            if (s > 0 || (s < 0 && level(p.style) < 2)) {
                // These are the mu widths for no, thin, medium and thick space. One mu is 1/18 of
                // the right piece's em, so a thick space at 16 px is 5 * 16 / 18, about 4.44 px.
                static constexpr double mu[] = {0, 3, 4, 5};
                x += mu[std::abs(s)] * p.em / 18;
            }
        }
        // The record holds where the piece's items will start in out.items, its x after the space
        // before it, its size and class, and whether it is an atom.
        if (placed) placed->push_back({out.items.size(), x, p.box.w, p.box.h, p.box.d, p.cls, p.atom});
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

Box Layout::atom(const Node& n, Style st, QRgb colour, AtomClass& cls) {
    Box nuc = nucleus(n, st, colour, cls);
    if (n.kind == Kind::Brace) {
        // The label belongs above an over-brace and below an under-brace.
        return limits(std::move(nuc), n, st, colour, 0);
    }
    if (cls == AtomClass::Op) {
        // An operator takes limits when the node asks for them, or by default only at style level
        // 0.
        const bool useLimits = n.limits == Limits::Limits || (n.limits == Limits::Default && level(st) == 0);
        // The operator's italic correction is passed on so that stack can shift the limits apart
        // by half of it.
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

// Primes come first, as glyphs of up to four primes each: five primes give the fourth form
// followed by the first. The node's superscript nodes follow the primes.
MathList Layout::supList(const Node& n) {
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

Box Layout::scripts(Box nuc, const Node& n, Style st, QRgb colour) {
    if (n.primes) {
        // Prime glyphs are drawn raised already: they follow the base at full size, and any
        // other scripts attach after them.
        Box primed;
        primed.add(nuc, 0, 0);
        double x = nuc.w + nuc.italic;
        MathList primes = supList(n);
        // supList puts the primes first, so cutting off as many nodes as the superscript has
        // leaves only the prime glyphs.
        primes.resize(primes.size() - n.sup.size());
        for (const Node& p : primes) {
            Box g = charBox(p.cp, st, colour);
            primed.add(g, x, 0);
            x += g.w;
            primed.h = std::max(primed.h, g.h);
            primed.d = std::max(primed.d, g.d);
        }
        primed.w = x;
        primed.h = std::max(primed.h, nuc.h);
        primed.d = std::max(primed.d, nuc.d);
        if (!n.supCaret && !n.hasSub) return primed;
        // The remaining scripts go on a Group node with no primes, so the recursive call takes the
        // ordinary path and recurses no further.
        Node rest;
        rest.kind = Kind::Group;
        rest.hasSup = n.supCaret;
        rest.hasSub = n.hasSub;
        rest.sup = n.sup;
        rest.sub = n.sub;
        return scripts(std::move(primed), rest, st, colour);
    }
    const bool isChar = nuc.single && n.kind == Kind::Symbol;
    const bool large = n.isOperatorLarge;
    Box sup, sub;
    if (n.hasSup) sup = n.primes ? list(supList(n), supStyle(st), colour) : list(n.sup, supStyle(st), colour);
    if (n.hasSub) sub = list(n.sub, subStyle(st), colour);
    // A lone character that is not a large operator starts from no shift. Any other nucleus starts
    // from its own height and depth less the font's drop, so its scripts hang from the box's
    // edges.
    double u = isChar && !large ? 0 : nuc.h - k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, st);
    double v = isChar && !large ? 0 : nuc.d + k(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, st);
    if (n.hasSup) {
        // The superscript rises by at least the font's shift, using the cramped value in cramped
        // styles, and far enough that its bottom clears the minimum height.
        u = std::max({u,
                      k(isCramped(st) ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED
                                      : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
                        st),
                      sup.d + k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, st)});
    }
    if (n.hasSub && !n.hasSup) {
        // A lone subscript drops by at least the font's shift, and far enough that its top stays
        // under the font's maximum.
        v = std::max(
            {v, k(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st), sub.h - k(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, st)});
    }
    if (n.hasSub && n.hasSup) {
        v = std::max(v, k(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st));
        const double gapMin = k(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, st);
        // gap is the distance from the subscript's top (sub.h - v) up to the superscript's bottom
        // (u - sup.d). When the gap is below the minimum the subscript drops by the difference: a
        // 1 px gap against a 3 px minimum moves it 2 px down.
        const double gap = (u - sup.d) - (sub.h - v);
        if (gap < gapMin) v += gapMin - gap;
        // If the superscript's bottom sits below the font's maximum for this case, both scripts
        // rise by the shortfall psi, which keeps the gap that was just made.
        const double psi = k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, st) - (u - sup.d);
        if (psi > 0) {
            u += psi;
            v -= psi;
        }
    }
    // Large operators carry their slant in the advance: the subscript moves back under it.
    double supX = nuc.w + (large ? 0 : nuc.italic);
    double subX = nuc.w - (large ? nuc.italic : 0);
    // For a single glyph, the font's kerning at the script's edge height refines the x offsets.
    // Corner 0 serves the superscript and corner 2 the subscript; heights are passed as multiples
    // of unit(st), and the result is scaled back to pixels.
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
    // The box ends at the right edge of the nucleus or of the furthest script, whichever is
    // further, plus the font's space after a script.
    b.w = right + k(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, st);
    return b;
}

// Sets the scripts in script styles and passes them to stack as limits, using the limit constants
// rather than the stretch-stack gaps.
Box Layout::limits(Box nuc, const Node& n, Style st, QRgb colour, double italic) {
    Box sup, sub;
    const bool hasSup = n.hasSup, hasSub = n.hasSub;
    if (hasSup) sup = n.primes ? list(supList(n), supStyle(st), colour) : list(n.sup, supStyle(st), colour);
    if (hasSub) sub = list(n.sub, subStyle(st), colour);
    return stack(std::move(nuc), hasSup ? &sup : nullptr, hasSub ? &sub : nullptr, st, italic, false);
}

// Centres the nucleus, the over box and the under box on the widest of the three. The over box
// moves right and the under box left by half of italic, so the limits follow a slanted operator;
// stretchGaps selects the stretch-stack constants instead of the limit constants.
Box Layout::stack(Box nuc, Box* over, Box* under, Style st, double italic, bool stretchGaps) {
    const double w = std::max({nuc.w, over ? over->w : 0.0, under ? under->w : 0.0});
    Box b;
    b.add(nuc, (w - nuc.w) / 2, 0);
    b.w = w;
    b.h = nuc.h;
    b.d = nuc.d;
    if (over) {
        // The over box's baseline sits rise above the nucleus top, using whichever is larger: room
        // for the minimum gap under the over box, or the minimum baseline distance.
        const double rise = stretchGaps ? std::max(k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN, st) + over->d,
                                                   k(HB_OT_MATH_CONSTANT_STRETCH_STACK_TOP_SHIFT_UP, st) - nuc.h)
                                        : std::max(k(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, st) + over->d,
                                                   k(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, st));
        const double shift = nuc.h + rise;
        b.add(*over, (w - over->w) / 2 + italic / 2, -shift);
        b.h = shift + over->h;
    }
    if (under) {
        const double drop = stretchGaps ? std::max(k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN, st) + under->h,
                                                   k(HB_OT_MATH_CONSTANT_STRETCH_STACK_BOTTOM_SHIFT_DOWN, st) - nuc.d)
                                        : std::max(k(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, st) + under->h,
                                                   k(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, st));
        const double shift = nuc.d + drop;
        b.add(*under, (w - under->w) / 2 - italic / 2, shift);
        b.d = shift + under->d;
    }
    return b;
}

Box Layout::nucleus(const Node& n, Style st, QRgb colour, AtomClass& cls) {
    switch (n.kind) {
        case Kind::Symbol: {
            if (n.cp == 0) return Box{};
            if (n.isOperatorLarge) return bigOperator(n.cp, st, colour);
            return charBox(n.cp, st, colour);
        }
        case Kind::Group: {
            Box b = list(n.body, st, colour);
            // A group with aux 1 around one plain symbol takes that symbol's class, so the
            // symbol's spacing applies. A group with any other aux loses single, so scripts treat
            // it as a box rather than a glyph.
            if (n.aux == 1 && n.body.size() == 1 && n.body[0].kind == Kind::Symbol && !n.body[0].hasSup &&
                !n.body[0].hasSub)
                cls = n.body[0].cls;
            if (n.aux != 1) b.single = false;
            // In an operator group, each item that still has no role is tagged RoleOperatorName;
            // roles already set inside the group stay.
            if (n.cls == AtomClass::Op)
                for (Item& it : b.items)
                    if (it.role == RoleNone) it.role = RoleOperatorName;
            return b;
        }
        case Kind::OpName: {
            Box b;
            for (QChar c : n.text) {
                if (c == u' ') {
                    // A space inside an operator name is 3/18 of an em, about 2.67 px at 16 px.
                    b.w += 3 * size(st) / 18;
                    continue;
                }
                Box g = charBox(c.unicode(), st, colour, n.cls == AtomClass::Op ? RoleOperatorName : RoleNone);
                b.add(g, b.w, 0);
                b.w += g.w;
                b.h = std::max(b.h, g.h);
                b.d = std::max(b.d, g.d);
            }
            return b;
        }
        case Kind::Fraction:
            return fraction(n, st, colour);
        case Kind::Radical:
            return radical(n, st, colour);
        case Kind::Accent:
            return accent(n, st, colour);
        case Kind::Overline: {
            // The body under a bar is set cramped. The rule sits gap above the body's height, and
            // the box gains the font's extra ascender above the rule.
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
        case Kind::LeftRight:
            return leftRight(n, st, colour);
        case Kind::Middle: {
            const double target = m_middleTarget > 0 ? m_middleTarget : 0;
            // The '|' character and the two other listed code points take the Rel class here. The
            // height comes from m_middleTarget, or 0 when that is not positive.
            if (n.cp == '|' || n.cp == 0x2016 || n.cp == 0x2223) cls = AtomClass::Rel;
            return delimiter(n.cp, target, st, colour);
        }
        case Kind::BigDelim: {
            static constexpr double levels[] = {0, 1.2, 1.8, 2.4, 3.0};
            // value is a size step clamped to 1..4, so step 2 gives 1.8 em, 28.8 px at a 16 px em.
            // A step of 0 or below acts as 1, and a step above 4 acts as 4.
            const int l = std::clamp(static_cast<int>(n.value), 1, 4);
            return delimiter(n.cp, levels[l] * size(st), st, colour);
        }
        case Kind::Text:
            return textBox(n.spans, st, colour);
        case Kind::Phantom: {
            Box body = list(n.body, st, colour);
            Box b;
            if (n.aux >= 3) {  // \smash keeps the drawing, drops height and depth ([t] or [b]: one of them)
                b.add(body, 0, 0);
                b.w = body.w;
                if (n.aux == 5) b.h = body.h;
                if (n.aux == 4) b.d = body.d;
                return b;
            }
            // In this case nothing is drawn. aux 2 keeps height and depth with zero width, aux 1
            // keeps width with zero height and depth, and other values keep all three.
            b.w = n.aux == 2 ? 0 : body.w;
            b.h = n.aux == 1 ? 0 : body.h;
            b.d = n.aux == 1 ? 0 : body.d;
            return b;
        }
        case Kind::Boxed: {
            Box body = list(n.body, st, colour);
            // The padding is 0.3 em and the rule 0.04 em, so at 16 px the frame adds 2 * 4.8 + 2 *
            // 0.64 = 10.88 px of width. The four rules are top, bottom, left and right.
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
            // The corners sit pad above and below the body and half a pad beyond its sides. aux 1
            // draws one diagonal, aux 2 the other, 3 both, and 4 a horizontal stroke along the
            // math axis.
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
            // bodyMid and slashMid give how far each vertical middle lies above the baseline, and
            // moving the slash down by their difference lines the two middles up. A slash with
            // middle 5 over a body with middle 3 moves 2 px down.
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
            // Bit 1 of aux marks a box above and bit 2 a box below; stack receives null for any
            // side that is absent.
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
            // aux 0 puts the brace above the body and any other value puts it below, gap away from
            // the body either way.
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
            // The arrow spans the longer label with half a label em of padding each side.
            Box over = list(n.body2, supStyle(st), colour);
            Box under = list(n.body3, subStyle(st), colour);
            const double pad = size(supStyle(st));
            // stack's centring splits the label em of padding, half on each side. The arrow is
            // never shorter than one em of the surrounding style.
            const double target = std::max({over.w, under.w}) + pad;
            Box arrow = xarrow(n.cp, std::max(target, 1.0 * size(st)), st, colour);
            const bool hasUnder = !n.body3.empty();
            // The over label is passed even when it is empty, while the under label is passed only
            // when it has nodes.
            return stack(std::move(arrow), &over, hasUnder ? &under : nullptr, st, 0, true);
        }
        case Kind::Array:
            return array(*n.array, st, colour);
        case Kind::Sized:
        case Kind::Lap:
        case Kind::Raise:
        case Kind::ColourBox:
        case Kind::Segment:
            return moreNucleus(n, st, colour);
        case Kind::Space:
        case Kind::StyleChange:
        case Kind::Colour:
            break;
    }
    return Box{};
}

void Layout::addLine(Box& b, QPointF from, QPointF to, double thickness, QRgb colour) {
    const QPointF dir = to - from;
    const double len = std::hypot(dir.x(), dir.y());
    // A line of zero length adds no item.
    if (len <= 0) return;
    // nrm is the line's unit normal scaled to half the thickness. Offsetting both ends by it in
    // either direction gives a four-sided stroke of that thickness.
    const QPointF nrm(-dir.y() / len * thickness / 2, dir.x() / len * thickness / 2);
    QPainterPath p;
    p.moveTo(from + nrm);
    p.lineTo(to + nrm);
    p.lineTo(to - nrm);
    p.lineTo(from - nrm);
    p.closeSubpath();
    Item it;
    it.type = Item::Type::Path;
    // The path goes into the shared output and the item refers to it by its index there. Every
    // line added here gets RoleCancel.
    it.index = static_cast<std::uint32_t>(m_out.paths.size());
    it.colour = colour;
    it.role = RoleCancel;
    m_out.paths.push_back(p);
    b.items.push_back(it);
}

void layoutFormula(const MathFont& font, const MathList& list, Style style, const Options& options, FormulaData& out,
                   std::vector<Layout::Placed>* placed) {
    Layout layout(font, options, out);
    // placed, when given, receives one record per top-level piece.
    Box b = layout.topList(list, style, layout.baseColour(), placed);
    out.width = b.w;
    out.ascent = b.h;
    out.descent = b.d;
    out.axisHeight = layout.axis(style);
    // Only the items are moved out of the box; paths and texts were already added to out during
    // layout.
    out.items = std::move(b.items);
}

}  // namespace texmath
