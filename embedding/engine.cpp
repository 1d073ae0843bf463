#include "engine.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace corvalix {

namespace {

// The folder this library was loaded from. The App library is installed beside it: next to the
// program in a build tree, in the private library folder the program's RUNPATH names when packaged.
// Taking it from the loader keeps the lookup free of environment variables and search paths.
QString embeddingLibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&embeddingLibraryFolder), &info) == 0 || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}

}  // namespace

Engine::Engine(QObject* parent) : QObject(parent) {}

// The root widget belongs to the window it is installed in. QLibrary never unloads on destruction, so
// the App's code stays mapped while its objects are torn down.
Engine::~Engine() = default;

bool Engine::run(const QString& libraryPath) {
    QString path = libraryPath;
    if (path.isEmpty()) {
        const QString folder = embeddingLibraryFolder();
        if (folder.isEmpty()) {
            m_error = QStringLiteral("The application library's folder is unknown.");
            return false;
        }
        path = QDir(folder).filePath(QString::fromLatin1(kAppLibraryName));
    }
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
