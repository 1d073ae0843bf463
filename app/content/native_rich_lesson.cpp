/*
 * Builds a widget tree for a lesson given as a JSON document of typed nodes with "type",
 * "content", "attrs", "marks" and "text" members. blockAt is the recursive dispatcher: it checks
 * each node's member types with wellTyped and its depth, then builds stacks, paragraphs, lists,
 * quotes, code panels, dividers or tables. Any node it cannot read becomes the unsupported-text
 * paragraph, so bad input degrades in place and the rest of the lesson still shows. Inline runs go
 * into an InlineParagraph, styled by their marks, and inline math goes through NativeMathText with
 * one math document shared by the whole lesson. Tables with spans must pass a strict grid check
 * and otherwise show the unverified-table text.
 */
#include "native_rich_lesson.h"

#include "horizontal_scroll.h"
#include "native_math_text.h"
#include "native_merged_table.h"
#include <texmath/texmath.h>
#include "app/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvalix::app {

namespace {

// Per-column minimum width of a table's scroll area: below columns × 160 the table scrolls
// sideways.
constexpr double kMinimumColumnWidth = 160;
constexpr int kListMarkerWidth = 36;
constexpr int kMaxSpanColumns = 20;
constexpr int kMaxSpanRows = 50;
constexpr double kMaxLineHeight = 10;  // line heights past this are taken as this
const QColor kQuoteRule(0x9B, 0xB5, 0xAC);
const QColor kCodePanel(0xE8, 0xEC, 0xE9);
const QColor kHeaderBackground(0xE5, 0xED, 0xE9);
const QColor kSpanCellBorder(0xB8, 0xC7, 0xC0);

// A member whose value is JSON null counts as absent, so every reader treats null and missing
// alike.
const Json* member(const Json& node, const char* key) {
    if (!node.is_object()) return nullptr;
    const auto it = node.find(key);
    return it == node.end() || it->is_null() ? nullptr : &*it;
}

const Json* attribute(const Json& node, const char* key) {
    const Json* attrs = member(node, "attrs");
    return attrs && attrs->is_object() ? member(*attrs, key) : nullptr;
}

QString stringOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

QString textOf(const Json& node) {
    const Json* text = member(node, "text");
    return text && text->is_string() ? stringOf(*text) : QString();
}

QString typeOf(const Json& node) {
    const Json* type = member(node, "type");
    return type && type->is_string() ? stringOf(*type) : QString();
}

// An integer value, saturated to the 64-bit signed range.
std::optional<qint64> integerOf(const Json* value) {
    // Unsigned values above the signed maximum saturate to it, e.g. 2^63 becomes 2^63 − 1, and the
    // range checks of the callers then reject them.
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                  : static_cast<qint64>(u);
    }
    return value->get<std::int64_t>();
}

bool stringOrAbsent(const Json* value) { return !value || value->is_string(); }
bool numberOrAbsent(const Json* value) { return !value || value->is_number(); }

// Decimal text of start + offset without overflow.
QString listNumber(const Json* start, size_t offset) {
    // Without a start, numbering begins at 1. 128-bit sums cannot overflow for any 64-bit start
    // plus index. Example: start 3 at index 2 gives "5"; start −2 at index 0 gives "−2".
    if (!start) return QString::number(1 + offset);
    if (start->is_number_unsigned()) {
        const auto value = start->get<std::uint64_t>();
        const unsigned __int128 sum = static_cast<unsigned __int128>(value) + offset;
        QString digits;
        unsigned __int128 rest = sum;
        do {
            digits.prepend(QChar(u'0' + static_cast<int>(rest % 10)));
            rest /= 10;
        } while (rest != 0);
        return digits;
    }
    // wellTyped has already checked that a present start is an integer, so it is read as signed
    // here.
    const auto value = start->get<std::int64_t>();
    const __int128 sum = static_cast<__int128>(value) + static_cast<__int128>(offset);
    const bool negative = sum < 0;
    unsigned __int128 rest = negative ? static_cast<unsigned __int128>(-sum) : static_cast<unsigned __int128>(sum);
    QString digits;
    do {
        digits.prepend(QChar(u'0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    return negative ? QStringLiteral("-") + digits : digits;
}

std::optional<double> decimalOf(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Surrounding spaces are ignored; infinities, NaN and unparsable text all come back empty.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Children stacked top to bottom, each at the full width.
class Stack : public QWidget {
public:
    // Zero spacing: the gaps between blocks come only from the blocks themselves.
    explicit Stack(QMargins margins = {}) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(margins);
        layout->setSpacing(0);
    }
    void add(QWidget* child) { static_cast<QVBoxLayout*>(layout())->addWidget(child); }
};

class Quote : public Stack {
public:
    // The 15-pixel left margin leaves room for the 3-pixel rule painted at the quote's left edge,
    // with a gap before the content.
    Quote() : Stack(QMargins(15, 0, 0, 0)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 3, height()), kQuoteRule);
    }
};

class Panel : public Stack {
public:
    explicit Panel(QColor colour) : Stack(QMargins(12, 8, 12, 8)), m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour;
};

class Divider : public QWidget {
public:
    // A fixed 24-pixel band with a one-pixel line across its middle.
    Divider() { setFixedHeight(24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() / 2, width(), 1), themeColours().outlineVariant);
    }
};

