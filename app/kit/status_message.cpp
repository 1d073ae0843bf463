/*
 * Extends QLabel with a per-kind colour, a hand-drawn icon in the left margin and its own
 * accessibility interface. The constructor installs an accessible factory once per process. Kind
 * and font changes both go through restyle(), which recolours the palette and reserves a margin
 * sized to the icon. paintEvent() lets QLabel draw the text, then paints the icon into that
 * margin. The static helpers depend only on their arguments and the theme, so no widget is needed
 * to call them.
 */
#include "status_message.h"

#include "theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

namespace corvalix::app {

namespace {

using Kind = StatusMessage::Kind;

// Reads the label's current kind on every query instead of caching it, so a setKind() change is
// heard without recreating the interface.
class StatusAccessible : public QAccessibleWidget {
public:
    explicit StatusAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        // The cast holds only because statusFactory builds this interface solely for objects whose
        // class name is StatusMessage.
        const Kind kind = static_cast<StatusMessage*>(widget())->kind();
        return kind == Kind::Error || kind == Kind::Warning ? QAccessible::AlertMessage : QAccessible::StatusBar;
    }

    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<StatusMessage*>(widget());
        if (t == QAccessible::Name) {
            const QString explicitName = label->accessibleName();
            // An accessible name set on the widget wins; otherwise the visible text is read as the
            // name.
            return explicitName.isEmpty() ? label->text() : explicitName;
        }
        if (t == QAccessible::Description) return StatusMessage::kindName(label->kind());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* statusFactory(const QString& className, QObject* object) {
    // Returning nullptr for any other class lets Qt try its other factories and its built-in
    // interfaces.
    if (className == QLatin1String("corvalix::app::StatusMessage") && object && object->isWidgetType())
        return new StatusAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installStatusAccessibility() {
    // A function-local static runs the installation once per process, however many labels are
    // built.
    static const bool installed = [] {
        QAccessible::installFactory(statusFactory);
        return true;
    }();
    (void)installed;
}

constexpr int kGap = 8;

}  // namespace

StatusMessage::StatusMessage(QWidget* parent, int pixelSize) : QLabel(parent) {
    installStatusAccessibility();
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Medium);
    setFont(f);
    restyle();
}

void StatusMessage::setMessage(Kind kind, const QString& text) {
    setKind(kind);
    if (text != this->text()) setText(text);
    // The kind is applied even when the text is empty, so the hidden line keeps it; empty text
    // hides the label, icon included.
    setVisible(!text.isEmpty());
}

void StatusMessage::setKind(Kind kind) {
    // A repeated kind returns early, so no restyle and no DescriptionChanged event is sent.
    if (kind == m_kind) return;
    m_kind = kind;
    restyle();
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

int StatusMessage::iconSize() const {
    // As tall as a line of the text, never below 16 pixels.
    return std::max(16, fontMetrics().height());
}

void StatusMessage::restyle() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour(m_kind));
    p.setColor(QPalette::Text, colour(m_kind));
    setPalette(p);
    // The icon sits in the left margin, beside the first line.
    setContentsMargins(iconSize() + kGap, 0, 0, 0);
    setMinimumHeight(iconSize());
    update();
}

void StatusMessage::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A font change alters line height and so the icon size; restyle() recomputes margin and
    // minimum height after QLabel has handled the event.
    if (event->type() == QEvent::FontChange) restyle();
}

void StatusMessage::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    const int size = iconSize();
    QPainter painter(this);
    // iconSize() is never smaller than the line height, so (height − size) / 2 is zero or negative
    // and is clamped to 0: the icon always starts at the top.
    painter.drawPixmap(QPoint(0, std::max(0, (fontMetrics().height() - size) / 2)), icon(m_kind, size));
}

