// The academy workspace as staff see it: home, reviews, a review with its attachment and restore
// card, the team and invitations pages, a confirmation and a lock.
#include "preview_scenes.h"

#include "app/common/detached.h"
#include "app/content/native_document_view.h"
#include "app/corvalix_app.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/staff/staff_workspace.h"
#include "app/workspace/workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;
using app::staff::StaffWorkspace;

namespace {

// kRich is a workspace path handed to open(). kPdf is a file id handed to openFile() in the review
// scene.
constexpr auto kRich = "reviews/3f2b6c1e-8d4a-4c1f-9e2b-7a5d0c4e1b90";
constexpr auto kPdf = "a1c4e2f0-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// Waits 50 ms before the first check, then polls up to 200 times, 50 ms apart (about 10 s), while
// the session is busy or refreshing. On timeout it returns without any error.
QCoro::Task<> settled(StaffWorkspace* ws) {
    co_await QCoro::sleepFor(50ms);
    for (int i = 0; i < 200 && (ws->session().busy() || ws->session().refreshing()); ++i)
        co_await QCoro::sleepFor(50ms);
}

// Signs in, opens the academy workspace and waits for its home.
QCoro::Task<StaffWorkspace*> openWorkspace(SceneContext& c, const QString& account = QStringLiteral("Grace Whitfield")) {
    // Only the first scene that finds recovery unavailable sets it up. Later scenes reuse the same
    // static folder, so drafts sealed by earlier scenes are still there.
    if (!app::AttemptDraftStore::recoveryAvailable()) {
        // The review drafts are sealed by FakeHost into a folder of this run.
        static QTemporaryDir recovery;
        c.harness.host().setRecoveryDirectory(recovery.path());
        co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
    }
    co_await c.signIn(account);
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.selectEntry(QStringLiteral("Academy workspace"));
    StaffWorkspace* ws = nullptr;
    // Polls up to 200 times, 50 ms apart, for the workspace to appear. It sleeps only while none
    // is found, so it returns at once when one already exists.
    for (int i = 0; i < 200 && !ws; ++i) {
        ws = c.app.findChild<StaffWorkspace*>();
        if (!ws) co_await QCoro::sleepFor(50ms);
    }
    if (ws) co_await settled(ws);
    co_return ws;
}

// Opens the workspace with the default account, then opens path and waits again, because open()
// can leave the session busy or refreshing.
QCoro::Task<StaffWorkspace*> openPage(SceneContext& c, QString path) {
    StaffWorkspace* ws = co_await openWorkspace(c);
    if (!ws) co_return nullptr;
    co_await ws->open(path);
    co_await settled(ws);
    co_return ws;
}

// Drops the workspace pointer so the result fits a scene's Task<> prepare. path is taken by value
// so the coroutine holds its own copy.
QCoro::Task<> showPage(SceneContext& c, QString path) { co_await openPage(c, std::move(path)); }

// Fills in a score of 87 and a feedback text, then checkpoints. It waits up to 100 × 50 ms (about
// 5 s) for the draft store to report nothing unsaved, so the draft is sealed before the caller
// reopens or grabs the screen.
QCoro::Task<> typeReview(StaffWorkspace* ws) {
    ws->scoreField()->setText(QStringLiteral("87"));
    ws->feedbackField()->setPlainText(
        QStringLiteral("A careful estimate. Say why the phone-line gap narrows the interval."));
    ws->checkpoint();
    for (int i = 0; i < 100 && ws->drafts().anyUnsaved(); ++i) co_await QCoro::sleepFor(50ms);
}

}  // namespace

