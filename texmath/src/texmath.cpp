/*
 * Turns TeX source into laid-out, paintable formulas and, on request, their speech. Each entry
 * point clamps the options, parses the source against the document's state, and hands the math
 * list to layoutFormula, which fills a FormulaData with positioned items: glyphs, rules, paths and
 * text runs. Formula shares that data read-only. typesetPieces lays the formula out once and then
 * cuts the item list into separately measured pieces at points where a line may break. Painting
 * and bounds both read the same items, finding glyphs through the shared MathFont and finding
 * paths and texts by index into side tables.
 */
#include <texmath/display_list.h>
#include <texmath/speech.h>
#include <texmath/texmath.h>

#include "layout.h"
#include "macros.h"
#include "math_font.h"
#include "parser.h"
#include "speech_list.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace texmath {

// Each Document starts with its own fresh State. snapshot then overwrites a new one's State by
// copy assignment.
Document::Document() : m_state(std::make_unique<State>()) {}
Document::~Document() = default;
int Document::macroCount() const {
    return static_cast<int>(m_state->macros.size());
}
int Document::equationCounter() const {
    return m_state->equation;
}
// The copy takes the whole State, including macros and the equation counter. Parsing later against
// either Document leaves the other unchanged.
std::shared_ptr<Document> Document::snapshot() const {
    auto copy = std::make_shared<Document>();
    *copy->m_state = *m_state;
    return copy;
}

// A default Formula holds an empty FormulaData rather than null, so the accessors and paint
// dereference m_data without a check.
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

// Items are drawn in list order, so later items paint over earlier ones. The painter's state is
// saved and restored, so the caller's pen, font and hints come back unchanged.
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
                // With no math font, glyph items are skipped one at a time while rules, paths and
                // text still draw.
                if (!font) {
                    ++i;
                    break;
                }
                // Consecutive glyphs of one size and colour go out as one run.
                glyphs.clear();
                positions.clear();
                size_t j = i;
                // For glyph items `w` carries the font size, used both to pick the raw font and as
                // the scale in itemBounds. Three black glyphs at 32 px followed by a red one make
                // two runs.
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
                // `j` already points past the run, so the loop continues without the `++i` at the
                // bottom.
                i = j;
                continue;
            }
            case Item::Type::Rule:
                painter.fillRect(QRectF(origin.x() + it.x, origin.y() + it.y, it.w, it.h), QColor::fromRgba(it.colour));
                break;
            case Item::Type::Path:
                // A path or text index outside its table draws nothing.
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

// Glyph bounds come from ink extents in font units times size/unitsPerEm. At size 32 in a
// 1000-unit font, s = 0.032, so an ascent of 700 units puts the top 22.4 px above the baseline at
// item.y. Rules are anchored at their top-left. Paths and texts are offset by the item's origin. A
// missing font or a bad index gives an empty rect.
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

namespace {

Options effectiveOptions(const Options& options) {
    // Sizes outside what a screen can show are brought back into range rather than refused.
    Options effective = options;
    // A NaN or non-positive size fails the `> 0` test and becomes 16. Otherwise 0.5 becomes 1 and
    // 5000 becomes 2000.
    effective.fontSizePx = options.fontSizePx > 0 ? std::clamp(options.fontSizePx, 1.0, 2000.0) : 16.0;
    // Infinite or NaN widths become 0, and negative ones clamp to 0.
    effective.displayWidth = std::isfinite(options.displayWidth) ? std::clamp(options.displayWidth, 0.0, 1e6) : 0.0;
    return effective;
}

// The items of [from, to) moved left by `dx`, with the texts and paths they use.
std::shared_ptr<FormulaData> slice(const FormulaData& all, std::size_t from, std::size_t to, double dx) {
    // Each text or path an item uses is copied into the part's own table and the item's index
    // renumbered. A run referenced twice is copied twice. The caller sets width, ascent and
    // descent; only axisHeight is carried over here.
    auto part = std::make_shared<FormulaData>();
    for (std::size_t i = from; i < to && i < all.items.size(); ++i) {
        Item it = all.items[i];
        it.x -= static_cast<float>(dx);
        if (it.type == Item::Type::Text && it.index < all.texts.size()) {
            part->texts.push_back(all.texts[it.index]);
            it.index = static_cast<std::uint32_t>(part->texts.size() - 1);
        } else if (it.type == Item::Type::Path && it.index < all.paths.size()) {
            part->paths.push_back(all.paths[it.index]);
            it.index = static_cast<std::uint32_t>(part->paths.size() - 1);
        }
        part->items.push_back(it);
    }
    part->axisHeight = all.axisHeight;
    return part;
}

}  // namespace

