/*
 * Draws a semi-transparent two-line label (a heading, then an identifier) that moves over content.
 * A WatermarkCycle holds the shared state: the position index 0–3, advanced by its timer, and the
 * identifier. Each WatermarkOverlay listens to it, animating its alignment toward the style's
 * position for the new index and repainting when the identifier changes. WatermarkedLesson checks
 * the identifier, then puts the content in a padded flow layout or a fixed-height scroll area,
 * with an overlay raised over it. StaffWatermark is the same overlay with a smaller style that
 * follows its parent's size.
 */
#include "watermarked_lesson.h"

#include "app/kit/heading.h"
#include "ui.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace corvalix::app {

namespace {

// Built once on first use and shared; the case-insensitive option lets upper-case hex digits
// through.
const QRegularExpression& watermarkPattern() {
    // Anchored to the whole text: "$" alone would also accept a trailing line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Decorative: no name, no role, reported invisible, so screen readers pass over it.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::NoRole) {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// Qt passes the most-derived class name, so StaffWatermark has to be listed as well as its base.
// Any other class gets nullptr, which leaves Qt's usual accessibility interface in place.
QAccessibleInterface* overlayFactory(const QString& className, QObject* object) {
    if ((className == QLatin1String("corvalix::app::WatermarkOverlay") ||
         className == QLatin1String("corvalix::app::StaffWatermark")) &&
        object && object->isWidgetType())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installOverlayAccessibility() {
    // The static initialiser runs the lambda once per process, so creating many overlays never
    // installs the factory more than once.
    static const bool installed = [] {
        QAccessible::installFactory(overlayFactory);
        return true;
    }();
    (void)installed;
}

// Lays out the label text within width; returns the lines' total size.
QSizeF layoutLabel(const QString& text, const QFont& font, qreal width, qreal lineHeight,
                   std::vector<std::pair<QString, qreal>>* lines) {
    // Splitting on '\n' makes the heading and the identifier start their own lines. Each paragraph
    // is then wrapped within width, at word boundaries or anywhere, so an identifier with no
    // spaces still breaks. The height is lines × pixelSize × lineHeight, the same step paintEvent
    // uses. Example: 2 lines at 13 px and 1.4 give 36.4.
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    int count = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width fixes how much text fits on the line; that slice is measured with
            // the font metrics to find the widest line.
            line.setLineWidth(width);
            const QString part = paragraph.mid(line.textStart(), line.textLength());
            const qreal w = metrics.horizontalAdvance(part);
            widest = std::max(widest, w);
            if (lines) lines->emplace_back(part, w);
            ++count;
        }
        layout.endLayout();
    }
    // The width never exceeds the wrap width, even if a measured line comes out wider.
    return {std::min(width, widest), count * font.pixelSize() * lineHeight};
}

}  // namespace

bool validWatermarkId(const QString& value) {
    return watermarkPattern().match(value).hasMatch();
}

bool validWatermarkId(const Json& value) {
    // The string is read only after is_string() succeeds; any other JSON type is invalid.
    return value.is_string() && validWatermarkId(QString::fromStdString(value.get<std::string>()));
}

WatermarkCycle::WatermarkCycle(std::chrono::milliseconds interval, QObject* parent) : QObject(parent) {
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The index wraps through 0–3, matching the four entries of Style::positions.
        m_index = (m_index + 1) % 4;
        emit advanced(m_index);
    });
}

void WatermarkCycle::setIdentifier(const QString& identifier) {
    // An unchanged identifier emits nothing, so overlays do not repaint for it.
    if (identifier == m_identifier) return;
    m_identifier = identifier;
    emit identifierChanged(m_identifier);
}

void WatermarkCycle::start() {
    // The guard keeps a second start() from restarting the running timer's interval, so later
    // overlays do not delay the next move.
    if (!m_timer.isActive()) m_timer.start();
}

WatermarkOverlay::WatermarkOverlay(const QString& identifier, Style style, QWidget* parent,
                                   std::chrono::milliseconds cycle, std::chrono::milliseconds move,
                                   WatermarkCycle* shared)
    : QWidget(parent),
      m_identifier(identifier),
      m_style(std::move(style)),
      m_cycle(shared ? shared : new WatermarkCycle(cycle, this)) {
    installOverlayAccessibility();
    // Through a shared cycle, this constructor's identifier replaces the one every other overlay
    // on that cycle shows.
    m_cycle->setIdentifier(identifier);
    connect(m_cycle, &WatermarkCycle::identifierChanged, this, [this](const QString& id) {
        m_identifier = id;
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Starts at the cycle's current position without animating, so an overlay redrawn on a shared
    // cycle appears where the label already was.
    m_alignment = m_style.positions[static_cast<std::size_t>(m_cycle->index())];
    connect(m_cycle, &WatermarkCycle::advanced, this, &WatermarkOverlay::moveTo);
    m_move.setDuration(static_cast<int>(move.count()));
    m_move.setEasingCurve(QEasingCurve::InOutCubic);
    // Each animation step moves the alignment and repaints, so the label glides rather than jumps.
    connect(&m_move, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_alignment = v.toPointF();
        update();
    });
}

void WatermarkOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The cycle's timer runs only once some overlay on it has been shown.
    if (m_cycle) m_cycle->start();
}

void WatermarkOverlay::setIdentifier(const QString& identifier) {
    // With a cycle, the new identifier reaches m_identifier through the identifierChanged handler
    // set up in the constructor. Only without a cycle is it stored here directly.
    if (m_cycle) m_cycle->setIdentifier(identifier);
    else if (identifier != m_identifier) {
        m_identifier = identifier;
        update();
    }
}

