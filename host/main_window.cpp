#include "main_window.h"

#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>

namespace corvalix::host {

MainWindow::MainWindow(SecurityConfig config, AppEntry entry, QWidget* parent)
    : QMainWindow(parent), m_engine(std::make_unique<Engine>()) {
    resize(kInitialSize);
    connect(m_engine.get(), &Engine::rootWidgetChanged, this, &MainWindow::installRoot);

    // The App may install its root later (after its own start-up); until then the window is empty.
    if (entry) {
        m_engine->runEntry(entry);
    } else if (!m_engine->run()) {
        auto* failure = new QLabel(tr("Corvalix could not start its application library."), this);
        failure->setAlignment(Qt::AlignCenter);
        setCentralWidget(failure);
    }

    setWindowTitle(QStringLiteral("Corvalix"));
    setMinimumSize(kMinimumSize);
    // Channel calls are delivered from the event loop, so the App's first calls find this in place.
    m_nativeSecurity = std::make_unique<NativeSecurity>(m_engine->messenger(), std::move(config), this);

    auto* quit = new QAction(tr("Quit Corvalix"), this);
    // Some platforms bind no key to the standard Quit action; Ctrl+Q is the desktop convention.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty()) quitKeys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    quit->setShortcuts(quitKeys);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &MainWindow::requestExit);
    addAction(quit);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::updateLifecycle);
}

MainWindow::~MainWindow() {
    // The service goes first; the channel's handler then answers "unavailable".
    m_nativeSecurity.reset();
}

void MainWindow::installRoot(QWidget* root) {
    if (!root) return;
    // Installing a large view must not resize the window: keep the frame it had.
    const QRect frame = geometry();
    setCentralWidget(root);
    setGeometry(frame);
}

void MainWindow::requestExit() {
    if (m_exitPending) return;
    m_exitPending = true;
    QPointer<MainWindow> self(this);
    m_engine->requestAppExit([self](AppExitResponse response) {
        if (!self) return;
        self->m_exitPending = false;
        if (response != AppExitResponse::Exit) return;
        self->m_exitApproved = true;
        emit self->exitApproved();
        self->close();
        QApplication::quit();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_exitApproved) {
        event->accept();
        return;
    }
    event->ignore();
    requestExit();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) updateLifecycle();
}

void MainWindow::updateLifecycle() {
    // X11 never reports the application hidden; a minimised window is.
    const auto state = (isMinimized() || !isVisible()) ? AppLifecycleState::Hidden
                                                       : lifecycleFor(QGuiApplication::applicationState());
    m_engine->setLifecycleState(state);
}

}  // namespace corvalix::host
