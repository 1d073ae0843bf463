/*
 * Draws a certificate from a template and a values object. `paint` scales a fixed canvas of kWidth
 * × kHeight units uniformly into the target and centres it. It then fills the themed frame and
 * gradient, draws the rule and a fixed label, and hands each object in the template's "blocks" to
 * drawBlock, which takes its text from blockText, its size from fontSizeFor and its face from
 * blockFont. spokenText walks the same blocks for the accessible description, and paintEvent calls
 * paint with paperRect under the view's pan-and-zoom transform.
 */
#include "certificate_canvas.h"

#include "app/content/native_math_text.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace corvalix::app {

namespace {

QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// A missing key, a non-number, or a NaN or infinite value all give the fallback, so a bad template
// entry cannot turn a position or size into NaN.
qreal numberOf(const Json& object, const char* key, qreal fallback) {
    if (!object.is_object()) return fallback;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return fallback;
    const double value = found->get<double>();
    return std::isfinite(value) ? value : fallback;
}

void drawBlock(QPainter& painter, const QRectF& inner, const Json& block, const Json& values) {
    const QString text = CertificateCanvas::blockText(block, values);
    if (text.isEmpty()) return;
    const qreal size = CertificateCanvas::fontSizeFor(block, text);
    const QFont font = CertificateCanvas::blockFont(block, size);
    // Positions and width are percentages of the inner rectangle: the inner width is 912 (936 less
    // two 12-unit frames), so an "x" of 10 puts the block 91.2 units in from the inner left edge.
    const qreal left = inner.left() + inner.width() * numberOf(block, "x", 0) / 100;
    const qreal top = inner.top() + inner.height() * numberOf(block, "y", 0) / 100;
    // Kept at least 1, so a zero or negative "width" still gives the layout a positive line width.
    const qreal width = std::max<qreal>(1, inner.width() * numberOf(block, "width", 100) / 100);
    const QString align = textOf(block, "align");
    Qt::Alignment alignment = align == QLatin1String("left")    ? Qt::AlignLeft
                              : align == QLatin1String("right") ? Qt::AlignRight
                                                                : Qt::AlignHCenter;
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.beginLayout();
    // Lines are stacked at a fixed pitch of size × 1.22 rather than the font's own spacing; at
    // size 20 each line advances 24.4 units.
    const qreal lineHeight = size * CertificateCanvas::kLineHeight;
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Each line sits in a box of the block's line height, its glyphs centred in it.
        line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
        y += lineHeight;
    }
    layout.endLayout();
    painter.setPen(QColor::fromRgba(CertificateCanvas::kTextColour));
    layout.draw(&painter, QPointF(left, top));
}

}  // namespace

