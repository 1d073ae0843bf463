// The assignment page, opened from its lesson like a learner opens it.
#include "preview_scenes.h"

#include "app/content/native_document_view.h"
#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/learner/assignment_page.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/workspace/lesson_panel.h"
#include "app/workspace/workspace.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;

namespace {

// Each scene starts from an empty private recovery folder, as on a first start.
QCoro::Task<> freshRecovery(SceneContext& c) {
    // Static, so each call's new directory replaces and removes the previous scene's one.
    static std::unique_ptr<QTemporaryDir> folder;
    folder = std::make_unique<QTemporaryDir>();
    c.harness.host().setRecoveryDirectory(folder->path());
    // Clears any seal failure still set, so every scene starts with sealing working.
    c.harness.host().setSealFails(false);
    co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
}

// Polls every 50 ms, at most 600 times (about 30 s), until the page is neither busy nor unsaved. A
// null page ends the wait after the first sleep.
QCoro::Task<> settled(app::AssignmentPage* page) {
    co_await QCoro::sleepFor(50ms);
    for (int i = 0; i < 600 && page && (page->state().busy || !page->state().saved); ++i)
        co_await QCoro::sleepFor(50ms);
}

QCoro::Task<app::AssignmentPage*> openAssignment(SceneContext& c, const char* lesson) {
    co_await freshRecovery(c);
    co_await c.signIn();
    co_await c.chooseAcademy("harbor-academy");
    // Opens the lesson as an assignment item; the page itself is reached only through the lesson
    // panel.
    c.workspace.openItem(Json{{"id", lesson}, {"kind", "assignment"}});
    co_await c.idle();
    app::AssignmentPage* page = nullptr;
    // Asks the panel to open the assignment again on each pass, since the panel may not exist yet.
    // It stops when the navigator's top screen is an AssignmentPage, after at most 400 tries
    // (about 20 s); page may stay null.
    for (int i = 0; i < 400 && !page; ++i) {
        if (auto* panel = c.workspace.findChild<app::LessonPanel*>()) panel->openAssignment();
        co_await QCoro::sleepFor(50ms);
        page = qobject_cast<app::AssignmentPage*>(c.app.navigator()->topScreen());
    }
    co_await settled(page);
    co_return page;
}

// Select-all before inserting replaces any text already in the editor, so the draft holds exactly
// the given text.
void typeDraft(app::AssignmentPage* page, const QString& text) {
    page->editor()->setFocus();
    page->editor()->selectAll();
    page->editor()->insertPlainText(text);
}

void scrollTo(app::AssignmentPage* page, QWidget* target) {
    // Does nothing without the scroll area named assignmentScroll or a target; otherwise it leaves
    // a 24-pixel margin.
    if (auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("assignmentScroll")); scroll && target)
        scroll->ensureWidgetVisible(target, 0, 24);
}

// The figures agree with each other: 1.96·√(0.231·0.769/412) ≈ 0.041, and 0.231 ± 0.041 gives
// 0.190 to 0.272.
const QString kAnswer = QStringLiteral(
    "Of the 412 households in the extract, 95 cycle to work, so p̂ = 95/412 ≈ 0.231. The 95% interval is "
    "0.231 ± 1.96·√(0.231·0.769/412), about 0.190 to 0.272. The extract is a simple random sample of the "
    "city register, so the normal approximation holds (n·p̂ and n·(1−p̂) are both well above 10).");

}  // namespace

std::vector<Scene> assignmentScenes() {
    return {
        {"assignment",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openAssignment(c, "proj-cycling-share");
             if (!page) co_return;
             typeDraft(page, kAnswer);
             co_await settled(page);
         }},
        {"assignment-attachments",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openAssignment(c, "proj-survey-weights");
             if (!page) co_return;
             // Includes the file with this id before typing, so the draft shows it among its
             // attachments.
             page->setIncluded(QStringLiteral("c2a9e6d3-1b74-4f05-8e6a-0d9b3c5f7e21"), true);
             typeDraft(page, QStringLiteral("Revised weights with the two respondents without an age group "
                                            "assigned to the nearest group. The new pilot count is attached."));
             co_await settled(page);
             scrollTo(page, page->editor());
         }},
        {"assignment-viewer",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openAssignment(c, "proj-survey-weights");
             if (!page) co_return;
             page->view(QStringLiteral("9d4e1f20-7c6b-4a8e-b5d2-3e0f9a1c6b44"));
             // Waits at most 400 polls (about 20 s) for the viewer to settle; the extra 100 ms
             // lets it paint before scrolling.
             for (int i = 0; i < 400 && page->viewer() && !page->viewer()->settled(); ++i)
                 co_await QCoro::sleepFor(50ms);
             co_await QCoro::sleepFor(100ms);
             scrollTo(page, page->viewer());
         }},
        {"assignment-submitted",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openAssignment(c, "proj-survey-weights");
             if (!page) co_return;
             // Scrolls back to the top, so the screenshot starts at the page heading.
             if (auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("assignmentScroll")))
                 scroll->verticalScrollBar()->setValue(0);
         }},
        {"assignment-retry",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openAssignment(c, "proj-cycling-share");
             if (!page) co_return;
             // With sealing failing, typing makes the save fail; the loop waits at most about 20 s
             // for the page's error text.
             c.harness.host().setSealFails(true);
             typeDraft(page, kAnswer);
             for (int i = 0; i < 400 && page->state().error.isEmpty(); ++i) co_await QCoro::sleepFor(50ms);
             // Sealing is restored only after the error is visible, so the error stays on screen
             // and later saves work again.
             c.harness.host().setSealFails(false);
         }},
        {"assignment-locked",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             auto* page = co_await openAssignment(c, "proj-cycling-share");
             if (!page) co_return;
             typeDraft(page, kAnswer);
             co_await settled(page);
             // The draft is saved before the lifecycle change; Inactive then Resumed locks the
             // page.
             app::AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
             co_await QCoro::sleepFor(50ms);
             app::AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
         }},
    };
}

}  // namespace corvalix::preview
