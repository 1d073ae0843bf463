/*
 * Turns a paragraph body holding \( … \) and \[ … \] formulas into an inline paragraph of text
 * runs and formula widgets. appendTo walks the matches of formulaPattern in body order: each
 * display formula gets its own line and one FormulaView, and each inline formula is split by
 * inlinePieces into views the paragraph can break between. A FormulaView typesets its source with
 * texmath when withinLimits allows and shows the result on a FormulaCanvas inside its horizontal
 * scroll; otherwise it shows a plain label with the source. The shared texmath::Document carries
 * definitions and equation numbers from one formula to the next, so the order formulas are typeset
 * in decides what each one sees.
 */
#include "native_math_text.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>

#include <texmath/display_list.h>
#include <texmath/speech.h>
#include <texmath/texmath.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace corvalix::app {

namespace {

constexpr int kInkMargin = FormulaView::kInkMargin;

// The text layout gives a centred element of height h an ascent of (h + x/2) / 2, x being the
// x-height of the paragraph's font; the canvas height is chosen so that this ascent ends at the
// formula's baseline, so the line reserves the room the formula needs on both sides of the baseline.
struct CanvasGeometry {
    int height = 0;
    double baseline = 0;
};

// Each side of the baseline needs ink plus margin; the layout's ascent (h + halfX) / 2 must cover
// `above` and h − ascent must cover `below`. With above 12, below 6 and halfX 4: height =
// ceil(max(20, 16)) = 20 and baseline = 12, leaving 8 below for the 6 needed.
CanvasGeometry canvasGeometry(const texmath::Formula& formula, double halfX) {
    const double above = std::max(0.0, formula.ascent()) + kInkMargin;
    const double below = std::max(0.0, formula.descent()) + kInkMargin;
    const int height = static_cast<int>(std::ceil(std::max(2 * above - halfX, 2 * below + halfX)));
    return {height, (height + halfX) / 2};
}

// A negative typeset width counts as zero; the width is rounded up so no ink is clipped.
int canvasWidth(const texmath::Formula& formula, int margins) {
    return std::max(0, static_cast<int>(std::ceil(formula.width()))) + margins;
}

// Paints one typeset formula at its natural size; a display formula is centred in the width it
// is given (a tagged one is set for that width already).
class FormulaCanvas : public QWidget {
public:
    // Pieces of one formula meet without margins, so the line reads as the unbroken formula.
    FormulaCanvas(texmath::Formula formula, double halfX, bool marginLeft = true, bool marginRight = true,
                  bool centred = false)
        : m_halfX(halfX), m_left(marginLeft ? kInkMargin : 0), m_right(marginRight ? kInkMargin : 0), m_centred(centred) {
        // Lets clicks and wheel events pass through to the widgets beneath the canvas.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFormula(std::move(formula));
    }

    // Recomputes baseline and natural size on every new formula; only the centred canvas stays
    // resizable.
    void setFormula(texmath::Formula formula) {
        m_formula = std::move(formula);
        const CanvasGeometry geometry = canvasGeometry(m_formula, m_halfX);
        m_baseline = geometry.baseline;
        m_natural = QSize(canvasWidth(m_formula, m_left + m_right), geometry.height);
        // A display canvas is then widened by its scroll area to the width of the line.
        if (m_centred)
            resize(m_natural);
        else
            setFixedSize(m_natural);
        update();
    }

    QSize sizeHint() const override { return m_natural; }
    double baseline() const { return m_baseline; }
    const texmath::Formula& formula() const { return m_formula; }
    QPointF origin() const {
        // Half of any width beyond the natural one goes to the left: a 300-wide canvas with
        // natural width 200 draws from m_left + 50.
        const double spare = m_centred ? std::max(0, width() - m_natural.width()) / 2.0 : 0.0;
        return {m_left + spare, m_baseline};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_formula.paint(painter, origin());
    }

private:
    texmath::Formula m_formula;
    double m_halfX;
    int m_left;
    int m_right;
    bool m_centred;
    double m_baseline = 0;
    QSize m_natural;
};

// A formula is tagged when any of its display items has the tag role.
bool hasTag(const texmath::Formula& formula) {
    const auto& items = formula.data().items;
    return std::any_of(items.begin(), items.end(), [](const texmath::Item& it) { return it.role == texmath::RoleTag; });
}

// Plain text keeps the source from being read as rich text; no wrapping keeps it on one line
// inside the scroll.
QWidget* fallbackLabel(const QString& text, const TextStyle& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setFont(style.font());
    if (style.colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *style.colour);
        label->setPalette(palette);
    }
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->adjustSize();
    return label;
}

