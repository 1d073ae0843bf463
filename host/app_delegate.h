#pragma once

#include "embedding/engine.h"

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace corvalix::host {

AppLifecycleState lifecycleFor(Qt::ApplicationState state);

// Application-wide behaviour: quit once the last window has closed, and turn termination signals from
// the session into exit requests.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QApplication& app);
    ~AppDelegate() override;

    // What a termination signal asks for; without it the application quits at once.
    void onTermination(std::function<void()> requestExit) { m_requestExit = std::move(requestExit); }

private:
    void onTerminationSignal();

    std::function<void()> m_requestExit;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};

}  // namespace corvalix::host