// A span-table cell: its background and a border line on all four sides.
class SpanCellFrame : public Stack {
public:
    explicit SpanCellFrame(std::optional<QColor> background)
        : Stack(QMargins(9, 5, 9, 5)), m_background(background) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_background) painter.fillRect(rect(), *m_background);
        painter.setPen(QPen(kSpanCellBorder, 1));
        // Half-pixel offsets put the one-pixel pen on whole pixels just inside the frame, so no
        // side is clipped.
        painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }

private:
    std::optional<QColor> m_background;
};

// A simple-table cell: its background and its right and bottom lines, plus the top line in the
// first row and the left line in the first column, so every edge is one line and columns stay equal.
class SimpleCellFrame : public Stack {
public:
    // The first row and column get one more pixel of margin for the extra top or left line they
    // paint, so content sits the same distance from its lines in every cell.
    SimpleCellFrame(std::optional<QColor> background, bool firstRow, bool firstColumn)
        : Stack(QMargins(firstColumn ? 9 : 8, firstRow ? 5 : 4, 9, 5)),
          m_background(background),
          m_firstRow(firstRow),
          m_firstColumn(firstColumn) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_background) painter.fillRect(rect(), *m_background);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), Qt::black);
        painter.fillRect(QRect(0, height() - 1, width(), 1), Qt::black);
        if (m_firstRow) painter.fillRect(QRect(0, 0, width(), 1), Qt::black);
        if (m_firstColumn) painter.fillRect(QRect(0, 0, 1, height()), Qt::black);
    }

private:
    std::optional<QColor> m_background;
    bool m_firstRow;
    bool m_firstColumn;
};

std::optional<QColor> cellBackground(const Json& cell) {
    // A valid backgroundColor attribute wins; otherwise header cells get the header colour and
    // other cells none.
    if (const Json* value = attribute(cell, "backgroundColor"))
        if (auto colour = NativeRichLesson::color(*value)) return colour;
    if (typeOf(cell) == QLatin1String("tableHeader")) return kHeaderBackground;
    return std::nullopt;
}

}  // namespace

NativeRichLesson::NativeRichLesson(const Json& document, QWidget* parent)
    : QWidget(parent), m_mathDocument(std::make_shared<texmath::Document>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build(document));
}

QWidget* NativeRichLesson::build(const Json& document) const { return block(document); }

QWidget* NativeRichLesson::block(const Json& node) const { return blockAt(node, 0); }

const Json& NativeRichLesson::childNodes(const Json& node) {
    // A static empty array stands in when content is absent or not an array, so callers may always
    // iterate the reference it returns.
    static const Json none = Json::array();
    const Json* content = member(node, "content");
    return content && content->is_array() ? *content : none;
}

std::vector<Json> NativeRichLesson::children(const Json& node) {
    const Json& content = childNodes(node);
    return std::vector<Json>(content.begin(), content.end());
}

std::optional<QColor> NativeRichLesson::color(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // Only "#" followed by exactly six hex digits is accepted; other forms that QColor would
    // parse, such as short hex or colour names, are refused.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    if (!std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return QColor(QString::fromStdString(text));
}

