/*
 * Starts the application on an engine and builds its root widget. main applies accessibility,
 * theme, locale and lifecycle wiring, then launches startApp as a detached coroutine. startApp
 * waits for platform recovery setup, creates a CorvalixApp whose workspace makes its API from the
 * engine's messenger, and installs an exit handler that leaves the decision to the workspace.
 * CorvalixApp places a Navigator with the Workspace as its root and installs the screen factories.
 */
#include "corvalix_app.h"

#include "app/common/detached.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/heading.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/service/native_api.h"
#include "app/workspace/lesson_panel.h"
#include "screen_factories.h"

#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/draft_flush_guard.h"

#include <QApplication>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

namespace corvalix::app {

namespace {

QCoro::Task<> startApp(QPointer<Engine> engine, ApiMaker makeApi) {
    // The engine is held through a QPointer because it may be destroyed while the coroutine is
    // suspended.
    if (!engine) co_return;
    BinaryMessenger* messenger = engine->messenger();
    // The first screen may need local recovery, so the directory is known (or known absent) first.
    try {
        co_await AttemptDraftStore::initializePlatformRecovery(messenger);
    } catch (...) {
        // Without a recovery directory the App still starts; screens that need it say so themselves.
    }
    // Checked again because the await above may have outlived the engine.
    if (!engine) co_return;
    Workspace::Options options;
    // Quit only once every sealed write has landed and none has failed.
    options.readyToExit = [] { return DraftFlushGuard::instance().readyToExit(); };
    // The factory captures the messenger and maker by value, so the workspace can build its API
    // later.
    auto* root = new CorvalixApp([messenger, makeApi] { return makeApi(messenger); }, std::move(options));
    engine->setRootWidget(root);
    QPointer<Workspace> workspace = root->workspace();
    engine->setExitRequestHandler([workspace](Engine::ExitDecision done) {
        // With the workspace already gone, there is nothing left to ask, so exit is allowed at
        // once.
        if (!workspace) {
            done(AppExitResponse::Exit);
            return;
        }
        // A captureless coroutine lambda with by-value parameters, so the pointer and callback
        // live in the coroutine frame and not in a lambda object that is destroyed once the call
        // returns.
        startDetached([](QPointer<Workspace> w, Engine::ExitDecision decide) -> QCoro::Task<> {
            // The workspace is checked once before awaiting its answer; if it is gone, exit
            // proceeds.
            const AppExitResponse answer = w ? co_await w->didRequestAppExit() : AppExitResponse::Exit;
            decide(answer);
        }(workspace, std::move(done)));
    });
}

}  // namespace

void main(Engine* engine) {
    // Production uses NativeApi over the messenger, while the other overload lets a different
    // maker be supplied.
    main(engine, [](BinaryMessenger* messenger) { return std::make_unique<NativeApi>(messenger); });
}

void main(Engine* engine, ApiMaker makeApi) {
    installHeadingAccessibility();
    // The theme is applied only when running under a QApplication, not a bare core application.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyTheme(*app);
    // Sets the default locale used by later QLocale formatting to US English, whatever the system
    // locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QObject::connect(engine, &Engine::lifecycleStateChanged, AppLifecycle::instance(), &AppLifecycle::setState);
    // Runs without being awaited, so main returns before recovery setup and the root widget are
    // done.
    startDetached(startApp(engine, std::move(makeApi)));
}

CorvalixApp::CorvalixApp(Workspace::ApiFactory makeApi, Workspace::Options options, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromLatin1(kTitle));
    setObjectName(QStringLiteral("corvalixApp"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    // The workspace gets the navigator both as its navigator and as its Qt parent.
    m_workspace = new Workspace(std::move(makeApi), m_navigator, std::move(options), m_navigator);
    m_navigator->setRoot(m_workspace);
    ScreenFactories screens = screenFactories();
    m_workspace->setScreens(std::move(screens.workspace));
    // The screen factories split into the workspace's screens and the lesson panel's, each handed
    // to its own consumer.
    installLessonPanel(*m_workspace, std::move(screens.lessonPanel));
    layout->addWidget(m_navigator);
}

}  // namespace corvalix::app
