// The recordings page against the dev academy, signed in as an academy owner, with files chosen
// through FakeHost's queued media picks: size and type rules, the part loop, resuming in a new
// client, files that change before or during the upload, pausing, and the academy's answers.
#include "app/kit/screen_work.h"
#include "app/service/native_api.h"
#include "app/staff/media_upload_page.h"
#include "app_harness.h"
#include "await_task.h"
#include "dev_academy.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QJsonObject>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using corvalix::app::staff::MediaUploadPage;
using corvalix::testing::awaitTask;

namespace {

// Drives MediaUploadPage end to end against a DevAcademy through an AppHarness whose API is signed
// in once for the whole run, choosing each file by queuing a pick on the harness host before
// calling choose(). Every test opens pages with open(), which gives each page a fresh ScreenWork
// over the test's recovery directory and records each wiped part in m_wiped, so a test can act
// between parts through m_afterPart. Each page must end in close(), which waits until the page's
// store releases the lesson lock before the next test or page. init() resets both directories, the
// wipe log, the hook and the academy's faults and request log, so postedParts() and published()
// see only the current test's traffic. Every QTRY wait allows kSettle milliseconds.
constexpr int kSettle = 60000;
const QString kAcademy = QStringLiteral("harbor-academy");
const QString kAccount = QStringLiteral("grace-whitfield");
const QString kCourse = QStringLiteral("harbor-studio-recordings");
const QString kAudio = QStringLiteral("studio-welcome-audio");
const QString kVideo = QStringLiteral("studio-tour-video");
// The size parts are expected to be cut at, 3 × 1,048,576 bytes; for example, 7,340,032 bytes
// splits into 3,145,728 + 3,145,728 + 1,048,576.
constexpr qint64 kPart = 3145728;

// Turns the page's UTF-8 char constants into QString so they compare directly with
// state().message.
QString text(const char* t) { return QString::fromUtf8(t); }

}  // namespace

class MediaUploadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::DevAcademy> m_academy;
    std::unique_ptr<testing::AppHarness> m_harness;
    std::unique_ptr<NativeApi> m_api;
    std::unique_ptr<QTemporaryDir> m_dir;     // local recovery
    std::unique_ptr<QTemporaryDir> m_files;   // the user's recordings
    // Holds each page's ScreenWork apart from the page, so close() can still ask the store about
    // its lock after the page is deleted.
    std::map<MediaUploadPage*, std::shared_ptr<ScreenWork>> m_works;
    // One (size, zeroed) pair per onPartWiped call, in the order the parts were wiped.
    QList<QPair<qsizetype, bool>> m_wiped;
    std::function<void(int)> m_afterPart;  // called with the number of parts wiped so far

    // Makes a second, independently signed-in client, which the resume test uses to act as a fresh
    // application.
    std::unique_ptr<NativeApi> signedInApi() {
        auto api = m_harness->makeApi();
        awaitTask(api->signIn());
        return api;
    }

    MediaUploadPage* open(const QString& lesson, NativeApi* api = nullptr) {
        staff::MediaUploadOptions options;
        // All pages in one test share m_dir, so a record written by one page is what a later page
        // on the same lesson reads back when reopening or resuming.
        options.work = ScreenWork::create(m_harness->messenger(), m_dir->path());
        const auto work = options.work;
        // The hook is called after appending, so it receives 1 after the first part, 2 after the
        // second, and so on.
        options.onPartWiped = [this](qsizetype size, bool zeroed) {
            m_wiped.append({size, zeroed});
            if (m_afterPart) m_afterPart(int(m_wiped.size()));
        };
        // Falls back to the shared signed-in m_api unless a test passes its own client.
        auto* page = new MediaUploadPage(api ? *api : *m_api, kAcademy, kAccount, kCourse, lesson, options);
        m_works[page] = work;
        page->resize(900, 700);
        // The lambda is needed because QTRY_VERIFY returns with no value on failure, which cannot
        // compile inside a function that returns a pointer.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!page->state().busy, kSettle); }();
        return page;
    }
    // Closes the page and waits until its store has let go of the lesson.
    void close(MediaUploadPage* page) {
        // Copies the shared_ptr before erasing and deleting, so the store stays alive long enough
        // for the wait below.
        const auto work = m_works[page];
        m_works.erase(page);
        delete page;
        // The lock is released asynchronously after deletion, so this polls instead of checking
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(!work->store()->holdsLock(), kSettle);
    }

    // Returns an empty path if the file cannot be opened. A sparse file is only resized, so large
    // sizes such as 128 MB cost no memory; otherwise a seeded generator gives repeatable contents
    // for the same seed.
    QString makeFile(const QString& name, qint64 size, quint32 seed = 7, bool sparse = false) {
        const QString path = m_files->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        if (sparse) {
            f.resize(size);
        } else {
            QByteArray bytes(size, Qt::Uninitialized);
            QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
            f.write(bytes);
        }
        return path;
    }
    // XOR with 0x20 always changes the byte while keeping the length, so only a content hash can
    // notice it. On failure the QVERIFYs return from this helper, not from the calling test.
    static void flipByte(const QString& path, qint64 at) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(at));
        char c = 0;
        QVERIFY(f.getChar(&c));
        QVERIFY(f.seek(at));
        QVERIFY(f.putChar(char(c ^ 0x20)));
    }
    // Upload collection path on the dev academy for the given lesson; it is used both to query
    // status and as a fault target.
    QByteArray uploadsOf(const QString& lesson) const {
        return "/api/native/academies/harbor-academy/lessons/" + lesson.toUtf8() + "/media/uploads";
    }
    // Parts posted since the last clear, by index, and whether a publish was asked.
    QList<int> postedParts() const {
        QList<int> out;
        for (const auto& [method, target] : m_academy->requests()) {
            const int at = target.indexOf("/parts/");
            if (method == "POST" && at >= 0) out << target.mid(at + 7).toInt();
        }
        return out;
    }
    // Matches a publish request by target suffix alone, with any method.
    bool published() const {
        for (const auto& [method, target] : m_academy->requests())
            if (target.endsWith("/publish")) return true;
        return false;
    }
    // Dereferences uploadRecord, so it may be called only when the page holds a record.
    QString uploadId(MediaUploadPage* page) const {
        return QString::fromStdString(page->state().uploadRecord->value("id", std::string()));
    }

