/*
 * Builds boxes for composite math constructs: fractions and generalised fractions, radicals,
 * accents, \left...\right groups and arrays. Each method lays out its sub-lists through list() in
 * a derived style, reads spacing from the font's OpenType MATH constants through k(), and places
 * children with Box::add at offsets where positive y is downward. It then sets the parent's w, h
 * and d from those offsets. Delimiters and radical signs come from delimiter() and stretchy().
 * leftRight caches finished groups in m_leftRightDone and sets m_middleTarget while a body
 * containing \middle is laid out again.
 */
#include "layout_impl.h"

#include <cmath>

namespace texmath {

// Stacks n.body over n.body2. For n.value, 0, 2, 4 and 6 force levels 0 to 3 while keeping the
// cramping, 8 marks a continued fraction at level 0, and any other value keeps st. n.flag chooses
// the ruled path (FRACTION_* constants) over the rule-less stack path (STACK_* constants). A
// nonzero n.cp adds delimiters around the result.
Box Layout::fraction(const Node& n, Style st, QRgb colour) {
    Style fs = st;
    if (n.value == 0)
        fs = make(0, isCramped(st));
    else if (n.value == 2)
        fs = make(1, isCramped(st));
    else if (n.value == 4)
        fs = make(2, isCramped(st));
    else if (n.value == 6)
        fs = make(3, isCramped(st));
    else if (n.value == 8)
        fs = make(0, isCramped(st));
    const bool cf = n.value == 8;
    const bool display = level(fs) == 0;
    // Continued fractions set both parts in display style, with only the denominator cramped,
    // whatever fs is.
    Box num = list(n.body, cf ? make(0, false) : numStyle(fs), colour);
    Box den = list(n.body2, cf ? make(0, true) : denStyle(fs), colour);
    if (cf) {
        // Continued fractions keep numerators at full height, as a strut would.
        num.h = std::max(num.h, 0.7 * 1.2 * size(fs));
        num.d = std::max(num.d, 0.3 * 1.2 * size(fs));
    }
    // The rule is centred on the math axis a, so its top lies a + t/2 above the baseline and its
    // bottom a - t/2.
    const double a = axis(fs);
    double up, down, t = 0;
    if (n.flag) {
        // \genfrac and \above give their own rule thickness.
        t = n.value2 >= 0 ? n.value2 * size(fs) : k(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, fs);
        up = k(display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                       : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
               fs);
        down = k(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                         : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
                 fs);
        const double gapNum = k(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                        : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
                                fs);
        const double gapDen = k(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                                        : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
                                fs);
        // Raises the numerator until its bottom (up - num.d) clears the rule's top by gapNum.
        // Example: up 0.6, num.d 0.1, a 0.25, t 0.04, gapNum 0.3 gives a clearance of 0.5 - 0.27 =
        // 0.23, so up becomes 0.3 + 0.27 + 0.1 = 0.67.
        if ((up - num.d) - (a + t / 2) < gapNum) up = gapNum + a + t / 2 + num.d;
        // Same test below the rule: the denominator's top is den.h - down above the baseline, and
        // down grows until the rule's bottom is gapDen above that top.
        if ((a - t / 2) - (den.h - down) < gapDen) down = gapDen + den.h - a + t / 2;
    } else {
        up = k(display ? HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP : HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP,
               fs);
        down = k(display ? HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN
                         : HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN,
                 fs);
        const double gap =
            k(display ? HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN : HB_OT_MATH_CONSTANT_STACK_GAP_MIN, fs);
        // Without a rule the gap runs from the numerator's bottom to the denominator's top. A
        // shortfall is split evenly, so clearance 0.2 against a gap of 0.3 raises the numerator by
        // 0.05 and lowers the denominator by 0.05.
        const double clearance = (up - num.d) - (den.h - down);
        if (clearance < gap) {
            up += (gap - clearance) / 2;
            down += (gap - clearance) / 2;
        }
    }
    // Padding goes on both sides only when there are no delimiters; delimiters supply their own
    // width instead.
    const double pad = n.cp ? 0 : 0.12 * size(fs);  // null delimiter space
    const double w = std::max(num.w, den.w);
    Box f;
    double numX = (w - num.w) / 2;
    // Continued fractions may flush the numerator left ('l') or right ('r') within the common
    // width; otherwise it is centred.
    if (cf && n.aux == 'l') numX = 0;
    if (cf && n.aux == 'r') numX = w - num.w;
    f.add(num, pad + numX, -up);
    f.add(den, pad + (w - den.w) / 2, down);
    // The rule spans the full width w between the pads, with its top at y = -(a + t/2).
    if (n.flag) addRule(f, pad, -(a + t / 2), w, t, colour, RoleFractionRule);
    f.w = w + 2 * pad;
    // Height and depth always cover the rule even when a part is empty, because of the a + t/2 and
    // t/2 - a terms.
    f.h = std::max(up + num.h, a + t / 2);
    f.d = std::max(down + den.d, t / 2 - a);
    if (!n.cp) return f;
    // TeX sizes the delimiters of a generalised fraction by style alone (\delim1, \delim2).
    const double target = (display ? 2.39 : 1.01) * size(fs);
    // delimiter() centres each delimiter on the axis; a zero n.cp2 yields only null delimiter
    // space on the right.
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

// Sets the body cramped, grows a U+221A sign vertically to cover body, gap and rule, and draws the
// rule from the sign's right edge across the body. An optional degree from n.body2, set at level
// 3, goes to the left of the sign.
Box Layout::radical(const Node& n, Style st, QRgb colour) {
    Box body = list(n.body, cramp(st), colour);
    const bool display = level(st) == 0;
    double gap =
        k(display ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP,
          st);
    const double t = k(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, st);
    const double target = body.h + body.d + gap + t;
    Box sign = stretchy(0x221A, target, true, st, colour, RoleDelimiter);
    const double total = sign.h + sign.d;
    // A sign taller than needed puts half the surplus into the gap, which lifts the rule. Example:
    // target 1.0 and total 1.2 make the gap grow by 0.1.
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
        // The degree's bottom sits raise * total above the sign's bottom, which lies signBottom
        // below the baseline, so degBaseline is the y of the degree's baseline.
        const double signBottom = sign.d + signShift;  // below the baseline
        const double degBaseline = -(raise * total - signBottom);
        b.add(deg, before, degBaseline);
        b.h = std::max(b.h, -degBaseline + deg.h);
        // Kerns may be negative and pull the sign over the degree, but x is clamped at 0 so the
        // sign never starts left of the box origin.
        x = std::max(0.0, before + deg.w + after);
    }
    b.add(sign, x, signShift);
    x += sign.w;
    b.add(body, x, 0);
    addRule(b, x, -top, body.w, t, colour, RoleRadicalRule);
    b.w = x + body.w;
    // The height covers the degree, the rule plus the font's extra ascender, and the top of the
    // sign.
    b.h = std::max({b.h, top + k(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, st), sign.h - signShift});
    b.d = std::max(body.d, sign.d + signShift);
    return b;
}

// Places accent n.cp over the cramped base, or under it when n.aux == 1. A stretched accent is
// used when n.flag is set or the base is more than one glyph; otherwise the accent is the plain
// character.
Box Layout::accent(const Node& n, Style st, QRgb colour) {
    Box base = list(n.body, cramp(st), colour);
    const bool under = n.aux == 1;
    Box acc;
    const std::uint32_t g = m_f.glyphFor(n.cp);
    if (n.flag || !base.single) {
        acc = stretchy(n.cp, base.w, false, st, colour, RoleAccent);
        // An unforced stretch wider than 1.6 times the base falls back to the plain glyph,
        // provided it exists. Example: a base 1.0 wide and a variant 1.8 wide give the plain
        // glyph.
        if (!n.flag && acc.w > base.w * 1.6 && g) acc = glyphBox(g, st, colour, RoleAccent);
    } else {
        acc = charBox(n.cp, st, colour, RoleAccent);
    }
    // Wide accents that are variants of the base accent still attach at their own centre.
    const double accAttach = acc.single ? acc.topAccent : acc.w / 2;
    const double baseAttach = base.single ? base.topAccent : base.w / 2;
    Box b;
    // left is zero or negative. When the accent would start left of 0, both parts move right by
    // -left. Example: baseAttach 0.2 and accAttach 0.5 give left = -0.3, so the base sits at 0.3
    // and the accent at 0.
    double left = std::min(0.0, baseAttach - accAttach);
    b.add(base, -left, 0);
    // Combining marks are drawn for an x-high base; other glyphs (arrows) sit a gap above the base.
    const bool combining = (n.cp >= 0x300 && n.cp < 0x370) || (n.cp >= 0x20D0 && n.cp < 0x2100);
    if (!under && combining) {
        // The mark is lifted only by how far the base exceeds ACCENT_BASE_HEIGHT; a base at or
        // below that height gives lift 0.
        const double delta = std::min(base.h, k(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, st));
        const double lift = base.h - delta;
        b.add(acc, baseAttach - accAttach - left, -lift);
        b.h = std::max(base.h, lift + acc.h);
        b.d = base.d;
    } else if (!under) {
        // Adding the accent's descent puts its ink bottom, not its origin, one gap above the base.
        const double lift = base.h + k(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, st) + acc.d;
        b.add(acc, baseAttach - accAttach - left, -lift);
        b.h = lift + acc.h;
        b.d = base.d;
    } else {
        const double gap = k(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, st);
        // Under-accents hang below the base's depth plus the gap, with the accent's top at drop -
        // acc.h.
        const double drop = base.d + gap + acc.h;
        b.add(acc, baseAttach - accAttach - left, drop);
        b.h = base.h;
        b.d = drop + acc.d;
    }
    // The width covers the right edges of both the shifted base and the accent.
    b.w = std::max(base.w - left, baseAttach - accAttach - left + acc.w);
    b.w = std::max(b.w, base.w);
    // The base's italic correction is kept so that later attachments see the base's slant.
    b.italic = base.italic;
    return b;
}

// The key is the node's address, style, colour and m_scale; a hit returns the stored box without
// laying the body out again.
Box Layout::leftRight(const Node& n, Style st, QRgb colour) {
    // A body with \middle is laid out twice; remembering finished groups keeps nested ones linear.
    const auto key = std::make_tuple(&n, st, colour, m_scale);
    if (auto it = m_leftRightDone.find(key); it != m_leftRightDone.end()) return it->second;
    Box b = leftRightUncached(n, st, colour);
    m_leftRightDone.emplace(key, b);
    return b;
}

// m_middleTarget is saved, zeroed for the first pass and restored before delimiters are built, so
// nested groups do not inherit this group's target and an enclosing group gets its own target
// back.
Box Layout::leftRightUncached(const Node& n, Style st, QRgb colour) {
    const double saved = m_middleTarget;
    m_middleTarget = 0;
    Box body = list(n.body, st, colour);
    const double a = axis(st);
    // delta is the body's larger extent measured from the axis. Example: size 1, axis 0.25, h 1.0,
    // d 0.3 give delta = max(0.75, 0.55) = 0.75 and target = max(1.3515, 1.0) = 1.3515.
    const double delta = std::max(body.h - a, body.d + a);
    const double target = std::max(2 * delta * 0.901, 2 * delta - 0.5 * size(st));
    bool hasMiddle = false;
    // Only direct children are checked for Kind::Middle.
    for (const Node& c : n.body) hasMiddle |= c.kind == Kind::Middle;
    // The second pass runs only when the target is needed, because the target is known only after
    // the body has been measured once.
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

// Lays cells out in a derived style, sizes columns by their widest cell and rows by strut or
// tallest cell, then places column gaps and vertical rules to fix each colX. Rows are stacked from
// the top with horizontal rules between them, and the whole block is centred on the math axis.
// Tags are attached last.
Box Layout::array(const ArrayData& a, Style st, QRgb colour) {
    const bool sub = a.kind == ArrayKind::SubArray;
    // Cells use display style when displayCells is set, otherwise at least text style. Small
    // matrices and substacks go to at least level 2, and only substacks keep the outer cramping.
    Style cellStyle = a.displayCells ? make(0, false) : make(std::max(1, level(st)), false);
    if (a.kind == ArrayKind::SmallMatrix) cellStyle = make(std::max(2, level(st)), false);
    if (sub) cellStyle = make(std::max(2, level(st)), isCramped(st));
    const double em = size(st);
    const double cellEm = size(cellStyle);
    const size_t cols = a.align.size();
    // Row struts: \baselineskip times \arraystretch; substacks sit tighter, at the script size.
    const double baselineSkip = sub ? 0.7 * 1.2 * cellEm
                                    : (a.kind == ArrayKind::SmallMatrix ? 0.85 : 1.2) * em * a.stretch;
    const bool jotted = a.kind == ArrayKind::Aligned || a.kind == ArrayKind::AlignedAt ||
                        a.kind == ArrayKind::Gathered || a.kind == ArrayKind::Lines || a.kind == ArrayKind::Multline;
    const double jot = jotted ? 0.3 * em : sub ? 0.1 * cellEm : 0.0;  // substacks: \lineskip between rows
    // Struts split baselineSkip 70/30 so that empty rows still take a height. Example: em 1 and
    // stretch 1 in a plain array give 1.2, so strutH 0.84 and strutD 0.36.
    const double strutH = 0.7 * baselineSkip, strutD = 0.3 * baselineSkip;
    std::vector<std::vector<Box>> cells(a.rows.size());
    std::vector<double> colW(cols, 0), rowH(a.rows.size(), 0), rowD(a.rows.size(), 0);
    for (size_t i = 0; i < a.rows.size(); ++i) {
        rowH[i] = strutH;
        rowD[i] = strutD;
        // Cells beyond the column count are dropped; short rows leave their trailing columns
        // empty.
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
    // Inner gaps only. Aligned puts 1 em before even columns and nothing before odd ones, which
    // keeps each pair joined.
    for (size_t j = 1; j < cols; ++j) {
        switch (a.kind) {
            case ArrayKind::SmallMatrix:
                gap[j] = 0.333 * em;
                break;
            case ArrayKind::Aligned:
                gap[j] = j % 2 == 0 ? 1.0 * em : 0;
                break;
            case ArrayKind::AlignedAt:
            case ArrayKind::SubArray:
                gap[j] = 0;
                break;
            default:
                gap[j] = 1.0 * em;
                break;
        }
    }
    // Only ArrayKind::Array gets half an em of padding at its outer edges.
    if (a.kind == ArrayKind::Array) gap[0] = gap[cols] = 0.5 * em;
    const double ruleW = 0.04 * em, ruleSep = 0.2 * em;
    struct VRule {
        double x;
        bool dashed;
    };
    std::vector<VRule> vrules;
    std::vector<double> colX(cols, 0), boundaryX(cols + 1, 0);
    double x = 0;
    // The loop runs to cols inclusive so that rules on the right edge are placed. Each character
    // of a vrules entry is one rule, and ':' makes it dashed. Example: a gap of 1 em with "||"
    // gives 0.5, a rule, 0.2 of separation, a rule, then 0.5.
    for (size_t j = 0; j <= cols; ++j) {
        const std::string none;
        const std::string& rules = j < a.vrules.size() ? a.vrules[j] : none;
        const double g = gap[j];
        boundaryX[j] = x + g / 2;
        if (!rules.empty()) {
            // Rules sit in the middle of the gap.
            x += g / 2;
            for (size_t r = 0; r < rules.size(); ++r) {
                vrules.push_back({x, rules[r] == ':'});
                x += ruleW + (r + 1 < rules.size() ? ruleSep : 0);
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
    std::vector<double> baseline(a.rows.size(), 0);
    struct HLine {
        double y, x0, x1;
        bool dashed;
    };
    std::vector<HLine> hlines;
    const double hruleSpace = ruleW + 0.1 * em;
    // Adds the rules listed before row i. A full rule, or the first of a run of partial ones,
    // reserves hruleSpace in total, and the line is drawn 0.05 em below where that space starts.
    auto addHrules = [&](size_t i) {
        if (i >= a.hrules.size()) return;
        bool previousPartial = false;
        for (const HRule& r : a.hrules[i]) {
            const bool partial = r.first >= 0;
            // \cline's in a row share one line.
            if (!(partial && previousPartial)) total += hruleSpace;
            previousPartial = partial;
            double x0 = 0, x1 = width;
            // Partial rules are clamped to the last column and run between the gap midpoints in
            // boundaryX, or to the outer edge at either end.
            if (partial) {
                const size_t f = std::min<size_t>(size_t(r.first), cols - 1);
                const size_t l = std::min<size_t>(size_t(r.last), cols - 1);
                x0 = f == 0 ? 0 : boundaryX[f];
                x1 = l + 1 == cols ? width : boundaryX[l + 1];
            }
            hlines.push_back({total - hruleSpace + 0.05 * em, x0, x1, r.dashed});
        }
    };
    // Tags (text style, at least a quad from the equation). When the display width cannot hold the
    // equation and its widest tag side by side, each tag goes on a line of its own below its row,
    // flush right, as TeX sets an \eqno that does not fit.
    std::vector<Box> tags;
    double tagW = 0;
    for (const MathList& t : a.tags) {
        tags.push_back(list(t, make(1, false), colour));
        for (Item& it : tags.back().items) it.role = RoleTag;
        tagW = std::max(tagW, tags.back().w);
    }
    const double tagGap = size(make(0, false));
    // Tags move below only when a positive displayWidth is set. Example: width 10, tagGap 1, tagW
    // 2 and displayWidth 12 give 13 > 12.
    const bool tagsBelow = !tags.empty() && m_opt.displayWidth > 0 && width + tagGap + tagW > m_opt.displayWidth;
    std::vector<double> tagBaseline(a.rows.size(), 0);
    // total grows downward from the top edge, and baseline[i] is row i's baseline measured from
    // that edge.
    for (size_t i = 0; i < a.rows.size(); ++i) {
        addHrules(i);
        total += rowH[i];
        baseline[i] = total;
        tagBaseline[i] = total;
        double depth = rowD[i];
        if (tagsBelow && i < tags.size() && !a.tags[i].empty()) {
            // One \baselineskip below the row, or \lineskip below its depth where the row is deeper.
            const double skip = std::max(1.2 * tagGap, rowD[i] + 0.1 * tagGap + tags[i].h);
            total += skip;
            tagBaseline[i] = total;
            depth = tags[i].d;
        }
        // a.rowGap must hold an entry for every row except the last; it is in ems and adds to the
        // jot between rows.
        total += depth + (i + 1 < a.rows.size() ? jot + a.rowGap[i] * em : 0);
    }
    addHrules(a.rows.size());
    const double ax = axis(st);
    // Centres the block on the axis. Example: total 3 and axis 0.25 give top -1.75, so h is 1.75
    // and d is 1.25.
    const double top = -(ax + total / 2);  // y of the top edge
    Box b;
    for (size_t i = 0; i < a.rows.size(); ++i) {
        for (size_t j = 0; j < cells[i].size(); ++j) {
            const Box& c = cells[i][j];
            double cx = colX[j];
            char align = a.align[j];
            // Multline overrides column alignment: the first row goes left, the last goes right
            // and any others are centred.
            if (a.kind == ArrayKind::Multline && a.rows.size() > 1)
                align = i == 0 ? 'l' : i + 1 == a.rows.size() ? 'r' : 'c';
            if (align == 'c')
                cx += (colW[j] - c.w) / 2;
            else if (align == 'r')
                cx += colW[j] - c.w;
            b.add(c, cx, top + baseline[i]);
        }
    }
    for (const VRule& r : vrules) {
        if (r.dashed)
            dashedRule(b, r.x, top, total, true, em, colour);
        else
            addRule(b, r.x, top, ruleW, total, colour, RoleArrayRule);
    }
    for (const HLine& h : hlines) {
        if (h.dashed)
            dashedRule(b, h.x0, top + h.y, h.x1 - h.x0, false, em, colour);
        else
            addRule(b, h.x0, top + h.y, h.x1 - h.x0, ruleW, colour, RoleArrayRule);
    }
    b.w = width;
    b.h = -top;
    b.d = total + top;
    // withTags places the tags using the row baselines in tagBaseline and the top edge.
    if (!tags.empty()) return withTags(std::move(b), a, tags, tagW, tagsBelow, tagBaseline, top);
    return b;
}

}  // namespace texmath
