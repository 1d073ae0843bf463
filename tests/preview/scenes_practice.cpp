// The practice quiz and the certificates screens.
#include "preview_scenes.h"

#include "app/corvalix_app.h"
#include "app/kit/navigator.h"
#include "app/kit/watermarked_lesson.h"
#include "app/learner/certificates_page.h"
#include "app/learner/practice_page.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/workspace/lesson_panel.h"
#include "app/workspace/workspace.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;

namespace {

// The practice seals its choices: point the fake host at a private directory for this run.
QCoro::Task<> privateRecovery(SceneContext& c) {
    // The directory is static, so every scene in this run shares one parent folder, removed when
    // the process ends. It is limited to owner read, write and execute before anything is stored
    // in it.
    static QTemporaryDir directory;
    QFile::setPermissions(directory.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The current time in milliseconds names a new subfolder on each call, so each scene usually
    // gets its own recovery folder under the shared parent. Two calls in the same millisecond
    // would share one.
    c.harness.host().setRecoveryDirectory(directory.path() + QStringLiteral("/") +
                                          QString::number(QDateTime::currentMSecsSinceEpoch()));
    // This runs after the folder is set, so initialization sees this scene's path.
    co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
}

// Polls up to 400 times, 50 ms apart (about 20 s), for a Screen child of the app that is not busy.
// If time runs out it returns the last pointer found: a screen that may still be busy, or nullptr
// if none ever appeared.
template <typename Screen>
QCoro::Task<Screen*> settled(SceneContext& c) {
    Screen* screen = nullptr;
    for (int i = 0; i < 400; ++i) {
        screen = c.app.findChild<Screen*>();
        if (screen && !screen->state().busy) break;
        co_await QCoro::sleepFor(50ms);
    }
    // A further 100 ms pause follows in every case, including after a timeout.
    co_await QCoro::sleepFor(100ms);
    co_return screen;
}

// The private recovery folder is set up before sign-in, so any choices the page saves go to this
// scene's folder.
QCoro::Task<app::PracticePage*> openPractice(SceneContext& c) {
    co_await privateRecovery(c);
    co_await c.signIn();
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.openItem(Json{{"id", "ml-practice-feature-summaries"}, {"kind", "reading"}});
    co_await c.idle();
    auto* panel = c.workspace.findChild<app::LessonPanel*>();
    // If the lesson panel or its "Open practice" action is missing, nothing is clicked, and
    // settled runs out its 20 s polling and returns nullptr.
    if (auto* open = panel ? panel->action(QStringLiteral("Open practice")) : nullptr) open->click();
    co_return co_await settled<app::PracticePage>(c);
}

// A null page is ignored, so scenes can chain choices after a failed open without checking each
// time. q and o are passed straight to PracticePage::choose.
QCoro::Task<> choose(app::PracticePage* page, int q, int o) {
    if (!page) co_return;
    co_await page->choose(q, o);
}

// Unlike openPractice, this sets up no recovery folder; it works through the workspace's
// "Certificates" entry.
QCoro::Task<app::CertificatesPage*> openCertificates(SceneContext& c) {
    co_await c.signIn();
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.selectEntry(QStringLiteral("Certificates"));
    co_return co_await settled<app::CertificatesPage>(c);
}

QCoro::Task<> openCertificate(SceneContext& c, const char* id) {
    // A page that never appeared ends the scene quietly. No certificate is opened and no pause
    // follows.
    auto* page = co_await openCertificates(c);
    if (!page) co_return;
    co_await page->open(QString::fromLatin1(id));
    co_await QCoro::sleepFor(100ms);
}

}  // namespace

// Every scene here is drawn at 1280 by 800. Each prepare coroutine leaves the app in the state
// that the named picture shows.
std::vector<Scene> practiceScenes() {
    return {
        {"practice",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openPractice(c);
             co_await choose(page, 0, 1);
         }},
        {"practice-feedback",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openPractice(c);
             co_await choose(page, 0, 1);
             co_await choose(page, 1, 0);
             // The check runs only after both choices are made, so the feedback covers two
             // answered questions.
             if (page) co_await page->check();
             co_await QCoro::sleepFor(100ms);
             // The score and the check sit below the questions, in the page's one scroll area.
             if (page)
                 if (auto* scroll = page->findChild<QScrollArea*>())
                     scroll->ensureWidgetVisible(page->checkButton(), 0, 24);
         }},
        {"practice-restore",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openPractice(c);
             co_await choose(page, 0, 1);
             co_await choose(page, 2, 1);
             // Close and reopen: the saved choices are offered back.
             auto* navigator = c.app.findChild<app::Navigator*>();
             // Popping the navigator closes the practice page and returns to the lesson. The 300
             // ms wait lets that finish before the panel is searched again.
             if (navigator) navigator->pop();
             co_await QCoro::sleepFor(300ms);
             auto* panel = c.workspace.findChild<app::LessonPanel*>();
             if (auto* open = panel ? panel->action(QStringLiteral("Open practice")) : nullptr) open->click();
             // The page returned here is not used. The scene only needs the reopened page to have
             // settled, with its restore offer in view.
             co_await settled<app::PracticePage>(c);
         }},
        {"practice-locked",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openPractice(c);
             co_await choose(page, 0, 1);
             // The lifecycle change is delivered directly and is not awaited. The picture is taken
             // with the page in its hidden state.
             if (page) page->lifecycleChanged(AppLifecycleState::Hidden);
         }},
        {"certificates",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openCertificates(c); }},
        {"certificate",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openCertificate(c, "4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47"); }},
        {"certificate-ocean",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openCertificate(c, "b3a1d6e2-5c47-4f08-8e9a-1d2c3b4a5f60"); }},
        {"certificate-slate",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openCertificate(c, "c7e2f4a9-1b3d-4e56-a7b8-9c0d1e2f3a4b"); }},
        {"certificate-gold",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openCertificate(c, "d9f8e7c6-b5a4-4321-8fed-cba987654321"); }},
        {"certificate-zoomed",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             // openCertificate does not return the page, so it is looked up again. Each of the
             // three zoomIn calls steps the zoom up once more.
             co_await openCertificate(c, "4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47");
             if (auto* page = c.app.findChild<app::CertificatesPage*>()) {
                 page->zoomIn();
                 page->zoomIn();
                 page->zoomIn();
             }
         }},
        {"certificates-claim",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openCertificates(c);
             if (!page) co_return;
             Json source = Json::object();
             source["kind"] = "assessment";
             source["id"] = "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90";
             // The claim runs to completion before the 100 ms pause, so the picture shows the page
             // after the claim.
             auto claiming = page->claim(std::move(source));
             co_await std::move(claiming);
             co_await QCoro::sleepFor(100ms);
         }},
        {"certificates-locked",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await openCertificate(c, "4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47");
             // Paused is delivered after the certificate is open, so the lock covers an open
             // certificate rather than the list.
             if (auto* page = c.app.findChild<app::CertificatesPage*>())
                 page->lifecycleChanged(AppLifecycleState::Paused);
         }},
    };
}

}  // namespace corvalix::preview