std::vector<Scene> staffScenes() {
    std::vector<Scene> scenes = {
        {"staff-home", {1280, 800}, [](SceneContext& c) -> QCoro::Task<> { co_await openWorkspace(c); }},
        {"staff-reviews", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openPage(c, QStringLiteral("reviews")); }},
        {"staff-review", {1280, 1100},
         [](SceneContext& c) -> QCoro::Task<> {
             // This scene is 1100 tall so the review, its attachment and the score field fit in
             // one picture.
             StaffWorkspace* ws = co_await openPage(c, QString::fromLatin1(kRich));
             if (!ws) co_return;
             co_await typeReview(ws);
             // openFile is not awaited. The loop polls for up to about 10 s until the document
             // view reports settled. If there is no document view, the loop ends at once.
             ws->openFile(QString::fromLatin1(kPdf));
             for (int i = 0; i < 200 && ws->documentView() && !ws->documentView()->settled(); ++i)
                 co_await QCoro::sleepFor(50ms);
             // The 500 px margin scrolls well past the score field, so the field and the area
             // around it are in view.
             if (auto* scroll = ws->findChild<QScrollArea*>())
                 scroll->ensureWidgetVisible(ws->scoreField(), 0, 500);
         }},
        {"staff-review-restore", {1280, 900},
         [](SceneContext& c) -> QCoro::Task<> {
             StaffWorkspace* ws = co_await openPage(c, QString::fromLatin1(kRich));
             if (!ws) co_return;
             co_await typeReview(ws);
             // Reopening offers the draft sealed on this device.
             co_await ws->open(QString::fromLatin1(kRich));
             co_await settled(ws);
             if (auto* scroll = ws->findChild<QScrollArea*>())
                 scroll->ensureWidgetVisible(ws->actionButton(), 0, 40);
         }},
        {"staff-team", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openPage(c, QStringLiteral("team")); }},
        {"staff-invitations", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openPage(c, QStringLiteral("invitations")); }},
        {"staff-confirm", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             StaffWorkspace* ws = co_await openPage(c, QStringLiteral("team"));
             if (!ws) co_return;
             // The returned task is kept but not awaited. Awaiting it here would block until the
             // confirmation dialog is answered, and the scene needs the dialog to stay open.
             auto pending = ws->membershipAction(
                 Json{{"id", "lena-ortiz"}, {"name", "Lena Ortiz"}, {"status", "active"}, {"revision", 3}});
             co_await QCoro::sleepFor(300ms);
             auto* dialog = ws->session().dialog();
             if (!dialog) co_return;
             // The dialog is a window of its own; the picture shows it centred over the dimmed screen.
             const QPixmap shot = dialog->grab();
             auto* scrim = new QLabel(&c.app);
             QPixmap canvas(c.app.size());
             canvas.fill(QColor(0, 0, 0, 0));
             {
                 QPainter p(&canvas);
                 p.fillRect(canvas.rect(), QColor(0, 0, 0, 90));
                 p.drawPixmap((canvas.width() - shot.width()) / 2, (canvas.height() - shot.height()) / 2, shot);
             }
             // The label is a child of the app covering its whole rect, and raise() puts it above
             // every sibling. Hiding the real dialog leaves only this painted copy in the picture.
             scrim->setPixmap(canvas);
             scrim->setGeometry(c.app.rect());
             scrim->show();
             scrim->raise();
             dialog->hide();
             // Detaching keeps the pending action alive after the scene returns, with nothing left
             // awaiting it.
             app::startDetached(std::move(pending));  // declined when the workspace closes
         }},
        {"staff-locked", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             StaffWorkspace* ws = co_await openPage(c, QStringLiteral("reviews"));
             if (!ws) co_return;
             // lock() is called without waiting, so the picture shows the lock over the reviews
             // page.
             ws->lock(QString::fromLatin1(StaffWorkspace::kAwayText));
         }},
        {"staff-instructor-home", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openWorkspace(c, QStringLiteral("Ravi Menon")); }},
    };
    // One picture per management page kind.
    const std::pair<const char*, const char*> pages[] = {
        {"staff-invitations-page", "invitations"},
        {"staff-policies", "enrolment-policy?type=course"},
        {"staff-product", "enrolment-policy/course/statistics-foundations"},
        {"staff-academy-access", "academy-access"},
        {"staff-join-requests", "join-requests"},
        {"staff-progress", "progress-report"},
        {"staff-branding", "branding"},
        {"staff-assessments", "assessments"},
        {"staff-assessment", "assessments/stats-final"},
        {"staff-questions", "assessments/stats-final/questions"},
        {"staff-question", "assessments/stats-final/questions/q-mean-median"},
        {"staff-report", "assessments/stats-final/reports"},
        {"staff-batches", "batches"},
        {"staff-batch", "batches/batch-autumn"},
        {"staff-batch-learning", "batches/batch-autumn/courses"},
        {"staff-learners", "learners"},
        {"staff-learner", "learners/lena-ortiz"},
        {"staff-team-page", "team"},
    };
    // These scenes are 900 tall. The lambda is not a coroutine: it returns showPage's task
    // directly, so nothing in the task refers to the lambda's own capture after it returns.
    for (const auto& [name, path] : pages)
        scenes.push_back({QString::fromLatin1(name), {1280, 900}, [path = QString::fromLatin1(path)](SceneContext& c) {
                              return showPage(c, path);  // the path is copied into the coroutine
                          }});
    return scenes;
}

}  // namespace corvalix::preview