// The math size is matched to the paragraph font's x-height rather than taken as the text's point
// size.
texmath::Options optionsFor(const TextStyle& style, const std::shared_ptr<texmath::Document>& document) {
    texmath::Options options;
    options.fontSizePx = FormulaView::mathSizeFor(style);
    if (style.colour) options.colour = *style.colour;
    options.textFont = style.font();
    options.document = document;
    return options;
}

// Half the x-height the paragraph centres elements by (its font's, in whole pixels).
double halfXHeight(const TextStyle& style) {
    return QFontMetrics(style.font()).xHeight() / 2.0;
}

// Drops the two-character delimiter at each end: "\(x+1\)" gives "x+1".
QString sourceOf(const QString& match) {
    return match.mid(2, match.size() - 4);
}

// Speech from the document's state before the formula is typeset, so it hears the same
// definitions and equation numbers; the typesetting then moves the document on.
QString speechFor(const QString& source, texmath::Mode mode, const TextStyle& style,
                  const std::shared_ptr<texmath::Document>& document) {
    // Used only for sources over the limits, which are never typeset; the size is the style's own,
    // or 16 when it has none.
    texmath::Options options;
    options.fontSizePx = style.size.value_or(16.0);
    options.document = document ? document->snapshot() : nullptr;
    return texmath::speak(source, mode, options);
}

}  // namespace

// Scales the math font so its x-height equals the text's, kept within half to double the base
// size. With base 16, a text x-height of 8 and mathXHeight 0.5 the result is 16. A zero, negative
// or NaN x-height falls back to the base size.
double FormulaView::mathSizeFor(const TextStyle& style) {
    const double textX = QFontMetricsF(style.font()).xHeight();
    const double mathX = texmath::mathXHeight();
    const double base = style.size.value_or(16.0);
    if (!(textX > 0) || !(mathX > 0)) return base;
    return std::clamp(textX / mathX, 0.5 * base, 2.0 * base);
}

// A display formula with a tag, set again for each width the view gets, from the document's
// state before it was first set, so its definitions and number stay the same.
struct FormulaView::DisplaySetting {
    QString source;
    texmath::Options options;
    std::shared_ptr<texmath::Document> before;
    double halfX = 0;
    int naturalWidth = 0;
    int width = -1;
    texmath::Formula formula;

    // Cached per width. Each re-setting starts from a fresh snapshot of the state before the first
    // setting, so resizing never advances definitions or numbering. A failed setting keeps the
    // previous formula but still records the width, so that width is not retried.
    const texmath::Formula& at(int viewWidth) {
        if (viewWidth == width) return formula;
        texmath::Options o = options;
        o.displayWidth = std::max(0, viewWidth - 2 * kInkMargin);
        o.document = before ? before->snapshot() : nullptr;
        auto result = texmath::typeset(source, texmath::Mode::Display, o);
        if (auto* f = std::get_if<texmath::Formula>(&result)) formula = std::move(*f);  // else the last one stays
        width = viewWidth;
        return formula;
    }
};

