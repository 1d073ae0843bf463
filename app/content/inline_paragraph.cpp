/*
 * Lays out a paragraph's runs in a private text document that is built lazily and rebuilt after
 * any change to content, alignment or indent. Text and line-break runs become document text.
 * Element and script runs become object characters whose size and drawing come from
 * InlineObjectHandler, which records each object's rectangle as it draws. A draw onto a device
 * that paints nothing fills in those rectangles, so child element widgets can be placed on resize.
 * Cached layout and measuring widths keep repeated size queries from laying out again, and the
 * selection is a cursor on the same document, dropped each time it is rebuilt.
 */
#include "inline_paragraph.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvalix::app {

namespace {

// The object type under which the handler is registered, and the property that carries a run's
// index in m_runs on each object character's format.
constexpr int kObjectType = QTextFormat::UserObject + 71;
constexpr int kRunProperty = QTextFormat::UserProperty + 71;

// Breaks inside a run stay in the one block, so indent and alignment hold for every line.
QString sanitised(QString text) {
    // Line and paragraph breaks become line separators, and literal object characters become the
    // replacement character, so the only object characters in the document are the ones this class
    // inserts for element and script runs.
    for (QChar& ch : text) {
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::ParagraphSeparator)
            ch = QChar::LineSeparator;
        else if (ch == QChar::ObjectReplacementCharacter)
            ch = QChar::ReplacementCharacter;
    }
    return text;
}

