// The assignment page against the dev academy as Lena Ortiz, with FakeHost confirming protection,
// sealing drafts and answering the file picker from its queue.
#include "app/content/native_document_view.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/screen_work.h"
#include "app/kit/watermarked_lesson.h"
#include "app/learner/assignment_page.h"
#include "app/learner/assignment_rules.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/selected_source.h"
#include "signed_in_academy.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using namespace corvalix;
using namespace corvalix::app;
using corvalix::testing::awaitTask;
using corvalix::testing::FakeHost;
using corvalix::testing::SignedInAcademy;

namespace {

// Sixty seconds, in milliseconds, shared by every QTRY wait in this file.
constexpr int kSettle = 60000;  // an upper bound for sanitiser builds on a busy machine
// Lesson ids in the dev academy. The data rows below expect kOpen and kReviewed to accept a
// submission and kPastDue to refuse one.
constexpr auto kOpen = "proj-cycling-share";
constexpr auto kReviewed = "proj-survey-weights";
constexpr auto kPastDue = "proj-pilot-survey";
// Attachment ids for kReviewed: a submitted JPEG and a draft WebP, used by the viewer and checkbox
// tests.
constexpr auto kSubmittedJpeg = "9d4e1f20-7c6b-4a8e-b5d2-3e0f9a1c6b44";
constexpr auto kDraftWebp = "c2a9e6d3-1b74-4f05-8e6a-0d9b3c5f7e21";

using Confirmation = AssignmentPage::Confirmation;

// Returns a buffer of exactly size bytes: the nine-byte "%PDF-1.4\n" header followed by 'x'
// padding. For example, pdfBytes(500) gives the header plus 491 'x' bytes. Callers pass sizes
// larger than the header.
QByteArray pdfBytes(qsizetype size) {
    QByteArray bytes("%PDF-1.4\n");
    bytes.append(QByteArray(size - bytes.size(), 'x'));
    return bytes;
}

// Creates or truncates the file, then writes it. Returns an empty path when the open fails or the
// write is short, which changedFile checks for.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// One open page with its own recovery folder and scripted confirmations.
struct Opened {
    // Owns the page through Qt parenting, since the page is created as a child of this window;
    // resetting the window destroys the page.
    std::unique_ptr<QWidget> window;
    AssignmentPage* page = nullptr;
    // Shared with the page, so closeAndRelease can still ask its store about the lock after the
    // page is gone.
    std::shared_ptr<ScreenWork> work;
    // Held through shared_ptr because the confirm callback captures copies of these pointers. The
    // callback keeps working after Opened is returned by value, and tests can read asked or flip
    // *answer later.
    std::shared_ptr<std::vector<Confirmation>> asked = std::make_shared<std::vector<Confirmation>>();
    std::shared_ptr<bool> answer = std::make_shared<bool>(true);

    const AssignmentPage::State& state() const { return page->state(); }
    // Destroys the window and page together and clears page so nothing uses a dangling pointer.
    void close() {
        window.reset();
        page = nullptr;
    }
};

}  // namespace

