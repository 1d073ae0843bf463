#include <texmath/display_list.h>
#include <texmath/texmath.h>

#include "layout.h"
#include "math_font.h"
#include "parser.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>

namespace texmath {

Formula::Formula() : m_data(std::make_shared<FormulaData>()) {}
Formula::Formula(std::shared_ptr<const FormulaData> data) : m_data(std::move(data)) {}

double Formula::width() const {
    return m_data->width;
}
double Formula::ascent() const {
    return m_data->ascent;
}
double Formula::descent() const {
    return m_data->descent;
}
double Formula::axisHeight() const {
    return m_data->axisHeight;
}

void Formula::paint(QPainter& painter, QPointF origin) const {
    const FormulaData& d = *m_data;
    const MathFont* font = MathFont::instance();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QVector<quint32> glyphs;
    QVector<QPointF> positions;
    const auto& items = d.items;
    size_t i = 0;
    while (i < items.size()) {
        const Item& it = items[i];
        switch (it.type) {
            case Item::Type::Glyph: {
                if (!font) {
                    ++i;
                    break;
                }
                // Consecutive glyphs of one size and colour go out as one run.
                glyphs.clear();
                positions.clear();
                size_t j = i;
                while (j < items.size() && items[j].type == Item::Type::Glyph && items[j].w == it.w &&
                       items[j].colour == it.colour) {
                    glyphs.push_back(items[j].index);
                    positions.push_back(QPointF(items[j].x, items[j].y));
                    ++j;
                }
                QGlyphRun run;
                run.setRawFont(font->rawFont(it.w));
                run.setGlyphIndexes(glyphs);
                run.setPositions(positions);
                painter.setPen(QColor::fromRgba(it.colour));
                painter.drawGlyphRun(origin, run);
                i = j;
                continue;
            }
            case Item::Type::Rule:
                painter.fillRect(QRectF(origin.x() + it.x, origin.y() + it.y, it.w, it.h), QColor::fromRgba(it.colour));
                break;
            case Item::Type::Path:
                if (it.index < d.paths.size())
                    painter.fillPath(d.paths[it.index].translated(origin + QPointF(it.x, it.y)),
                                     QColor::fromRgba(it.colour));
                break;
            case Item::Type::Text:
                if (it.index < d.texts.size()) {
                    painter.setFont(d.texts[it.index].font);
                    painter.setPen(QColor::fromRgba(it.colour));
                    painter.drawText(origin + QPointF(it.x, it.y), d.texts[it.index].text);
                }
                break;
        }
        ++i;
    }
    painter.restore();
}

QRectF itemBounds(const FormulaData& data, const Item& item) {
    switch (item.type) {
        case Item::Type::Glyph: {
            const MathFont* font = MathFont::instance();
            if (!font) return {};
            const GlyphMetrics& m = font->metrics(item.index);
            const double s = item.w / font->unitsPerEm();
            return QRectF(item.x + m.inkLeft * s, item.y - m.ascent * s, (m.inkRight - m.inkLeft) * s,
                          (m.ascent + m.descent) * s);
        }
        case Item::Type::Rule:
            return QRectF(item.x, item.y, item.w, item.h);
        case Item::Type::Path:
            if (item.index >= data.paths.size()) return {};
            return data.paths[item.index].boundingRect().translated(item.x, item.y);
        case Item::Type::Text: {
            if (item.index >= data.texts.size()) return {};
            const TextRun& run = data.texts[item.index];
            return QFontMetricsF(run.font).tightBoundingRect(run.text).translated(item.x, item.y);
        }
    }
    return {};
}

std::variant<Formula, ParseError> typeset(const QString& source, Mode mode, const Options& options) {
    const MathFont* font = MathFont::instance();
    if (!font) return ParseError{0, QStringLiteral("no OpenType math font available")};
    // Sizes outside what a screen can show are brought back into range rather than refused.
    Options effective = options;
    effective.fontSizePx = options.fontSizePx > 0 ? std::clamp(options.fontSizePx, 1.0, 2000.0) : 16.0;
    auto parsed = parse(source, effective.fontSizePx);
    if (auto* error = std::get_if<ParseError>(&parsed)) return std::move(*error);
    auto data = std::make_shared<FormulaData>();
    layoutFormula(*font, std::get<MathList>(parsed), mode == Mode::Display ? Style::D : Style::T, effective, *data);
    return Formula(std::move(data));
}

}  // namespace texmath