// Turns document text into copyable text: object characters are dropped and both kinds of
// separator become newlines.
QString withoutObjects(QString text) {
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Hidden paragraphs report no role, an invisible state, no text and no children; otherwise the
// role is Heading or StaticText, and the name falls back to the spoken text when no accessible
// name is set.
class AccessibleParagraph : public QAccessibleWidget {
public:
    explicit AccessibleParagraph(InlineParagraph* paragraph) : QAccessibleWidget(paragraph, QAccessible::StaticText) {}

    const InlineParagraph* paragraph() const { return static_cast<const InlineParagraph*>(widget()); }

    QAccessible::Role role() const override {
        if (paragraph()->isHiddenFromAccessibility()) return QAccessible::NoRole;
        return paragraph()->isHeading() ? QAccessible::Heading : QAccessible::StaticText;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (paragraph()->isHiddenFromAccessibility()) s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (paragraph()->isHiddenFromAccessibility()) return {};
        if (t == QAccessible::Name)
            return paragraph()->accessibleName().isEmpty() ? paragraph()->spokenText() : paragraph()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    // Elements the name already reads (formulas) are not children of their own.
    int childCount() const override { return static_cast<int>(shownChildren().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto children = shownChildren();
        return index >= 0 && index < static_cast<int>(children.size()) ? children[static_cast<size_t>(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto children = shownChildren();
        const auto it = std::find(children.begin(), children.end(), child);
        return it == children.end() ? -1 : static_cast<int>(it - children.begin());
    }

private:
    // Child widgets whose object carries kSpokenProperty are skipped, since their speech is
    // already part of the name; the list is rebuilt on every call, so indices follow the current
    // children.
    std::vector<QAccessibleInterface*> shownChildren() const {
        std::vector<QAccessibleInterface*> shown;
        if (paragraph()->isHiddenFromAccessibility()) return shown;
        const int all = QAccessibleWidget::childCount();
        for (int i = 0; i < all; ++i) {
            QAccessibleInterface* c = QAccessibleWidget::child(i);
            if (c && c->object() && c->object()->property(InlineParagraph::kSpokenProperty).isValid()) continue;
            if (c) shown.push_back(c);
        }
        return shown;
    }
};

// Returning null for any other object leaves it to other installed factories or Qt's default
// interfaces.
QAccessibleInterface* paragraphFactory(const QString&, QObject* object) {
    if (auto* paragraph = qobject_cast<InlineParagraph*>(object)) return new AccessibleParagraph(paragraph);
    return nullptr;
}

// Draws nothing: a layout pass that only records where the text layout puts each object.
class NullPaintEngine : public QPaintEngine {
public:
    // Claims every feature, so the painter passes each call straight to this engine, and every
    // draw call does nothing.
    NullPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    Type type() const override { return QPaintEngine::User; }
};

class NullPaintDevice : public QPaintDevice {
public:
    // One engine, holding no state, serves every device.
    QPaintEngine* paintEngine() const override {
        static NullPaintEngine engine;
        return &engine;
    }

protected:
    // DPI is taken from a 1x1 reference image, so text measured during the measuring draw uses the
    // same resolution as an image device.
    int metric(PaintDeviceMetric metric) const override {
        static const QImage reference(1, 1, QImage::Format_ARGB32_Premultiplied);
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1 << 20;
        case PdmWidthMM:
        case PdmHeightMM:
            return (1 << 20) * 254 / 960;
        case PdmDpiX:
            return reference.logicalDpiX();
        case PdmDpiY:
            return reference.logicalDpiY();
        case PdmPhysicalDpiX:
            return reference.physicalDpiX();
        case PdmPhysicalDpiY:
            return reference.physicalDpiY();
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 1;
        }
    }
};

}  // namespace

void installParagraphAccessibility() {
    // The static local is initialised once, even with concurrent callers, so the factory is
    // installed a single time however many paragraphs are built.
    static const bool installed = [] {
        QAccessible::installFactory(paragraphFactory);
        return true;
    }();
    (void)installed;
}

// Sizes and draws the paragraph's object runs for the text layout.
class InlineObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit InlineObjectHandler(InlineParagraph& paragraph) : m_paragraph(paragraph) {}

    // The index stored on the format picks the run; runSize gives an empty size for an index out
    // of range.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        return m_paragraph.runSize(format.property(kRunProperty).toInt());
    }

    // Called for every object run during any draw, including the measuring draw, so each call
    // first records the rectangle the layout chose. Only script runs are then painted here: their
    // background if set, their colour or else the window text colour, and their text on a baseline
    // at the rectangle's top plus the font's ascent.
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
        const int index = format.property(kRunProperty).toInt();
        if (index < 0 || static_cast<size_t>(index) >= m_paragraph.m_runs.size()) return;
        m_paragraph.m_drawnRects[static_cast<size_t>(index)] = rect;
        const InlineParagraph::Run& run = m_paragraph.m_runs[static_cast<size_t>(index)];
        if (run.kind != InlineParagraph::RunKind::Script) return;  // element widgets paint themselves
        painter->save();
        if (run.style.background) painter->fillRect(rect, *run.style.background);
        const QFont font = run.style.font();
        painter->setFont(font);
        painter->setPen(run.style.colour.value_or(m_paragraph.palette().color(QPalette::WindowText)));
        painter->drawText(QPointF(rect.left(), rect.top() + QFontMetricsF(font).ascent()), run.text);
        painter->restore();
    }

private:
    InlineParagraph& m_paragraph;
};

// Height follows width through the size policy, and click focus lets the copy and select-all
// shortcuts reach the paragraph after a click.
InlineParagraph::InlineParagraph(const TextStyle& baseStyle, QWidget* parent)
    : QWidget(parent), m_baseStyle(baseStyle), m_handler(std::make_unique<InlineObjectHandler>(*this)) {
    installParagraphAccessibility();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
}

// The cursor is released before the document it points into.
InlineParagraph::~InlineParagraph() {
    m_selection = QTextCursor();
    m_document.reset();
}

// The widths are set to values no real layout takes (-2 also differs from the -1 of an unbounded
// layout), so the next layoutAt and measure always run. The cursor goes first because it refers to
// the old document.
void InlineParagraph::invalidateDocument() {
    m_selection = QTextCursor();
    m_document.reset();
    m_layoutWidth = -2;
    m_measuredWidth = -3;
    m_naturalSize = QSize();
    updateGeometry();
    update();
}

void InlineParagraph::addText(const QString& text, const TextStyle& style) {
    m_runs.push_back({RunKind::Text, text, style, Placement::Middle, nullptr});
    invalidateDocument();
}

void InlineParagraph::addLineBreak() {
    m_runs.push_back({RunKind::LineBreak, {}, m_baseStyle, Placement::Middle, nullptr});
    invalidateDocument();
}

