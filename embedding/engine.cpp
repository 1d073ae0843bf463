#include "engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace corvalix {

Engine::Engine(QObject* parent) : QObject(parent) {}

// The root widget belongs to the window it is installed in. QLibrary never unloads on destruction, so
// the App's code stays mapped while its objects are torn down.
Engine::~Engine() = default;

bool Engine::run(const QString& libraryPath) {
    const QString path = libraryPath.isEmpty()
                             ? QDir(QCoreApplication::applicationDirPath()).filePath(kAppLibraryName)
                             : libraryPath;
    auto* library = new QLibrary(path, this);
    if (!library->load()) {
        m_error = library->errorString();
        return false;
    }
    const auto entry = reinterpret_cast<AppEntry>(library->resolve(kAppEntrySymbol));
    if (!entry) {
        m_error = QStringLiteral("The application library has no entry.");
        return false;
    }
    runEntry(entry);
    return true;
}

void Engine::runEntry(AppEntry entry) { entry(this); }

void Engine::setRootWidget(QWidget* widget) {
    m_root = widget;
    emit rootWidgetChanged(widget);
}

void Engine::setLifecycleState(AppLifecycleState state) {
    if (state == m_state) return;
    m_state = state;
    emit lifecycleStateChanged(state);
}

void Engine::requestAppExit(ExitDecision done) {
    if (!m_exitHandler) {
        if (done) done(AppExitResponse::Exit);
        return;
    }
    m_exitHandler(std::move(done));
}

}  // namespace corvalix