// Checks only this node, not its children, and only the members the builders read with typed
// getters: type and text must be strings, level and indent numbers, latex a string, start an
// integer. This is why later get<double>() and stringOf calls on them cannot throw. Every builder
// that walks children calls it again on each child.
bool NativeRichLesson::wellTyped(const Json& node) {
    if (!node.is_object()) return false;
    if (!stringOrAbsent(member(node, "type")) || !stringOrAbsent(member(node, "text"))) return false;
    const Json* content = member(node, "content");
    if (content && !content->is_array()) return false;
    const Json* attrs = member(node, "attrs");
    if (attrs) {
        if (!attrs->is_object()) return false;
        if (!numberOrAbsent(member(*attrs, "level")) || !numberOrAbsent(member(*attrs, "indent")) ||
            !stringOrAbsent(member(*attrs, "latex")))
            return false;
        const Json* start = member(*attrs, "start");
        if (start && !start->is_number_integer()) return false;
    }
    if (const Json* marks = member(node, "marks")) {
        if (!marks->is_array()) return false;
        for (const Json& mark : *marks) {
            if (!mark.is_object() || !stringOrAbsent(member(mark, "type"))) return false;
            const Json* markAttrs = member(mark, "attrs");
            if (markAttrs && (!markAttrs->is_object() || !stringOrAbsent(member(*markAttrs, "fontFamily")) ||
                              !stringOrAbsent(member(*markAttrs, "fontSize"))))
                return false;
        }
    }
    return true;
}

TextStyle NativeRichLesson::marked(const Json& node, const TextStyle& style) {
    TextStyle out = style;
    const Json* marks = member(node, "marks");
    if (!marks || !marks->is_array()) return out;
    // Marks apply in order, so a later textColor or textStyle overrides an earlier one. Unknown
    // marks, and colours that fail color(), leave the style unchanged.
    for (const Json& mark : *marks) {
        const QString type = typeOf(mark);
        if (type == QLatin1String("bold")) {
            out.weight = 700;
        } else if (type == QLatin1String("italic")) {
            out.italic = true;
        } else if (type == QLatin1String("underline")) {
            out.underline = true;
        } else if (type == QLatin1String("strike")) {
            out.lineThrough = true;
        } else if (type == QLatin1String("code")) {
            out.family = QStringLiteral("Consolas");
        } else if (type == QLatin1String("textColor")) {
            if (const Json* value = attribute(mark, "color"))
                if (auto colour = color(*value)) out.colour = colour;
        } else if (type == QLatin1String("highlight")) {
            if (const Json* value = attribute(mark, "color"))
                if (auto colour = color(*value)) out.background = colour;
        } else if (type == QLatin1String("textStyle")) {
            if (const Json* family = attribute(mark, "fontFamily"); family && family->is_string())
                out.family = stringOf(*family);
            if (const Json* size = attribute(mark, "fontSize"); size && size->is_string()) {
                QString text = stringOf(*size);
                text.remove(QStringLiteral("px"));
                // A "px" suffix is dropped and the size clamped to 10–72: "18px" gives 18 and "8"
                // gives 10.
                if (auto value = decimalOf(text)) out.size = std::clamp(*value, 10.0, 72.0);
            }
        }
    }
    return out;
}

QWidget* NativeRichLesson::textBlock(const QString& text, const TextStyle& style) {
    auto* paragraph = new InlineParagraph(style);
    paragraph->addText(text, style);
    return paragraph;
}

