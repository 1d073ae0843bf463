// The item editor against the dev academy, with FakeHost confirming protection, sealing drafts and
// answering the document picker with real files.
#include "app/kit/app_lifecycle.h"
#include "app/kit/screen_work.h"
#include "app/service/native_api.h"
#include "app/staff/batch_editor.h"
#include "app/staff/delivery_composer.h"
#include "app/staff/question_composer.h"
#include "app/staff/staff_json.h"
#include "app_harness.h"
#include "await_task.h"
#include "host/draft_format.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::app::staff;
using namespace corvalix::testing;

namespace {

// In milliseconds, this is one minute. It is passed to both `qWaitFor` and the `QTRY_*` macros.
constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds
// The academy id must match the one hard-coded in `staffRoute`, because both name the same
// academy.
const QString kHarbor = QStringLiteral("harbor-academy");
const QString kAccount = QStringLiteral("grace-whitfield");

// Builds the exact path that `m_api->call` is given and that `posts` compares against the
// academy's recorded requests.
QString staffRoute(const QString& target) {
    return QStringLiteral("/api/native/academies/harbor-academy/staff/") + target;
}

}  // namespace

// Each case gets a new academy, harness, API and temporary directories in `init`, and `cleanup`
// tears them all down. No state carries from one case to the next.
class BatchEditorTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Built over `*m_academy`, it supplies the messenger, the fake host and the API.
    std::unique_ptr<AppHarness> m_harness;
    std::unique_ptr<NativeApi> m_api;
    // This directory holds the files that the queued or overridden picker returns.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Its path is handed to every `ScreenWork`, so drafts written by one editor can be offered
    // when the same target is reopened.
    std::unique_ptr<QTemporaryDir> m_recovery;
    // These are `QPointer`s, so an editor deleted by `close` reads as null here. The later `delete
    // e.data()` in `cleanup` then deletes nothing.
    std::vector<QPointer<BatchEditor>> m_editors;
    std::vector<std::shared_ptr<ScreenWork>> m_works;  // m_editors[i]'s work, to see its lock go

    // Creates and shows an editor without waiting for it to load. The defaults are set first and
    // `tune` runs last, so a test can shorten a limit (for example `writeLimit` to 400 ms).
    BatchEditor* make(const QString& target, std::function<void(BatchEditor::Options&)> tune = {}) {
        BatchEditor::Options options;
        options.work = ScreenWork::create(m_harness->messenger(), m_recovery->path());
        options.session.refreshInterval = std::chrono::hours(1);  // the tests refresh themselves
        // Limits only a hang reaches, unless a test tunes its own: a loaded machine answers slowly.
        options.session.fetchLimit = std::chrono::seconds(60);
        options.session.writeLimit = std::chrono::seconds(60);
        if (tune) tune(options);
        // The work is pushed in step with the editor below, keeping `m_works[i]` paired with
        // `m_editors[i]` for `close`.
        m_works.push_back(options.work);
        auto* editor = new BatchEditor(*m_api, kHarbor, kAccount, target, std::move(options));
        m_editors.emplace_back(editor);
        editor->resize(800, 900);
        editor->show();
        return editor;
    }

    // An editor is settled once it has no save or load in flight, no refresh running, and every
    // draft written.
    static bool settled(BatchEditor* e) { return !e->busy() && !e->refreshing() && !e->drafts().anyUnsaved(); }

    // Waits until the editor has settled and shows either a form page or a message. If the bound
    // passes first it returns null, so every caller checks the pointer before use.
    BatchEditor* opened(const QString& target, std::function<void(BatchEditor::Options&)> tune = {}) {
        auto* e = make(target, std::move(tune));
        if (!QTest::qWaitFor([e] { return settled(e) && (e->page() || !e->message().isEmpty()); }, kSettle))
            return nullptr;
        return e;
    }

    // Work that never got a store counts as released.
    static bool released(const std::shared_ptr<ScreenWork>& work) {
        return !work->store() || !work->store()->holdsLock();
    }
    // Every editor's store has let go of its lock (retired work releases it after the screen goes).
    bool locksReleased() const { return std::all_of(m_works.begin(), m_works.end(), released); }

    // Closes an editor the way the navigator does and waits until its retired work releases the store.
    void close(BatchEditor* e) {
        // Finds the work paired with `e` by index. A failing `QVERIFY` returns from this void
        // helper before anything is deleted.
        std::shared_ptr<ScreenWork> work;
        for (std::size_t i = 0; i < m_editors.size(); ++i)
            if (m_editors[i] == e) work = m_works[i];
        QVERIFY(work);
        delete e;
        QTRY_VERIFY_WITH_TIMEOUT(released(work), kSettle);
    }

    // Counts only POSTs to this exact route, as recorded by the academy. Other traffic, such as
    // form reads, is ignored.
    int posts(const QString& target) const {
        int n = 0;
        for (const auto& [method, sent] : m_academy->requests())
            if (method == "POST" && QString::fromLatin1(sent) == staffRoute(target)) ++n;
        return n;
    }

    // Reads the current form straight from the academy, bypassing the editor, so tests can confirm
    // what actually landed.
    Json form(const QString& target) { return awaitTask(m_api->call(staffRoute(target))); }

    // A save made by someone else (another window, another person) between open and save.
    void changeElsewhere(const QString& target, const QString& value) {
        // Sends the academy's own current revision, so this write is accepted and the editor's
        // revision becomes stale.
        const Json current = form(target);
        CallOptions options;
        options.method = QStringLiteral("POST");
        options.data = Json{{"value", value.toStdString()}, {"revision", current["revision"]}};
        awaitTask(m_api->call(staffRoute(target), std::move(options)));
    }

    // Returns an empty string if the file cannot be opened. Rewriting the same name truncates the
    // file and returns the same path, which `documentChecksAtSave` compares against.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir->path() + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(bytes);
        return path;
    }

    // Pads a 9-byte PDF header with 'p' to exactly `size` bytes. For example, `pdf(4096)` is 9
    // header bytes plus 4087 padding bytes.
    static QByteArray pdf(qint64 size) {
        QByteArray bytes("%PDF-1.4\n");
        bytes.append(QByteArray(size - bytes.size(), 'p'));
        return bytes;
    }

    // Selects all first so the keystrokes replace the current text rather than append to it. It
    // then waits until the draft write has finished.
    void typeLine(BatchEditor* e, const QString& text) {
        e->lineField()->selectAll();
        QTest::keyClicks(e->lineField(), text);
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
    }