// The element becomes a child of the paragraph and is moved over its object's rectangle by
// placeElements.
void InlineParagraph::addElement(QWidget* element) {
    element->setParent(this);
    m_runs.push_back({RunKind::Element, {}, m_baseStyle, Placement::Middle, element});
    invalidateDocument();
}

void InlineParagraph::addScript(const QString& text, const TextStyle& style, bool raised) {
    m_runs.push_back({RunKind::Script, text, style, raised ? Placement::Top : Placement::Bottom, nullptr});
    invalidateDocument();
}

void InlineParagraph::setTextAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    invalidateDocument();
}

void InlineParagraph::setIndent(double indent) {
    m_indent = indent;
    invalidateDocument();
}

// Built from m_runs on first use after any change. Object positions and drawn rectangles are reset
// to one slot per run: -1 and empty for runs with no object.
QTextDocument& InlineParagraph::document() const {
    if (m_document) return *m_document;
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(m_baseStyle.font());
    QTextOption option;
    option.setAlignment(m_alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    // The handler is owned by the paragraph, not by the document that calls it.
    doc->documentLayout()->registerHandler(kObjectType, m_handler.get());

    QTextCursor cursor(doc.get());
    QTextBlockFormat block;
    block.setAlignment(m_alignment);
    block.setLeftMargin(m_indent);
    // The minimum line height is the factor times the base size, or 16 when no size is set: a
    // factor of 1.5 with no size gives 24.
    if (m_baseStyle.lineHeight)
        block.setLineHeight(*m_baseStyle.lineHeight * m_baseStyle.size.value_or(16.0), QTextBlockFormat::MinimumHeight);
    const QTextCharFormat baseFormat = m_baseStyle.charFormat();
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(baseFormat);

    m_runPositions.assign(m_runs.size(), -1);
    m_drawnRects.assign(m_runs.size(), QRectF());
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const Run& run = m_runs[i];
        switch (run.kind) {
        case RunKind::Text:
            cursor.insertText(sanitised(run.text), run.style.charFormat());
            break;
        case RunKind::LineBreak:
            // A line break is a line separator in the base format, not a new block.
            cursor.insertText(QString(QChar::LineSeparator), baseFormat);
            break;
        case RunKind::Element:
        case RunKind::Script: {
            QTextCharFormat format = baseFormat;
            format.setObjectType(kObjectType);
            format.setProperty(kRunProperty, static_cast<int>(i));
            // Each object character carries its run index and vertical placement; its position is
            // recorded before insertion, because the cursor moves past it.
            format.setVerticalAlignment(run.placement == Placement::Top      ? QTextCharFormat::AlignTop
                                        : run.placement == Placement::Bottom ? QTextCharFormat::AlignBottom
                                                                             : QTextCharFormat::AlignMiddle);
            m_runPositions[i] = cursor.position();
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
            break;
        }
        }
    }
    m_document = std::move(doc);
    return *m_document;
}

// Scripts measure their text in their own font. Elements get their size hint's width capped at the
// available width, which is the layout width less the indent, or all of that width when they set
// kFillLineProperty. While the layout width is negative (unbounded or not yet set), the hint is
// used and fill has no effect. With a width of 300 and an indent of 20, an element hinting 400
// gets 280. Height is asked at that width when the element has height for width, and other runs
// and null elements take no space.
QSizeF InlineParagraph::runSize(int runIndex) const {
    if (runIndex < 0 || static_cast<size_t>(runIndex) >= m_runs.size()) return {};
    const Run& run = m_runs[static_cast<size_t>(runIndex)];
    if (run.kind == RunKind::Script) {
        const QFontMetricsF metrics(run.style.font());
        return {metrics.horizontalAdvance(run.text), metrics.height()};
    }
    if (run.kind != RunKind::Element || !run.element) return {};
    const double available = m_layoutWidth < 0 ? std::numeric_limits<double>::infinity()
                                                : std::max(0.0, m_layoutWidth - m_indent);
    const bool fill = std::isfinite(available) && run.element->property(kFillLineProperty).toBool();
    const int width = static_cast<int>(fill ? std::floor(available)
                                            : std::min<double>(run.element->sizeHint().width(), std::floor(available)));
    const int height = run.element->hasHeightForWidth() ? run.element->heightForWidth(width)
                                                        : run.element->sizeHint().height();
    return {static_cast<double>(std::max(0, width)), static_cast<double>(std::max(0, height))};
}

