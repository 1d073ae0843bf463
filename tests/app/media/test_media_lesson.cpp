// The recorded lesson page against the dev academy, with FakeHost's protected player.
#include "app/kit/app_lifecycle.h"
#include "app/kit/screen_lock.h"
#include "app/kit/screen_work.h"
#include "app/learner/media_lesson_page.h"
#include "app/recovery/attempt_draft_store.h"
#include "signed_in_academy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using corvalix::testing::awaitTask;
using corvalix::testing::FakeHost;
using corvalix::testing::SignedInAcademy;

namespace {

// Timeout in milliseconds for every QTRY_*_WITH_TIMEOUT wait in this file, and for the poll wait
// in waitPolls.
constexpr int kSettle = 60000;  // generous for sanitiser builds; every wait ends as soon as it holds
// The account passed to every page and used in scopeOf; a scope built with any other account would
// not address the page's records.
const QString kAccount = QStringLiteral("lena-ortiz");

// Identifies one recorded lesson. Every API path, fault target and recovery scope below is built
// from these two fields.
struct Recording {
    QString academy, lesson;
};
// Two recordings of different media kinds. The completion rows show the difference: the video one
// needs a decoded frame before it can be completed, the audio one does not.
const Recording kVideo{QStringLiteral("harbor-academy"), QStringLiteral("ml-recorded-lecture")};
const Recording kAudio{QStringLiteral("northwind-institute"), QStringLiteral("es-listening")};

// Builds "/api/native/academies/<academy>/lessons/<lesson>" followed by suffix; an empty suffix
// addresses the lesson itself. Tests compare recorded request targets against these strings, so
// the result must match the page's own paths character for character.
QString lessonPath(const Recording& r, const QString& suffix = {}) {
    return QStringLiteral("/api/native/academies/") + r.academy + QStringLiteral("/lessons/") + r.lesson + suffix;
}

// Every file of the recovery folder with its bytes' digest.
QMap<QString, QByteArray> folderDigest(const QString& dir) {
    // Maps each file path to the SHA-256 of its bytes, recursing into subfolders and including
    // hidden files. savedPosition compares two of these maps to show that a refused record was
    // left unchanged. A file that cannot be opened is left out of the map.
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".lock"))) continue;  // the item lock, not a record
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) out[path] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return out;
}

// Compact JSON bytes, used as the POST body of media faults.
QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