// Speech is set on both paths, so the fallback label can still be named.
FormulaView::FormulaView(const QString& match, const TextStyle& style, QWidget* parent,
                         const std::shared_ptr<texmath::Document>& document)
    : HorizontalScroll(nullptr, 0, parent),
      m_source(sourceOf(match)),
      m_display(match.startsWith(QLatin1String("\\["))),
      m_typeset(false) {
    const auto mode = m_display ? texmath::Mode::Display : texmath::Mode::Inline;
    // Over the limits there is no typesetting, so speech comes from a separate parse.
    if (!NativeMathText::withinLimits(m_source)) setSpeech(speechFor(m_source, mode, style, document));
    if (NativeMathText::withinLimits(m_source)) {
        const texmath::Options options = optionsFor(style, document);
        // Taken before typesetting advances the shared document; only a display formula can need
        // it later.
        std::shared_ptr<texmath::Document> before = m_display && document ? document->snapshot() : nullptr;
        // One parse gives the layout and the speech.
        auto [result, speech] = texmath::typesetSpoken(m_source, mode, options);
        setSpeech(speech);
        if (auto* formula = std::get_if<texmath::Formula>(&result)) {
            if (m_display && hasTag(*formula)) {
                m_setting = std::make_shared<DisplaySetting>();
                m_setting->source = m_source;
                m_setting->options = options;
                m_setting->before = std::move(before);
                m_setting->halfX = halfXHeight(style);
                // The width the tagged formula takes when not squeezed, margins included; sizeHint
                // reports it.
                m_setting->naturalWidth = canvasWidth(*formula, 2 * kInkMargin);
            }
            auto* canvas = new FormulaCanvas(std::move(*formula), halfXHeight(style), true, true, m_display);
            m_typeset = true;
            m_baseline = canvas->baseline();
            setContent(canvas);
            // A display formula takes its line, centred in it as TeX sets displays.
            if (m_display)
                setProperty(InlineParagraph::kFillLineProperty, true);
            else
                setProperty(InlineParagraph::kBaselineProperty, m_baseline);
        }
    }
    // Reached when the source is over the limits or texmath returned no formula.
    if (!m_typeset) {
        m_fallback = QStringLiteral("Equation source: ") + match;
        QWidget* label = fallbackLabel(m_fallback, style);
        label->setAccessibleName(m_speech);
        setContent(label);
    }
}

// Builds one piece of a split inline formula. Only the first piece keeps the left margin and only
// the last the right one. Only the first piece carries the speech, so a screen reader hears the
// formula once.
FormulaView::FormulaView(const QString& match, const texmath::Formula& piece, const TextStyle& style, bool continuation,
                         bool last, const QString& speech)
    : HorizontalScroll(nullptr, 0, nullptr),
      m_source(sourceOf(match)),
      m_display(false),
      m_typeset(true),
      m_continuation(continuation) {
    auto* canvas = new FormulaCanvas(piece, halfXHeight(style), !continuation, last);
    m_baseline = canvas->baseline();
    setContent(canvas);
    setProperty(InlineParagraph::kBaselineProperty, m_baseline);
    setSpeech(continuation ? QString() : speech);
}

void FormulaView::setSpeech(const QString& speech) {
    m_speech = speech;
    setAccessibleName(speech);
    // The paragraph reads the speech in the formula's place.
    setProperty(InlineParagraph::kSpokenProperty, speech);
}

// Splits an inline formula into pieces the paragraph may break between. When the source is over
// the limits or splitting fails, one ordinary view is returned, which typesets again or shows the
// source label.
std::vector<FormulaView*> FormulaView::inlinePieces(const QString& match, const TextStyle& style,
                                                    const std::shared_ptr<texmath::Document>& document) {
    const QString source = sourceOf(match);
    if (NativeMathText::withinLimits(source)) {
        auto [result, speech] = texmath::typesetPiecesSpoken(source, optionsFor(style, document));
        if (auto* pieces = std::get_if<std::vector<texmath::Formula>>(&result)) {
            std::vector<FormulaView*> views;
            for (size_t i = 0; i < pieces->size(); ++i)
                views.push_back(new FormulaView(match, (*pieces)[i], style, i > 0, i + 1 == pieces->size(), speech));
            return views;
        }
    }
    return {new FormulaView(match, style, nullptr, document)};  // shows the source
}

// Null when the content is the fallback label.
std::optional<texmath::Formula> FormulaView::shownFormula() const {
    if (auto* canvas = dynamic_cast<const FormulaCanvas*>(widget())) return canvas->formula();
    return std::nullopt;
}

QPointF FormulaView::formulaOrigin() const {
    if (auto* canvas = dynamic_cast<const FormulaCanvas*>(widget())) return canvas->origin();
    return {};
}

// A tagged display reports its unsqueezed width and the height it needs at that width.
QSize FormulaView::sizeHint() const {
    if (!m_setting) return HorizontalScroll::sizeHint();
    return {m_setting->naturalWidth, heightForWidth(m_setting->naturalWidth)};
}

// m_setting is shared, so this const method can still fill the width cache. When the formula set
// for this width is still wider than it, the scroll bar's height is added.
int FormulaView::heightForWidth(int width) const {
    if (!m_setting) return HorizontalScroll::heightForWidth(width);
    const texmath::Formula& formula = m_setting->at(width);
    const bool scrolls = canvasWidth(formula, 2 * kInkMargin) > width;
    return canvasGeometry(formula, m_setting->halfX).height + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
}