QWidget* NativeRichLesson::blockAt(const Json& node, int depth) const {
    // Too deep or ill-typed nodes show the unsupported text in place of the whole subtree.
    if (depth > kMaxDepth || !wellTyped(node)) return textBlock(QString::fromLatin1(kUnsupportedText), lessonBodyStyle());
    const QString type = typeOf(node);
    if (type == QLatin1String("doc") || type == QLatin1String("listItem") || type == QLatin1String("taskItem") ||
        type == QLatin1String("tableCell") || type == QLatin1String("tableHeader")) {
        auto* stack = new Stack;
        // Container nodes become a Stack of their children, one level deeper each.
        for (const Json& child : childNodes(node)) stack->add(blockAt(child, depth + 1));
        return stack;
    }
    if (type == QLatin1String("paragraph")) return paragraphBlock(node, lessonBodyStyle(), false);
    if (type == QLatin1String("heading")) {
        int level = 2;
        if (const Json* value = attribute(node, "level"))
            level = static_cast<int>(std::clamp(std::trunc(value->get<double>()), 1.0, 6.0));
        TextStyle style = lessonBodyStyle();
        style.size = 32 - 2 * level;
        style.weight = 600;
        return paragraphBlock(node, style, true);
    }
    if (type == QLatin1String("bulletList") || type == QLatin1String("orderedList") || type == QLatin1String("taskList"))
        return listBlock(node, type, depth);
    if (type == QLatin1String("blockquote")) {
        auto* quote = new Quote;
        for (const Json& child : childNodes(node)) quote->add(blockAt(child, depth + 1));
        return quote;
    }
    if (type == QLatin1String("codeBlock")) {
        QString code;
        for (const Json& child : childNodes(node)) {
            // One ill-typed child replaces the whole code block with the unsupported text.
            if (!wellTyped(child)) return textBlock(QString::fromLatin1(kUnsupportedText), lessonBodyStyle());
            code += textOf(child);
        }
        TextStyle style = lessonBodyStyle();
        style.family = QStringLiteral("Consolas");
        auto* panel = new Panel(kCodePanel);
        panel->add(textBlock(code, style));
        return panel;
    }
    if (type == QLatin1String("horizontalRule")) return new Divider;
    if (type == QLatin1String("table")) return tableBlock(node, depth);
    // A text node met at block level still becomes a paragraph of its own, styled by its marks.
    if (type == QLatin1String("text")) {
        const TextStyle style = marked(node, lessonBodyStyle());
        return textBlock(textOf(node), style);
    }
    return textBlock(QString::fromLatin1(kUnsupportedText), lessonBodyStyle());
}

QWidget* NativeRichLesson::paragraphBlock(const Json& node, TextStyle style, bool heading) const {
    if (const Json* value = attribute(node, "lineHeight")) {
        // The line height may be a string or a number; a number is printed and parsed back, so
        // both go through decimalOf. Zero, negative or unreadable values keep the style's line
        // height; "1.5" gives 1.5, and 20 is capped to 10.
        const QString text = value->is_string() ? stringOf(*value)
                             : value->is_number() ? QString::fromStdString(value->dump())
                                                  : QString();
        if (auto height = decimalOf(text); height && *height > 0) style.lineHeight = std::min(*height, kMaxLineHeight);
    }
    InlineParagraph* paragraph = inlineParagraph(node, style);
    paragraph->setHeading(heading);
    if (const Json* indent = attribute(node, "indent"))
        paragraph->setIndent(std::clamp(indent->get<double>() * 20.0, 0.0, 120.0));
    if (const Json* align = attribute(node, "textAlign")) {
        // The value is compared as JSON, so a non-string or any other value leaves the paragraph's
        // default alignment.
        if (*align == "center") paragraph->setTextAlignment(Qt::AlignHCenter);
        else if (*align == "right") paragraph->setTextAlignment(Qt::AlignRight);
        else if (*align == "justify") paragraph->setTextAlignment(Qt::AlignJustify);
    }
    return paragraph;
}

