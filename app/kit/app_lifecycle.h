#pragma once

#include "embedding/engine.h"

#include <QObject>

namespace corvalix::app {

// The App's one view of the application lifecycle. The entry forwards the engine's notifications
// here; screens observe it through their ScreenLock (or directly, as the workspace does).
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle* instance();

    AppLifecycleState state() const { return m_state; }
    void setState(AppLifecycleState state);

    static bool isForeground(AppLifecycleState state) { return state == AppLifecycleState::Resumed; }

signals:
    void stateChanged(corvalix::AppLifecycleState state);

private:
    AppLifecycle() = default;
    AppLifecycleState m_state = AppLifecycleState::Resumed;
};

}  // namespace corvalix::app
