#include "heading.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace corvalix::app {

namespace {

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString explicitName = widget()->accessibleName();
            return explicitName.isEmpty() ? static_cast<QLabel*>(widget())->text() : explicitName;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
    // Match on the class itself, never on a name set after construction.
    if (className == QLatin1String("corvalix::app::Heading") && object && object->isWidgetType())
        return new HeadingAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

void installHeadingAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    (void)installed;
}

Heading::Heading(const QString& text, QWidget* parent) : QLabel(text, parent) {
    installHeadingAccessibility();
    // Titles come from the service: never let Qt guess they are markup (an <img> would be loaded from
    // disk on the UI thread). A screen showing markup of its own sets Qt::RichText explicitly.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

}  // namespace corvalix::app
