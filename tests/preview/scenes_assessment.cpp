// Timed test screens: start, running, calculator, recovery card, paused, locked, focus check,
// result and the compact width.
#include "preview_scenes.h"

#include "app/corvalix_app.h"
#include "app/learner/assessment_attempt.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "app/workspace/workspace.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <memory>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using app::AssessmentAttemptPage;
using namespace std::chrono_literals;

namespace {

// Test ids passed to openAssessment or beginTest; the scenes below pick one per screen they need.
constexpr auto kStatistics = "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90";
constexpr auto kSampling = "5d1e8a47-92c3-4b6f-8e0d-3f7a9c2b1e64";
constexpr auto kWarmup = "3f8a6c21-9d4b-4e57-a0c2-8b1d5e7f9a46";
// Attempt id that the recovery scene's sealed draft is scoped to, so the draft matches the attempt
// the statistics test opens.
constexpr auto kLenaAttempt = "e4c8a2f6-1b3d-4e5a-9c7b-0d2f4a6c8e13";
constexpr auto kBreakSampling = "d94b7a30-2e6c-4f18-b7d5-6a0c8e2f4b71";  // pause allowed, 30-second rule

// Posts a JSON body to one of the dev academy's control paths; with no body it sends an empty
// object.
void control(SceneContext& c, const QByteArray& target, const QJsonObject& body = {}) {
    c.academy.send("POST", target, QJsonDocument(body).toJson(), {{"Content-Type", "application/json"}});
}

// Fresh demo attempts and a recovery folder of this scene's own, so scenes never see each other's
// answers or item locks.
QCoro::Task<> freshStart(SceneContext& c) {
    // Static, so assigning a new directory destroys the previous scene's one, and the last one
    // lives until the program ends.
    static std::unique_ptr<QTemporaryDir> folder;
    folder = std::make_unique<QTemporaryDir>();
    // The host must point at the new folder before recovery is initialized, so the store starts
    // against this scene's empty folder.
    c.harness.host().setRecoveryDirectory(folder->path());
    co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
    // Demo attempts are reset before signing in, so the workspace loads them in their starting
    // state.
    control(c, "/_academy/assessments/reset");
    co_await c.signIn();
    co_await c.chooseAcademy("harbor-academy");
}

AssessmentAttemptPage* pageOf(SceneContext& c) { return c.app.findChild<AssessmentAttemptPage*>(); }

// Sleeps once so the action that triggered it has started, then polls every 50 ms, at most 200
// times (about 10 s), until a page exists and is not busy. After the limit it returns whatever is
// there, which may be null or still busy.
QCoro::Task<AssessmentAttemptPage*> settled(SceneContext& c) {
    co_await QCoro::sleepFor(50ms);
    // pageOf is looked up again on each pass because the page can appear or be replaced while the
    // loop waits.
    for (int i = 0; i < 200 && (!pageOf(c) || pageOf(c)->busy()); ++i) co_await QCoro::sleepFor(50ms);
    co_return pageOf(c);
}

// Only opens the test, so the page shows whatever state the attempt is in; the result can be null.
QCoro::Task<AssessmentAttemptPage*> openTest(SceneContext& c, const char* id) {
    c.workspace.openAssessment(QString::fromLatin1(id));
    co_return co_await settled(c);
}

// Opens the test and begins an attempt; null when the test did not open.
QCoro::Task<AssessmentAttemptPage*> beginTest(SceneContext& c, const char* id) {
    AssessmentAttemptPage* page = co_await openTest(c, id);
    if (!page) co_return nullptr;
    page->begin();
    co_return co_await settled(c);
}

// Does nothing when either the scroll area named attemptScroll or the widget is missing; otherwise
// it leaves a 40-pixel vertical margin.
void scrollTo(AssessmentAttemptPage* page, QWidget* widget) {
    if (auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("attemptScroll")); scroll && widget)
        scroll->ensureWidgetVisible(widget, 0, 40);
}

}  // namespace

