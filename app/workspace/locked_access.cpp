/*
 * Turns a request failure into a plain-language access lock and draws the card that stands in for
 * protected content while the lock holds. fromFailure considers native failures only and checks
 * them in order: a 401 status, then the specific codes, then 403/404/410. Anything else yields no
 * lock. The card shows the lock's heading and detail and a note that progress is retained. Its
 * three buttons are wired to caller-supplied actions and are all disabled when built as busy.
 */
#include "locked_access.h"

#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app {

std::optional<AccessLock> AccessLock::fromFailure(const FailureInfo& f) {
    // A failure not marked native never produces a lock, whatever its status.
    if (!f.native) return std::nullopt;
    // The 401 check comes before the codes, so a 401 carrying "lesson_changed" still asks for
    // sign-in. This is the only rule that sets reconnect.
    if (f.status == 401)
        return AccessLock{QStringLiteral("Reconnect your account"),
                          QStringLiteral("Your device session is no longer available. Sign in again to check your "
                                         "current access."),
                          true};
    // An absent code becomes empty text, which matches none of the codes, so the status alone
    // decides.
    const QString code = f.code.value_or(QString());
    if (code == QLatin1String("access_check_unavailable"))
        return AccessLock{QStringLiteral("Learning access could not be confirmed"),
                          QStringLiteral("Learning is paused until your connection and current access can be "
                                         "checked. Try again when connected. Your dashboard and account recovery "
                                         "remain available."),
                          false};
    if (code == QLatin1String("lesson_changed"))
        return AccessLock{QStringLiteral("Your trainer updated this lesson"),
                          QStringLiteral("Reopen the lesson to load the current version and check your access. Your "
                                         "saved progress is retained."),
                          false};
    if (code == QLatin1String("watermark_unavailable"))
        return AccessLock{QStringLiteral("Protected learning is paused"),
                          QStringLiteral("This lesson needs an updated access reference. Reopen it to check access. "
                                         "Your dashboard and account recovery remain available."),
                          false};
    if (code == QLatin1String("protection_unavailable"))
        return AccessLock{QStringLiteral("Protected learning is paused"),
                          QStringLiteral("This device could not confirm the required capture protection. You can "
                                         "still use your dashboard and recover your account. Contact your trainer or "
                                         "academy administrator if this continues."),
                          false};
    // Reached only when the code matched nothing. A 403 with "protection_unavailable" gets the
    // capture-protection message, not this one.
    if (f.status == 403 || f.status == 404 || f.status == 410)
        return AccessLock{QStringLiteral("This learning is not available to your account"),
                          QStringLiteral("Your academy membership, assigned role or enrolment may not include this "
                                         "content. Contact your trainer or academy administrator for help."),
                          false};
    // Any other status, such as 500 without a known code, gives no lock.
    return std::nullopt;
}

// Reduces the exception through describeFailure and then applies the same rules.
std::optional<AccessLock> AccessLock::fromFailure(std::exception_ptr failure) {
    return fromFailure(describeFailure(std::move(failure)));
}

LockedAccessCard::LockedAccessCard(const AccessLock& lock, Actions actions, bool busy, QWidget* parent)
    : QFrame(parent) {
    // This property matches the style sheet's card rule, which supplies the background, border and
    // rounded corners.
    setProperty("card", true);
    setObjectName(QStringLiteral("lockedAccessCard"));
    const ThemeColours colours = themeColours();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(ui::symbolLabel(ui::Symbol::Lock, colours.primary, 32, QString(), this));
    auto* heading = new Heading(lock.heading, this);
    ui::setPixelFont(heading, 22, QFont::DemiBold);
    layout->addWidget(heading);
    layout->addWidget(ui::text(lock.detail, 16, QFont::Normal, this));
    auto* retained = ui::text(QString::fromLatin1(kRetained), 14, QFont::Normal, this);
    retained->setProperty("muted", true);
    layout->addWidget(retained);

    auto* row = new QWidget(this);
    auto* flow = new ui::FlowLayout(row, 8);
    // The primary label follows reconnect: a 401 lock offers sign-in, and every other lock offers
    // a fresh access check.
    m_primary = ui::button(lock.reconnect ? tr("Sign in again") : tr("Check access again"), ui::Variant::Filled, row);
    m_back = ui::button(tr("Back to dashboard"), ui::Variant::Outlined, row);
    m_account = ui::button(tr("Account & recovery"), ui::Variant::Text, row);
    // "&" would otherwise become a mnemonic marker.
    m_account->setText(QStringLiteral("Account && recovery"));
    for (auto* b : {m_primary, m_back, m_account}) {
        flow->addWidget(b);
        // The busy flag is applied only here, at construction.
        b->setEnabled(!busy);
    }
    // Each action is copied into its lambda when the card is built. An empty function leaves the
    // button clickable but doing nothing.
    connect(m_primary, &QPushButton::clicked, this, [f = actions.retry] {
        if (f) f();
    });
    connect(m_back, &QPushButton::clicked, this, [f = actions.back] {
        if (f) f();
    });
    connect(m_account, &QPushButton::clicked, this, [f = actions.account] {
        if (f) f();
    });
    layout->addWidget(row);
}

}  // namespace corvalix::app