namespace {

std::variant<Formula, ParseError> typesetParsed(const MathFont* font, const std::variant<MathList, ParseError>& parsed,
                                                Mode mode, const Options& effective) {
    // The font is checked before the parse result, so a missing font is reported even for source
    // that failed to parse, always at position 0.
    if (!font) return ParseError{0, QStringLiteral("no OpenType math font available")};
    if (auto* error = std::get_if<ParseError>(&parsed)) return *error;
    auto data = std::make_shared<FormulaData>();
    // Display mode lays out in style D; every other mode uses style T.
    layoutFormula(*font, std::get<MathList>(parsed), mode == Mode::Display ? Style::D : Style::T, effective, *data);
    return Formula(std::move(data));
}

// Pieces are always laid out in text style, and the layout also fills `placed`, one entry per
// placed element, with its class, position, height, depth and first item.
std::variant<std::vector<Formula>, ParseError> piecesParsed(const MathFont* font,
                                                            const std::variant<MathList, ParseError>& parsed,
                                                            const Options& effective) {
    if (!font) return ParseError{0, QStringLiteral("no OpenType math font available")};
    if (auto* error = std::get_if<ParseError>(&parsed)) return *error;
    FormulaData all;
    std::vector<Layout::Placed> placed;
    layoutFormula(*font, std::get<MathList>(parsed), Style::T, effective, all, &placed);
    // A line may break after a relation (the last of a run of them) or a binary operator, when
    // an atom follows.
    std::vector<std::size_t> starts{0};
    // For "a = b + c" the atoms are a, =, b, +, c. '=' adds start 2 and '+' adds start 4, giving
    // pieces "a =", "b +" and "c". A relation followed directly by another relation adds nothing,
    // so only the last of the run breaks.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].atom || (placed[i].cls != AtomClass::Rel && placed[i].cls != AtomClass::Bin)) continue;
        std::size_t next = i + 1;
        while (next < placed.size() && !placed[next].atom) ++next;
        // With no atom after this operator, no later start could follow either, so the scan ends.
        if (next >= placed.size()) break;
        if (placed[i].cls == AtomClass::Rel && placed[next].cls == AtomClass::Rel) continue;
        starts.push_back(next);
    }
    std::vector<Formula> pieces;
    // With no break point the whole layout is returned as one piece, moved rather than sliced,
    // keeping its own width, ascent and descent.
    if (starts.size() == 1) {
        pieces.emplace_back(std::make_shared<FormulaData>(std::move(all)));
        return pieces;
    }
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const std::size_t first = starts[s];
        const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : placed.size();
        // The first piece starts at x 0 and item 0, so anything before its first atom stays with
        // it. The last piece runs to all.width and the end of the items. If starts sit at x 40 and
        // x 95, the middle piece is 55 wide and its items shift left by 40.
        const double x0 = s == 0 ? 0 : placed[first].x;
        const double x1 = s + 1 < starts.size() ? placed[end].x : all.width;
        const std::size_t itemFrom = s == 0 ? 0 : placed[first].firstItem;
        const std::size_t itemTo = s + 1 < starts.size() ? placed[end].firstItem : all.items.size();
        auto part = slice(all, itemFrom, itemTo, x0);
        part->width = x1 - x0;
        // A piece's ascent and descent are the largest height and depth among its placed entries,
        // starting from the FormulaData defaults.
        for (std::size_t i = first; i < end; ++i) {
            part->ascent = std::max(part->ascent, placed[i].h);
            part->descent = std::max(part->descent, placed[i].d);
        }
        pieces.emplace_back(std::move(part));
    }
    return pieces;
}

}  // namespace

std::variant<Formula, ParseError> typeset(const QString& source, Mode mode, const Options& options) {
    const MathFont* font = MathFont::instance();
    // Without a font, this returns before parsing, so the document's state is not advanced.
    if (!font) return ParseError{0, QStringLiteral("no OpenType math font available")};
    const Options effective = effectiveOptions(options);
    return typesetParsed(font, parse(source, effective.fontSizePx, effective.document.get()), mode, effective);
}

std::variant<std::vector<Formula>, ParseError> typesetPieces(const QString& source, const Options& options) {
    const MathFont* font = MathFont::instance();
    if (!font) return ParseError{0, QStringLiteral("no OpenType math font available")};
    const Options effective = effectiveOptions(options);
    return piecesParsed(font, parse(source, effective.fontSizePx, effective.document.get()), effective);
}

// One parse for both: the list the layout reads is the list speech reads, and the document moves on
// once.
SpokenFormula typesetSpoken(const QString& source, Mode mode, const Options& options) {
    // Unlike typeset, this parses even without a font. Speech is still produced and the document
    // moves on while the layout half reports the missing font.
    const Options effective = effectiveOptions(options);
    const auto parsed = parse(source, effective.fontSizePx, effective.document.get());
    return {typesetParsed(MathFont::instance(), parsed, mode, effective), speakParsed(parsed, source)};
}

SpokenPieces typesetPiecesSpoken(const QString& source, const Options& options) {
    const Options effective = effectiveOptions(options);
    const auto parsed = parse(source, effective.fontSizePx, effective.document.get());
    return {piecesParsed(MathFont::instance(), parsed, effective), speakParsed(parsed, source)};
}

// Returns the ascent of 'x' as a fraction of the em. Without a font, or without a glyph for 'x',
// it falls back to 0.43.
double mathXHeight() {
    const MathFont* font = MathFont::instance();
    if (!font) return 0.43;
    const std::uint32_t g = font->glyphFor(U'x');
    return g ? font->metrics(g).ascent / font->unitsPerEm() : 0.43;
}

}  // namespace texmath