// Calling document() first makes sure it exists. An unchanged width skips the work, while a new
// width also invalidates the last measuring draw; -1 lays out without wrapping.
void InlineParagraph::layoutAt(double width) const {
    QTextDocument& doc = document();
    if (width == m_layoutWidth) return;
    m_layoutWidth = width;
    m_measuredWidth = -3;
    doc.setTextWidth(width);
    doc.documentLayout()->documentSize();  // lays out now, with the width just set
}

// Negative widths count as zero, and the document height is rounded up.
int InlineParagraph::heightForWidth(int width) const {
    layoutAt(std::max(0, width));
    return static_cast<int>(std::ceil(document().size().height()));
}

QSize InlineParagraph::sizeHint() const {
    // Layouts ask for this often; measuring means two full text layouts, so it is kept until the
    // content changes.
    if (!m_naturalSize.isValid()) {
        // The natural width is the widest unwrapped layout plus the indent, rounded up, and the
        // height is taken at that width. An earlier non-negative width is then laid out again;
        // otherwise the layout stays at the natural width.
        const double previous = m_layoutWidth;
        layoutAt(-1);
        const int natural = static_cast<int>(std::ceil(document().idealWidth() + m_indent));
        m_naturalSize = QSize(natural, heightForWidth(natural));
        if (previous >= 0) layoutAt(previous);
    }
    return m_naturalSize;
}

QSize InlineParagraph::minimumSizeHint() const { return {0, 0}; }

// Counts lines over every block at the widget's current width.
int InlineParagraph::lineCount() const {
    layoutAt(width());
    int lines = 0;
    for (QTextBlock block = document().begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

// At most one measuring draw per layout width: m_measuredWidth holds the width of the last draw
// and is reset whenever layoutAt changes width.
void InlineParagraph::measure() const {
    layoutAt(width());
    if (m_measuredWidth == m_layoutWidth) return;
    m_measuredWidth = m_layoutWidth;
    // The text layout decides where each object goes while drawing; a draw that paints nothing
    // records it.
    NullPaintDevice device;
    QPainter painter(&device);
    document().documentLayout()->draw(&painter, QAbstractTextDocumentLayout::PaintContext());
}

// Measures first, so the rectangle comes from a draw at the current width; runs without an object
// give an empty rectangle.
QRect InlineParagraph::runRect(int runIndex) const {
    if (runIndex < 0 || static_cast<size_t>(runIndex) >= m_runs.size()) return {};
    measure();
    return m_drawnRects[static_cast<size_t>(runIndex)].toRect();
}

// The line is found from the run's recorded document position; runs with no object, or positions
// with no laid-out line, give 0. Otherwise the block's top is added to the line's top and ascent.
double InlineParagraph::lineBaseline(int runIndex) const {
    if (runIndex < 0 || static_cast<size_t>(runIndex) >= m_runs.size()) return 0;
    measure();
    const int position = m_runPositions[static_cast<size_t>(runIndex)];
    if (position < 0) return 0;
    const QTextBlock block = document().findBlock(position);
    if (!block.isValid() || !block.layout()) return 0;
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    if (!line.isValid()) return 0;
    return block.layout()->position().y() + line.y() + line.ascent();
}

// Unlike runRect this does not measure, so it returns whatever the last draw, painted or
// measuring, recorded.
QRectF InlineParagraph::drawnRect(int runIndex) const {
    if (runIndex < 0 || static_cast<size_t>(runIndex) >= m_drawnRects.size()) return {};
    return m_drawnRects[static_cast<size_t>(runIndex)];
}

// Without element runs it returns before any measuring draw. An element with kBaselineProperty is
// moved so its baseline meets the line's: a line baseline of 30 and an element baseline of 12 put
// its top at 18.
void InlineParagraph::placeElements() {
    bool any = false;
    for (const Run& run : m_runs) any = any || run.kind == RunKind::Element;
    if (!any) return;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        QWidget* element = m_runs[i].kind == RunKind::Element ? m_runs[i].element : nullptr;
        if (!element) continue;
        QRect rect = runRect(static_cast<int>(i));
        const QVariant baseline = element->property(kBaselineProperty);
        if (baseline.isValid())
            rect.moveTop(static_cast<int>(std::lround(lineBaseline(static_cast<int>(i)) - baseline.toDouble())));
        element->setGeometry(rect);
    }
}

// Elements are placed after the widget takes its new size, because their layout uses width().
void InlineParagraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeElements();
}