// Re-sets a tagged display for the new width before the scroll area lays out, keeping the baseline
// and minimum content width in step.
void FormulaView::resizeEvent(QResizeEvent* event) {
    if (m_setting) {
        if (auto* canvas = dynamic_cast<FormulaCanvas*>(widget())) {
            canvas->setFormula(m_setting->at(width()));
            m_baseline = canvas->baseline();
            setMinimumContentWidth(canvas->sizeHint().width());
        }
    }
    HorizontalScroll::resizeEvent(event);
}

// The minimum content width is taken from the content's hint before it is placed in the scroll;
// without autofill the paragraph's background shows through.
void FormulaView::setContent(QWidget* content) {
    setMinimumContentWidth(content->sizeHint().width());
    setWidget(content);
    content->setAutoFillBackground(false);
}

// A body with no formula becomes one text run.
NativeMathText::NativeMathText(const QString& body, const std::optional<TextStyle>& style, QWidget* parent)
    : InlineParagraph(style.value_or(TextStyle{}).mergedOver(ambientTextStyle()), parent), m_body(body) {
    if (!formulaPattern().match(body).hasMatch()) {
        addText(body, baseStyle());
        return;
    }
    appendTo(*this, body, baseStyle());
}

// Continuation pieces are skipped, so each split inline formula is listed once, by its first
// piece.
std::vector<FormulaView*> NativeMathText::formulas() const {
    std::vector<FormulaView*> views;
    for (const Run& run : runs())
        if (auto* view = qobject_cast<FormulaView*>(run.element); view && !view->isContinuation())
            views.push_back(view);
    return views;
}

const QRegularExpression& NativeMathText::formulaPattern() {
    // Lazy and able to span newlines, so each opening delimiter pairs with the nearest closing
    // one: "\(a\) and \(b\)" gives two matches.
    static const QRegularExpression pattern(QStringLiteral(R"(\\\([\s\S]*?\\\)|\\\[[\s\S]*?\\\])"));
    return pattern;
}

// Display speech is put on lines of its own, as the display takes its own line on screen.
QString NativeMathText::spoken(const QString& body) {
    QString out;
    qsizetype position = 0;
    for (auto it = formulaPattern().globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += body.mid(position, match.capturedStart() - position);
        const QString full = match.captured();
        const bool display = full.startsWith(QLatin1String("\\["));
        // Each formula on its own, as a math text sets it.
        const QString speech = texmath::speak(sourceOf(full), display ? texmath::Mode::Display : texmath::Mode::Inline);
        out += display ? QLatin1Char('\n') + speech + QLatin1Char('\n') : speech;
        position = match.capturedEnd();
    }
    out += body.mid(position);
    return InlineParagraph::spokenLines(out);
}

// Rejects a source longer than kMaxSourceLength, or with any number followed by a unit that
// exceeds kMaxDimension or cannot be read as a number.
bool NativeMathText::withinLimits(const QString& source) {
    if (source.size() > kMaxSourceLength) return false;
    static const QRegularExpression dimension(QStringLiteral(R"((\d+(?:\.\d+)?)\s*(?:em|ex|pt|px|cm|mm|in))"));
    for (auto it = dimension.globalMatch(source); it.hasNext();) {
        bool ok = false;
        const double value = it.next().captured(1).toDouble(&ok);
        if (!ok || value > kMaxDimension) return false;  // digit runs too long to read are above 10 too
    }
    return true;
}

// Text between matches keeps the given style; each display formula sits between two line breaks.
void NativeMathText::appendTo(InlineParagraph& paragraph, const QString& body, const TextStyle& style,
                              const std::shared_ptr<texmath::Document>& document) {
    qsizetype position = 0;
    for (auto it = formulaPattern().globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > position)
            paragraph.addText(body.mid(position, match.capturedStart() - position), style);
        const QString full = match.captured();
        if (full.startsWith(QLatin1String("\\["))) {
            paragraph.addLineBreak();
            paragraph.addElement(new FormulaView(full, style, nullptr, document));
            paragraph.addLineBreak();
        } else {
            // The pieces of a long inline formula let the paragraph break it where TeX would.
            for (FormulaView* piece : FormulaView::inlinePieces(full, style, document)) paragraph.addElement(piece);
        }
        position = match.capturedEnd();
    }
    if (position < body.size()) paragraph.addText(body.mid(position), style);
}

}  // namespace corvalix::app