InlineParagraph* NativeRichLesson::inlineParagraph(const Json& node, const TextStyle& style) const {
    auto* paragraph = new InlineParagraph(style);
    for (const Json& child : childNodes(node)) {
        // An ill-typed inline child is replaced by the unsupported text inline, and the rest of
        // the paragraph still builds.
        if (!wellTyped(child)) {
            paragraph->addText(QString::fromLatin1(kUnsupportedText), style);
            continue;
        }
        const QString type = typeOf(child);
        if (type == QLatin1String("hardBreak")) {
            paragraph->addLineBreak();
        } else if (type == QLatin1String("inlineMath")) {
            const Json* latex = attribute(child, "latex");
            // The latex source is wrapped in \( \) so appendTo's formula pattern sees a single
            // inline formula; a missing latex gives empty delimiters.
            NativeMathText::appendTo(*paragraph, QStringLiteral("\\(") + (latex ? stringOf(*latex) : QString()) +
                                                     QStringLiteral("\\)"), style, m_mathDocument);
        } else {
            const TextStyle runStyle = marked(child, style);
            bool subscript = false;
            bool superscript = false;
            // wellTyped has already checked that marks, when present, is an array of objects.
            if (const Json* marks = member(child, "marks"))
                for (const Json& mark : *marks) {
                    subscript = subscript || typeOf(mark) == QLatin1String("subscript");
                    superscript = superscript || typeOf(mark) == QLatin1String("superscript");
                }
            if (subscript || superscript) {
                TextStyle scriptStyle = runStyle;
                // Scripts are three-quarters of the run's size, or of 17 when the style sets none,
                // giving 12.75. When both marks are present the run is passed as a superscript.
                scriptStyle.size = 0.75 * runStyle.size.value_or(17.0);
                paragraph->addScript(textOf(child), scriptStyle, superscript);
            } else {
                paragraph->addText(textOf(child), runStyle);
            }
        }
    }
    return paragraph;
}

QWidget* NativeRichLesson::listBlock(const Json& node, const QString& kind, int depth) const {
    auto* list = new Stack;
    const Json* start = attribute(node, "start");
    const Json& items = childNodes(node);
    for (size_t i = 0; i < items.size(); ++i) {
        QString marker = QStringLiteral("•");
        if (kind == QLatin1String("orderedList")) {
            marker = listNumber(start, i) + QLatin1Char('.');
        } else if (kind == QLatin1String("taskList")) {
            const Json* checked = attribute(items[i], "checked");
            // Only a true boolean ticks the box; any other value, or none at all, shows an empty
            // box.
            marker = checked && checked->is_boolean() && checked->get<bool>() ? QStringLiteral("☑") : QStringLiteral("☐");
        }
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QWidget* markerView = textBlock(marker, lessonBodyStyle());
        markerView->setObjectName(QStringLiteral("listMarker"));
        // A fixed marker column keeps item text aligned across rows whatever the marker's width,
        // e.g. "9." and "10.".
        markerView->setFixedWidth(kListMarkerWidth);
        layout->addWidget(markerView, 0, Qt::AlignTop);
        // Stretch 1 gives the item content all width beyond the marker.
        layout->addWidget(blockAt(items[i], depth + 1), 1);
        list->add(row);
    }
    return list;
}

QWidget* NativeRichLesson::tableBlock(const Json& node, int depth) const {
    bool spans = false;
    // Every row and cell is checked before anything is built, so one bad cell replaces the whole
    // table with the unsupported text.
    for (const Json& row : childNodes(node)) {
        if (!wellTyped(row)) return textBlock(QString::fromLatin1(kUnsupportedText), lessonBodyStyle());
        for (const Json& cell : childNodes(row)) {
            if (!wellTyped(cell)) return textBlock(QString::fromLatin1(kUnsupportedText), lessonBodyStyle());
            const Json* colspan = attribute(cell, "colspan");
            const Json* rowspan = attribute(cell, "rowspan");
            // Any colspan or rowspan other than the number 1, including a non-number value, sends
            // the table down the strict span path.
            if ((colspan && *colspan != 1) || (rowspan && *rowspan != 1)) spans = true;
        }
    }
    return spans ? mergedTableAt(node, depth) : simpleTable(node, depth);
}

QWidget* NativeRichLesson::cellContent(const Json& cell, int depth) const { return blockAt(cell, depth + 1); }

