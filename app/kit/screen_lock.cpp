/*
 * Provides the locked-screen button row and ScreenLock, which ties a screen's ProtectedRenderGate
 * to the app lifecycle. Leaving the foreground deactivates the gate and locks with the away
 * message. lock invalidates the gate, runs extraSteps, then calls apply if the screen still
 * exists.
 */
#include "screen_lock.h"

#include "app/common/detached.h"
#include "app/service/native_api.h"
#include "ui.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace corvalix::app {

QCoro::Task<> openAccountQuietly(NativeApi& api) {
    try {
        auto opening = api.openAccount();
        co_await std::move(opening);
    } catch (...) {
    }
}

LockedRow lockedRow(const QString& reopenText, NativeApi& api, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* reopen = ui::button(reopenText, ui::Variant::Filled, row);
    auto* account = ui::button(QStringLiteral("Account & recovery"), ui::Variant::Text, row);
    // api is captured by reference, so it must outlive the row; each click starts its own detached
    // task.
    QObject::connect(account, &QPushButton::clicked, row, [&api] { startDetached(openAccountQuietly(api)); });
    layout->addWidget(reopen);
    layout->addWidget(account);
    layout->addStretch(1);
    return {row, reopen, account};
}

ScreenLock::ScreenLock(QWidget* screen, Hooks hooks, AppLifecycle* lifecycle)
    : QObject(screen), m_screen(screen), m_hooks(std::move(hooks)) {
    if (lifecycle) {
        connect(lifecycle, &AppLifecycle::stateChanged, this, &ScreenLock::lifecycleChanged);
        // A screen opened while the app is away starts inactive.
        m_active = AppLifecycle::isForeground(lifecycle->state());
        // Example: a screen opened while paused gets an inactive gate that admits no generation,
        // but no lock is applied until a lifecycle change arrives.
        m_gate.setActive(m_active);
    }
}

ScreenLock::~ScreenLock() {
    // The generation is bumped so a result begun before destruction is refused.
    m_gate.invalidate();
}

void ScreenLock::lifecycleChanged(AppLifecycleState state) {
    m_active = AppLifecycle::isForeground(state);
    m_gate.setActive(m_active);
    // Returning to the foreground only reactivates the gate; it does not undo an earlier lock.
    if (!m_active) lock(m_hooks.awayMessage);
}

void ScreenLock::lock(const QString& text) {
    // The gate is invalidated first, so pending results are refused even when the screen is gone
    // and apply is skipped.
    m_gate.invalidate();
    if (m_hooks.extraSteps) m_hooks.extraSteps();
    if (m_screen && m_hooks.apply) m_hooks.apply(text);
}

}  // namespace corvalix::app
