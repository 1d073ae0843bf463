#include "main.h"

#include "theme.h"

#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/draft_flush_guard.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace corvalix::app {

void main(Engine* engine) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyTheme(*app);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Quit only once every sealed write has landed and none has failed.
    engine->setExitRequestHandler([engine](Engine::ExitDecision done) {
        QCoro::connect(DraftFlushGuard::instance().readyToExit(), engine, [done](bool ready) {
            done(ready ? AppExitResponse::Exit : AppExitResponse::Cancel);
        });
    });
    // The first screen may need local recovery, so the directory is known before it is shown.
    QCoro::connect(AttemptDraftStore::initializePlatformRecovery(engine->messenger()), engine,
                   [engine] { engine->setRootWidget(new CorvalixApp(engine)); });
}

CorvalixApp::CorvalixApp(Engine* engine, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromLatin1(kTitle));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Workspace(engine, this));
}

Workspace::Workspace(Engine*, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Corvalix"), this);
    QFont font = title->font();
    font.setPixelSize(28);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}

}  // namespace corvalix::app
