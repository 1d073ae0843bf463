#pragma once

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <vector>

namespace texmath {

// One drawable element, positioned relative to the formula's baseline origin (y grows downwards).
struct Item {
    enum class Type : std::uint8_t { Glyph, Rule, Text, Path };
    Type type = Type::Glyph;
    float x = 0, y = 0;       // glyph/text origin, rule/line top-left or start
    float w = 0, h = 0;       // rule extent, line end offset, glyph/text pixel size in w
    std::uint32_t index = 0;  // glyph id, or index into texts/paths
    QRgb colour = 0xff000000;
    // Tag of the construct the item belongs to, so tests can find rules and glyphs of one part.
    std::uint16_t role = 0;
};

enum Role : std::uint16_t {
    RoleNone = 0,
    RoleFractionRule,
    RoleRadicalRule,
    RoleOverline,
    RoleUnderline,
    RoleDelimiter,
    RoleBigOperator,
    RoleAccent,
    RoleFrame,
    RoleCancel,
    RoleArrayRule,
    RoleOperatorName,
    RoleTag,         // an equation's tag or number
    RoleBackground,  // \colorbox and \fcolorbox fill
    RoleArrow,       // the arrow of \xrightarrow and its kin
};

struct TextRun {
    QString text;
    QFont font;
};

struct FormulaData {
    double width = 0, ascent = 0, descent = 0, axisHeight = 0;
    std::vector<Item> items;
    std::vector<TextRun> texts;
    std::vector<QPainterPath> paths;
};

// Ink rectangle of one item relative to the baseline origin, in pixels (y grows downwards).
QRectF itemBounds(const FormulaData& data, const Item& item);

}  // namespace texmath