QWidget* NativeRichLesson::simpleTable(const Json& table, int depth) const {
    const Json& rows = childNodes(table);
    // The longest row sets the column count, at least one. Shorter rows are padded with empty
    // frames so the grid is complete and every edge line is drawn.
    size_t columns = 1;
    for (const Json& row : rows) columns = std::max(columns, childNodes(row).size());
    std::vector<NativeMergedCell*> cells;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Json& rowCells = childNodes(rows[r]);
        for (size_t c = 0; c < columns; ++c) {
            const bool present = c < rowCells.size();
            auto* frame = new SimpleCellFrame(present ? cellBackground(rowCells[c]) : std::nullopt, r == 0, c == 0);
            if (present) frame->add(cellContent(rowCells[c], depth));
            cells.push_back(new NativeMergedCell(static_cast<int>(r), static_cast<int>(c), 1, 1, frame));
        }
    }
    auto* grid = new NativeMergedTable(static_cast<int>(columns), static_cast<int>(rows.size()), std::move(cells));
    // Example: 3 columns need 480 pixels; on a narrower width the table scrolls sideways.
    return new HorizontalScroll(grid, static_cast<int>(kMinimumColumnWidth * static_cast<double>(columns)));
}

QWidget* NativeRichLesson::mergedTable(const Json& table) const { return mergedTableAt(table, 0); }

// Span tables are shown only when their grid checks out completely; any mismatch shows the
// unverified-table text for the whole table, never a partial grid.
QWidget* NativeRichLesson::mergedTableAt(const Json& table, int depth) const {
    auto unverified = [] { return textBlock(QString::fromLatin1(kUnverifiedTableText), lessonBodyStyle()); };
    if (!wellTyped(table)) return textBlock(QString::fromLatin1(kUnsupportedText), lessonBodyStyle());
    const std::optional<qint64> columns = integerOf(attribute(table, "nativeColumns"));
    if (!columns || *columns < 1 || *columns > kMaxSpanColumns) return unverified();
    const Json& rows = childNodes(table);
    if (rows.empty() || rows.size() > static_cast<size_t>(kMaxSpanRows)) return unverified();
    const qint64 rowCount = static_cast<qint64>(rows.size());

    // Sized for the largest grid allowed; the checks above and below keep every index inside it
    // before it is used.
    bool covered[kMaxSpanRows][kMaxSpanColumns] = {};
    struct Accepted {
        int row, column, rowSpan, columnSpan;
        const Json* cell;
    };
    std::vector<Accepted> accepted;
    for (qint64 r = 0; r < rowCount; ++r) {
        for (const Json& cell : childNodes(rows[static_cast<size_t>(r)])) {
            const auto column = integerOf(attribute(cell, "nativeColumn"));
            const auto colspan = integerOf(attribute(cell, "colspan"));
            const auto rowspan = integerOf(attribute(cell, "rowspan"));
            const auto nativeRow = integerOf(attribute(cell, "nativeRow"));
            // Each cell must repeat its own row index as nativeRow, so cells cannot move between
            // rows.
            if (!column || !colspan || !rowspan || !nativeRow || *nativeRow != r) return unverified();
            if (*column < 0 || *colspan < 1 || *rowspan < 1) return unverified();
            // With colspan at least 1, these bounds keep the cell inside the grid. Example: with 3
            // columns, column 1 takes a colspan of 2 but not 3.
            if (*column > *columns || *colspan > *columns - *column) return unverified();
            if (*rowspan > rowCount - r) return unverified();
            for (qint64 y = r; y < r + *rowspan; ++y)
                for (qint64 x = *column; x < *column + *colspan; ++x) {
                    // A slot claimed twice rejects the table. Slots no cell covers are allowed and
                    // stay empty.
                    if (covered[y][x]) return unverified();
                    covered[y][x] = true;
                }
            accepted.push_back({static_cast<int>(r), static_cast<int>(*column), static_cast<int>(*rowspan),
                                static_cast<int>(*colspan), &cell});
        }
    }
    std::vector<NativeMergedCell*> cells;
    for (const Accepted& a : accepted) {
        auto* frame = new SpanCellFrame(cellBackground(*a.cell));
        // Cells keep document order, which is the layout's insertion order and so the order hit
        // testing and painting follow.
        frame->add(cellContent(*a.cell, depth));
        cells.push_back(new NativeMergedCell(a.row, a.column, a.rowSpan, a.columnSpan, frame));
    }
    auto* view = new NativeMergedTable(static_cast<int>(*columns), static_cast<int>(rowCount), std::move(cells));
    return new HorizontalScroll(view, static_cast<int>(kMinimumColumnWidth * static_cast<double>(*columns)));
}

}  // namespace corvalix::app
