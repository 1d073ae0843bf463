#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvalix"));
    QApplication::setDesktopFileName(QStringLiteral("com.corvalix.Corvalix"));
    corvalix::host::AppDelegate delegate(app);
    auto config = corvalix::host::SecurityConfig::fromBuildSettings();
    // A build setting of this executable only (see host/CMakeLists.txt); off unless asked for.
    config.developmentProtection = CORVALIX_DEVELOPMENT_PROTECTION != 0;
    corvalix::host::MainWindow window(std::move(config));
    delegate.onTermination([&window] { window.requestExit(); });
    window.show();
    return app.exec();
}