// Text without its own colour uses the base style's colour, or else the window text colour; a
// selection is drawn in the palette's highlight colours.
void InlineParagraph::paintEvent(QPaintEvent*) {
    layoutAt(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_baseStyle.colour.value_or(palette().color(QPalette::WindowText)));
    if (m_selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = m_selection;
        selection.format.setBackground(palette().color(QPalette::Highlight));
        selection.format.setForeground(palette().color(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    document().documentLayout()->draw(&painter, context);
}

// A press starts a new, empty selection at the nearest position; a miss (-1) is taken as position
// 0.
void InlineParagraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    layoutAt(width());
    const int position = document().documentLayout()->hitTest(event->position(), Qt::FuzzyHit);
    m_selection = QTextCursor(&document());
    m_selection.setPosition(std::max(0, position));
    update();
}

void InlineParagraph::mouseMoveEvent(QMouseEvent* event) {
    // Extends the selection from the anchor set on press; a position that hits nothing leaves it
    // as it is.
    if (!(event->buttons() & Qt::LeftButton) || m_selection.isNull()) return QWidget::mouseMoveEvent(event);
    const int position = document().documentLayout()->hitTest(event->position(), Qt::FuzzyHit);
    if (position >= 0) m_selection.setPosition(position, QTextCursor::KeepAnchor);
    update();
}

// Selects the word at the nearest position.
void InlineParagraph::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    layoutAt(width());
    const int position = document().documentLayout()->hitTest(event->position(), Qt::FuzzyHit);
    m_selection = QTextCursor(&document());
    m_selection.setPosition(std::max(0, position));
    m_selection.select(QTextCursor::WordUnderCursor);
    update();
}

// Copy is consumed even when nothing is selected; selected text reaches the clipboard without
// object characters.
void InlineParagraph::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        if (m_selection.hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Focus taken by a popup, such as a context menu, keeps the selection; any other focus loss clears
// it.
void InlineParagraph::focusOutEvent(QFocusEvent* event) {
    if (event->reason() != Qt::PopupFocusReason) {
        m_selection.clearSelection();
        update();
    }
    QWidget::focusOutEvent(event);
}

void InlineParagraph::selectAll() {
    m_selection = QTextCursor(&document());
    m_selection.select(QTextCursor::Document);
    update();
}

QString InlineParagraph::selectedText() const {
    return m_selection.hasSelection() ? withoutObjects(m_selection.selectedText()) : QString();
}

// Text and script runs get the same clean-up as copied text. Elements add their kSpokenProperty
// string, which is empty when unset, and the whole then passes through spokenLines.
QString InlineParagraph::spokenText() const {
    QString text;
    for (const Run& run : m_runs) {
        switch (run.kind) {
            case RunKind::Text:
            case RunKind::Script:
                text += withoutObjects(sanitised(run.text));
                break;
            case RunKind::LineBreak:
                text += QLatin1Char('\n');
                break;
            case RunKind::Element:
                if (run.element) text += run.element->property(kSpokenProperty).toString();
                break;
        }
    }
    return spokenLines(text);
}

// Lines " a ", "" and "b" become "a" and "b" joined by one newline.
QString InlineParagraph::spokenLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    return lines.join(QLatin1Char('\n'));
}

// Scripts are left out as well; only text runs and line breaks contribute.
QString InlineParagraph::plainText() const {
    QString text;
    for (const Run& run : m_runs) {
        if (run.kind == RunKind::Text) text += withoutObjects(sanitised(run.text));
        else if (run.kind == RunKind::LineBreak) text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace corvalix::app

#include "inline_paragraph.moc"