void WatermarkOverlay::moveTo(int index) {
    emit positionChanged(index);
    // Restarting from the current alignment makes a move that interrupts a running one continue
    // from where the label is.
    m_move.stop();
    m_move.setStartValue(m_alignment);
    m_move.setEndValue(m_style.positions[static_cast<std::size_t>(index)]);
    m_move.start();
}

QSizeF WatermarkOverlay::labelSize() const {
    QFont f = font();
    f.setPixelSize(m_style.pixelSize);
    f.setWeight(m_style.weight);
    const QSizeF size = layoutLabel(labelText(), f, m_style.blockWidth, m_style.lineHeight, nullptr);
    // With widthIsMaximum the block shrinks to its widest line; otherwise it is always blockWidth
    // wide.
    return {m_style.widthIsMaximum ? size.width() : qreal(m_style.blockWidth), size.height()};
}

QRectF WatermarkOverlay::labelRect() const {
    const QRectF area = QRectF(rect()).adjusted(m_style.margin, m_style.margin, -m_style.margin, -m_style.margin);
    const QSizeF size = labelSize();
    // Maps an alignment from -1..1 to a 0..1 share of the free space. Example: a 400-wide area, a
    // 200-wide label and x 0.7 give 200 × 1.7 / 2 = 170 from the left.
    const qreal x = area.left() + (area.width() - size.width()) * (m_alignment.x() + 1) / 2;
    const qreal y = area.top() + (area.height() - size.height()) * (m_alignment.y() + 1) / 2;
    return {QPointF(x, y), size};
}

void WatermarkOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(m_style.opacity);
    p.setPen(QColor::fromRgba(kColour));
    QFont f = font();
    f.setPixelSize(m_style.pixelSize);
    f.setWeight(m_style.weight);
    p.setFont(f);
    std::vector<std::pair<QString, qreal>> lines;
    // The lines are laid out again here for their text. Each is drawn centred in the box at a
    // fixed step of pixelSize × lineHeight.
    layoutLabel(labelText(), f, m_style.blockWidth, m_style.lineHeight, &lines);
    const QRectF box = labelRect();
    const qreal lineHeight = m_style.pixelSize * m_style.lineHeight;
    qreal y = box.top();
    for (const auto& [line, width] : lines) {
        p.drawText(QRectF(box.left(), y, box.width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

WatermarkedLesson::WatermarkedLesson(const Json& watermarkId, QWidget* content, int height, QWidget* parent,
                                     std::chrono::milliseconds cycle, WatermarkCycle* shared)
    : QWidget(parent) {
    // The content was handed over, so it is deleted here; only the paused text is shown, and
    // m_overlay stays null.
    if (!validWatermarkId(watermarkId)) {
        delete content;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(ui::text(QString::fromLatin1(kPaused), 16, QFont::Normal, this));
        return;
    }
    WatermarkOverlay::Style style;
    style.heading = QStringLiteral("PRIVATE LEARNING");
    style.positions = {QPointF(-0.7, -0.7), QPointF(0.7, 0.1), QPointF(-0.4, 0.7), QPointF(0.6, -0.4)};
    const QString identifier = QString::fromStdString(watermarkId.get<std::string>());
    // In flow mode the content sits in a padded layout. The overlay is a child outside that
    // layout, sized by resizeEvent.
    if (height <= kFlow) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(content);
        m_overlay = new WatermarkOverlay(identifier, style, this, cycle, WatermarkOverlay::kMove, shared);
        // Raised so that it stacks above the content.
        m_overlay->raise();
        return;
    }
    // The scroll area is in no layout; resizeEvent makes it fill this widget.
    setFixedHeight(height);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Neither the viewport nor the inset paints a background, so what lies behind the box shows
    // through.
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* inset = new QWidget;
    inset->setAutoFillBackground(false);
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(16, 16, 16, 16);
    insetLayout->addWidget(content);
    // The stretch keeps short content at the top of the box.
    insetLayout->addStretch();
    m_scroll->setWidget(inset);
    m_overlay = new WatermarkOverlay(identifier, style, this, cycle, WatermarkOverlay::kMove, shared);
    m_overlay->raise();
}

void WatermarkedLesson::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both fill the whole widget, so the label moves over the visible box, not over the scrolled
    // content.
    if (m_scroll) m_scroll->setGeometry(rect());
    if (m_overlay) m_overlay->setGeometry(rect());
}

namespace {
WatermarkOverlay::Style staffStyle() {
    WatermarkOverlay::Style style;
    style.heading = QStringLiteral("PRIVATE ACADEMY");
    style.pixelSize = 12;
    style.weight = QFont::Normal;
    style.lineHeight = 1.2;
    style.opacity = 0.16;
    style.blockWidth = 230;
    style.widthIsMaximum = false;
    style.margin = 0;
    style.positions = {QPointF(-0.6, -0.6), QPointF(0.6, 0.2), QPointF(-0.4, 0.7), QPointF(0.6, -0.3)};
    return style;
}
}  // namespace

StaffWatermark::StaffWatermark(const QString& identifier, QWidget* parent, std::chrono::milliseconds cycle,
                               WatermarkCycle* shared)
    : WatermarkOverlay(identifier, staffStyle(), parent, cycle, WatermarkOverlay::kMove, shared) {
    // Filtering the parent's events lets the overlay follow its size. Without a parent, the
    // geometry is left to the caller.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
}

bool StaffWatermark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // A child added later stacks above its siblings, so the overlay raises itself again to
        // stay on top.
        if (event->type() == QEvent::ChildAdded) raise();
    }
    // Events pass on unchanged; the filter only watches.
    return QWidget::eventFilter(watched, event);
}

}  // namespace corvalix::app