private slots:
    void initTestCase() {
        m_academy = std::make_unique<testing::DevAcademy>();
        m_harness = std::make_unique<testing::AppHarness>(*m_academy, QStringLiteral("Grace Whitfield"));
        // A single sign-in shared by every test that opens pages without passing its own client.
        m_api = signedInApi();
    }
    // Tears down in the reverse order of creation: client, harness, academy.
    void cleanupTestCase() {
        m_api.reset();
        m_harness.reset();
        m_academy.reset();
    }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_files = std::make_unique<QTemporaryDir>();
        m_wiped.clear();
        m_afterPart = nullptr;
        m_academy->clearFaults();
        m_academy->clearRequests();
    }

    void opensOnTheGivenLessonWithMediaLessonsOnly() {
        auto* page = open(kAudio);
        QCOMPARE(page->windowTitle(), QStringLiteral("Academy recordings"));
        QVERIFY(page->barFollowsTextScale());
        // Of the dev course's lessons, two are media lessons; the text lesson is left out.
        QCOMPARE(page->state().lessons.size(), std::size_t(2));  // the text lesson is not offered
        QCOMPARE(page->state().lessonId.value_or(QString()), kAudio);
        QVERIFY(page->state().uploadStatus);
        QVERIFY(page->button(QStringLiteral("Choose recording")));
        close(page);
        // A text lesson handed over by the course editor is refused.
        auto* text = open(QStringLiteral("studio-notes"));
        QCOMPARE(text->state().message, QString::fromUtf8(MediaUploadPage::kLessonUnavailableText));
        QVERIFY(!text->state().uploadStatus);
        close(text);
    }

    // Covers the size bounds and the type rules: 0 bytes and 134,217,729 bytes are refused while
    // exactly 134,217,728 (128 × 1,048,576) passes. An audio lesson takes wav and m4a, a video
    // lesson takes mp4 in either case, and everything else gets the type message.
    void chooseRules_data() {
        QTest::addColumn<QString>("lesson");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");  // empty: accepted
        const QString size = text(MediaUploadPage::kSizeText);
        const QString type = text(MediaUploadPage::kTypeText);
        QTest::newRow("empty file") << kAudio << "empty.wav" << qint64(0) << size;
        QTest::newRow("exactly 128 MB") << kAudio << "full.wav" << qint64(134217728) << QString();
        QTest::newRow("one byte more") << kAudio << "over.wav" << qint64(134217729) << size;
        QTest::newRow("wav in a video lesson") << kVideo << "take.wav" << qint64(4096) << type;
        QTest::newRow("m4a in a video lesson") << kVideo << "take.m4a" << qint64(4096) << type;
        QTest::newRow("upper-case MP4 in a video lesson") << kVideo << "CLIP.MP4" << qint64(4096) << QString();
        QTest::newRow("mov in a video lesson") << kVideo << "clip.mov" << qint64(4096) << type;
        QTest::newRow("mp4 in an audio lesson") << kAudio << "clip.mp4" << qint64(4096) << type;
        QTest::newRow("m4a in an audio lesson") << kAudio << "voice.m4a" << qint64(4096) << QString();
    }
    void chooseRules() {
        QFETCH(QString, lesson);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        // Sparse, so the 128 MB rows write no data; choose() is only expected to read the size and
        // hash the file.
        const QString path = makeFile(name, size, 7, true);
        auto* page = open(lesson);
        // The pick must be queued before choose(), which takes it from the host instead of showing
        // a dialog.
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        if (message.isEmpty()) {
            QCOMPARE(page->state().message, text(MediaUploadPage::kSelectedText));
            const Json& record = *page->state().uploadRecord;
            QCOMPARE(record.value("size", qint64(-1)), size);
            QCOMPARE(record.value("path", std::string()), path.toStdString());
            // A SHA-256 written as hex is 64 characters long.
            QCOMPARE(record.value("sha256", std::string()).size(), std::size_t(64));
            QVERIFY(page->button(QStringLiteral("Publish / resume upload")));
            // Never opened at the academy: its 404 for the cancel still clears the record.
            awaitTask(page->cancel());
            QVERIFY(!page->state().uploadRecord);
            QVERIFY(page->state().message.isEmpty());
        } else {
            QCOMPARE(page->state().message, message);
            QVERIFY(!page->state().uploadRecord);
        }
        close(page);
    }

    // 7,340,032 bytes go as parts of 3,145,728, 3,145,728 and 1,048,576 bytes, each wiped after use.
    void uploadsInPartsAndPublishes() {
        // 7,340,032 bytes gives exactly two full parts plus a 1,048,576-byte tail.
        const QString path = makeFile(QStringLiteral("welcome.wav"), 7340032, 11);
        auto* page = open(kAudio);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kPublishedText));
        QCOMPARE(postedParts(), (QList<int>{0, 1, 2}));
        QVERIFY(published());
        // Every part, the short last one included, is reported as zeroed after it is sent.
        QCOMPARE(m_wiped, (QList<QPair<qsizetype, bool>>{{kPart, true}, {kPart, true}, {1048576, true}}));
        QVERIFY(page->button(QStringLiteral("Published")));
        QVERIFY(!page->button(QStringLiteral("Published"))->isEnabled());
        QVERIFY(page->button(QStringLiteral("Choose another recording")));
        // Asks the academy itself, so the check does not rest on the page's own state.
        const auto status = awaitTask(m_api->call(QString::fromUtf8(uploadsOf(kAudio))));
        QCOMPARE(status.at("published").value("sha256", std::string()),
                 page->state().uploadRecord->value("sha256", std::string()));
        // The record survives reopening, published.
        close(page);
        auto* again = open(kAudio);
        QVERIFY(again->state().uploadRecord->value("published", false));
        awaitTask(again->cancel());  // "Choose another recording" sends no cancel for a published file
        QVERIFY(!again->state().uploadRecord);
        close(again);
    }

    // The client closes after part 3 of 10; a new client (new sign-in, new page) sends parts 4-10 only.
    void resumesInANewClientAfterThreeOfTenParts() {
        // Nine full parts plus 123,457 bytes makes ten parts, numbered 0 to 9.
        const qint64 size = 9 * kPart + 123457;
        const QString path = makeFile(QStringLiteral("tour.mp4"), size, 21);
        auto* page = open(kVideo);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        const QString id = uploadId(page);
        // The QPointer stops the hook from deleting twice. The page is taken out of m_works
        // because close() will never run for it, while work stays here so its lock can still be
        // watched.
        QPointer<MediaUploadPage> watched(page);
        const auto work = m_works[page];
        m_works.erase(page);
        m_afterPart = [&](int parts) {
            // The window closes with the upload running.
            if (parts == 3 && watched) delete watched.data();
        };
        // Started before waiting, so the hook can delete the page while this task is still
        // running.
        auto running = page->upload();
        QTRY_VERIFY_WITH_TIMEOUT(!work->store()->holdsLock(), kSettle);
        // The task must still finish after its page is gone; awaiting it shows that part 3 was
        // never posted.
        awaitTask(std::move(running));
        QCOMPARE(postedParts(), (QList<int>{0, 1, 2}));
        QVERIFY(!published());

        m_afterPart = nullptr;
        m_academy->clearRequests();
        auto api = signedInApi();
        // The new client reads the same recovery directory, so it finds the earlier record and
        // carries on with the same upload id.
        auto* resumed = open(kVideo, api.get());
        QCOMPARE(uploadId(resumed), id);
        QVERIFY(resumed->button(QStringLiteral("Publish / resume upload")));
        awaitTask(resumed->upload());
        QCOMPARE(resumed->state().message, text(MediaUploadPage::kPublishedText));
        QCOMPARE(postedParts(), (QList<int>{3, 4, 5, 6, 7, 8, 9}));
        QVERIFY(published());
        // sent counts the three parts from the first client as well, so it reaches the full file
        // size.
        QCOMPARE(resumed->state().sent, size);
        awaitTask(resumed->cancel());
        close(resumed);
    }

    // Nothing is sent for a file edited after it was chosen.
    void fileChangedBeforeUploadIsRefused() {
        // Two full parts; the flipped byte below falls in the second one.
        const QString path = makeFile(QStringLiteral("before.wav"), 2 * kPart, 31);
        auto* page = open(kAudio);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        flipByte(path, kPart + 17);
        m_academy->clearRequests();
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kSelectedChangedText));
        // The hash is checked before anything is sent, so the academy sees no request at all.
        QVERIFY(m_academy->requests().isEmpty());
        QVERIFY(page->state().uploadRecord);  // kept for restoring the original
        // A missing file is reported with the same message as an edited one.
        QFile::remove(path);
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kSelectedChangedText));
        awaitTask(page->cancel());
        close(page);
    }

    // The file changes while its parts are being sent: never published as a mix of two files.
    void fileChangedDuringTheLoopIsRefused_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a byte of a later part") << "flip";
        QTest::newRow("the file grew") << "grow";
        QTest::newRow("the file shrank") << "shrink";
    }
    void fileChangedDuringTheLoopIsRefused() {
        QFETCH(QString, change);
        // Three parts: two full ones and a 4,000-byte tail. The change happens after part 0 is
        // wiped, and the flipped byte at 2 × kPart + 100 lies in the tail.
        const qint64 size = 2 * kPart + 4000;
        const QString path = makeFile(QStringLiteral("during.wav"), size, 41);
        auto* page = open(kAudio);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        m_academy->clearRequests();
        m_afterPart = [&](int parts) {
            if (parts != 1) return;
            if (change == QLatin1String("flip")) {
                flipByte(path, 2 * kPart + 100);
            } else {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                f.resize(change == QLatin1String("grow") ? size + 1 : size - 10);
            }
        };
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kSourceChangedText));
        QVERIFY(!published());
        QVERIFY(page->state().uploadRecord);
        // Parts are zeroed even when the loop stops on a changed file.
        for (const auto& [bytes, zeroed] : m_wiped) QVERIFY(zeroed);
        m_afterPart = nullptr;
        awaitTask(page->cancel());
        close(page);
    }

    // "Pause after this part" during part 2 lets it finish; nothing is published; resuming sends the rest.
    void pauseStopsAfterTheCurrentPart() {
        // 3 × kPart + 10 bytes makes four parts, numbered 0 to 3.
        const QString path = makeFile(QStringLiteral("pause.wav"), 3 * kPart + 10, 51);
        auto* page = open(kAudio);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        m_afterPart = [&](int parts) {
            // Asked while the next part is on its way.
            if (parts == 1) QTimer::singleShot(0, page, [page] { page->requestPause(); });
        };
        auto running = page->upload();
        // The flag is set from the event loop while the upload is still running, so this polls
        // until it is seen and then checks that the button is shown.
        QTRY_VERIFY_WITH_TIMEOUT(page->state().pauseRequested, kSettle);
        QVERIFY(page->button(QStringLiteral("Pause after this part")));
        awaitTask(std::move(running));
        QCOMPARE(page->state().message, text(MediaUploadPage::kPausedText));
        // The pause is asked during part 1, so part 1 is still sent and nothing after it is.
        QCOMPARE(postedParts(), (QList<int>{0, 1}));
        QVERIFY(!published());
        m_afterPart = nullptr;
        m_academy->clearRequests();
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kPublishedText));
        // Resuming on the same page sends only the parts not yet sent.
        QCOMPARE(postedParts(), (QList<int>{2, 3}));
        awaitTask(page->cancel());
        close(page);
    }

    // Each row gives the flag the academy reports when the upload is opened, the message expected,
    // and whether the record becomes published.
    void academyAnswersOnOpening_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("markedPublished");
        QTest::newRow("completed") << "completed" << text(MediaUploadPage::kAlreadyPublishedText) << true;
        QTest::newRow("cancelled") << "cancelled" << text(MediaUploadPage::kCancelledText) << false;
    }
    void academyAnswersOnOpening() {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(bool, markedPublished);
        const QString path = makeFile(QStringLiteral("answer.wav"), 5000, 61);
        auto* page = open(kAudio);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        // Makes the academy answer the upload POST with the row's flag set and an empty parts list
        // instead of opening an upload.
        m_academy->setFault({{"kind", "answer"},
                             {"method", "POST"},
                             {"path", QString::fromUtf8(uploadsOf(kAudio))},
                             {"json", QJsonObject{{answer, true}, {"parts", QJsonArray()}}}});
        awaitTask(page->upload());
        QCOMPARE(page->state().message, message);
        QCOMPARE(page->state().uploadRecord->value("published", false), markedPublished);
        // With either answer the page stops before sending any part.
        QVERIFY(postedParts().isEmpty());
        QCOMPARE(bool(page->button(QStringLiteral("Published"))), markedPublished);
        awaitTask(page->cancel());
        close(page);
    }

    // A part the academy holds is checked against the file, not sent again.
    void savedPartThatDiffersIsRefused() {
        const QString path = makeFile(QStringLiteral("held.wav"), 2 * kPart, 71);
        auto* page = open(kAudio);
        m_harness->host().queuePick(path);
        awaitTask(page->choose());
        m_afterPart = [&](int parts) {
            // With two parts, pausing during part 1 lets both parts reach the academy before the
            // loop stops.
            if (parts == 1) QTimer::singleShot(0, page, [page] { page->requestPause(); });
        };
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kPausedText));
        m_afterPart = nullptr;
        // A dev-only route that changes the academy's stored copy of part 0, so it no longer
        // matches the local file.
        QCOMPARE(m_academy->send("POST", "/_academy/uploads/" + uploadId(page).toUtf8() + "/parts/0/tamper").status, 200);
        m_academy->clearRequests();
        awaitTask(page->upload());
        QCOMPARE(page->state().message, text(MediaUploadPage::kPartDiffersText));
        // The held part is compared and refused; it is never sent again to overwrite the academy's
        // copy.
        QVERIFY(!postedParts().contains(0));
        QVERIFY(!published());
        awaitTask(page->cancel());
        close(page);
    }

    // A second window on the same lesson is refused by the lesson's lock.
    void secondWindowIsRefused() {
        auto* first = open(kAudio);
        // Opened while the first page still holds the lesson lock.
        auto* second = open(kAudio);
        QVERIFY(!second->state().uploadStatus);
        QVERIFY(!second->state().message.isEmpty());
        close(second);
        close(first);
    }
};

QTEST_MAIN(MediaUploadTest)
#include "test_media_upload.moc"
