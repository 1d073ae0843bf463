#include "layout_impl.h"

#include <QRawFont>

#include <cmath>

namespace texmath {

Box Layout::moreNucleus(const Node& n, Style st, QRgb colour) {
    switch (n.kind) {
        case Kind::Sized: {
            const double saved = m_scale;
            m_scale = n.value;
            Box b = list(n.body, st, colour);
            m_scale = saved;
            return b;
        }
        case Kind::Lap: {
            // Drawn where it is, taking no width: right of the point, left of it, or centred.
            Box body = list(n.body, st, colour);
            Box b;
            const double dx = n.aux == 0 ? 0 : n.aux == 1 ? -body.w : -body.w / 2;
            b.add(body, dx, 0);
            b.h = body.h;
            b.d = body.d;
            return b;
        }
        case Kind::Raise: {
            Box body = list(n.body, st, colour);
            const double r = n.value * size(st);
            Box b;
            b.add(body, 0, -r);
            b.w = body.w;
            b.h = std::max(0.0, body.h + r);
            b.d = std::max(0.0, body.d - r);
            return b;
        }
        case Kind::ColourBox: {
            // \fboxsep (3pt) around the content; \fcolorbox adds an \fboxrule (0.4pt) frame.
            Box body = list(n.body, st, colour);
            const double pad = 0.3 * size(st), t = n.flag ? 0.04 * size(st) : 0;
            const double w = body.w + 2 * pad + 2 * t;
            const double top = -(body.h + pad + t), bottom = body.d + pad + t;
            Box b;
            addRule(b, t, top + t, w - 2 * t, bottom - top - 2 * t, n.colour | 0xff000000u, RoleBackground);
            b.add(body, pad + t, 0);
            if (n.flag) {
                const QRgb frame = n.colour2 | 0xff000000u;
                addRule(b, 0, top, w, t, frame, RoleFrame);
                addRule(b, 0, bottom - t, w, t, frame, RoleFrame);
                addRule(b, 0, top, t, bottom - top, frame, RoleFrame);
                addRule(b, w - t, top, t, bottom - top, frame, RoleFrame);
            }
            b.w = w;
            b.h = -top;
            b.d = bottom;
            return b;
        }
        case Kind::Segment: {
            // A line over (or under) the content with a short upright tick at each end.
            const bool under = n.aux == 1;
            Box body = list(n.body, under ? st : cramp(st), colour);
            const double t = k(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, st);
            const double gap = k(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, st);
            const double tick = 0.25 * size(st);
            const std::uint16_t role = under ? RoleUnderline : RoleOverline;
            Box b;
            b.add(body, 0, 0);
            const double mid = under ? body.d + gap + tick / 2 : -(body.h + gap + tick / 2);
            addRule(b, 0, mid - t / 2, body.w, t, colour, role);
            addRule(b, 0, mid - tick / 2, t, tick, colour, role);
            addRule(b, body.w - t, mid - tick / 2, t, tick, colour, role);
            b.w = body.w;
            b.h = under ? body.h : body.h + gap + tick;
            b.d = under ? body.d + gap + tick : body.d;
            return b;
        }
        default:
            return Box{};
    }
}

Box Layout::xarrow(char32_t cp, double target, Style st, QRgb colour) {
    Box arrow = stretchy(cp, target, false, st, colour, RoleArrow);
    arrow.single = false;
    const std::uint32_t g = m_f.glyphFor(cp);
    if (arrow.w >= target - 0.01 || !g) return arrow;
    // Lengthen the glyph's straight middle: every outline point right of the ink centre moves right.
    const GlyphMetrics& m = m_f.metrics(g);
    const double u = unit(st);
    const double extra = target - m.advance * u;
    const double mid = (m.inkLeft + m.inkRight) / 2 * u;
    QPainterPath path = m_f.rawFont(size(st)).pathForGlyph(g);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.x > mid) path.setElementPositionAt(i, e.x + extra, e.y);
    }
    Box b;
    Item it;
    it.type = Item::Type::Path;
    it.index = static_cast<std::uint32_t>(m_out.paths.size());
    it.colour = colour;
    it.role = RoleArrow;
    m_out.paths.push_back(std::move(path));
    b.items.push_back(it);
    b.w = m.advance * u + extra;
    b.h = m.ascent * u;
    b.d = m.descent * u;
    return b;
}

Box Layout::withTags(Box body, const ArrayData& a, const std::vector<Box>& tags, double tagW, bool below,
                     const std::vector<double>& baselines, double top) {
    // Side by side: at least a quad between the equation and its tag; with a display width the
    // equation is centred in it where the tag leaves room, and the tag ends at its right end.
    // Below (the array left room under each tagged row): the equation is centred in the display
    // width and the tags end at its right end, or at the equation's when that is wider.
    const double minGap = size(make(0, false));
    double width = body.w + minGap + tagW;
    double bodyX = 0;
    if (below) {
        width = std::max({m_opt.displayWidth, body.w, tagW});
        bodyX = (width - body.w) / 2;
    } else if (m_opt.displayWidth > width) {
        width = m_opt.displayWidth;
        bodyX = std::min((width - body.w) / 2, width - tagW - minGap - body.w);
    }
    Box b;
    b.add(body, bodyX, 0);
    b.h = body.h;
    b.d = body.d;
    for (size_t i = 0; i < tags.size() && i < baselines.size(); ++i) {
        if (a.tags[i].empty()) continue;
        const double y = top + baselines[i];
        b.add(tags[i], width - tags[i].w, y);
        b.h = std::max(b.h, tags[i].h - y);
        b.d = std::max(b.d, y + tags[i].d);
    }
    b.w = width;
    return b;
}

void Layout::dashedRule(Box& into, double x, double y, double length, bool vertical, double em, QRgb colour) {
    // Dashes of 0.4em with gaps of 0.4em (\dashlinedash, \dashlinegap), the last one cut to fit;
    // at most 2,000 of them, beyond which a rule is drawn solid.
    const double dash = 0.4 * em, gap = 0.4 * em, thickness = 0.04 * em;
    if (!(length > 0)) return;
    if (length / (dash + gap) > 2000) {
        addRule(into, x, y, vertical ? thickness : length, vertical ? length : thickness, colour, RoleArrayRule);
        return;
    }
    Box dashes;
    for (double at = 0; at < length; at += dash + gap) {
        const double l = std::min(dash, length - at);
        dashes.items.push_back(vertical ? rule(x, y + at, thickness, l, colour, RoleArrayRule).items[0]
                                        : rule(x + at, y, l, thickness, colour, RoleArrayRule).items[0]);
    }
    into.add(dashes, 0, 0);
}

}  // namespace texmath
