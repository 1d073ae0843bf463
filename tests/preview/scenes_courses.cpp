// The course editor: the catalogue, a lesson being edited, an offered draft and the comparison.
#include "preview_scenes.h"

#include "app/common/detached.h"
#include "app/corvalix_app.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/kit/confirm_dialog.h"
#include "app/staff/course_authoring.h"
#include "app/staff/staff_workspace.h"
#include "app/workspace/workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;
using app::staff::CourseAuthoring;
using app::staff::StaffWorkspace;

namespace {

// Course and lesson path passed to the editor's open.
const QString kLesson =
    QStringLiteral("/c0010001-5e1d-4c0a-8a11-000000000001/lessons/c0030002-5e1d-4c0a-8a11-000000000002");

// Polls every 50 ms, at most 200 times (about 10 s), until the editor's session is neither busy
// nor refreshing.
QCoro::Task<> settled(CourseAuthoring* editor) {
    co_await QCoro::sleepFor(50ms);
    for (int i = 0; i < 200 && (editor->session().busy() || editor->session().refreshing()); ++i)
        co_await QCoro::sleepFor(50ms);
}

// Signs in as Grace, opens the academy workspace and from it the course editor's catalogue.
QCoro::Task<CourseAuthoring*> openEditor(SceneContext& c) {
    // Recovery is set up only when not yet available, and the static folder lives until the
    // program ends. Later scenes keep the same folder and reuse it.
    if (!app::AttemptDraftStore::recoveryAvailable()) {
        static QTemporaryDir recovery;
        c.harness.host().setRecoveryDirectory(recovery.path());
        co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
    }
    co_await c.signIn(QStringLiteral("Grace Whitfield"));
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.selectEntry(QStringLiteral("Academy workspace"));
    StaffWorkspace* ws = nullptr;
    // The staff workspace appears asynchronously after selectEntry, so it is polled for at most
    // about 10 s.
    for (int i = 0; i < 200 && !ws; ++i) {
        ws = c.app.findChild<StaffWorkspace*>();
        if (!ws) co_await QCoro::sleepFor(50ms);
    }
    if (!ws) co_return nullptr;
    // The course editor is opened only once the workspace session is idle; the wait gives up after
    // about 10 s.
    for (int i = 0; i < 200 && ws->session().busy(); ++i) co_await QCoro::sleepFor(50ms);
    ws->openCourseEditor();
    CourseAuthoring* editor = nullptr;
    for (int i = 0; i < 200 && !editor; ++i) {
        editor = c.app.findChild<CourseAuthoring*>();
        if (!editor) co_await QCoro::sleepFor(50ms);
    }
    if (editor) co_await settled(editor);
    co_return editor;
}

QCoro::Task<CourseAuthoring*> editedLesson(SceneContext& c) {
    CourseAuthoring* editor = co_await openEditor(c);
    if (!editor) co_return nullptr;
    co_await editor->open(kLesson);
    co_await settled(editor);
    editor->titleField()->setText(QStringLiteral("Reading a frequency table, step by step"));
    editor->bodyField()->setPlainText(
        QStringLiteral("## Counts become shares\nPick the **right denominator** first.\n- Households\n- People"));
    // Waits at most about 5 s until the edits are saved as drafts, so later steps find them
    // sealed.
    for (int i = 0; i < 100 && editor->drafts().anyUnsaved(); ++i) co_await QCoro::sleepFor(50ms);
    co_return editor;
}

// Shows a dialog centred over the dimmed screen (a dialog is a window of its own).
void showOver(SceneContext& c, QWidget* dialog) {
    // Copies the dialog into the main window because the dialog is a separate window that the
    // window grab would miss. The canvas is the app's size, darkened with black at alpha 90, and
    // the dialog image is centred on it: a 400x200 dialog in a 1280x900 window lands at (440,
    // 350).
    const QPixmap shot = dialog->grab();
    // The scrim is parented to the app, so it is deleted along with the app.
    auto* scrim = new QLabel(&c.app);
    QPixmap canvas(c.app.size());
    canvas.fill(QColor(0, 0, 0, 0));
    {
        QPainter p(&canvas);
        p.fillRect(canvas.rect(), QColor(0, 0, 0, 90));
        p.drawPixmap((canvas.width() - shot.width()) / 2, (canvas.height() - shot.height()) / 2, shot);
    }
    scrim->setPixmap(canvas);
    scrim->setGeometry(c.app.rect());
    scrim->show();
    scrim->raise();
    // Hiding the real dialog leaves only its copy in the screenshot.
    dialog->hide();
}

}  // namespace

std::vector<Scene> courseScenes() {
    return {
        {"course-catalogue", {1280, 800}, [](SceneContext& c) -> QCoro::Task<> { co_await openEditor(c); }},
        {"course-editor", {1280, 1000}, [](SceneContext& c) -> QCoro::Task<> { co_await editedLesson(c); }},
        {"course-offered-draft",
         {1280, 1000},
         [](SceneContext& c) -> QCoro::Task<> {
             CourseAuthoring* editor = co_await editedLesson(c);
             if (!editor) co_return;
             // Opening the same lesson again after the edits were sealed makes the editor offer
             // that draft.
             co_await editor->open(kLesson);
             co_await settled(editor);
         }},
        {"course-compare",
         {1280, 900},
         [](SceneContext& c) -> QCoro::Task<> {
             CourseAuthoring* editor = co_await editedLesson(c);
             if (!editor) co_return;
             // Someone else saved the lesson meanwhile.
             c.academy.send("POST", "/_academy/courses/harbor-academy/c0010001-5e1d-4c0a-8a11-000000000001",
                            R"({"bump":"revision","lesson":"c0030002-5e1d-4c0a-8a11-000000000002"})",
                            {{"Content-Type", "application/json"}});
             co_await editor->open(kLesson);
             co_await settled(editor);
             // The restore task is kept rather than awaited, because it waits on the dialog the
             // screenshot shows; 300 ms gives the dialog time to appear.
             auto restoring = editor->restore();
             co_await QCoro::sleepFor(300ms);
             if (auto* dialog = editor->session().dialog()) showOver(c, dialog);
             app::startDetached(std::move(restoring));  // declined when the editor closes
         }},
    };
}

}  // namespace corvalix::preview
