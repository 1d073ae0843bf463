/*
 * Makes a framed card behave as a single push button that runs a stored action through activate().
 * Two inputs trigger it: a left press and release inside the card, or Enter, Return or Space
 * without auto-repeat. Whether an action is set drives everything else. setAction switches focus,
 * cursor and the "activation" property from it, and the accessible wrapper uses the same test to
 * report the card disabled or to offer its press. The first card constructed installs a factory so
 * assistive technology receives that wrapper.
 */
#include "activation_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

namespace corvalix::app {

namespace {

// QAccessibleWidget is already the action interface: only the press is offered.
class ActivationCardAccessible : public QAccessibleWidget {
public:
    // Reported with the Button role, so one element stands for the whole card.
    explicit ActivationCardAccessible(ActivationCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

    ActivationCard* card() const { return static_cast<ActivationCard*>(widget()); }

    QString text(QAccessible::Text t) const override {
        // Name and description come from the card's own strings rather than from its child labels.
        if (t == QAccessible::Name) return card()->title();
        if (t == QAccessible::Description) return card()->description();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Without an action the card is announced as disabled and not focusable, matching the
        // NoFocus policy setAction gives it.
        if (!card()->activatable()) {
            s.disabled = true;
            s.focusable = false;
        }
        return s;
    }
    // One element: the texts inside belong to the button's name and description.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        // An empty list when no action is set, so the press is offered only while one exists.
        return card()->activatable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        // Other action names are ignored, and activate itself does nothing when no action is set.
        if (name == pressAction()) card()->activate();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* cardFactory(const QString& className, QObject* object) {
    // Answers only for this class name on a widget; every other object gets null and is left to
    // other factories or Qt's defaults.
    if (className == QLatin1String("corvalix::app::ActivationCard") && object && object->isWidgetType())
        return new ActivationCardAccessible(static_cast<ActivationCard*>(object));
    return nullptr;
}

}  // namespace

ActivationCard::ActivationCard(QString title, QWidget* parent) : QFrame(parent), m_title(std::move(title)) {
    // The function-local static runs the lambda once per process, so however many cards are built
    // the factory is installed a single time.
    static const bool installed = [] {
        QAccessible::installFactory(cardFactory);
        return true;
    }();
    (void)installed;
    setProperty("card", true);
    // Starts unfocusable; setAction turns focus on once an action exists.
    setFocusPolicy(Qt::NoFocus);
}

void ActivationCard::setAction(std::function<void()> action) {
    m_action = std::move(action);
    // Recomputed on each call, so passing an empty function turns a pressable card back into an
    // inert one.
    setProperty("activation", activatable());
    setFocusPolicy(activatable() ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(activatable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ActivationCard::activate() {
    if (!m_action) return;
    // The action usually redraws the list, and this card with it: run a copy.
    const auto action = m_action;
    action();
}

void ActivationCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Presses anywhere reach the card; its texts are not separately selectable.
    for (auto* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->setFocusPolicy(Qt::NoFocus);
        if (auto* label = qobject_cast<QLabel*>(child)) label->setTextInteractionFlags(Qt::NoTextInteraction);
    }
}

void ActivationCard::mousePressEvent(QMouseEvent* event) {
    // Only a left press on an activatable card is remembered; a release alone never activates.
    m_pressed = event->button() == Qt::LeftButton && activatable();
    QFrame::mousePressEvent(event);
}

void ActivationCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release must land inside the card's own rect, so dragging off before letting go cancels
    // the click.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    // Activation comes last, after the press state is cleared and the base class has seen the
    // release.
    if (clicked) activate();
}

void ActivationCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Auto-repeat is skipped so holding a key fires once; on an inert card these keys fall
        // through to the base class.
        if (activatable() && !event->isAutoRepeat()) {
            event->accept();
            activate();
            return;
        }
        break;
    default:
        break;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace corvalix::app
