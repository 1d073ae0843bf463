// The item editor as staff open it from the academy workspace: a batch name, answer choices, an
// assessment's delivery, a document chosen for upload, an offered draft and a lock.
#include "preview_scenes.h"

#include "app/common/detached.h"
#include "app/corvalix_app.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/staff/batch_editor.h"
#include "app/staff/staff_workspace.h"
#include "app/workspace/workspace.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;
using app::staff::BatchEditor;
using app::staff::StaffWorkspace;

namespace {

// Polls every 50 ms, at most 200 times (about 10 s), until the editor is neither busy nor
// refreshing and has no unsaved drafts.
QCoro::Task<> settled(BatchEditor* e) {
    co_await QCoro::sleepFor(50ms);
    for (int i = 0; i < 200 && (e->busy() || e->refreshing() || e->drafts().anyUnsaved()); ++i)
        co_await QCoro::sleepFor(50ms);
}

// Opens the academy workspace as Grace and pushes the editor of target from it, as a page's edit
// button does.
QCoro::Task<BatchEditor*> openEditor(SceneContext& c, QString target) {
    // Recovery is set up only once; the static folder stays in use for the rest of the run.
    if (!app::AttemptDraftStore::recoveryAvailable()) {
        static QTemporaryDir recovery;
        c.harness.host().setRecoveryDirectory(recovery.path());
        co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
    }
    co_await c.signIn(QStringLiteral("Grace Whitfield"));
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.selectEntry(QStringLiteral("Academy workspace"));
    StaffWorkspace* ws = nullptr;
    // Keeps looking up the workspace until it exists and its session is idle. Each pass sleeps 50
    // ms, at most 200 times.
    for (int i = 0; i < 200 && (!ws || ws->session().busy()); ++i) {
        ws = c.app.findChild<StaffWorkspace*>();
        co_await QCoro::sleepFor(50ms);
    }
    if (!ws) co_return nullptr;
    // The edit task is detached rather than awaited because it only finishes when the editor
    // closes. The editor is found by polling instead.
    app::startDetached(ws->editBatch(target));  // ends when the editor closes with the window
    BatchEditor* editor = nullptr;
    for (int i = 0; i < 200 && !editor; ++i) {
        editor = c.app.findChild<BatchEditor*>();
        if (!editor) co_await QCoro::sleepFor(50ms);
    }
    if (editor) co_await settled(editor);
    co_return editor;
}

// Does nothing for a null editor or one without a line field. The field text and the editor value
// are both set, then the draft is waited on until saved.
QCoro::Task<> typeName(BatchEditor* e, const QString& name) {
    if (!e || !e->lineField()) co_return;
    e->lineField()->setText(name);
    e->setValue(name);
    co_await settled(e);
}

}  // namespace

std::vector<Scene> itemScenes() {
    return {
        {"item-name",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             BatchEditor* e = co_await openEditor(c, QStringLiteral("batches/batch-evening/name"));
             co_await typeName(e, QStringLiteral("Evening cohort 2027"));
         }},
        {"item-question",
         {1280, 1100},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await openEditor(c, QStringLiteral("assessments/stats-final/questions/q-interval/options"));
         }},
        {"item-delivery",
         {1280, 1000},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await openEditor(c, QStringLiteral("assessments/stats-final/delivery"));
         }},
        {"item-document",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             static QTemporaryDir files;
             const QString path = files.path() + QStringLiteral("/Sampling plan (revised).pdf");
             QFile f(path);
             // A PDF header followed by 2048 spaces gives the picked file a plausible type and a
             // non-zero size. If the file cannot be opened, the path is still queued.
             if (f.open(QIODevice::WriteOnly)) f.write(QByteArray("%PDF-1.4\n%demo\n") + QByteArray(2048, ' '));
             f.close();
             // The pick is queued before the editor opens, so chooseDocument receives this path
             // from the fake host.
             c.harness.host().queuePick(path);
             BatchEditor* e = co_await openEditor(c, QStringLiteral("documents/doc-sampling-plan"));
             if (!e) co_return;
             co_await e->chooseDocument();
             co_await settled(e);
         }},
        {"item-offered",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             BatchEditor* e = co_await openEditor(c, QStringLiteral("batches/batch-autumn/name"));
             // typeName ignores a null editor, so the null check can come after it.
             co_await typeName(e, QStringLiteral("Autumn cohort (weekend group)"));
             if (!e) co_return;
             // Reopening offers the draft sealed on this device.
             co_await e->open();
             co_await settled(e);
         }},
        {"item-locked",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             BatchEditor* e = co_await openEditor(c, QStringLiteral("batches/batch-evening/name"));
             // Locks the editor with its own away text, which is what the locked screen shows.
             if (e) e->lock(QString::fromLatin1(BatchEditor::kAwayText));
         }},
    };
}

}  // namespace corvalix::preview
