#include "option_button.h"

#include "app/content/native_math_text.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace corvalix::app {

namespace {
constexpr int kPadX = 16;
constexpr int kPadY = 10;
// The tick beside a chosen option and its gap: always reserved, so choosing never reflows the text.
constexpr int kTick = 20;
constexpr int kTickGap = 12;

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
    // The button carries the option's words, each formula spoken; the text it shows is hidden from
    // assistive technology so the option is announced once.
    setAccessibleName(NativeMathText::spoken(option));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    layout->setSpacing(kTickGap);
    m_content = new NativeMathText(option, std::nullopt, this);
    m_content->setHiddenFromAccessibility(true);
    // Clicks reach the button, not the text.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_content->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_content, 1);
    // The tick tells a chosen option apart by shape as well as by shade.
    m_tick = ui::symbolLabel(ui::Symbol::Check, themeColours().primary, kTick, QString(), this);
    m_tick->setFixedSize(kTick, kTick);
    m_tick->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy keep = m_tick->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_tick->setSizePolicy(keep);
    layout->addWidget(m_tick, 0, Qt::AlignVCenter);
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
    setStyleSheet(chosen ? QStringLiteral("QPushButton { background: %1; border: 2px solid %2; }")
                               .arg(m_shade.name(), themeColours().primary.name())
                         : QString());
    m_tick->setVisible(chosen);
}

QSize OptionButton::sizeHint() const {
    const QSize inner = m_content->sizeHint();
    return {inner.width() + 2 * kPadX + kTick + kTickGap, std::max(48, inner.height() + 2 * kPadY)};
}

QSize OptionButton::minimumSizeHint() const { return {96, 48}; }

int OptionButton::heightForWidth(int width) const {
    const int inner = m_content->hasHeightForWidth() ? m_content->heightForWidth(width - 2 * kPadX - kTick - kTickGap)
                                                     : m_content->sizeHint().height();
    return std::max(48, inner + 2 * kPadY);
}

}  // namespace corvalix::app
