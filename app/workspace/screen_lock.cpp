/*
 * Locks a screen when the app leaves the foreground. Locking invalidates the gate, runs any extra
 * steps, then applies the away message to the screen. The lock is a child of the screen, so it is
 * destroyed with it and invalidates the gate then too.
 */
#include "screen_lock.h"

#include "app/service/native_api.h"

namespace corvalix::app {

// Any failure of the account-opening call is swallowed, so callers never see it.
QCoro::Task<> openAccountQuietly(NativeApi& api) {
    try {
        auto opening = api.openAccount();
        co_await std::move(opening);
    } catch (...) {
    }
}

ScreenLock::ScreenLock(QWidget* screen, Hooks hooks, AppLifecycle* lifecycle)
    : QObject(screen), m_screen(screen), m_hooks(std::move(hooks)) {
    if (lifecycle) {
        connect(lifecycle, &AppLifecycle::stateChanged, this, &ScreenLock::lifecycleChanged);
        // A screen opened while the app is away starts inactive.
        m_active = AppLifecycle::isForeground(lifecycle->state());
        // Without a lifecycle, the active flag and gate keep their defaults and no state changes
        // are followed.
        m_gate.setActive(m_active);
    }
}

ScreenLock::~ScreenLock() {
    m_gate.invalidate();
}

void ScreenLock::lifecycleChanged(AppLifecycleState state) {
    m_active = AppLifecycle::isForeground(state);
    m_gate.setActive(m_active);
    // Returning to the foreground only reactivates the gate; it does not undo the lock.
    if (!m_active) lock(m_hooks.awayMessage);
}

void ScreenLock::lock(const QString& text) {
    m_gate.invalidate();
    if (m_hooks.extraSteps) m_hooks.extraSteps();
    if (m_screen && m_hooks.apply) m_hooks.apply(text);
}

}  // namespace corvalix::app