// Runs against one signed-in dev academy that persists across slots, while init gives each slot a
// fresh recovery folder and a fresh set of files.
class AssignmentPageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SignedInAcademy> m_service;
    std::unique_ptr<QTemporaryDir> m_recovery;  // the recovery folder of the current test
    std::unique_ptr<QTemporaryDir> m_files;     // files the picker hands out

    FakeHost& host() { return m_service->host(); }

    // Builds the same key the page's store uses, so the helpers below read and write the page's
    // own record.
    QString scopeOf(const QString& lesson) {
        return AttemptDraftStore::scope(m_service->api().origin().toString(), QStringLiteral("lena-ortiz"),
                                        QLatin1String(SignedInAcademy::kAcademy), QStringLiteral("assignment:") + lesson);
    }
    // The recovery record sits on disk as the scope followed by ".draft" in the current test's
    // recovery folder.
    QString recordFile(const QString& lesson) { return m_recovery->filePath(scopeOf(lesson) + QStringLiteral(".draft")); }

    // Builds and shows a page for the lesson. Unless a ScreenWork is given, it gets a new one on
    // the current recovery folder. The confirm callback records each Confirmation and answers with
    // *answer, which is true unless a test flips it.
    Opened open(const QString& lesson, std::shared_ptr<ScreenWork> work = {},
                std::chrono::milliseconds callLimit = std::chrono::seconds(30)) {
        Opened o;
        o.work = work ? work : ScreenWork::create(m_service->harness().messenger(), m_recovery->path());
        AssignmentPage::Options options;
        options.callLimit = callLimit;
        // With refresh an hour away, no automatic refresh runs during a test, so refresh happens
        // only where a test calls it.
        options.refreshInterval = std::chrono::hours(1);  // tests run refresh themselves
        options.work = o.work;
        auto asked = o.asked;
        auto answer = o.answer;
        options.confirm = [asked, answer](Confirmation c) -> QCoro::Task<bool> {
            asked->push_back(std::move(c));
            co_return *answer;
        };
        o.window = std::make_unique<QWidget>();
        o.window->resize(1100, 900);
        o.page = new AssignmentPage(m_service->api(), QStringLiteral("lena-ortiz"),
                                    QLatin1String(SignedInAcademy::kAcademy), lesson, o.window.get(), std::move(options));
        o.page->resize(1100, 900);
        o.window->show();
        settle(o);
        return o;
    }
    // Waits for the page to go idle, then for a landed save or a shown error. A page that fails to
    // open still returns, so tests can compare its error text.
    void settle(Opened& o) {
        QTRY_VERIFY_WITH_TIMEOUT(!o.state().busy, kSettle);
        QTRY_VERIFY_WITH_TIMEOUT(o.page->state().saved || !o.state().error.isEmpty(), kSettle);
    }
    // Re-runs open() on the same page, which is how a locked page regains its assignment. A failed
    // reopen prints the page's error.
    void reopen(Opened& o) {
        awaitTask(o.page->open());
        QVERIFY2(o.state().assignment.has_value(), qPrintable(o.state().error));
    }
    // Waits until the page's store lets go of the item, as after a closed window.
    void closeAndRelease(Opened& o) {
        // The ScreenWork is copied first because close() destroys the page; the lock is released
        // some time after, so the check is polled.
        auto work = o.work;
        o.close();
        QTRY_VERIFY_WITH_TIMEOUT(!work->store()->holdsLock(), kSettle);
    }
    // selectAll before inserting replaces the whole response instead of appending to it.
    void type(Opened& o, const QString& text) {
        o.page->editor()->setFocus();
        o.page->editor()->selectAll();
        o.page->editor()->insertPlainText(text);
    }
    // Counts POST requests whose target contains suffix. "/assignment?" matches only targets with
    // a query right after "/assignment", so it leaves out the "/assignment-files" uploads.
    int posts(const QByteArray& suffix) {
        int n = 0;
        for (const auto& [method, target] : m_service->academy().requests())
            if (method == "POST" && target.contains(suffix)) ++n;
        return n;
    }
    // Raw bytes of the record file, or empty when it can't be opened; recordShapes uses these
    // bytes to show the record was left as it was.
    QByteArray recordBytes(const QString& lesson) {
        QFile f(recordFile(lesson));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads the record through a separate store on the same folder. A missing record comes back as
    // a null Json.
    Json readRecord(const QString& lesson) {
        AttemptDraftStore store(m_service->harness().messenger(), m_recovery->path());
        auto record = awaitTask(store.read(scopeOf(lesson)));
        return record.value_or(Json());
    }
    // Writes a record as version 1 on base version 0, with the given answers. This lets tests
    // plant records, including malformed ones, before a page opens.
    void writeRecord(const QString& lesson, const Json& answers) {
        AttemptDraftStore store(m_service->harness().messenger(), m_recovery->path());
        awaitTask(store.write(scopeOf(lesson), Json{{"baseVersion", 0}, {"version", 1}, {"answers", answers}}));
    }
    // Chooses the file through the picker, then reopens so the upload control is shown.
    void choose(Opened& o, const QString& path) {
        // Queues the path as the host picker's next answer, so chooseFile gets it with no real
        // dialog.
        host().queuePick(path);
        awaitTask(o.page->chooseFile());
        // A successful pick still leaves the page showing the choose text, with the pending file
        // saved. The reopen that follows is what brings the upload control back.
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kChooseText));
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        reopen(o);
    }