std::vector<Scene> assessmentScenes() {
    return {
        {"assessment-start",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             co_await openTest(c, kSampling);
         }},
        {"assessment-running",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             co_await openTest(c, kStatistics);
         }},
        {"assessment-calculator",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             AssessmentAttemptPage* page = co_await openTest(c, kStatistics);
             // Without a page or calculator the scene ends early and the screenshot shows the page
             // as it stands.
             if (!page || !page->calculator()) co_return;
             page->expressionField()->setText(QStringLiteral("mean(12, 15, 9) + sqrt(25) * sin(30)"));
             page->calculator()->calculate();
             // Waits at most 100 polls of 50 ms (about 5 s) for the calculation to finish, and
             // stops early if the calculator goes away.
             for (int i = 0; i < 100 && page->calculator() && page->calculator()->busy(); ++i)
                 co_await QCoro::sleepFor(50ms);
             scrollTo(page, page->calculator());
         }},
        {"assessment-recovery",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             // What a process killed between sealing and sending leaves on this device.
             app::AttemptDraftStore store(c.harness.messenger(), app::AttemptDraftStore::recoveryDirectory());
             // The scope combines the academy origin, the user, the academy and the attempt, so it
             // must match what the page builds for the same attempt.
             const QString scope = app::AttemptDraftStore::scope(c.academy.origin().toString(), QStringLiteral("lena-ortiz"),
                                                                 QStringLiteral("harbor-academy"), QString::fromLatin1(kLenaAttempt));
             Json answers = Json::object();
             answers["q-mean"] = Json::array({std::string("\\(6\\)")});
             answers["q-median"] = Json::array({std::string("\\(3\\)")});
             Json record = Json::object();
             record["baseVersion"] = 3;
             record["version"] = 4;
             record["answers"] = answers;
             co_await store.write(scope, record);
             co_await openTest(c, kStatistics);
         }},
        {"assessment-paused",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             AssessmentAttemptPage* page = co_await openTest(c, kStatistics);
             if (!page) co_return;
             page->pause(true);
             co_await settled(c);
         }},
        {"assessment-paused-focus",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             // A paused test under a focus rule: nothing is armed, so leaving now records nothing.
             co_await freshStart(c);
             AssessmentAttemptPage* page = co_await beginTest(c, kBreakSampling);
             if (!page) co_return;
             // The click is skipped when no option 1 checkbox exists; settled then fetches the
             // page again, because it can change after an answer.
             if (auto* box = page->findChild<QCheckBox*>(QStringLiteral("option 1"))) box->click();
             page = co_await settled(c);
             page->pause(true);
             co_await settled(c);
         }},
        {"assessment-reopened",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             // Reopened after an ordinary lock (protection not confirmed once): the question is back
             // and no focus check waits, since the lock was no focus loss.
             co_await freshStart(c);
             AssessmentAttemptPage* page = co_await beginTest(c, kBreakSampling);
             if (!page) co_return;
             // Refusing protection before revalidate makes the page lock; the loop waits at most
             // about 5 s for that.
             c.harness.host().setProtect(testing::FakeHost::Protect::Refused);
             page->revalidate();
             for (int i = 0; i < 100 && !page->locked(); ++i) co_await QCoro::sleepFor(50ms);
             // Protection is confirmed again before open, so the reopen succeeds and shows the
             // question.
             c.harness.host().setProtect(testing::FakeHost::Protect::Confirmed);
             page->open();
             co_await settled(c);
         }},
        {"assessment-locked",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             co_await openTest(c, kStatistics);
             // Going Inactive and then Resumed acts as leaving and returning to the app, and the
             // page locks.
             app::AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
             app::AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
             co_await settled(c);
         }},
        {"assessment-focus-check",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             AssessmentAttemptPage* page = co_await beginTest(c, kSampling);
             if (!page) co_return;
             // The hold is posted before the app goes inactive, so the leave report that follows
             // is made under it.
             control(c, "/_academy/attempts/" + page->attemptId().toUtf8() + "/hold-focus", QJsonObject{{"hold", true}});
             app::AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
             co_await QCoro::sleepFor(300ms);  // the leave report goes out
             app::AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
             page->open();
             co_await settled(c);
         }},
        {"assessment-result",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await freshStart(c);
             AssessmentAttemptPage* page = co_await beginTest(c, kWarmup);
             if (!page) co_return;
             // Answers with option 2, if it exists, before submitting; otherwise the attempt is
             // submitted unanswered.
             if (auto* box = page->findChild<QCheckBox*>(QStringLiteral("option 2"))) box->click();
             page = co_await settled(c);
             page->submit();
             // The 50 ms gives the submit dialog time to appear; the attempt is confirmed only
             // through its button labeled "Submit attempt".
             co_await QCoro::sleepFor(50ms);
             if (auto* dialog = page->submitDialog())
                 for (auto* b : dialog->findChildren<QPushButton*>())
                     if (b->text() == QLatin1String("Submit attempt")) b->click();
             co_await settled(c);
         }},
        {"assessment-compact",
         {600, 900},
         [](SceneContext& c) -> QCoro::Task<> {
             // Same screen as assessment-running, but at 600x900, to show the narrow layout.
             co_await freshStart(c);
             co_await openTest(c, kStatistics);
         }},
    };
}

}  // namespace corvalix::preview
