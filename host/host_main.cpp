#include "host_main.h"

#include "app_delegate.h"
#include "main_window.h"
#include "tpm.h"

#include <QApplication>

namespace corvalix::host {

int runHost(int argc, char** argv, SecurityConfig config, AppEntry entry) {
    // Before QApplication starts any thread: the environment is only safe to change while alone.
    silenceTpmLibrary();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvalix"));
    QApplication::setDesktopFileName(QStringLiteral("com.corvalix.Corvalix"));
    AppDelegate delegate(app);
    MainWindow window(std::move(config), entry);
    delegate.onTermination([&window] { window.requestExit(); });
    window.show();
    return app.exec();
}

}  // namespace corvalix::host
