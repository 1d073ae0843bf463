#include "native_math_text.h"

#include <QLabel>
#include <QPainter>

#include <texmath/texmath.h>

#include <cmath>
#include <variant>

namespace corvalix::app {

namespace {

constexpr int kInkMargin = 2;  // italic overhang and accents may reach past the advance box

// Paints one typeset formula at its natural size.
class FormulaCanvas : public QWidget {
public:
    explicit FormulaCanvas(texmath::Formula formula) : m_formula(std::move(formula)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override {
        return {static_cast<int>(std::ceil(m_formula.width())) + 2 * kInkMargin,
                static_cast<int>(std::ceil(m_formula.ascent() + m_formula.descent())) + 2 * kInkMargin};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_formula.paint(painter, QPointF(kInkMargin, kInkMargin + m_formula.ascent()));
    }

private:
    texmath::Formula m_formula;
};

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

struct Content {
    QWidget* widget;
    bool typeset;
};

Content formulaContent(const QString& match, const TextStyle& style) {
    const QString source = match.mid(2, match.size() - 4);
    if (NativeMathText::withinLimits(source)) {
        texmath::Options options;
        options.fontSizePx = style.size.value_or(16.0);
        if (style.colour) options.colour = *style.colour;
        options.textFont = style.font();
        const auto mode = match.startsWith(QLatin1String("\\[")) ? texmath::Mode::Display : texmath::Mode::Inline;
        auto result = texmath::typeset(source, mode, options);
        if (auto* formula = std::get_if<texmath::Formula>(&result))
            return {new FormulaCanvas(std::move(*formula)), true};
    }
    return {fallbackLabel(QStringLiteral("Equation source: ") + match, style), false};
}

}  // namespace

FormulaView::FormulaView(const QString& match, const TextStyle& style, QWidget* parent)
    : HorizontalScroll(nullptr, 0, parent),
      m_source(match.mid(2, match.size() - 4)),
      m_display(match.startsWith(QLatin1String("\\["))),
      m_typeset(false) {
    const Content content = formulaContent(match, style);
    m_typeset = content.typeset;
    if (!m_typeset) m_fallback = static_cast<QLabel*>(content.widget)->text();
    setMinimumContentWidth(content.widget->sizeHint().width());
    setWidget(content.widget);
    content.widget->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Equation: ") + m_source);
}

NativeMathText::NativeMathText(const QString& body, const std::optional<TextStyle>& style, QWidget* parent)
    : InlineParagraph(style.value_or(TextStyle{}).mergedOver(ambientTextStyle()), parent), m_body(body) {
    if (!formulaPattern().match(body).hasMatch()) {
        addText(body, baseStyle());
        return;
    }
    appendTo(*this, body, baseStyle());
}

std::vector<FormulaView*> NativeMathText::formulas() const {
    std::vector<FormulaView*> views;
    for (const Run& run : runs())
        if (auto* view = qobject_cast<FormulaView*>(run.element)) views.push_back(view);
    return views;
}

const QRegularExpression& NativeMathText::formulaPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\\\([\s\S]*?\\\)|\\\[[\s\S]*?\\\])"));
    return pattern;
}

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

void NativeMathText::appendTo(InlineParagraph& paragraph, const QString& body, const TextStyle& style) {
    qsizetype position = 0;
    for (auto it = formulaPattern().globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > position)
            paragraph.addText(body.mid(position, match.capturedStart() - position), style);
        const QString full = match.captured();
        const bool display = full.startsWith(QLatin1String("\\["));
        if (display) paragraph.addLineBreak();
        paragraph.addElement(new FormulaView(full, style));
        if (display) paragraph.addLineBreak();
        position = match.capturedEnd();
    }
    if (position < body.size()) paragraph.addText(body.mid(position), style);
}

}  // namespace corvalix::app