CertificateCanvas::CertificateCanvas(const Json& certificateTemplate, const Json& values, QWidget* parent)
    : PanZoomView(parent), m_template(certificateTemplate), m_values(values) {
    setAccessibleName(tr("Certificate"));
    setAccessibleDescription(spokenText(m_template, m_values));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CertificateCanvas::Theme CertificateCanvas::themeFor(const Json& theme) {
    const QString name = theme.is_string() ? QString::fromStdString(theme.get<std::string>()) : QString();
    if (name == QLatin1String("ocean")) return {0xFF337F87, 0xFFE7F6F3};
    if (name == QLatin1String("slate")) return {0xFF45576E, 0xFFEEF1F5};
    return {0xFFD1B880, 0xFFF7F0DF};
}

QString CertificateCanvas::blockText(const Json& block, const Json& values) {
    if (textOf(block, "kind") == QLatin1String("text")) return textOf(block, "text");
    const QString name = textOf(block, "value");
    // The value name is looked up as a key of `values`; an empty name, or `values` that is not an
    // object, gives empty text, and drawBlock then skips the block.
    if (name.isEmpty() || !values.is_object()) return {};
    return textOf(values, name.toStdString().c_str());
}

qreal CertificateCanvas::fontSizeFor(const Json& block, const QString& text) {
    const qreal size = std::max<qreal>(1, numberOf(block, "fontSize", 16));
    if (textOf(block, "kind") == QLatin1String("text")) return size;
    // Counted in code points via toUcs4, so a character outside the BMP counts once. A
    // 30-character value with fontSize 28 draws at 21, while one with fontSize 18 keeps 18.
    const qsizetype characters = text.toUcs4().size();
    if (characters >= 43) return std::min<qreal>(size, 16);
    if (characters >= 29) return std::min<qreal>(size, 21);
    return size;
}

QFont CertificateCanvas::blockFont(const Json& block, qreal size) {
    const QString family = textOf(block, "fontFamily");
    QFont font;
    if (family == QLatin1String("serif")) {
        font.setFamily(QStringLiteral("Georgia"));
        font.setStyleHint(QFont::Serif);
    } else if (family == QLatin1String("mono")) {
        font.setFamily(QStringLiteral("Consolas"));
        font.setStyleHint(QFont::Monospace);
    } else {
        font.setFamily(QStringLiteral("Arial"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setHintingPreference(QFont::PreferNoHinting);  // drawn scaled; hinting would distort it
    // Rounded to whole pixels and kept at least 1, because setPixelSize does not accept a size of
    // zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(textOf(block, "weight") == QLatin1String("bold") ? QFont::Bold : QFont::Normal);
    return font;
}

void CertificateCanvas::paint(QPainter& painter, const QRectF& target, const Json& certificateTemplate,
                              const Json& values) {
    // The smaller ratio keeps the aspect. For a 468 × 500 target the scale is 0.5, the paper is
    // about 330.9 high, and it is centred vertically with an offset of about 84.5.
    const qreal scale = std::min(target.width() / kWidth, target.height() / kHeight);
    // An empty target gives a scale of zero, so nothing is drawn; the negated form also rejects a
    // NaN scale.
    if (!(scale > 0)) return;
    painter.save();
    painter.translate(target.left() + (target.width() - kWidth * scale) / 2,
                      target.top() + (target.height() - kHeight * scale) / 2);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // A template without "theme" passes a null Json, which themeFor turns into the default
    // colours.
    const Theme theme = themeFor(certificateTemplate.is_object() && certificateTemplate.contains("theme")
                                     ? certificateTemplate["theme"]
                                     : Json());
    const QRectF paper(0, 0, kWidth, kHeight);
    painter.fillRect(paper, QColor::fromRgba(theme.frame));
    const QRectF inner = paper.adjusted(kFrame, kFrame, -kFrame, -kFrame);
    QLinearGradient gradient(inner.topLeft(), inner.topRight());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, QColor::fromRgba(theme.tint));
    painter.fillRect(inner, gradient);

    QColor rule = QColor::fromRgba(theme.frame);
    rule.setAlphaF(0.4);
    painter.setPen(QPen(rule, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(inner.adjusted(kRuleInset, kRuleInset, -kRuleInset, -kRuleInset));

    QFont label;
    label.setFamily(QStringLiteral("Arial"));
    label.setStyleHint(QFont::SansSerif);
    label.setHintingPreference(QFont::PreferNoHinting);
    label.setPixelSize(12);
    label.setWeight(QFont::Bold);
    label.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    painter.setFont(label);
    painter.setPen(QColor::fromRgba(kLabelColour));
    painter.drawText(QRectF(inner.left() + 46, inner.top() + 26, inner.width() - 92, 12 * kLineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VERIFIED LEARNING"));

    const Json& blocks = certificateTemplate.is_object() && certificateTemplate.contains("blocks")
                             ? certificateTemplate["blocks"]
                             : Json();
    // Entries that are not objects are skipped, and a missing or non-array "blocks" leaves only
    // the frame, rule and label.
    if (blocks.is_array())
        for (const Json& block : blocks)
            if (block.is_object()) drawBlock(painter, inner, block, values);
    painter.restore();
}

QString CertificateCanvas::spokenText(const Json& certificateTemplate, const Json& values) {
    const Json* blocks = nullptr;
    if (certificateTemplate.is_object()) {
        const auto found = certificateTemplate.find("blocks");
        if (found != certificateTemplate.end() && found->is_array()) blocks = &*found;
    }
    QStringList lines;
    if (blocks)
        for (const Json& block : *blocks) {
            if (!block.is_object()) continue;
            // Uses the same blockText as drawing, so only blocks that would show text are spoken;
            // text that is empty after simplified() is dropped, so no blank lines appear.
            const QString text = NativeMathText::spoken(blockText(block, values)).simplified();
            if (!text.isEmpty()) lines << text;
        }
    return lines.join(QLatin1Char('\n'));
}

QRectF CertificateCanvas::paperRect() const {
    QSizeF size(kWidth, kHeight);
    // Fitted to the widget with the aspect kept: a 1872 × 700 widget gives a paper of about 990 ×
    // 700, centred with a horizontal margin of about 441.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void CertificateCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The clip is set before the zoom transform, so it is in widget coordinates and a panned or
    // zoomed certificate never draws outside the widget.
    painter.setClipRect(rect());
    painter.setTransform(transform());
    paint(painter, paperRect(), m_template, m_values);
}

}  // namespace corvalix::app