// Shares one signed-in dev academy across the whole run. init gives each test a fresh recovery
// folder and resets the host, player and academy state the tests change.
class MediaLessonTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SignedInAcademy> m_service;
    // Recreated in init, so each test starts with no recovery records; ScreenWork and the stores
    // write here.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the top-level windows; each page is a child of one. Clearing this destroys the pages,
    // which tests do before reading the stored record.
    std::vector<std::unique_ptr<QWidget>> m_windows;
    // One (size, zeroed) entry per onPartWiped report from any page opened by open(), in report
    // order; cleared in init.
    QList<QPair<qsizetype, bool>> m_wiped;

    FakeHost& host() { return m_service->host(); }
    testing::DevAcademy& academy() { return m_service->academy(); }

    // Opens a page in its own shown window. Each timing option is replaced only while it still
    // equals the value it is compared with, so a test that sets its own value keeps it, as
    // revisionMoves does with a 50 ms refresh.
    MediaLessonPage* open(const Recording& r, MediaLessonPage::Options options = {}) {
        options.work = ScreenWork::create(m_service->harness().messenger(), m_dir->path());
        // A one-hour refresh keeps refreshes out of a test unless the test asks for one.
        if (options.refreshInterval == std::chrono::milliseconds(5000)) options.refreshInterval = std::chrono::hours(1);
        // 20 ms polls keep waitPolls and position changes quick to observe.
        if (options.pollInterval == std::chrono::milliseconds(250)) options.pollInterval = std::chrono::milliseconds(20);
        // A limit only a hang reaches, unless the test chose its own: a loaded machine answers slowly.
        if (options.fetchLimit == std::chrono::milliseconds(3000)) options.fetchLimit = std::chrono::seconds(60);
        // Always overrides any onPartWiped the caller passed, so every wipe lands in m_wiped.
        options.onPartWiped = [this](qsizetype size, bool zeroed) { m_wiped.append({size, zeroed}); };
        auto window = std::make_unique<QWidget>();
        window->resize(1000, 900);
        // Parented to the window: the returned raw pointer stays valid only until m_windows is
        // cleared.
        auto* page = new MediaLessonPage(m_service->api(), r.academy, kAccount, r.lesson, options, window.get());
        page->resize(1000, 900);
        // The window is shown because QWidget::isVisible is false while any ancestor is hidden;
        // the button visibility checks depend on it.
        window->show();
        m_windows.push_back(std::move(window));
        return page;
    }

    // Settled means no longer busy and either a lesson loaded or an error shown. A page that stops
    // being busy with neither does not count.
    static bool settled(MediaLessonPage* page) { return !page->busy() && (page->lesson() || !page->error().isEmpty()); }

    // Fetches the learner view directly, apart from any page, to get the expected total size and
    // part list.
    Json mediaOf(const Recording& r) {
        const Json lesson = awaitTask(m_service->api().call(lessonPath(r, QStringLiteral("?view=learner"))));
        return lesson.at("media");
    }
    // The lesson's current revision; after revise the next call returns the new one.
    QString revisionOf(const Recording& r) {
        return QString::fromStdString(
            awaitTask(m_service->api().call(lessonPath(r, QStringLiteral("?view=learner")))).at("revision").get<std::string>());
    }
    // Asks the dev academy to move the lesson to a new revision and expects status 200.
    void revise(const Recording& r) {
        QCOMPARE(academy().send("POST", "/_academy/lessons/" + r.lesson.toUtf8() + "/revise").status, 200);
    }
    // Installs a fault on this lesson's media. partChecks adds "index" to aim it at one part.
    void mediaFault(const Recording& r, const QJsonObject& fault) {
        QCOMPARE(academy().send("POST", "/_academy/media/" + r.lesson.toUtf8() + "/fault", json(fault)).status, 200);
    }
    // Counts recorded requests whose target contains needle anywhere. So "/lessons/" matches every
    // lesson, part and completion call.
    int requestsTo(const QByteArray& needle) const {
        int n = 0;
        for (const auto& [method, target] : m_service->academy().requests()) n += target.contains(needle) ? 1 : 0;
        return n;
    }
    // The scope joins origin, account, academy and "media:<lesson>:<revision>", so each revision
    // has its own record. The revision is fetched live: calling after revise yields the new
    // revision's scope.
    QString scopeOf(const Recording& r) {
        return AttemptDraftStore::scope(m_service->api().origin().toString(), kAccount, r.academy,
                                        QStringLiteral("media:") + r.lesson + QLatin1Char(':') + revisionOf(r));
    }
    // Reads through a separate store on the same folder. positionWrites calls it only after
    // clearing m_windows, once the page's store is gone.
    std::optional<Json> storedRecord(const Recording& r) {
        AttemptDraftStore store(m_service->harness().messenger(), m_dir->path());
        return awaitTask(store.read(scopeOf(r)));
    }
    // Polls have run at least `n` more times.
    void waitPolls(int n) {
        // Counts the host's "media:state" calls. Reaching from + n guarantees the page has polled
        // n more times after the change just made.
        const int from = host().count(QStringLiteral("media:state"));
        QTRY_VERIFY_WITH_TIMEOUT(host().count(QStringLiteral("media:state")) >= from + n, kSettle);
    }