private slots:
    // Every case takes a fresh academy: the next one starts while this one is in use.
    void initTestCase() { DevAcademy::keepSpare(true); }
    // The lifecycle is reset because a case may leave it Hidden. Signing in here means every case
    // starts with an authenticated API.
    void init() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy, QStringLiteral("Grace Whitfield"));
        m_dir = std::make_unique<QTemporaryDir>();
        m_recovery = std::make_unique<QTemporaryDir>();
        m_api = m_harness->makeApi();
        awaitTask(m_api->signIn());
    }
    // Editors are deleted and the store locks must be let go before the works are dropped. The API
    // is reset before the harness that made it, and the harness before the academy it wraps.
    void cleanup() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        for (auto& e : m_editors) delete e.data();
        m_editors.clear();
        QTRY_VERIFY_WITH_TIMEOUT(locksReleased(), kSettle);
        m_works.clear();
        m_api.reset();
        m_harness.reset();
        m_academy.reset();
        m_dir.reset();
        m_recovery.reset();
    }

    // Covers the whole path: load, type, draft sealed, save, value confirmed at the academy, and
    // the completed draft no longer offered.
    void renamesABatch() {
        auto* e = opened(QStringLiteral("batches/batch-evening/name"));
        QVERIFY(e && e->page());
        QCOMPARE(e->windowTitle(), QStringLiteral("Batch settings"));
        QCOMPARE(e->value(), QStringLiteral("Evening learners"));
        QCOMPARE(e->saveButton()->accessibleName(), QStringLiteral("Save batch name"));
        QVERIFY(e->watermark());
        typeLine(e, QStringLiteral("Evening cohort"));
        QCOMPARE(e->draftStatus(), QStringLiteral("Draft saved securely."));
        e->saveButton()->click();
        // The page disappearing while not busy marks the end of the save.
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText));
        QCOMPARE(textOf(form(QStringLiteral("batches/batch-evening/name")), "value"), QStringLiteral("Evening cohort"));
        // The completed record written after the save is on disk, and the status line says so when
        // the editor is reopened.
        QTRY_COMPARE_WITH_TIMEOUT(e->draftStatus(), QStringLiteral("Draft saved securely."), kSettle);
        // The completed draft is never offered again.
        close(e);
        // The editor is reopened on the same recovery directory, so an unfinished draft would be
        // offered here.
        auto* again = opened(QStringLiteral("batches/batch-evening/name"));
        QVERIFY(again && again->page());
        QVERIFY(!again->offeredDraft());
    }

    // A name of one letter padded with spaces, and a document form saved with nothing chosen.
    void localRefusalsSendNothing_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("name too short") << "batches/batch-evening/name"
                                        << " a "
                                        << "Check the name and its permitted length.";
        QTest::newRow("no document") << "documents/doc-frequency-table"
                                     << ""
                                     << "Choose a document first.";
    }
    void localRefusalsSendNothing() {
        QFETCH(QString, target);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        auto* e = opened(target);
        QVERIFY(e && e->page());
        // Document forms have no line field, so nothing is typed for them.
        if (e->lineField()) typeLine(e, typed);
        e->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(e->message(), message, kSettle);
        QVERIFY(e->page());
        QVERIFY(!e->submitted());
        // Zero POSTs shows the refusal happened before any request left.
        QCOMPARE(posts(target), 0);
        QVERIFY(e->content()->findChild<QLabel*>(QStringLiteral("formMessage"))->isVisibleTo(e));
    }

    // Saves over a stale revision, then reopens, restores the draft and saves again against the
    // newer revision.
    void newerRevisionRefusesTheSave() {
        const QString target = QStringLiteral("batches/batch-autumn/name");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        typeLine(e, QStringLiteral("Autumn cohort A"));
        changeElsewhere(target, QStringLiteral("Autumn cohort B"));
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kNewerText));
        // The one POST counted is the one made by `changeElsewhere`.
        QCOMPARE(posts(target), 1);  // only the other save
        // The draft survives: reopening offers it against the newer version.
        close(e);
        auto* again = opened(target);
        QVERIFY(again && again->offeredDraft());
        QCOMPARE(again->content()->findChild<QLabel*>(QStringLiteral("draftValue"))->text(),
                 QStringLiteral("Saved draft: Autumn cohort A"));
        QVERIFY(again->saveButton()->isEnabled());
        // The count is checked right after the click, so no POST was even started while the draft
        // was still only offered.
        again->saveButton()->click();  // refused while a draft is offered
        QCOMPARE(posts(target), 1);
        again->useDraftButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(again), kSettle);
        QCOMPARE(again->value(), QStringLiteral("Autumn cohort A"));
        // After the draft is used, its base revision is the page's current one, which is why the
        // second save is accepted.
        QCOMPARE(again->baseRevision(), textOf(*again->page(), "revision"));
        again->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(again->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText), kSettle);
    }

    void refreshLocksWhenTheItemChanged() {
        const QString target = QStringLiteral("branding/name");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        // The outside change comes after the editor has loaded, so only the explicit refresh can
        // notice it.
        changeElsewhere(target, QStringLiteral("Harbor Academy"));
        awaitTask(e->refresh());
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kChangedText));
        QCOMPARE(e->phase(), StaffSession::Phase::Locked);
    }

    void recoveryFailureAfterACompletedSave() {
        const QString target = QStringLiteral("batches/batch-evening/name");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        typeLine(e, QStringLiteral("Evening group"));
        // Seals work until the record that marks the request completed.
        FakeHost& fake = m_harness->host();
        // This seal fails only for a draft whose data contains `"completed":true`. Drafts written
        // before and during the save still seal, and only the record written after a successful
        // save is refused.
        fake.overrideMethod("sealDraft", [&fake](const MethodCall& call, const Reply& reply) {
            const host::DraftArgument draft = host::parseDraftArgument(call.arguments);
            if (draft.data.contains("\"completed\":true")) {
                reply.error("security", "sealing failed");
                return;
            }
            // Ordinary drafts are sealed with the fake host's own recovery key, so they stay
            // readable on reopen.
            reply.success(Json::binary(host::sealedBytes(fake.recoveryKey(), draft.scope, draft.data)));
        });
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kRecoveryText));
        // The save itself reached the academy once and stored the new name. Only the local record
        // failed.
        QCOMPARE(posts(target), 1);
        QCOMPARE(textOf(form(target), "value"), QStringLiteral("Evening group"));
        // Still submitted: the draft on disk says the request is on its way.
        QVERIFY(e->submitted());
        QVERIFY(!e->mayLeave());
    }

    void documentChecksAtSave_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("file gone") << "delete" << QString::fromLatin1(BatchEditor::kFileGoneText);
        QTest::newRow("over 3 MB") << "grow" << QString::fromLatin1(BatchEditor::kTooLargeText);
        QTest::newRow("digest changed") << "rewrite" << QString::fromLatin1(BatchEditor::kFileChangedText);
    }
    // A document is chosen, the file on disk is changed, and then the save must refuse locally
    // with the matching message.
    void documentChecksAtSave() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const QString target = QStringLiteral("documents/doc-sampling-plan");
        // The extension is uppercase, yet the selection must still report `application/pdf`.
        const QString path = writeFile(QStringLiteral("Plan.PDF"), pdf(4096));
        m_harness->host().queuePick(path);
        auto* e = opened(target);
        QVERIFY(e && e->page());
        awaitTask(e->chooseDocument());
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
        const auto selection = editor::selection(e->value());
        QVERIFY(selection);
        QCOMPARE(selection->name, QStringLiteral("Plan.PDF"));
        QCOMPARE(selection->mime, QStringLiteral("application/pdf"));
        QCOMPARE(e->content()->findChild<QLabel*>(QStringLiteral("selection"))->text(), QStringLiteral("Plan.PDF"));
        if (change == QLatin1String("delete")) QVERIFY(QFile::remove(path));
        // 3145729 bytes is one byte over 3 × 1024 × 1024.
        if (change == QLatin1String("grow")) QCOMPARE(writeFile(QStringLiteral("Plan.PDF"), pdf(3145729)), path);
        // `pdf(4095) + "!"` is again 4096 bytes, so the size matches the chosen file. Only the
        // content differs, which leaves the digest as the only check that can catch it.
        if (change == QLatin1String("rewrite")) QCOMPARE(writeFile(QStringLiteral("Plan.PDF"), pdf(4095) + "!"), path);
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), message);
        // A refused save leaves the editor unsubmitted, so the draft can still be edited.
        QVERIFY(!e->submitted());  // a 400: the draft may be changed again
        QCOMPARE(posts(target), 0);
    }

    // Exactly 3145728 bytes (3 × 1024 × 1024) is accepted, the boundary just below the "over 3 MB"
    // refusal.
    void attachesADocument() {
        const QString target = QStringLiteral("documents/doc-interval-chart");
        const QString path = writeFile(QStringLiteral("exact.pdf"), pdf(3145728));
        m_harness->host().queuePick(path);
        const QString before = textOf(form(target), "revision");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        QCOMPARE(e->windowTitle(), QStringLiteral("Protected document upload"));
        e->chooseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(e) && editor::selection(e->value()), kSettle);
        // The stored draft carries the selection, never the bytes.
        QVERIFY(e->value().size() < 400);
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText));
        QVERIFY(textOf(form(target), "revision") != before);
    }

    void slowUplinkIsNotCutOff() {
        // A 3 MB document leaves at 500 kB/s: far longer than the 3 s save limit, which counts only
        // once the body is out.
        const QString target = QStringLiteral("documents/doc-survey-handbook");
        // At 500000 bytes per second, 3145728 bytes take about 6.3 s to upload.
        m_harness->host().queuePick(writeFile(QStringLiteral("handbook.pdf"), pdf(3145728)));
        m_academy->setFault(QJsonObject{
            {"kind", "slowUpload"}, {"path", staffRoute(target)}, {"method", "POST"}, {"bytesPerSecond", 500000}});
        auto* e = opened(target);
        QVERIFY(e && e->page());
        awaitTask(e->chooseDocument());
        QTRY_VERIFY_WITH_TIMEOUT(settled(e) && editor::selection(e->value()), kSettle);
        QElapsedTimer clock;
        clock.start();
        // The coroutine is awaited directly, so the elapsed time covers exactly one save.
        awaitTask(e->save());
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText));
        QVERIFY(clock.elapsed() > 3000);  // the upload itself took longer than the limit
        QCOMPARE(posts(target), 1);
    }

    void choosingRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        // Both files have PDF content. The first is refused by size, the second by its name alone.
        QTest::newRow("one byte over") << "big.pdf" << qint64(3145729)
                                       << QString::fromLatin1(BatchEditor::kTooLargeText);
        QTest::newRow("pdf.exe") << "notes.pdf.exe" << qint64(100) << QString::fromLatin1(BatchEditor::kTypeText);
    }
    void choosingRefusals() {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        m_harness->host().queuePick(writeFile(name, pdf(size)));
        auto* e = opened(QStringLiteral("documents/doc-frequency-table"));
        QVERIFY(e && e->page());
        awaitTask(e->chooseDocument());
        QCOMPARE(e->message(), message);
        QVERIFY(!editor::selection(e->value()));
    }

    void pickerTakesTheForeground() {
        // A 72-byte file named with a .png extension.
        const QString path =
            writeFile(QStringLiteral("chart.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'z'));
        // A portal picker: the application is inactive while it shows.
        m_harness->host().overrideMethod("pickDocumentFile", [path](const MethodCall&, const Reply& reply) {
            // Going Inactive and back to Resumed inside the pick reply mimics a picker that takes
            // the foreground. The editor must not treat this as leaving.
            AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
            AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
            reply.success(path.toStdString());
        });
        const QString target = QStringLiteral("documents/doc-frequency-table");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        awaitTask(e->chooseDocument());
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kSelectedText));
        // Reopened, the selection is offered and restored.
        awaitTask(e->open());
        QVERIFY(e->offeredDraft());
        QCOMPARE(e->content()->findChild<QLabel*>(QStringLiteral("draftValue"))->text(),
                 QStringLiteral("Saved draft: chart.png"));
        e->useDraftButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
        QCOMPARE(editor::selection(e->value())->mime, QStringLiteral("image/png"));
    }

    void selectionThatCannotBeSealed_data() {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QString>("message");
        QTest::newRow("picker in the window") << false << QString::fromLatin1(BatchEditor::kSealFailedText);
        QTest::newRow("portal picker") << true << QString::fromLatin1(BatchEditor::kSelectionUnsavedText);
    }
    void selectionThatCannotBeSealed() {
        QFETCH(bool, portal);
        QFETCH(QString, message);
        const QString path = writeFile(QStringLiteral("notes.pdf"), pdf(512));
        auto* e = opened(QStringLiteral("documents/doc-frequency-table"));
        QVERIFY(e && e->page());
        // The override and `setSealFails` come after opening, so the load's own draft writes
        // succeed and only the choice's write fails.
        m_harness->host().overrideMethod("pickDocumentFile", [path, portal](const MethodCall&, const Reply& reply) {
            if (portal) {
                AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
                AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
            }
            reply.success(path.toStdString());
        });
        m_harness->host().setSealFails(true);
        awaitTask(e->chooseDocument());
        QCOMPARE(e->message(), message);
        // In both rows the write failure is kept, and it blocks leaving.
        QVERIFY(e->draftWriteFailed());
        QVERIFY(!e->mayLeave());
    }

    // Switches the question type, marks two choices correct and extends one option. It then checks
    // the saved JSON, including a field the composer never shows.
    void editsQuestionChoices() {
        const QString target = QStringLiteral("assessments/stats-final/questions/q-mean-median/options");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        QCOMPARE(e->windowTitle(), QStringLiteral("Question editor"));
        QuestionComposer* composer = e->questionComposer();
        QVERIFY(composer);
        QVERIFY(!composer->field(QStringLiteral("question-prompt")));  // answer choices carry no prompt
        // Changing the type may rebuild the composer, so the pointer is fetched again on the next
        // line.
        composer->typeChooser()->setCurrentIndex(composer->typeChooser()->findData(QStringLiteral("multiple_choice")));
        composer = e->questionComposer();
        composer->correctToggle(0)->click();
        composer->correctToggle(1)->click();
        // Option 3 is saved as "The maximum value", so its loaded text was "The maximum" before "
        // value" was appended at the end.
        QPlainTextEdit* d = composer->field(QStringLiteral("option-multiple_choice-3"));
        d->setFocus();
        d->moveCursor(QTextCursor::End);
        QTest::keyClicks(d, QStringLiteral(" value"));
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
        QCOMPARE(e->saveButton()->accessibleName(), QStringLiteral("Save answer choices"));
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText));
        const Json saved = question::decode(textOf(form(target), "value"));
        QCOMPARE(question::kind(saved), QStringLiteral("multiple_choice"));
        QCOMPARE(question::correctIndexes(saved), (std::vector<int>{0, 1}));
        QCOMPARE(question::options(saved)[3], QStringLiteral("The maximum value"));
        QVERIFY(saved["points"] == Json(1));  // a key the composer does not know, carried through
    }

    void changesTheOpeningTime() {
        const QString target = QStringLiteral("assessments/stats-final/delivery");
        auto* e = opened(target);
        QVERIFY(e && e->page());
        DeliveryComposer* composer = e->deliveryComposer();
        QVERIFY(composer);
        QLineEdit* time = composer->field(QStringLiteral("entryOpensAt-time"));
        QCOMPARE(time->text(), QStringLiteral("14:30"));
        // Edited in the middle as a person would: the caret stays where the keys put it.
        time->setFocus();
        // Caret between "14" and ":30". The backspaces leave ":30", typing gives "08:30" with the
        // caret at 2, the deletes leave "08", and ":45" makes "08:45".
        time->setCursorPosition(2);
        QTest::keyClick(time, Qt::Key_Backspace);
        QTest::keyClick(time, Qt::Key_Backspace);
        QTest::keyClicks(time, QStringLiteral("08"));
        QCOMPARE(time->cursorPosition(), 2);
        QTest::keyClick(time, Qt::Key_Delete);
        QTest::keyClick(time, Qt::Key_Delete);
        QTest::keyClick(time, Qt::Key_Delete);
        QTest::keyClicks(time, QStringLiteral(":45"));
        QCOMPARE(time->text(), QStringLiteral("08:45"));
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText));
        const Json saved = delivery::decode(textOf(form(target), "value"));
        // Only the time changed. The date part of the stored value is kept.
        QVERIFY(saved["entryOpensAt"] == Json("2027-01-10T08:45"));
    }

    // A lost reply to a creation must be confirmed later with the same request id, without
    // creating a second batch.
    void creationResentAfterACrash() {
        // The first creation lands but its answer is lost (the academy is slower than the limit, by
        // enough that a loaded machine still times out first).
        const QString target = QStringLiteral("batches/new");
        // A 5000 ms delayed answer against a 400 ms write limit makes the editor give up while the
        // academy still creates the batch.
        m_academy->setFault(
            QJsonObject{{"kind", "slowHead"}, {"path", staffRoute(target)}, {"method", "POST"}, {"delayMs", 5000}});
        auto* e =
            opened(target, [](BatchEditor::Options& o) { o.session.writeLimit = std::chrono::milliseconds(400); });
        QVERIFY(e && e->page());
        typeLine(e, QStringLiteral("Winter cohort"));
        // The id is read before saving, so the reopened draft can be shown to carry the same one.
        const QString requestId = e->requestId();
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kGenericText));
        QVERIFY(e->submitted());
        const auto countBatches = [this] {
            return listOf(awaitTask(m_api->call(staffRoute(QStringLiteral("batches")))), "items").size();
        };
        // Waits until the delayed creation lands, giving three batches.
        QTRY_COMPARE_WITH_TIMEOUT(countBatches(), std::size_t(3), kSettle);
        close(e);
        auto* again = opened(target);
        QVERIFY(again && again->offeredDraft());
        again->useDraftButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(again), kSettle);
        QVERIFY(again->submitted());
        QCOMPARE(again->requestId(), requestId);
        // A submitted draft turns the button into a confirmation of the earlier request.
        QCOMPARE(again->saveButton()->accessibleName(), QStringLiteral("Confirm saved request"));
        again->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!again->page() && !again->busy(), kSettle);
        QCOMPARE(again->message(), QString::fromLatin1(BatchEditor::kSavedToAcademyText));
        // Still three batches: the confirmation did not create another.
        QCOMPARE(countBatches(), std::size_t(3));
    }

    void lostDuplicateIsNotAppliedTwice() {
        const QString target = QStringLiteral("assessments/regression-quiz/questions/q-slope/operations/duplicate");
        // Reads the question total, giving -1 if the field is absent, so a malformed answer cannot
        // equal `before + 1`.
        const auto count = [this] {
            return integerOf(
                       awaitTask(m_api->call(staffRoute(QStringLiteral("assessments/regression-quiz/questions")))),
                       "total")
                .value_or(-1);
        };
        const qint64 before = count();
        m_academy->setFault(
            QJsonObject{{"kind", "slowHead"}, {"path", staffRoute(target)}, {"method", "POST"}, {"delayMs", 5000}});
        auto* e =
            opened(target, [](BatchEditor::Options& o) { o.session.writeLimit = std::chrono::milliseconds(400); });
        QVERIFY(e && e->page());
        QVERIFY(!e->lineField() && !e->textField());  // a confirmation: no input
        QCOMPARE(e->saveButton()->accessibleName(), QStringLiteral("Duplicate question"));
        e->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e->page() && !e->busy(), kSettle);
        QVERIFY(e->submitted());
        // The duplicate lands at the academy even though the editor timed out.
        QTRY_COMPARE_WITH_TIMEOUT(count(), before + 1, kSettle);
        close(e);
        // Retried from the draft: the draft's revision is kept, so the landed duplicate refuses the repeat.
        auto* again = opened(target);
        QVERIFY(again && again->offeredDraft());
        again->useDraftButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(again), kSettle);
        QVERIFY(again->submitted());
        again->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!again->page() && !again->busy(), kSettle);
        // The repeat is refused as newer, the total stays one above the start, and the route saw
        // only the first POST.
        QCOMPARE(again->message(), QString::fromLatin1(BatchEditor::kNewerText));
        QCOMPARE(count(), before + 1);
        QCOMPARE(posts(target), 1);
    }

    // A pending choice is changed to approved. Leaving is blocked until the draft is saved, and
    // hiding the app removes the page and watermark.
    void awayLocksAndLeaving() {
        auto* e = opened(QStringLiteral("join-requests/join-omar"));
        QVERIFY(e && e->page());
        QVERIFY(e->choice());
        QCOMPARE(e->choice()->currentText(), QStringLiteral("Pending"));
        e->choice()->setCurrentIndex(e->choice()->findData(QStringLiteral("approved")));
        QCOMPARE(e->value(), QStringLiteral("approved"));
        QVERIFY(!e->mayLeave());  // refused, silently, while the draft is unsaved
        QTRY_VERIFY_WITH_TIMEOUT(settled(e), kSettle);
        QVERIFY(e->mayLeave());
        // The page and watermark are checked right after the state change, with no wait.
        AppLifecycle::instance()->setState(AppLifecycleState::Hidden);
        QCOMPARE(e->message(), QString::fromLatin1(BatchEditor::kAwayText));
        QVERIFY(!e->page());
        QVERIFY(!e->watermark());
    }

    void unavailableAndMalformedForms() {
        auto* e = opened(QStringLiteral("assessments/stats-final/questions/q-mean-median/figure"));
        QVERIFY(e && e->page());
        // The figure form loads as a page, but its save stays disabled.
        QVERIFY(!e->saveButton()->isEnabled());
        // Form JSON of the wrong type renders a fallback and never throws.
        m_academy->setFault(QJsonObject{
            {"kind", "answer"},
            {"path", staffRoute(QStringLiteral("batches/batch-evening/name"))},
            {"times", 0},
            {"json", QJsonObject{{"title", 5},
                                 {"value", QJsonObject{{"x", 1}}},
                                 {"revision", "1"},
                                 {"watermarkId", "0b7f5a52-3c1e-4d8a-9f21-0c6e4b3a2d19"},
                                 {"options", QJsonArray{1, "On", QJsonObject{{"value", 2}, {"label", "Two"}}}}}}});
        auto* odd = opened(QStringLiteral("batches/batch-evening/name"));
        QVERIFY(odd && odd->page());
        QVERIFY(odd->choice());
        // Only the option object with both `value` and `label` yields a choice. The value, being
        // an object, shows as empty.
        QCOMPARE(odd->choice()->count(), 1);
        QCOMPARE(odd->choice()->itemText(0), QStringLiteral("Two"));
        QCOMPARE(odd->value(), QString());
    }
};

// The full main is used because the editors are real widgets that are shown and clicked.
QTEST_MAIN(BatchEditorTest)
#include "test_batch_editor.moc"
