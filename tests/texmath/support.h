/*
 * Helpers shared by the texmath tests: typeset a formula at a fixed 40 px size, find drawn items
 * by glyph or by role, measure them, and read the shared formula table. typesetOk returns a shared
 * FormulaData, or null on a parse error, so callers can QVERIFY the pointer. The finders return
 * pointers into that FormulaData, so it must outlive any vector of Item pointers taken from it.
 * Font constants are scaled from font units to pixels the same way the tests compute their
 * expected values.
 */
#pragma once

#include <texmath/display_list.h>
#include <texmath/texmath.h>

#include "math_font.h"

#include <QFile>
#include <QTest>

#include <vector>

namespace texmath::test {

inline constexpr double kSize = 40;

inline const MathFont& font() {
    return *MathFont::instance();
}

// Font constant in pixels at the given font size.
inline double constant(hb_ot_math_constant_t c, double size = kSize) {
    // Design units become pixels in proportion to the em. For example, a constant of 250 in a
    // 1000-unit em gives 250 × 40 / 1000 = 10 px at the default size.
    return font().constant(c) * size / font().unitsPerEm();
}

inline std::shared_ptr<const FormulaData> typesetOk(const QString& source, Mode mode = Mode::Display,
                                                    double size = kSize, QColor colour = Qt::black) {
    Options options;
    options.fontSizePx = size;
    options.colour = colour;
    auto result = typeset(source, mode, options);
    // A parse error is logged with its position and reason, and the caller gets null instead of a
    // failed test.
    if (auto* e = std::get_if<ParseError>(&result)) {
        qWarning("parse error at %d: %s", e->position, qPrintable(e->reason));
        return nullptr;
    }
    return std::make_shared<FormulaData>(std::get<Formula>(result).data());
}

// Glyph items of a character (as stored after alphabet mapping).
inline std::vector<const Item*> glyphsOf(const FormulaData& d, char32_t cp) {
    std::vector<const Item*> out;
    // Script sizes may use the font's optical alternates.
    const std::uint32_t g = font().glyphFor(cp), s1 = font().scriptGlyph(cp, 1), s2 = font().scriptGlyph(cp, 2);
    // Matching three glyph indices finds a character whether it is drawn at base size or at either
    // script level.
    for (const Item& it : d.items)
        if (it.type == Item::Type::Glyph && (it.index == g || it.index == s1 || it.index == s2)) out.push_back(&it);
    return out;
}

inline std::vector<const Item*> withRole(const FormulaData& d, std::uint16_t role) {
    std::vector<const Item*> out;
    for (const Item& it : d.items)
        if (it.role == role) out.push_back(&it);
    return out;
}

inline QRectF rect(const FormulaData& d, const Item* it) {
    return itemBounds(d, *it);
}

inline QRectF unionOf(const FormulaData& d, const std::vector<const Item*>& items) {
    QRectF r;
    // A default QRectF is null, and united() returns the other rectangle when one side is null. An
    // empty list therefore yields a null rectangle, for which isEmpty() is true.
    for (auto* it : items) r = r.united(itemBounds(d, *it));
    return r;
}

inline char32_t italic(char c) {
    if (c == 'h') return 0x210E;
    // Letters map onto consecutive code points. For example, 'b' gives 0x1D44E + 1 and 'B' gives
    // 0x1D434 + 1. 'h' is returned as a fixed code point instead of the offset.
    return c >= 'a' ? 0x1D44E + (c - 'a') : 0x1D434 + (c - 'A');
}

struct Row {
    QString formula, category, mode;
};

inline std::vector<Row> sharedRows() {
    QFile f(QStringLiteral(TEXMATH_TEST_DATA "/formulas.tsv"));
    // A missing file gives an empty set, so the data-driven test then has no rows.
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<Row> rows;
    const auto lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // The loop starts at 1 to skip the header line. Lines with fewer than three tab-separated
    // columns are dropped, including the empty string after a final newline.
    for (int i = 1; i < lines.size(); ++i) {
        const auto cols = lines[i].split(u'\t');
        // trimmed() removes any trailing carriage return or space from the mode column.
        if (cols.size() >= 3) rows.push_back({cols[0], cols[1], cols[2].trimmed()});
    }
    return rows;
}

}  // namespace texmath::test