StatusMessage::Kind StatusMessage::kindOf(const QString& text, std::initializer_list<const char*> success,
                                          std::initializer_list<const char*> progress,
                                          std::initializer_list<const char*> information) {
    const auto among = [&](std::initializer_list<const char*> texts) {
        for (const char* t : texts)
            if (text == QString::fromUtf8(t)) return true;
        return false;
    };
    // Empty text is Information before any list is checked, and a text found in several lists
    // takes the first match: Success, then Progress. Example: kindOf("Saved", {"Saved"}) is
    // Success, while kindOf("Disk full", {"Saved"}) is Error.
    if (text.isEmpty()) return Kind::Information;
    if (among(success)) return Kind::Success;
    if (among(progress)) return Kind::Progress;
    if (among(information)) return Kind::Information;
    return Kind::Error;
}

QColor StatusMessage::colour(Kind kind) {
    const ThemeColours c = themeColours();
    switch (kind) {
        case Kind::Error: return c.darkRed;
        case Kind::Warning: return c.warning;
        case Kind::Success: return c.success;
        case Kind::Information: return c.information;
        case Kind::Progress: return c.onSurfaceVariant;
    }
    // Reached only for a value outside the enumerators, since every enumerator returns above.
    return c.onSurface;
}

QString StatusMessage::kindName(Kind kind) {
    switch (kind) {
        case Kind::Error: return QStringLiteral("Error");
        case Kind::Warning: return QStringLiteral("Warning");
        case Kind::Success: return QStringLiteral("Success");
        case Kind::Information: return QStringLiteral("Information");
        case Kind::Progress: return QStringLiteral("In progress");
    }
    return {};
}

QPixmap StatusMessage::icon(Kind kind, int size) {
    // The pixmap is built at twice the size with a device pixel ratio of 2, so it is sharp on
    // dense screens while still painting as `size` logical pixels.
    const qreal dpr = 2.0;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every shape is laid out in a 24-unit box scaled to `size`; at size 16 each coordinate is
    // multiplied by 16/24.
    p.scale(size / 24.0, size / 24.0);
    const QColor c = colour(kind);
    QPen pen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
        case Kind::Error:
            // An octagon with an exclamation mark: a stop sign.
            p.setBrush(c);
            // The octagon is filled in the kind colour with no outline, and the mark is then drawn
            // over it in white.
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygonF({QPointF(8, 2.5), QPointF(16, 2.5), QPointF(21.5, 8), QPointF(21.5, 16),
                                     QPointF(16, 21.5), QPointF(8, 21.5), QPointF(2.5, 16), QPointF(2.5, 8)}));
            p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12, 7), QPointF(12, 13));
            p.drawPoint(QPointF(12, 17));
            break;
        case Kind::Warning: {
            // A triangle with an exclamation mark.
            QPainterPath triangle;
            triangle.moveTo(12, 2.5);
            triangle.lineTo(22, 20.5);
            triangle.lineTo(2, 20.5);
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.drawLine(QPointF(12, 9), QPointF(12, 14));
            p.drawPoint(QPointF(12, 17.2));
            break;
        }
        case Kind::Success:
            // A circle with a tick.
            p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.8, 15.8), QPointF(16.5, 8.8)}));
            break;
        case Kind::Information:
            // A circle with a lower-case i.
            p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
            p.drawPoint(QPointF(12, 7.6));
            break;
        case Kind::Progress:
            // An hourglass.
            p.drawLine(QPointF(6, 3), QPointF(18, 3));
            p.drawLine(QPointF(6, 21), QPointF(18, 21));
            p.drawPolyline(QPolygonF({QPointF(7.5, 3), QPointF(7.5, 6), QPointF(12, 12), QPointF(7.5, 18),
                                      QPointF(7.5, 21)}));
            p.drawPolyline(QPolygonF({QPointF(16.5, 3), QPointF(16.5, 6), QPointF(12, 12), QPointF(16.5, 18),
                                      QPointF(16.5, 21)}));
            break;
    }
    return pixmap;
}

}  // namespace corvalix::app