private slots:
    // One signed-in academy for every test; starting it once keeps each test's setup to the resets
    // in init.
    void initTestCase() { m_service = std::make_unique<SignedInAcademy>(); }
    void cleanupTestCase() { m_service.reset(); }
    void init() {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder by
        // default.
        m_dir = std::make_unique<QTemporaryDir>();
        m_wiped.clear();
        // closeDuringBegin and leavingMidDownload set the lifecycle to Inactive; each test must
        // start Resumed.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        // Confirmed protection, with revisionMoves' protect override removed, is the baseline
        // every test expects.
        host().setProtect(FakeHost::Protect::Confirmed);
        host().clearOverride("protect");
        host().calls.clear();
        // Clears every player field a test may have changed, so counts, seeks and closes start
        // empty.
        auto& player = host().player();
        player.setEnabled(true);
        player.setHoldBegin(false);
        player.positionMs = 0;
        player.durationMs.reset();
        player.frames = 0;
        player.error = false;
        player.seeks.clear();
        player.refusals.clear();
        player.closed.clear();
        // Faults and recorded requests from the previous test would otherwise leak into requestsTo
        // counts and part targets.
        academy().clearFaults();
        academy().clearRequests();
    }
    void cleanup() {
        m_windows.clear();  // closes the pages; their stores release after pending writes
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
    }

    // Rows show that time is truncated to whole seconds (999 ms gives 0:00) and minutes do not
    // roll into hours (3725000 ms is 62 min 5 s, "62:05"). Negative input shows as 0:00.
    void timeLabels_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("under a second") << qint64(999) << "0:00";
        QTest::newRow("75 seconds") << qint64(75000) << "1:15";
        QTest::newRow("62 minutes 5 seconds") << qint64(3725000) << "62:05";
        QTest::newRow("negative") << qint64(-5000) << "0:00";
    }
    void timeLabels() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(MediaLessonPage::timeText(ms), text);
    }

    // The whole recording reaches the player in order, verified, and the page shows it.
    void playsAfterVerifiedDownload_data() {
        QTest::addColumn<bool>("video");
        QTest::newRow("video") << true;
        QTest::newRow("audio") << false;
    }
    // Each row runs one recording through the page from open to sealed playback and checks part
    // requests, host protocol order and final controls.
    void playsAfterVerifiedDownload() {
        QFETCH(bool, video);
        const Recording r = video ? kVideo : kAudio;
        const Json media = mediaOf(r);
        const QString revision = revisionOf(r);
        // Cleared after the direct fetches in mediaOf and revisionOf, so only the page's own
        // requests are checked below.
        academy().clearRequests();
        auto* page = open(r);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
        QVERIFY(page->lesson());
        QCOMPARE(page->error(), QString());
        auto& player = host().player();
        QVERIFY(player.sealed());
        QVERIFY(player.authorized());
        QCOMPARE(player.received(), media.at("size").get<qint64>());
        QCOMPARE(page->offset(), media.at("size").get<qint64>());
        const auto parts = media.at("parts");
        // At least two parts, so order and revision pinning across parts mean something.
        QVERIFY(parts.size() >= 2);
        QCOMPARE(player.appendOffsets.size(), qsizetype(parts.size()));
        // Parts were asked for in order, pinned to the revision of the first fetch.
        QStringList partTargets;
        for (const auto& [method, target] : academy().requests())
            if (target.contains("/media/parts/")) partTargets << QString::fromLatin1(target);
        QCOMPARE(partTargets.size(), qsizetype(parts.size()));
        // Part i must be requested with index i and the revision of the first fetch, e.g.
        // ".../media/parts/0?view=learner&revision=<rev>".
        for (qsizetype i = 0; i < partTargets.size(); ++i)
            QCOMPARE(partTargets[i], lessonPath(r, QStringLiteral("/media/parts/%1?view=learner&revision=%2").arg(i).arg(revision)));
        // An empty list shows no accepted part was ever wiped.
        QVERIFY(m_wiped.isEmpty());  // every accepted part went to the host
        // The playback protocol in order: begin, every part, authorize, seal (closes of earlier pages and
        // polls aside).
        QStringList protocol;
        for (const QString& call : host().calls)
            if (call.startsWith(QLatin1String("media:")) && call != QLatin1String("media:close") &&
                call != QLatin1String("media:state"))
                protocol << call.mid(6);
        QStringList expected{QStringLiteral("begin")};
        for (std::size_t i = 0; i < parts.size(); ++i) expected << QStringLiteral("append");
        expected << QStringLiteral("authorize") << QStringLiteral("seal");
        QCOMPARE(protocol, expected);
        QVERIFY(!page->surface()->showsSurface());
        QVERIFY(!page->progressBar()->isVisible());
        // playerState fills only after a poll, so it is awaited rather than checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(page->playerState().has_value(), kSettle);
        QVERIFY(page->playButton()->isEnabled());
        // Completion stays disabled while the position is still 0.
        QVERIFY(!page->completeButton()->isEnabled());
    }

    // Every media fault targets part 1 only, so part 0 is always accepted first. The generic row
    // instead serves a JSON answer on part 1's path.
    void partChecks_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("generic");  // through the generic answer fault instead of the media one
        QTest::newRow("wrong length") << QJsonObject{{"truncate", 100}} << false;
        QTest::newRow("revision header") << QJsonObject{{"revision", "rev-99"}} << false;
        QTest::newRow("missing watermark") << QJsonObject{{"omitWatermark", true}} << false;
        QTest::newRow("invalid watermark") << QJsonObject{{"watermark", "not-a-uuid"}} << false;
        QTest::newRow("header digest differs, bytes correct")
            << QJsonObject{{"sha256", QString(64, QLatin1Char('0'))}} << false;
        QTest::newRow("bytes' digest differs") << QJsonObject{{"corrupt", true}} << false;
        QTest::newRow("not octet-stream") << QJsonObject{{"json", QJsonObject{{"bytes", "AAAA"}}}} << true;
    }
    void partChecks() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, generic);
        const Json media = mediaOf(kVideo);
        // Size of part 0: the only bytes the player should receive before the failure.
        const qint64 first = media.at("parts")[0].at("size").get<qint64>();
        if (generic) {
            QJsonObject f = fault;
            f[QStringLiteral("kind")] = QStringLiteral("answer");
            f[QStringLiteral("path")] = lessonPath(kVideo, QStringLiteral("/media/parts/1"));
            academy().setFault(f);
        } else {
            QJsonObject f = fault;
            f[QStringLiteral("index")] = 1;
            mediaFault(kVideo, f);
        }
        auto* page = open(kVideo);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kIntegrity));
        QVERIFY(!page->lesson());
        auto& player = host().player();
        QCOMPARE(player.appendOffsets, QList<qint64>({0}));  // part 0 only
        QCOMPARE(player.received(), first);
        // The player's open handle is closed some time after the error, so this is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(!player.open().has_value(), kSettle);  // the lock closed it
        QVERIFY(page->reopenButton()->isVisible());
        // Only media-fault rows check the wipe report: exactly one wipe, of a nonzero size, with
        // zeroed set.
        if (!generic) {
            QCOMPARE(m_wiped.size(), 1);
            QVERIFY(m_wiped[0].first > 0);
            QVERIFY(m_wiped[0].second);
        }
    }

    // A plan that cannot be what the host is told at "begin" is refused before anything reaches it.
    void planChecks_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("negative index") << "negativeIndex";
        QTest::newRow("index not an integer") << "fractionIndex";
        QTest::newRow("index a path") << "textIndex";
        QTest::newRow("sizes do not add up") << "shortSizes";
        QTest::newRow("part over the answer limit") << "hugePart";
    }
    // Edits one field of the real lesson and serves the result in place of the lesson answer; the
    // page must refuse it before any "begin" or part request.
    void planChecks() {
        QFETCH(QString, change);
        Json lesson = awaitTask(m_service->api().call(lessonPath(kVideo, QStringLiteral("?view=learner"))));
        Json& parts = lesson["media"]["parts"];
        if (change == QLatin1String("negativeIndex")) parts[1]["index"] = -1;
        if (change == QLatin1String("fractionIndex")) parts[1]["index"] = 1.5;
        if (change == QLatin1String("textIndex")) parts[1]["index"] = "../../document";
        // Part 1 one byte short, so the part sizes no longer add up to the media size.
        if (change == QLatin1String("shortSizes")) parts[1]["size"] = parts[1]["size"].get<qint64>() - 1;
        if (change == QLatin1String("hugePart")) {
            // Raises part 0 and moves the total by the same amount, so only the part's size is out
            // of bounds and the sizes still add up.
            parts[0]["size"] = 4194305;
            lesson["media"]["size"] = lesson["media"]["size"].get<qint64>() - parts[0]["size"].get<qint64>() + 4194305;
        }
        // Converts the edited Json to a QJsonObject via its dumped text, since the fault takes Qt
        // JSON.
        academy().setFault(QJsonObject{{"kind", "answer"},
                                       {"path", lessonPath(kVideo)},
                                       {"times", 0},
                                       {"json", QJsonDocument::fromJson(QByteArray::fromStdString(lesson.dump())).object()}});
        auto* page = open(kVideo);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kIntegrity));
        // Neither "begin" on the host nor any part request may happen.
        QCOMPARE(host().count(QStringLiteral("media:begin")), 0);
        QCOMPARE(requestsTo("/media/parts/"), 0);
    }

    // atProtect counts protect calls. Rows 2 and 3 revise the lesson while that protect reply is
    // held; rows with 0 revise after the page has loaded.
    void revisionMoves_data() {
        QTest::addColumn<int>("atProtect");  // revised while this protect check is held; 0: other moments
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("text");
        QTest::newRow("between the first and second fetch") << 2 << "open" << MediaLessonPage::kChanged;
        QTest::newRow("before authorize") << 3 << "open" << MediaLessonPage::kChanged;
        QTest::newRow("during refresh") << 0 << "refresh" << MediaLessonPage::kTrainerChanged;
        QTest::newRow("during completion") << 0 << "complete" << MediaLessonPage::kChanged;
    }
    void revisionMoves() {
        QFETCH(int, atProtect);
        QFETCH(QString, when);
        QFETCH(QString, text);
        // Shared pointers let the override lambda, kept by the host, still reach held and seen
        // after it is stored.
        auto held = std::make_shared<std::optional<Reply>>();
        auto seen = std::make_shared<int>(0);
        if (atProtect > 0) {
            host().overrideMethod("protect", [held, seen, atProtect](const MethodCall&, const Reply& reply) {
                // The nth protect reply is stored unanswered, which holds the page at that step;
                // every other call succeeds at once.
                if (++*seen == atProtect) held->emplace(reply);
                else reply.success(true);
            });
        }
        MediaLessonPage::Options options;
        if (when == QLatin1String("refresh")) options.refreshInterval = std::chrono::milliseconds(50);
        auto* page = open(kAudio, options);
        if (atProtect > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(held->has_value(), kSettle);
            // Revises first, then releases the held reply, so the page continues against a lesson
            // that has moved.
            revise(kAudio);
            (*held)->success(true);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
            QVERIFY(page->lesson());
            if (when == QLatin1String("complete")) {
                // A position past 0 lets the audio page enable completion, as completion's audio
                // row shows.
                host().player().positionMs = 400;
                QTRY_VERIFY_WITH_TIMEOUT(page->completeButton()->isEnabled(), kSettle);
            }
            revise(kAudio);
            // Cleared after revise, so the completion count below covers only what the page sends
            // afterwards.
            academy().clearRequests();
            if (when == QLatin1String("complete")) QTest::mouseClick(page->completeButton(), Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(page->error(), text, kSettle);
        QVERIFY(!page->lesson());
        // No row may send a completion once the revision has moved.
        QCOMPARE(requestsTo("/media/complete"), 0);
        // Revised before authorize: the player must never be sealed.
        if (atProtect == 3) QVERIFY(!host().player().sealed());
    }

    // Movement is measured from the last saved position (or the start), once per second of it.
    void positionWrites() {
        auto& player = host().player();
        player.durationMs = 12000;
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page->playerState(), kSettle);
        struct Step {
            qint64 at;
            int version;
        };
        for (const Step step : {Step{0, 0}, Step{999, 0}, Step{1000, 1}, Step{5000, 2}, Step{4500, 2}, Step{6000, 3}}) {
            player.positionMs = step.at;
            // Waits only when a new version is expected; the three polls after it prove no further
            // write follows.
            if (page->version() != step.version) QTRY_COMPARE_WITH_TIMEOUT(page->version(), step.version, kSettle);
            waitPolls(3);
            QCOMPARE(page->version(), step.version);
        }
        // Closing the page releases its store before the record is read.
        m_windows.clear();
        QTRY_VERIFY_WITH_TIMEOUT(storedRecord(kAudio).has_value(), kSettle);
        const Json record = *storedRecord(kAudio);
        QCOMPARE(record.at("version").get<int>(), 3);
        QCOMPARE(record.at("baseVersion").get<int>(), 0);
        QCOMPARE(record.at("answers").at("positionMs").get<qint64>(), qint64(6000));
    }

    // Each row stores a positionMs value before the page opens. Only values from 0 up to 12000
    // that are integers, not strings, are accepted.
    void savedPosition_data() {
        QTest::addColumn<QString>("stored");  // JSON text of "positionMs"
        QTest::addColumn<bool>("accepted");
        QTest::newRow("equal to the duration") << "12000" << true;
        QTest::newRow("one beyond the duration") << "12001" << false;
        QTest::newRow("negative") << "-1" << false;
        QTest::newRow("not an integer") << "1.5" << false;
        QTest::newRow("text") << "\"600\"" << false;
    }
    void savedPosition() {
        QFETCH(QString, stored);
        QFETCH(bool, accepted);
        {
            AttemptDraftStore store(m_service->harness().messenger(), m_dir->path());
            // The store lives only in this block, so it is closed before the page opens its own.
            Json record = {{"baseVersion", 0}, {"version", 4}, {"answers", {{"positionMs", Json::parse(stored.toStdString())}}}};
            awaitTask(store.write(scopeOf(kAudio), record));
        }
        // Taken after the write and before the page opens, so any change the page makes to the
        // folder would show.
        const auto before = folderDigest(m_dir->path());
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
        if (!accepted) {
            QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kRecoveryAttention));
            QCOMPARE(host().count(QStringLiteral("media:begin")), 0);
            m_windows.clear();
            // A refused record stays exactly as written; no file is changed or removed.
            QCOMPARE(folderDigest(m_dir->path()), before);
            return;
        }
        QCOMPARE(page->resumeMs(), qint64(12000));
        QVERIFY(page->resumeButton()->isVisible());
        // 12000 ms renders as 0:12 through timeText.
        QCOMPARE(page->resumeButton()->text(), QStringLiteral("Resume at 0:12"));
        // The host has reported no duration: the offer still seeks to the saved place, not to 1 ms.
        QTRY_VERIFY_WITH_TIMEOUT(page->resumeButton()->isEnabled(), kSettle);
        QTest::mouseClick(page->resumeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(host().player().seeks, QList<qint64>({12000}), kSettle);
        QVERIFY(!page->resumeButton()->isVisible());
    }

    void completion_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<bool>("completable");
        QTest::newRow("audio, position past 0") << false << qint64(0) << true;
        QTest::newRow("video without a frame") << true << qint64(0) << false;
        QTest::newRow("video with a frame") << true << qint64(1) << true;
    }
    // A 1 ms position is enough for audio; video also needs at least one decoded frame.
    // Completable rows then complete once and the academy records it.
    void completion() {
        QFETCH(bool, video);
        QFETCH(qint64, frames);
        QFETCH(bool, completable);
        const Recording r = video ? kVideo : kAudio;
        host().player().frames = frames;
        auto* page = open(r);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page->playerState(), kSettle);
        QVERIFY(!page->completeButton()->isEnabled());
        host().player().positionMs = 1;
        waitPolls(3);
        QCOMPARE(page->confirmed(), completable);
        QCOMPARE(page->completeButton()->isEnabled(), completable);
        if (!completable) return;
        academy().clearRequests();
        QTest::mouseClick(page->completeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->error(), QString::fromUtf8(MediaLessonPage::kCompleted), kSettle);
        QCOMPARE(page->completeButton()->text(), QStringLiteral("Completed"));
        QVERIFY(!page->completeButton()->isEnabled());
        // Exactly one completion request for one click.
        QCOMPARE(requestsTo("/media/complete?view=learner"), 1);
        const Json lesson = awaitTask(m_service->api().call(lessonPath(r, QStringLiteral("?view=learner"))));
        QVERIFY(lesson.at("completed").get<bool>());
    }

    // A close that arrives while "begin" is awaited: the new handle is closed and nothing applies.
    void closeDuringBegin() {
        host().player().setHoldBegin(true);
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(host().player().beginHeld(), kSettle);
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        // The away message shows at once, before the held begin returns.
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kAway));
        host().player().releaseBegin();
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
        QTRY_VERIFY_WITH_TIMEOUT(!host().player().open().has_value(), kSettle);
        // The handle that the late "begin" returned is closed rather than used.
        QVERIFY(host().player().closed.contains(host().player().lastHandle()));
        QVERIFY(host().player().appendOffsets.isEmpty());
        QVERIFY(!page->lesson());
        QVERIFY(!page->player().generation().has_value());
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kAway));
    }

    // Leaving mid-download stops it: the late part is wiped, nothing more is appended, and
    // "Reopen recording" starts over from the first part.
    void leavingMidDownload() {
        // Part 1's response is held 4000 ms, so leaving happens while it is still in flight.
        const Json media = mediaOf(kVideo);
        // Held long enough that leaving lands first on a loaded machine too.
        academy().setFault(QJsonObject{{"kind", "slowHead"}, {"path", lessonPath(kVideo, QStringLiteral("/media/parts/1"))},
                                       {"delayMs", 4000}});
        auto* page = open(kVideo);
        // Waits until part 0 has been appended before leaving.
        QTRY_COMPARE_WITH_TIMEOUT(host().player().appendOffsets.size(), qsizetype(1), kSettle);
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kAway));
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
        // The late part 1 is never appended.
        QCOMPARE(host().player().appendOffsets, QList<qint64>({0}));
        QVERIFY(!host().player().open().has_value());
        QCOMPARE(m_wiped.size(), 1);
        QVERIFY(m_wiped[0].second);
        QVERIFY(page->reopenButton()->isVisible());
        QCOMPARE(page->reopenButton()->text(), QStringLiteral("Reopen recording"));

        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        QVERIFY(!page->lesson());  // coming back does not reopen by itself
        // Counted before the click, so exactly one new "begin" proves the reopen started over.
        const int begins = host().player().begins;
        QTest::mouseClick(page->reopenButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page->lesson(), kSettle);
        QCOMPARE(host().player().begins, begins + 1);
        // The reopened download starts again from offset 0.
        QCOMPARE(host().player().appendOffsets.first(), qint64(0));
        QCOMPARE(host().player().received(), media.at("size").get<qint64>());
        QVERIFY(host().player().sealed());
    }

    // With protection refused, no lesson request of any kind and no "begin" may happen.
    void protectionRefused() {
        host().setProtect(FakeHost::Protect::Refused);
        auto* page = open(kVideo);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kProtection));
        QCOMPARE(requestsTo("/lessons/"), 0);
        QCOMPARE(host().count(QStringLiteral("media:begin")), 0);
    }

    // The Linux host refuses protected playback at "begin".
    void hostRefusesPlayback() {
        // A disabled player refuses "begin", so no parts are fetched and nothing can be completed.
        host().player().setEnabled(false);
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), kSettle);
        QCOMPARE(page->error(), QString::fromUtf8(MediaLessonPage::kStopped));
        QVERIFY(page->reopenButton()->isVisible());
        QCOMPARE(page->reopenButton()->text(), QStringLiteral("Reopen recording"));
        QCOMPARE(requestsTo("/media/parts/"), 0);
        QCOMPARE(requestsTo("/media/complete"), 0);
    }

    // A player error after playback starts stops the page and drops the lesson.
    void decoderError() {
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page->playerState(), kSettle);
        host().player().error = true;
        QTRY_COMPARE_WITH_TIMEOUT(page->error(), QString::fromUtf8(MediaLessonPage::kStopped), kSettle);
        QVERIFY(!page->lesson());
    }

    // A second page on the same lesson gets the store's already-open message; the first keeps its
    // lesson.
    void secondWindow() {
        auto* first = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(first) && first->lesson(), kSettle);
        auto* second = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(second), kSettle);
        QCOMPARE(second->error(), QString::fromUtf8(AttemptDraftStore::kAlreadyOpenText));
        QVERIFY(first->lesson());
    }

    // "seek" goes out when the slider is let go, not for each step of the drag.
    void seekOnRelease() {
        // No seek is sent while the slider is held down, even after two polls. Release sends only
        // the last position, 4000, and a page-step action sends a seek of its own.
        host().player().durationMs = 12000;
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page->slider()->isEnabled(), kSettle);
        QCOMPARE(page->slider()->maximum(), 12000);
        QSlider* slider = page->slider();
        slider->setSliderDown(true);
        for (int at : {1000, 2000, 3000, 4000}) slider->setSliderPosition(at);
        waitPolls(2);
        QVERIFY(host().player().seeks.isEmpty());
        slider->setSliderDown(false);
        QTRY_COMPARE_WITH_TIMEOUT(host().player().seeks, QList<qint64>({4000}), kSettle);
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QTRY_COMPARE_WITH_TIMEOUT(host().player().seeks.size(), qsizetype(2), kSettle);
    }

    // An absent or zero duration gives a slider range of 1. Anything over a day is clamped to
    // 86400000 ms, which is 24 hours, or 1440 minutes, shown as "1440:00".
    void durationClamp_data() {
        QTest::addColumn<qint64>("duration");  // -1: absent
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("times");
        QTest::newRow("absent") << qint64(-1) << 1 << "0:00 / 0:00";
        QTest::newRow("zero") << qint64(0) << 1 << "0:00 / 0:00";
        QTest::newRow("over a day") << qint64(86400001) << 86400000 << "0:00 / 1440:00";
    }
    void durationClamp() {
        QFETCH(qint64, duration);
        QFETCH(int, range);
        QFETCH(QString, times);
        if (duration >= 0) host().player().durationMs = duration;
        auto* page = open(kAudio);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page->playerState(), kSettle);
        QCOMPARE(page->slider()->maximum(), range);
        QCOMPARE(page->duration(), qint64(range));
        bool found = false;
        // Looks for the combined elapsed and total text on any label of the page.
        for (auto* l : page->findChildren<QLabel*>()) found = found || l->text() == times;
        QVERIFY(found);
    }
};

QTEST_MAIN(MediaLessonTest)
#include "test_media_lesson.moc"
