// Starts the real window with the real App library and exits as soon as the App's view has painted
// once, so a benchmark can time start-up to first frame from the outside.
#include "host/main_window.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(corvalix::host::MainWindow* window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            QWidget* root = m_window->engine()->rootWidget();
            auto* widget = qobject_cast<QWidget*>(watched);
            if (root && widget && (widget == root || root->isAncestorOf(widget))) {
                m_done = true;
                std::printf("painted\n");
                std::fflush(stdout);
                QTimer::singleShot(0, qApp, &QApplication::quit);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    corvalix::host::MainWindow* m_window;
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Start-up needs no TPM: the key is only touched when the App signs.
    corvalix::host::MainWindow window({"swtpm:host=127.0.0.1,port=1", QDir::tempPath() + "/corvalix-first-frame"});
    FirstPaint probe(&window);
    app.installEventFilter(&probe);
    window.show();
    return app.exec();
}