private slots:
    void initTestCase() { m_service = std::make_unique<SignedInAcademy>(); }
    void cleanupTestCase() { m_service.reset(); }
    // Runs before every slot. It gives the slot new temporary folders, restores confirmed
    // protection and working seals, clears the academy's faults and request log, and sets the
    // lifecycle back to Resumed, which earlier slots change to Inactive or Hidden.
    void init() {
        m_recovery = std::make_unique<QTemporaryDir>();
        m_files = std::make_unique<QTemporaryDir>();
        host().setProtect(FakeHost::Protect::Confirmed);
        host().setSealFails(false);
        m_service->academy().clearFaults();
        m_service->academy().clearRequests();
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
    }

    void opensWithInstructionsAndHistory_data() {
        QTest::addColumn<QString>("lesson");
        QTest::addColumn<bool>("canSubmit");
        QTest::newRow("open") << kOpen << true;
        QTest::newRow("reviewed") << kReviewed << true;
        QTest::newRow("past its due date") << kPastDue << false;
    }
    // The page opens with a draft loaded but none offered, since the recovery folder is new.
    // Whether Submit is enabled after a long enough answer depends on the lesson, and only
    // kReviewed has earlier files to show.
    void opensWithInstructionsAndHistory() {
        QFETCH(QString, lesson);
        QFETCH(bool, canSubmit);
        Opened o = open(lesson);
        QVERIFY2(o.state().assignment.has_value(), qPrintable(o.state().error));
        QCOMPARE(o.page->windowTitle(), QStringLiteral("Assignment"));
        QVERIFY(o.page->watermarked() && o.page->watermarked()->showsContent());
        // The instructions flow in the page's one scroll area, not in a box of their own.
        QVERIFY(!o.page->watermarked()->contentArea());
        QVERIFY(o.state().draftLoaded);
        QVERIFY(!o.state().savedDraft);
        QVERIFY(o.page->button(QStringLiteral("Choose attachment")));
        type(o, QStringLiteral("An answer that is long enough."));
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QCOMPARE(o.page->canSubmit(), canSubmit);
        QCOMPARE(o.page->button(QStringLiteral("Submit for review"))->isEnabled(), canSubmit);
        if (lesson == QLatin1String(kReviewed)) {
            QVERIFY(o.page->button(QStringLiteral("View tally-sheet.jpg")));
            QVERIFY(o.page->includeBox(QLatin1String(kDraftWebp)));
        }
    }

    // The trim rule: nine characters with spaces around them cannot be submitted, ten can.
    void submitNeedsTenCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // Trimmed, "   123456789   " keeps nine characters and "  1234567890\n" keeps ten, so only
        // the last two rows reach the minimum.
        QTest::newRow("nine plus spaces") << QStringLiteral("   123456789   ") << false;
        QTest::newRow("ten") << QStringLiteral("1234567890") << true;
        QTest::newRow("ten plus spaces") << QStringLiteral("  1234567890\n") << true;
    }
    void submitNeedsTenCharacters() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        Opened o = open(kOpen);
        type(o, text);
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QCOMPARE(o.page->button(QStringLiteral("Submit for review"))->isEnabled(), enabled);
    }

    // One count for the limit: typing, pasting and composed input stop at 10,000 UTF-16 units, and
    // what the editor holds is accepted again when the page is reopened.
    void editorLimit_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("typing") << "typing";
        QTest::newRow("paste") << "paste";
        QTest::newRow("input method") << "ime";
    }
    // Each row ends with the same checks: no more text than kResponseLimit, the 9,999 'a's kept,
    // no lone high surrogate at the end, the page's draft equal to the editor text, and a reopened
    // page that offers the text back.
    void editorLimit() {
        QFETCH(QString, how);
        // These four UTF-8 bytes make one character outside the basic plane, so in a QString it
        // takes two UTF-16 units.
        const QString face = QString::fromUtf8("\xF0\x9F\x99\x82");
        Opened o = open(kOpen);
        QPlainTextEdit* editor = o.page->editor();
        editor->setFocus();
        // 9,999 units, then a two-unit face that no longer fits, then more.
        editor->setPlainText(QString(9999, QLatin1Char('a')));
        editor->moveCursor(QTextCursor::End);
        if (how == QLatin1String("typing")) {
            // A key that types a character outside the basic plane delivers both units at once.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, face);
            QApplication::sendEvent(editor, &press);
            QTest::keyClicks(editor, QStringLiteral("bc"));
        } else if (how == QLatin1String("paste")) {
            QApplication::clipboard()->setText(face + QStringLiteral("bcdef"));
            editor->paste();
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(face + QStringLiteral("bc"));
            QApplication::sendEvent(editor, &commit);
        }
        const QString text = editor->toPlainText();
        // The actual size is printed when it is too large.
        QVERIFY2(text.size() <= assignment::kResponseLimit, qPrintable(QString::number(text.size())));
        QVERIFY(text.startsWith(QString(9999, QLatin1Char('a'))));
        QVERIFY(!text.back().isHighSurrogate());
        QCOMPARE(o.state().draft, text);
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        // Reopened: the record the editor produced is offered back, not refused.
        closeAndRelease(o);
        Opened again = open(kOpen);
        QVERIFY2(again.state().savedDraft.has_value(), qPrintable(again.state().error));
        again.page->restore();
        QCOMPARE(again.state().draft, text);
    }

    void recordShapes_data() {
        QTest::addColumn<QByteArray>("answers");
        // 10,001 characters is one more than the 10,000-unit response limit. The second row puts
        // the number 7 where file ids are strings.
        QTest::newRow("10,001 characters")
            << QByteArray::fromStdString(R"({"response":")" + std::string(10001, 'x') + R"("})");
        QTest::newRow("number among the files") << QByteArray(R"({"response":"draft","selectedFiles":["a",7]})");
    }
    // A malformed record locks the page with the recovery text and stays on the device untouched.
    void recordShapes() {
        QFETCH(QByteArray, answers);
        writeRecord(kOpen, Json::parse(answers.toStdString()));
        // Snapshot taken before opening, so the final comparison shows that neither open nor
        // reopen rewrote or removed the record.
        const QByteArray before = recordBytes(kOpen);
        QVERIFY(!before.isEmpty());
        Opened o = open(kOpen);
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kRecoveryUnreadableText));
        QVERIFY(!o.state().assignment);
        QVERIFY(!o.state().draftLoaded);
        // The editor stays hidden, so nothing can be typed over the record that failed to read.
        QVERIFY(!o.page->editor()->isVisibleTo(o.page));
        awaitTask(o.page->open());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kRecoveryUnreadableText));
        QCOMPARE(recordBytes(kOpen), before);
    }

    // Restore brings the text and selection back, without ids that are no longer draft files.
    void restoreDropsGoneFiles() {
        // Plants a record that selects an id missing from the draft files alongside kDraftWebp.
        // Until restore, the editor and the WebP checkbox stay hidden.
        writeRecord(kReviewed, Json{{"response", "Saved before the restart."},
                                    {"pendingFile", nullptr},
                                    {"selectedFiles", Json::array({"00000000-0000-4000-8000-000000000000", kDraftWebp})}});
        Opened o = open(kReviewed);
        QVERIFY(o.state().savedDraft);
        QVERIFY(o.page->button(QStringLiteral("Restore saved draft")));
        QVERIFY(!o.page->editor()->isVisibleTo(o.page));
        QVERIFY(!o.page->includeBox(QLatin1String(kDraftWebp)));
        o.page->restore();
        QCOMPARE(o.state().draft, QStringLiteral("Saved before the restart."));
        // Only the id still among the draft files survives. The checks after the save show the
        // filtered list was written back to the record too.
        QCOMPARE(o.state().selected, QStringList{QLatin1String(kDraftWebp)});
        QVERIFY(!o.state().savedDraft);
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QTRY_VERIFY(o.page->includeBox(QLatin1String(kDraftWebp)) && o.page->includeBox(QLatin1String(kDraftWebp))->isChecked());
        const Json record = readRecord(kReviewed);
        QVERIFY(record.at("answers").at("selectedFiles") == Json::array({kDraftWebp}));
    }

    // A refused seal keeps Submit off and offers "Retry saving"; a later good write clears both.
    void failedWriteAndRetry() {
        Opened o = open(kOpen);
        // Sealing fails only after the page has opened and saved, so it is the next write that is
        // refused.
        host().setSealFails(true);
        type(o, QStringLiteral("This answer cannot be sealed yet."));
        QTRY_COMPARE_WITH_TIMEOUT(o.state().error, QString::fromLatin1(AssignmentPage::kWriteFailedText), kSettle);
        QVERIFY(!o.state().saved);
        QVERIFY(!o.page->button(QStringLiteral("Submit for review"))->isEnabled());
        QPushButton* retry = o.page->button(QStringLiteral("Retry saving"));
        QVERIFY(retry);
        QVERIFY(o.page->assignmentPath().size() > 0);
        // With sealing working again, the retry write lands. The error is cleared, the retry
        // button goes away and Submit comes back, and the record holds the text typed while
        // sealing failed.
        host().setSealFails(false);
        retry->click();
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QCOMPARE(o.state().error, QString());
        QVERIFY(!o.page->button(QStringLiteral("Retry saving")));
        QVERIFY(o.page->button(QStringLiteral("Submit for review"))->isEnabled());
        QCOMPARE(readRecord(kOpen).at("answers").at("response").get<std::string>(),
                 std::string("This answer cannot be sealed yet."));
    }

    // Uploading or submitting while the newest write has not landed is refused with its own text.
    void unsavedBlocksUploadAndSubmit() {
        Opened o = open(kOpen);
        // A file is chosen while seals still work, so a pending file exists. The failing write
        // that follows is what the upload is then refused for.
        choose(o, writeFile(*m_files, QStringLiteral("notes.pdf"), pdfBytes(500)));
        host().setSealFails(true);
        type(o, QStringLiteral("Written while sealing fails."));
        QTRY_VERIFY_WITH_TIMEOUT(!o.state().saved && !o.state().error.isEmpty(), kSettle);
        awaitTask(o.page->upload());
        // The refusal keeps the pending file, and posts shows that no upload request was sent.
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kSaveBeforeUploadText));
        QVERIFY(o.state().pendingFile);
        QCOMPARE(posts("/assignment-files"), 0);
    }

    void fileSizeLimit_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("accepted");
        // 3 × 1,048,576 = 3,145,728 bytes passes; one byte more is refused at choose time, before
        // anything is pending.
        QTest::newRow("exactly 3 MB") << qsizetype(3145728) << true;
        QTest::newRow("one byte more") << qsizetype(3145729) << false;
    }
    void fileSizeLimit() {
        QFETCH(qsizetype, size);
        QFETCH(bool, accepted);
        Opened o = open(kOpen);
        const QString path = writeFile(*m_files, QStringLiteral("big.pdf"), pdfBytes(size));
        host().queuePick(path);
        awaitTask(o.page->chooseFile());
        if (!accepted) {
            QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kTooLargeText));
            QVERIFY(!o.state().pendingFile);
            return;
        }
        QVERIFY(o.state().pendingFile);
        QCOMPARE(o.state().pendingFile->name, QStringLiteral("big.pdf"));
        // An accepted pick is saved, then reopened to show "Upload big.pdf". After the upload the
        // new file is the one selected id.
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        reopen(o);
        QVERIFY(o.page->button(QStringLiteral("Upload big.pdf")));
        awaitTask(o.page->upload());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kUploadedText));
        QCOMPARE(o.state().selected.size(), 1);
    }

    // About 2 MiB on an uplink of 300 kB/s takes some nine seconds to leave. The page's 3-second limit
    // counts from the last body byte sent, so such an upload is not cut off; a whole-call limit would
    // give up (and keep sending in the background).
    void throttledUploadIsNotCutOff() {
        // The page's own limit: the test shows it is enough.
        Opened o = open(kOpen, {}, std::chrono::seconds(3));
        // 2 × 1024 × 1024 = 2,097,152 bytes in total, the nine-byte header included.
        const QString path = writeFile(*m_files, QStringLiteral("R&D report.pdf"), pdfBytes(2 * 1024 * 1024));
        host().queuePick(path);
        awaitTask(o.page->chooseFile());
        QVERIFY(o.state().pendingFile);
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        reopen(o);
        // Tells the dev academy to throttle only this lesson's upload path, and the fault is
        // cleared again right after the upload.
        m_service->academy().setFault(QJsonObject{
            {"kind", "slowUpload"},
            {"path", QStringLiteral("/api/native/academies/%1/lessons/%2/assignment-files")
                         .arg(QLatin1String(SignedInAcademy::kAcademy), QLatin1String(kOpen))},
            {"bytesPerSecond", 300000}});
        // "&" is a character of the name, never a keyboard shortcut marker.
        QPushButton* upload = o.page->button(QStringLiteral("Upload R&D report.pdf"));
        QVERIFY(upload);
        // The visible text doubles the ampersand so Qt shows it literally, while the accessible
        // name keeps the file's real name.
        QCOMPARE(upload->text(), QStringLiteral("Upload R&&D report.pdf"));
        QCOMPARE(upload->accessibleName(), QStringLiteral("Upload R&D report.pdf"));
        awaitTask(o.page->upload());
        m_service->academy().clearFaults();
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kUploadedText));
        QCOMPARE(o.state().selected.size(), 1);
    }

    // The type comes from the name's last extension, in any case; the service hears the table's type.
    void extensionTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");  // empty: refused before anything is sent
        QTest::newRow("a.PDF") << "a.PDF" << "application/pdf";
        // ".gif" and "report" get no type from the table, while "a.PDF" and the bare name "pdf"
        // both map to application/pdf. Rows with an empty mime expect the type text, a kept
        // pending file and no upload POST.
        QTest::newRow(".gif") << ".gif" << "";
        QTest::newRow("bare pdf") << "pdf" << "application/pdf";
        QTest::newRow("report") << "report" << "";
    }
    void extensionTable() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        Opened o = open(kOpen);
        choose(o, writeFile(*m_files, name, pdfBytes(800)));
        awaitTask(o.page->upload());
        if (mime.isEmpty()) {
            QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kTypeText));
            QCOMPARE(posts("/assignment-files"), 0);
            QVERIFY(o.state().pendingFile);
            return;
        }
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kUploadedText));
        reopen(o);
        // Looks up the uploaded entry by name in the reopened draft files. A later entry with the
        // same name would decide found.
        const Json& drafts = o.state().assignment->at("draftFiles");
        bool found = false;
        for (const Json& f : drafts)
            if (f.at("name").get<std::string>() == name.toStdString())
                found = f.at("mime").get<std::string>() == mime.toStdString();
        QVERIFY(found);
        // Remove it again, so the next rows start from an empty list.
        awaitTask(o.page->removeFile(o.state().selected.value(0)));
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kRemovedText));
    }

    // A file edited on disk after it was chosen is refused with the changed-file text.
    void changedFile() {
        Opened o = open(kOpen);
        const QString path = writeFile(*m_files, QStringLiteral("notes.pdf"), pdfBytes(900));
        choose(o, path);
        // Rewrites the chosen file one byte longer after the pick, so its bytes no longer match
        // what was recorded.
        QVERIFY(!writeFile(*m_files, QStringLiteral("notes.pdf"), pdfBytes(901)).isEmpty());
        awaitTask(o.page->upload());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kChangedText));
        QVERIFY(o.state().pendingFile);
        QCOMPARE(posts("/assignment-files"), 0);
    }

    // A picker answer the page cannot read gives a text, never an exception out of the page.
    void unreadablePick_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // A missing path and an empty answer both give the generic text. Every row also expects
        // nothing pending and the page not busy.
        QTest::newRow("missing file") << "/nonexistent/corvalix/answer.pdf" << AssignmentPage::kGenericText;
        // Anything but a regular file is refused with the reader's own words.
        QTest::newRow("a directory") << "/tmp" << QString::fromLatin1(SelectedSource::kOpenFailedText);
        QTest::newRow("empty answer") << "" << AssignmentPage::kGenericText;
    }
    void unreadablePick() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        Opened o = open(kOpen);
        host().queuePick(path);
        awaitTask(o.page->chooseFile());
        QCOMPARE(o.state().error, message);
        QVERIFY(!o.state().pendingFile);
        QVERIFY(!o.state().busy);
    }

    // Cancelling leaves the page locked with the choose text and nothing pending or written.
    void cancelledPicker() {
        Opened o = open(kOpen);
        const int seals = host().count(QStringLiteral("sealDraft"));
        // nullopt makes the queued pick a cancelled dialog.
        host().queuePick(std::nullopt);
        awaitTask(o.page->chooseFile());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kChooseText));
        QVERIFY(!o.state().assignment);
        QVERIFY(!o.state().pendingFile);
        QVERIFY(!o.state().busy);
        // An unchanged sealDraft count shows that cancelling wrote nothing to the recovery record.
        QCOMPARE(host().count(QStringLiteral("sealDraft")), seals);
        QVERIFY(o.page->button(QStringLiteral("Reopen assignment"))->isEnabled());
    }

    // Locked is not lost: the draft can still be edited, and every edit is sealed.
    void editingWhileLocked() {
        Opened o = open(kOpen);
        // Going Inactive locks the page with the away text at once. The protected content goes
        // away, but the editor stays visible and enabled.
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kAwayText));
        QVERIFY(!o.state().assignment);
        QVERIFY(!o.page->watermarked());
        QVERIFY(o.page->editor()->isVisibleTo(o.page));
        QVERIFY(o.page->editor()->isEnabled());
        const int seals = host().count(QStringLiteral("sealDraft"));
        type(o, QStringLiteral("Typed while the page was locked."));
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QVERIFY(host().count(QStringLiteral("sealDraft")) > seals);
        QCOMPARE(readRecord(kOpen).at("answers").at("response").get<std::string>(),
                 std::string("Typed while the page was locked."));
        // Coming back changes nothing until the learner reopens.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        QVERIFY(!o.state().assignment);
        reopen(o);
        QCOMPARE(o.state().draft, QStringLiteral("Typed while the page was locked."));
    }

    // A history that moved before submitting sends nothing and says to reopen.
    void revisionMovedBeforeSubmit() {
        Opened o = open(kOpen);
        type(o, QStringLiteral("A complete answer to submit."));
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        // Moves the item's history through the dev academy's own endpoint. The request log is
        // cleared afterwards, so posts counts only what submit sends.
        const auto moved = m_service->academy().send(
            "POST", QByteArray("/_academy/assignments/") + kOpen + "/touch",
            R"({"account":"lena-ortiz","academy":"harbor-academy"})", {{"Content-Type", "application/json"}});
        QCOMPARE(moved.status, 200);
        m_service->academy().clearRequests();
        awaitTask(o.page->submit());
        // The learner is asked to confirm first, and only after agreeing is the moved history
        // found, so one confirmation was shown and no submit POST was sent.
        QCOMPARE(o.asked->size(), std::size_t(1));
        QCOMPARE(o.asked->at(0).title, QStringLiteral("Submit for trainer review?"));
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kRevisionMovedText));
        QCOMPARE(posts("/assignment?"), 0);
    }

    void historyMovedDuringRefresh() {
        Opened o = open(kOpen);
        // The history moves between opening and refresh, and refresh then drops the assignment
        // with the history-changed text.
        const auto moved = m_service->academy().send(
            "POST", QByteArray("/_academy/assignments/") + kOpen + "/touch",
            R"({"account":"lena-ortiz","academy":"harbor-academy"})", {{"Content-Type", "application/json"}});
        QCOMPARE(moved.status, 200);
        awaitTask(o.page->refresh());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kHistoryChangedText));
        QVERIFY(!o.state().assignment);
    }

    void declinedSubmitSendsNothing() {
        Opened o = open(kOpen);
        type(o, QStringLiteral("A complete answer to submit."));
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        *o.answer = false;
        awaitTask(o.page->submit());
        QCOMPARE(o.asked->size(), std::size_t(1));
        QVERIFY(o.state().assignment);
        QCOMPARE(posts("/assignment?"), 0);
    }

    // Upload, reopen to find it listed and ticked, remove it through the dialog.
    void uploadReopenRemove() {
        // Upload, reopen, untick, tick and remove in turn, each step checked against the page
        // state, the record or the academy's request log.
        Opened o = open(kOpen);
        choose(o, writeFile(*m_files, QStringLiteral("working.pdf"), pdfBytes(1200)));
        awaitTask(o.page->upload());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kUploadedText));
        QVERIFY(!o.state().pendingFile);
        QCOMPARE(o.state().selected.size(), 1);
        const QString id = o.state().selected.at(0);
        // The uploaded file's id passes the same id check that craftedIdIsNotSent relies on.
        QVERIFY(assignment::validFileId(id));
        reopen(o);
        QCheckBox* box = o.page->includeBox(id);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("working.pdf"));
        QVERIFY(box->isChecked());
        // Unticking is a checkpoint.
        box->click();
        QVERIFY(o.state().selected.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QVERIFY(readRecord(kOpen).at("answers").at("selectedFiles") == Json::array());
        box->click();
        QCOMPARE(o.state().selected, QStringList{id});
        // Cleared so the DELETE search below sees only the removal's requests.
        m_service->academy().clearRequests();
        awaitTask(o.page->removeFile(id));
        QCOMPARE(o.asked->back().title, QStringLiteral("Remove draft attachment?"));
        QCOMPARE(o.asked->back().text,
                 QStringLiteral("Only the unsubmitted academy copy is removed. Your original file stays on your device."));
        QCOMPARE(o.asked->back().keep, QStringLiteral("Keep file"));
        QCOMPARE(o.asked->back().proceed, QStringLiteral("Remove"));
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kRemovedText));
        QVERIFY(o.state().selected.isEmpty());
        bool deleted = false;
        for (const auto& [method, target] : m_service->academy().requests())
            deleted = deleted || (method == "DELETE" && target.contains(id.toUtf8()));
        QVERIFY(deleted);
        reopen(o);
        // The removed id is no longer among the draft files after reopening.
        for (const Json& f : o.state().assignment->at("draftFiles")) QVERIFY(f.at("id") != id.toStdString());
    }

    // An id that is not a plain lower-case UUID never reaches a DELETE.
    void craftedIdIsNotSent() {
        Opened o = open(kOpen);
        m_service->academy().clearRequests();
        // A path-like string fails the id check, so the generic text is shown and the request log
        // holds no DELETE.
        awaitTask(o.page->removeFile(QStringLiteral("../../courses")));
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kGenericText));
        for (const auto& [method, target] : m_service->academy().requests()) QVERIFY(method != "DELETE");
    }

    // Photos are shown like a PNG: a decoded still image, not the format failure.
    void photosAreShown_data() {
        // Both ids belong to kReviewed. The viewer should settle without error as the given kind
        // and with a decoded image, whose width tells the two files apart.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("kind");
        QTest::newRow("submitted JPEG") << kSubmittedJpeg << int(NativeDocumentView::Kind::Jpeg);
        QTest::newRow("draft WebP") << kDraftWebp << int(NativeDocumentView::Kind::Webp);
    }
    void photosAreShown() {
        QFETCH(QString, id);
        QFETCH(int, kind);
        Opened o = open(kReviewed);
        o.page->view(id);
        NativeDocumentView* viewer = o.page->viewer();
        QVERIFY(viewer);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->settled(), kSettle);
        QCOMPARE(viewer->state().error, QString());
        QCOMPARE(int(viewer->state().kind), kind);
        QVERIFY(viewer->hasImage());
        QCOMPARE(viewer->imageSize().width(), id == QLatin1String(kSubmittedJpeg) ? 1200 : 1000);
        // Locking drops the viewer with everything else protected.
        o.page->lock(QStringLiteral("Locked for the test."));
        QVERIFY(!o.page->viewer());
    }

    // The chosen file's "hash" is written as lower-case hex SHA-256; a record in that form and one
    // written before in unpadded base64url both upload; a hash of other bytes is a changed file.
    void chosenFileHash_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("message");
        QTest::newRow("lower-case hex") << "hex" << QString::fromLatin1(AssignmentPage::kUploadedText);
        QTest::newRow("base64url, as written before") << "base64url" << QString::fromLatin1(AssignmentPage::kUploadedText);
        QTest::newRow("other bytes") << "other" << QString::fromLatin1(AssignmentPage::kChangedText);
    }
    void chosenFileHash() {
        QFETCH(QString, form);
        QFETCH(QString, message);
        const QByteArray bytes = pdfBytes(700);
        const QString path = writeFile(*m_files, QStringLiteral("hashed.pdf"), bytes);
        // The "other" row hashes the file's bytes with an extra 'x' appended, so its hash can't
        // match the file.
        const QByteArray sum = QCryptographicHash::hash(form == QLatin1String("other") ? bytes + "x" : bytes,
                                                        QCryptographicHash::Sha256);
        // Base64url without padding and lower-case hex are the two encodings the page is expected
        // to accept for the same SHA-256 digest.
        const QByteArray hash = form == QLatin1String("base64url")
                                    ? sum.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                    : sum.toHex();
        // Plants a pending file that points at the real file with the chosen hash encoding.
        // Restoring it makes that file the page's pending file, which the upload then checks
        // against the file's bytes.
        writeRecord(kOpen, Json{{"response", "A response in progress."},
                                {"pendingFile", {{"path", path.toStdString()}, {"name", "hashed.pdf"}, {"hash", hash.toStdString()}}},
                                {"selectedFiles", Json::array()}});
        Opened o = open(kOpen);
        QVERIFY2(o.state().savedDraft, qPrintable(o.state().error));
        o.page->restore();
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QVERIFY(o.state().pendingFile);
        awaitTask(o.page->upload());
        QCOMPARE(o.state().error, message);
    }
    // A fresh pick is recorded with lower-case hex, compared against Qt's own SHA-256 of the same
    // bytes.
    void chosenFileHashIsWrittenAsHex() {
        Opened o = open(kOpen);
        const QByteArray bytes = pdfBytes(800);
        choose(o, writeFile(*m_files, QStringLiteral("fresh.pdf"), bytes));
        const Json record = readRecord(kOpen);
        QCOMPARE(QString::fromStdString(record.at("answers").at("pendingFile").at("hash").get<std::string>()),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    // Typing queues at most one waiting write: later keystrokes replace its record, so the seals
    // stay few and the newest text lands.
    void typingCoalescesRecoveryWrites() {
        Opened o = open(kOpen);
        o.page->editor()->setFocus();
        o.page->editor()->selectAll();
        const int seals = host().count(QStringLiteral("sealDraft"));
        const QString text = QStringLiteral("thirty keystrokes of a draft.");
        // Sends each character as a single key click, so every keystroke is its own edit.
        for (const QChar ch : text) QTest::keyClick(o.page->editor(), ch.toLatin1());
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        // The number of seals beyond the starting count must stay at three or fewer however many
        // keys were pressed, and the actual count is printed if it is higher.
        QVERIFY2(host().count(QStringLiteral("sealDraft")) - seals <= 3,
                 qPrintable(QString::number(host().count(QStringLiteral("sealDraft")) - seals)));
        QCOMPARE(QString::fromStdString(readRecord(kOpen).at("answers").at("response").get<std::string>()), text);
    }

    // A failure that arrives after the learner left the window keeps the away text.
    void aFailureAfterLeavingKeepsTheAwayText() {
        Opened o = open(kOpen);
        choose(o, writeFile(*m_files, QStringLiteral("late.pdf"), pdfBytes(600)));
        // The upload task is started but not awaited, so the page goes Hidden while it is still in
        // progress.
        auto uploading = o.page->upload();
        AppLifecycle::instance()->setState(AppLifecycleState::Hidden);
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kAwayText));
        // Once the upload finishes, the away text is still shown and no upload request was posted.
        awaitTask(std::move(uploading));
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kAwayText));
        QCOMPARE(posts("/assignment-files"), 0);
    }

    // Hiding drops the assignment and the viewer but keeps the draft, and offers the reopen and
    // account buttons.
    void awayText() {
        Opened o = open(kReviewed);
        type(o, QStringLiteral("Kept while away."));
        AppLifecycle::instance()->setState(AppLifecycleState::Hidden);
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kAwayText));
        QVERIFY(!o.state().assignment);
        QVERIFY(!o.state().viewing);
        QCOMPARE(o.state().draft, QStringLiteral("Kept while away."));
        QVERIFY(o.page->button(QStringLiteral("Reopen assignment")));
        QVERIFY(o.page->button(QStringLiteral("Account & recovery")));
        // Reopening while still away does nothing.
        awaitTask(o.page->open());
        QVERIFY(!o.state().assignment);
    }

    void protectionRefused() {
        // With protection refused on the host, the page opens with the retained-draft text and no
        // assignment.
        host().setProtect(FakeHost::Protect::Refused);
        Opened o = open(kOpen);
        QCOMPARE(o.state().error,
                 QStringLiteral("Device capture protection is unavailable. Your draft is retained."));
        QVERIFY(!o.state().assignment);
    }

    void secondWindowIsRefused() {
        // The first page holds the item's lock. A second page with its own ScreenWork on the same
        // recovery folder finds the item already open.
        Opened first = open(kOpen);
        QVERIFY(first.state().assignment);
        Opened second = open(kOpen, ScreenWork::create(m_service->harness().messenger(), m_recovery->path()));
        QCOMPARE(second.state().error, QString::fromLatin1(AttemptDraftStore::kAlreadyOpenText));
    }

    // Last: the whole path on the open assignment, which then awaits review.
    void submitMainPath() {
        // Declared last because it submits kOpen on the academy that every slot shares, and the
        // submission would change what earlier tests see for that lesson.
        Opened o = open(kOpen);
        choose(o, writeFile(*m_files, QStringLiteral("working.pdf"), pdfBytes(1500)));
        awaitTask(o.page->upload());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kUploadedText));
        reopen(o);
        type(o, QStringLiteral("The share is 0.23 with a 95% interval of 0.19 to 0.27."));
        QTRY_VERIFY_WITH_TIMEOUT(o.state().saved, kSettle);
        QVERIFY(o.page->button(QStringLiteral("Submit for review"))->isEnabled());
        awaitTask(o.page->submit());
        QCOMPARE(o.state().error, QString::fromLatin1(AssignmentPage::kSubmittedText));
        // Exactly one submit POST was sent. The recovery record stays after submitting, and the
        // reopened history shows one submitted entry with its one file, while Submit is disabled.
        QCOMPARE(posts("/assignment?"), 1);
        // The recovery record stays.
        QCOMPARE(readRecord(kOpen).at("answers").at("response").get<std::string>(),
                 std::string("The share is 0.23 with a 95% interval of 0.19 to 0.27."));
        reopen(o);
        const Json& history = o.state().assignment->at("submissions");
        QCOMPARE(history.size(), std::size_t(1));
        QCOMPARE(history.at(0).at("status").get<std::string>(), std::string("submitted"));
        QCOMPARE(history.at(0).at("files").size(), std::size_t(1));
        QVERIFY(!o.page->button(QStringLiteral("Submit for review"))->isEnabled());
        QVERIFY(!o.page->watermarked()->contentArea());
    }
};

QTEST_MAIN(AssignmentPageTest)
#include "test_assignment_page.moc"
