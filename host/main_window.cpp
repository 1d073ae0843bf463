#include "main_window.h"

#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace corvalix::host {

MainWindow::MainWindow(SecurityConfig config, AppEntry entry, QWidget* parent)
    : QMainWindow(parent), m_engine(std::make_unique<Engine>()) {
    resize(kInitialSize);
    // The App lives in a frame of the host's, so the development strip stays above every screen and
    // no App code can remove it.
    auto* frame = new QWidget(this);
    m_frame = new QVBoxLayout(frame);
    m_frame->setContentsMargins(0, 0, 0, 0);
    m_frame->setSpacing(0);
    if (config.developmentProtection) {
        const QString text = QString::fromLatin1(kDevelopmentStripText);
        m_strip = new QLabel(text, frame);
        m_strip->setObjectName(QStringLiteral("developmentStrip"));
        m_strip->setTextFormat(Qt::PlainText);
        m_strip->setWordWrap(true);
        m_strip->setAccessibleName(text);
        m_strip->setAlignment(Qt::AlignCenter);
        m_strip->setStyleSheet(QStringLiteral("QLabel#developmentStrip { background: #FFDEA6; color: #271900;"
                                              " border-bottom: 1px solid #7D5700; padding: 8px 16px;"
                                              " font-size: 14px; font-weight: 600; }"));
        m_frame->addWidget(m_strip);
    }
    setCentralWidget(frame);
    connect(m_engine.get(), &Engine::rootWidgetChanged, this, &MainWindow::installRoot);

    // The App may install its root later (after its own start-up); until then the window is empty.
    if (entry) {
        m_engine->runEntry(entry);
    } else if (!m_engine->run()) {
        auto* failure = new QLabel(tr("Corvalix could not start its application library."), this);
        failure->setAlignment(Qt::AlignCenter);
        setContent(failure);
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
    setContent(root);
    setGeometry(frame);
}

void MainWindow::setContent(QWidget* content) {
    if (m_content == content) return;
    delete m_content.data();
    m_content = content;
    m_frame->addWidget(content, 1);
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
