#include "option_button.h"

#include "app/content/native_math_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace corvalix::app {

namespace {
constexpr int kPadX = 16;
constexpr int kPadY = 10;

// A choice as assistive technology sees it: a button that can be checked, checked while chosen, so
// a screen reader says whether the option is chosen, not only its description.
class OptionAccessible : public QAccessibleWidget {
public:
    explicit OptionAccessible(OptionButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* button = static_cast<const OptionButton*>(widget());
        s.checkable = true;
        s.checked = button->chosen();
        s.selected = button->chosen();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        auto* button = static_cast<OptionButton*>(widget());
        if (name == pressAction() && button->isEnabled()) button->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* optionFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("corvalix::app::OptionButton") && object && object->isWidgetType())
        return new OptionAccessible(static_cast<OptionButton*>(object));
    return nullptr;
}
}  // namespace

OptionButton::OptionButton(const QString& option, QColor shade, QWidget* parent)
    : QPushButton(parent), m_shade(std::move(shade)) {
    static const bool installed = [] {
        QAccessible::installFactory(optionFactory);
        return true;
    }();
    (void)installed;
    setProperty("cardRow", true);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setAccessibleName(option);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    m_content = new NativeMathText(option, std::nullopt, this);
    // Clicks reach the button, not the text.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_content->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_content);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setChosen(false);
}

void OptionButton::setChosen(bool chosen) {
    const bool changed = chosen != m_chosen;
    m_chosen = chosen;
    if (changed && QAccessible::isActive()) {
        QAccessible::State states;
        states.checked = true;
        states.selected = true;
        QAccessibleStateChangeEvent event(this, states);
        QAccessible::updateAccessibility(&event);
    }
    // Not a checkable button: a click must not look chosen before its write has landed.
    setAccessibleDescription(chosen ? tr("Chosen") : QString());
    // The shade marks the choice; the style sheet keeps the card row's corners and border.
    setStyleSheet(chosen ? QStringLiteral("QPushButton { background: %1; }").arg(m_shade.name()) : QString());
}

QSize OptionButton::sizeHint() const {
    const QSize inner = m_content->sizeHint();
    return {inner.width() + 2 * kPadX, std::max(48, inner.height() + 2 * kPadY)};
}

QSize OptionButton::minimumSizeHint() const { return {96, 48}; }

int OptionButton::heightForWidth(int width) const {
    const int inner = m_content->hasHeightForWidth() ? m_content->heightForWidth(width - 2 * kPadX)
                                                     : m_content->sizeHint().height();
    return std::max(48, inner + 2 * kPadY);
}

}  // namespace corvalix::app
