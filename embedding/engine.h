#pragma once

#include "method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace corvalix {

enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };
enum class AppExitResponse { Exit, Cancel };

class Engine;

// The one C entry the App library exports; it builds the App inside the engine.
using AppEntry = void (*)(Engine* engine);
inline constexpr const char* kAppEntrySymbol = "corvalix_app_main";
inline constexpr const char* kAppLibraryName = "libcorvalix_app.so";

// Runs the App library inside a host window: the message connection, the App's root widget, lifecycle
// delivery and the exit-request hand-shake.
class Engine : public QObject {
    Q_OBJECT
public:
    using ExitDecision = std::function<void(AppExitResponse)>;
    using ExitRequestHandler = std::function<void(ExitDecision)>;

    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    BinaryMessenger* messenger() { return &m_messenger; }

    // Loads the App library (by default from the folder of this embedding library) and calls its entry.
    bool run(const QString& libraryPath = {});
    // Starts an App linked into the same binary (tests, benchmarks).
    void runEntry(AppEntry entry);
    QString errorString() const { return m_error; }

    // App side.
    void setRootWidget(QWidget* widget);
    QWidget* rootWidget() const { return m_root; }
    void setExitRequestHandler(ExitRequestHandler handler) { m_exitHandler = std::move(handler); }

    // Host side.
    void setLifecycleState(AppLifecycleState state);
    AppLifecycleState lifecycleState() const { return m_state; }
    // Asks the App whether the process may exit; with no handler installed the answer is exit.
    void requestAppExit(ExitDecision done);

signals:
    void rootWidgetChanged(QWidget* widget);
    void lifecycleStateChanged(corvalix::AppLifecycleState state);

private:
    BinaryMessenger m_messenger;
    QPointer<QWidget> m_root;
    ExitRequestHandler m_exitHandler;
    AppLifecycleState m_state = AppLifecycleState::Resumed;
    QString m_error;
};

}  // namespace corvalix
