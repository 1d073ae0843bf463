#pragma once

#include "math_font.h"
#include "math_list.h"

#include <texmath/display_list.h>
#include <texmath/texmath.h>

#include <QFontMetricsF>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

// The layout engine: layout.cpp has lists, atoms and scripts; layout_glyphs.cpp glyphs, stretchy
// glyphs and text; layout_constructs.cpp fractions, radicals, accents, delimiters and arrays.
namespace texmath {

using K = hb_ot_math_constant_t;

struct Box {
    double w = 0, h = 0, d = 0;
    double italic = 0;        // italic correction of a single glyph
    double topAccent = -1;    // attachment point of a single glyph, px from the left
    std::uint32_t glyph = 0;  // the glyph when the box is one character
    bool single = false;
    std::vector<Item> items;

    void add(const Box& b, double dx, double dy) {
        // Grown geometrically: boxes built from many small parts must stay linear.
        if (items.capacity() < items.size() + b.items.size())
            items.reserve(std::max(items.size() + b.items.size(), 2 * items.capacity()));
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

inline int level(Style s) {
    return static_cast<int>(s) / 2;
}
inline bool isCramped(Style s) {
    return (static_cast<int>(s) & 1) != 0;
}
inline Style make(int lvl, bool cramped) {
    return static_cast<Style>(lvl * 2 + (cramped ? 1 : 0));
}
inline Style supStyle(Style s) {
    return make(level(s) < 2 ? 2 : 3, isCramped(s));
}
inline Style subStyle(Style s) {
    return make(level(s) < 2 ? 2 : 3, true);
}
inline Style numStyle(Style s) {
    return make(std::min(level(s) + 1, 3), isCramped(s));
}
inline Style denStyle(Style s) {
    return make(std::min(level(s) + 1, 3), true);
}
inline Style cramp(Style s) {
    return make(level(s), true);
}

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
        return m_base * m_scale * (l < 2 ? 1.0 : l == 2 ? m_scriptScale : m_ssScale);
    }
    double unit(Style s) const { return size(s) / m_f.unitsPerEm(); }
    double k(K c, Style s) const { return m_f.constant(c) * unit(s); }
    double axis(Style s) const { return k(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, s); }

    Box list(const MathList& nodes, Style style, QRgb colour, bool leadingOrd = false);

    // Where each piece of a top-level list went, for cutting an inline formula into lines.
    struct Placed {
        std::size_t firstItem;
        double x, w, h, d;
        AtomClass cls;
        bool atom;
    };
    Box topList(const MathList& nodes, Style style, QRgb colour, std::vector<Placed>* placed);

    QRgb baseColour() const { return m_opt.colour.rgba(); }

private:
    struct Piece {
        Box box;
        AtomClass cls;
        bool atom;
        Style style;
        double em;  // size the piece was set at, for the spacing around it
    };

    void collect(const MathList& nodes, Style& st, QRgb colour, std::vector<Piece>& pieces);

    Box assemble(std::vector<Piece>& pieces, Style style, bool leadingOrd, std::vector<Placed>* placed = nullptr);

    // ---- glyphs

    Box glyphBox(std::uint32_t glyph, Style st, QRgb colour, std::uint16_t role = RoleNone);

    Box charBox(char32_t cp, Style st, QRgb colour, std::uint16_t role = RoleNone);

    const QFontMetricsF& metricsFor(const QFont& f);

    Box textBox(const std::vector<TextSpan>& spans, Style st, QRgb colour);

    Box rule(double x, double top, double w, double h, QRgb colour, std::uint16_t role);

    void addRule(Box& into, double x, double top, double w, double h, QRgb colour, std::uint16_t role);

    // ---- stretchy glyphs

    // A glyph of the given extent along its direction: the smallest variant that reaches the target,
    // else the assembly, else the largest variant. Vertical results keep the glyph's own baseline.
    Box stretchy(char32_t cp, double target, bool vertical, Style st, QRgb colour, std::uint16_t role);

    Box assembly(std::uint32_t base, const std::vector<AssemblyPart>& parts, double target, bool vertical, Style st,
                 QRgb colour, std::uint16_t role);

    // A vertical delimiter at least `target` tall (total), centred on the axis.
    Box delimiter(char32_t cp, double target, Style st, QRgb colour);

    // ---- atoms

    Box atom(const Node& n, Style st, QRgb colour, AtomClass& cls);

    MathList supList(const Node& n);

    Box scripts(Box nuc, const Node& n, Style st, QRgb colour);

    Box limits(Box nuc, const Node& n, Style st, QRgb colour, double italic);

    // Base with limits centred above and below.
    Box stack(Box nuc, Box* over, Box* under, Style st, double italic, bool stretchGaps);

    Box nucleus(const Node& n, Style st, QRgb colour, AtomClass& cls);

    void addLine(Box& b, QPointF from, QPointF to, double thickness, QRgb colour);

    Box bigOperator(char32_t cp, Style st, QRgb colour);

    Box fraction(const Node& n, Style st, QRgb colour);

    Box radical(const Node& n, Style st, QRgb colour);

    Box accent(const Node& n, Style st, QRgb colour);

    Box leftRight(const Node& n, Style st, QRgb colour);

    Box leftRightUncached(const Node& n, Style st, QRgb colour);

    Box array(const ArrayData& a, Style st, QRgb colour);

    // Places the row tags of an equation at its right end (or at the display width's end).
    Box withTags(Box body, const ArrayData& a, const std::vector<Box>& tags, double tagW, bool below,
                 const std::vector<double>& baselines, double top);

    void dashedRule(Box& into, double x, double y, double length, bool vertical, double em, QRgb colour);

    Box moreNucleus(const Node& n, Style st, QRgb colour);

    // A horizontal arrow of at least `target` width: the font's variants or assembly, else the
    // glyph's outline drawn with its middle lengthened.
    Box xarrow(char32_t cp, double target, Style st, QRgb colour);

    const MathFont& m_f;
    const Options& m_opt;
    FormulaData& m_out;
    double m_base;
    double m_scriptScale = 0.7, m_ssScale = 0.5;
    double m_middleTarget = 0;
    std::map<std::tuple<int, bool, bool, QString>, QFontMetricsF> m_metrics;
    double m_scale = 1;  // \tiny ... \Huge
    std::map<std::tuple<const Node*, Style, QRgb, double>, Box> m_leftRightDone;
};

}  // namespace texmath
