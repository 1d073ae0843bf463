#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvalix"));
    QApplication::setDesktopFileName(QStringLiteral("com.corvalix.Corvalix"));
    corvalix::host::AppDelegate delegate(app);
    corvalix::host::MainWindow window(corvalix::host::SecurityConfig::fromBuildSettings());
    delegate.onTermination([&window] { window.requestExit(); });
    window.show();
    return app.exec();
}
