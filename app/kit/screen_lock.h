#pragma once

#include "app_lifecycle.h"
#include "failure.h"
#include "protected_render_gate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

namespace corvalix {
class NativeApi;
}

class QPushButton;

namespace corvalix::app {

// Opens the account and recovery page in the browser from a lock's button. Best effort: a failure
// leaves the screen as it is, since the lock already says what to do.
QCoro::Task<> openAccountQuietly(NativeApi& api);

// The row a locked screen offers under its text: a filled reopen button (the screen connects it)
// and "Account & recovery", which opens the account page.
struct LockedRow {
    QWidget* row;
    QPushButton* reopen;
    QPushButton* account;
};
LockedRow lockedRow(const QString& reopenText, NativeApi& api, QWidget* parent);

// The one shape every protected screen shares: its gate, the "still current" test used after every
// wait, the lock that drops protected data, and the lock on leaving the foreground.
//
//   const auto g = m_lock.gate().begin();
//   auto page = co_await withTimeout(fetch(), 3s);
//   if (!m_lock.current(g)) co_return;        // also false once the screen is gone
//   ...
//   catch (...) { if (m_lock.current(g)) m_lock.lock(ScreenLock::messageFor(std::current_exception(), kText)); }
class ScreenLock : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        QString awayMessage;                        // shown when the app leaves the foreground
        std::function<void()> extraSteps;           // runs before the data is dropped (may be empty)
        std::function<void(const QString&)> apply;  // drops protected data, sets the message, renders
    };

    ScreenLock(QWidget* screen, Hooks hooks, AppLifecycle* lifecycle = AppLifecycle::instance());
    ~ScreenLock() override;

    ProtectedRenderGate& gate() { return m_gate; }
    const ProtectedRenderGate& gate() const { return m_gate; }
    bool active() const { return m_active; }

    // The screen still exists, the gate is active and still at g.
    bool current(ProtectedRenderGate::Generation g) const { return m_screen && m_gate.admits(g); }
    bool shown() const { return !m_screen.isNull(); }

    void lock(const QString& text);
    void lifecycleChanged(AppLifecycleState state);

    static QString messageFor(std::exception_ptr failure, const QString& fallback) {
        return app::messageFor(std::move(failure), fallback);
    }

private:
    QPointer<QWidget> m_screen;
    Hooks m_hooks;
    ProtectedRenderGate m_gate;
    bool m_active = true;
};

}  // namespace corvalix::app
