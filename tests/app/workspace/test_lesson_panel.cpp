// The lesson panel and the live lesson schedule, inside the real workspace against the dev academy
// with FakeHost confirming protection.
#include "app/content/native_document_view.h"
#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/native_api.h"
#include "app/workspace/lesson_panel.h"
#include "app/workspace/live_lesson_summary.h"
#include "app/workspace/workspace.h"
#include "app/workspace/workspace_view.h"
#include "app_harness.h"
#include "await_task.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {

// QTRY_*_WITH_TIMEOUT takes milliseconds, so this allows sixty seconds for the workspace to go
// idle or a document to render.
constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds
// The academy id that signInAndChoose looks up among the profile's memberships; it also appears in
// the expected document paths.
constexpr auto kHarbor = "harbor-academy";
// A zone one hour ahead of UTC with no daylight saving, written so it needs no zone database.
constexpr auto kUtcPlusOne = "<+01>-1";

// Setting TZ alone does not change what the C runtime uses; tzset makes it read the variable
// again, so later local-time conversions follow the new zone. POSIX TZ offsets count west as
// positive: "<+01>-1" is one hour east of UTC and "<-05>5" five hours west.
void setZone(const char* tz) {
    qputenv("TZ", tz);
    tzset();
}

// isVisibleTo checks visibility relative to root rather than on screen, so labels in a widget that
// was never shown still count, while labels hidden inside it do not.
QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts << label->text();
    return texts;
}

// Returns the profile's "academies" entry whose "id" matches, or a null Json when none does. It
// dereferences the profile, so the caller must already have checked that a profile is loaded.
Json membership(const Workspace& ws, const char* id) {
    for (const Json& m : ws.state().profile->at("academies"))
        if (m.at("id") == id) return m;
    return {};
}

// Reads a string member of a record and converts it from UTF-8 to QString.
QString text(const Json& object, const char* key) { return QString::fromStdString(object.at(key).get<std::string>()); }

// The first LessonPanel among the workspace's descendants, or nullptr when no lesson is open.
// Tests compare this pointer before and after a redraw to prove the same panel was kept.
LessonPanel* panelOf(Workspace* ws) { return ws->findChild<LessonPanel*>(); }

}  // namespace

// One DevAcademy and one AppHarness serve the whole run; a fresh CorvalixApp is built before each
// test and destroyed after it.
class LessonPanelTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Holds a reference to the academy, so it must be destroyed before the academy.
    std::unique_ptr<AppHarness> m_harness;
    // Rebuilt in init and reset in cleanup, so no panel or state carries over between tests.
    std::unique_ptr<CorvalixApp> m_app;
    // Owned by the app; valid only between init and cleanup.
    Workspace* ws() { return m_app->workspace(); }

    void makeApp() {
        Workspace::Options options;
        options.checkInterval = std::chrono::hours(1);  // the tests run each check themselves
        // Answers true at once, so nothing that waits on it can hold a test up.
        options.readyToExit = []() -> QCoro::Task<bool> { co_return true; };
        options.probeLimit = std::chrono::seconds(60);  // only a hang reaches it, however loaded the machine
        // The factory captures this and calls into the harness, so the harness must outlive the
        // app; cleanup resets the app before cleanupTestCase resets the harness.
        m_app = std::make_unique<CorvalixApp>([this] { return m_harness->makeApi(); }, std::move(options));
        m_app->resize(1280, 800);
        m_app->show();
    }
    // Reconnects, checks that a profile arrived (showing the workspace message if not) and chooses
    // the harbor membership. A failed check here returns only from this helper; the test is
    // already marked failed, but the caller keeps running.
    void signInAndChoose() {
        awaitTask(ws()->run([w = ws()] { return w->reconnect(); }));
        QVERIFY2(ws()->state().profile, qPrintable(ws()->state().message));
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(!ws()->state().busy);
    }
    // The item carries only an id and a kind; the workspace loads the full record. After waiting
    // for the workspace to go idle, both the loaded resource and a panel must be present.
    void openLesson(const QString& id, const char* kind = "reading") {
        ws()->openItem(Json{{"id", id.toStdString()}, {"kind", kind}});
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, kSettle);
        QVERIFY2(ws()->state().resource, qPrintable(ws()->state().message));
        QVERIFY(panelOf(ws()));
    }
    // Posts a fault object to the dev academy for one lesson's document, so later document answers
    // for that lesson follow it. init clears all faults before each test.
    void documentFault(const QString& lessonId, const QJsonObject& fault) {
        const auto answer = m_academy->send("POST", "/_academy/documents/" + lessonId.toUtf8() + "/fault",
                                            QJsonDocument(fault).toJson(), {{"Content-Type", "application/json"}});
        QCOMPARE(answer.status, 200);
    }

private slots:
    void initTestCase() {
        // A fixed text scale keeps the sizes and labels the tests compare independent of the
        // machine's settings.
        setTextScale(1.0);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy);
    }
    // Each step undoes something a test may change: dateLabels moves the zone,
    // completionWithoutProtection refuses protection and documentAtAnotherRevision installs a
    // fault. The app is built last so it starts from these settings.
    void init() {
        setZone(kUtcPlusOne);
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_harness->host().setProtect(FakeHost::Protect::Confirmed);
        m_academy->clearFaults();
        makeApp();
    }
    void cleanup() { m_app.reset(); }
    // The harness goes first because it refers to the academy.
    void cleanupTestCase() {
        m_harness.reset();
        m_academy.reset();
    }

    // Worked cases: 05:06Z in UTC+1 reads 06:06; in +05:30 it reads 10:36. 03:00Z in UTC-5 falls
    // back to 22:00 the day before. 09:00+09:00 is 00:00Z, hence 01:00 local. 23:59:59.750Z
    // becomes 00:59:59.750 the next year and shows 00:59, so minutes are cut, not rounded. Text
    // without an offset is taken as local time unchanged; words, empty text and out-of-range
    // fields all give "Schedule unavailable".
    void dateLabels_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("startsAt");
        QTest::addColumn<QString>("label");
        const QString start = QStringLiteral("2025-03-04T05:06:00Z");
        QTest::newRow("UTC+1") << QByteArray(kUtcPlusOne) << start << "2025-03-04 06:06 (your local time)";
        QTest::newRow("UTC") << QByteArray("UTC0") << start << "2025-03-04 05:06 (your local time)";
        QTest::newRow("UTC-5 goes back a day")
            << QByteArray("<-05>5") << QStringLiteral("2025-03-04T03:00:00Z") << "2025-03-03 22:00 (your local time)";
        QTest::newRow("half-hour zone") << QByteArray("<+0530>-5:30") << start << "2025-03-04 10:36 (your local time)";
        QTest::newRow("offset in the text")
            << QByteArray(kUtcPlusOne) << QStringLiteral("2025-03-05T09:00:00+09:00") << "2025-03-05 01:00 (your local time)";
        QTest::newRow("fractional seconds")
            << QByteArray(kUtcPlusOne) << QStringLiteral("2025-12-31T23:59:59.750Z") << "2026-01-01 00:59 (your local time)";
        QTest::newRow("no zone: local time") << QByteArray(kUtcPlusOne) << QStringLiteral("2025-03-04T07:08:00")
                                             << "2025-03-04 07:08 (your local time)";
        QTest::newRow("words") << QByteArray(kUtcPlusOne) << "next Tuesday after lunch" << "Schedule unavailable";
        QTest::newRow("empty") << QByteArray(kUtcPlusOne) << QString() << "Schedule unavailable";
        QTest::newRow("month 13") << QByteArray(kUtcPlusOne) << "2025-13-04T05:06:00Z" << "Schedule unavailable";
        QTest::newRow("hour 25") << QByteArray(kUtcPlusOne) << "2025-03-04T25:06:00Z" << "Schedule unavailable";
    }
    void dateLabels() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, startsAt);
        QFETCH(QString, label);
        // The zone applies to this row only; init sets UTC+1 again before the next test.
        setZone(zone.constData());
        QCOMPARE(dateLabel(startsAt), label);
    }

    // The schedule of a live lesson from the academy: several zones, attendance and a start that
    // does not parse.
    void liveLesson() {
        // The expected times are in UTC+1, the zone init set.
        signInAndChoose();
        openLesson(QStringLiteral("doc-office-hours"), "live");
        LessonPanel* panel = panelOf(ws());
        // A live lesson shows the session summary instead of a document viewer, and its
        // watermarked area is 400 high against 620 for a document lesson.
        QVERIFY(panel->liveSummary());
        QVERIFY(!panel->documentView());
        QCOMPARE(panel->watermarked()->height(), 400);
        const QStringList texts = labelTexts(panel);
        QVERIFY(texts.contains("Live sessions"));
        QVERIFY(texts.contains(QString(LiveLessonSummary::kNotice)));
        QVERIFY(texts.contains("Morning session"));
        // Times are converted to the local zone even though the academy's own zone, shown below,
        // is America/New_York.
        QVERIFY(texts.contains("2025-03-04 06:06 (your local time) · 50 minutes"));
        QVERIFY(texts.contains("2025-03-05 00:30 (your local time) · 45 minutes"));
        QVERIFY(texts.contains("2025-03-05 01:00 (your local time) · 30 minutes"));
        // The session whose start does not parse keeps its duration but shows the unavailable text
        // in place of the time.
        QVERIFY(texts.contains("Schedule unavailable · 30 minutes"));
        QVERIFY(texts.contains("Academy time zone: America/New_York"));
        QVERIFY(texts.contains("Session: scheduled"));
        // One session has attendance and three do not, matching the four session lines above.
        QCOMPARE(texts.count("Your attendance: present"), 1);
        QCOMPARE(texts.count("Your attendance: not recorded"), 3);
        QVERIFY(!texts.contains(QString(LiveLessonSummary::kNoSessions)));
        // A live lesson is completed by the trainer: no completion button.
        QVERIFY(panel->actions().isEmpty());
    }

    void noSessions() {
        Json lesson = {{"id", "x"}, {"title", "Live"}, {"kind", "live"}, {"body", "Soon."}};
        // Built on its own and never shown; labelTexts still sees its labels through isVisibleTo.
        // Without sessions it shows the no-sessions text.
        LiveLessonSummary summary(lesson);
        QVERIFY(labelTexts(&summary).contains(QString(LiveLessonSummary::kNoSessions)));
        // setSessions replaces the no-sessions text with a line for each session; 05:06Z shows as
        // 06:06 in UTC+1.
        summary.setSessions(Json::array({Json{{"title", "First"}, {"startsAt", "2025-03-04T05:06:00Z"},
                                              {"durationMinutes", 20}, {"timezone", "UTC"}, {"status", "scheduled"}}}));
        const QStringList texts = labelTexts(&summary);
        QVERIFY(!texts.contains(QString(LiveLessonSummary::kNoSessions)));
        QVERIFY(texts.contains("2025-03-04 06:06 (your local time) · 20 minutes"));
    }

    // The completion button waits for the document at the lesson's current revision; the panel and
    // its viewer survive the workspace's redraws; the completion is sent and shown.
    void completionAfterTheDocument() {
        signInAndChoose();
        openLesson(QStringLiteral("doc-frequency-table"));
        LessonPanel* panel = panelOf(ws());
        const Json lesson = *ws()->state().resource;
        const QString revision = text(lesson, "revision");
        // A QPointer becomes null if the viewer is deleted, so later checks on it prove the viewer
        // survived.
        QPointer<NativeDocumentView> view(panel->documentView());
        QVERIFY(view);
        QCOMPARE(panel->watermarked()->height(), 620);
        // The viewer requests the learner view at the revision in the lesson record.
        QVERIFY(view->path().endsWith("/lessons/doc-frequency-table/document?view=learner&revision=" + revision));
        // Before the document has rendered, there is no completion button and no rendered
        // revision.
        QVERIFY(!panel->actions().contains("Mark complete"));
        QVERIFY(!ws()->state().renderedRevision);

        QTRY_COMPARE_WITH_TIMEOUT(ws()->state().renderedRevision, std::optional<QString>(revision), kSettle);
        // The redraw that followed kept the same panel and viewer: nothing is fetched again.
        QCOMPARE(panelOf(ws()), panel);
        QVERIFY(view);
        QVERIFY(view->hasImage());
        QCOMPARE(panel->actions(), QStringList{"Mark complete"});

        // The click sends the completion; once the workspace is idle, no lock means protection
        // held, and the button turns into a disabled "Completed".
        panel->action("Mark complete")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, kSettle);
        QVERIFY2(!ws()->state().lock, qPrintable(ws()->state().message));
        QCOMPARE(panelOf(ws()), panel);
        QCOMPARE(panel->actions(), QStringList{"Completed"});
        QVERIFY(!panel->action("Completed")->isEnabled());
        // The service has it.
        auto api = m_harness->makeApi();
        awaitTask(api->signIn());
        const Json fresh = awaitTask(api->call(ws()->academyPath("lessons/doc-frequency-table")));
        QVERIFY(fresh.at("completed") == Json(true));
        // The periodic check brings the record's fresh state; the panel stays.
        awaitTask(ws()->checkProtection());
        QCOMPARE(panelOf(ws()), panel);
        QVERIFY(ws()->state().resource->at("completed") == Json(true));
        QCOMPARE(panel->actions(), QStringList{"Completed"});
        QVERIFY(view);
    }

    // A document answered under another revision never counts as shown.
    void documentAtAnotherRevision() {
        signInAndChoose();
        // The fault makes the document answer under "rev-77" instead of the lesson's own revision.
        documentFault(QStringLiteral("doc-sampling-plan"), {{"revision", "rev-77"}});
        openLesson(QStringLiteral("doc-sampling-plan"));
        LessonPanel* panel = panelOf(ws());
        // Once the viewer has settled, it reports access unconfirmed, no revision counts as
        // rendered and no buttons appear.
        QTRY_VERIFY_WITH_TIMEOUT(panel->documentView()->settled(), kSettle);
        QCOMPARE(panel->documentView()->state().error, QString(NativeDocumentView::kAccessUnconfirmed));
        QVERIFY(!ws()->state().renderedRevision);
        QVERIFY(panel->actions().isEmpty());
        QVERIFY(labelTexts(panel).contains(QString(NativeDocumentView::kAccessUnconfirmed)));
    }

    // Completion needs protection confirmed at the moment of the click.
    void completionWithoutProtection() {
        signInAndChoose();
        openLesson(QStringLiteral("stats-sampling-bias"));
        LessonPanel* panel = panelOf(ws());
        QCOMPARE(panel->actions(), QStringList{"Mark complete"});
        // Protection is refused only after the button is shown, so the refusal is met at the click
        // itself.
        m_harness->host().setProtect(FakeHost::Protect::Refused);
        panel->action("Mark complete")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, kSettle);
        // The click locks the workspace with the paused heading and drops the open lesson.
        QVERIFY(ws()->state().lock);
        QCOMPARE(ws()->state().lock->heading, QStringLiteral("Protected learning is paused"));
        QCOMPARE(ws()->state().message, QString(LessonPanel::kProtectionUnavailable));
        QVERIFY(!ws()->state().resource);
        // Protection is confirmed again before the separate check, which then reads that the
        // completion never reached the service.
        m_harness->host().setProtect(FakeHost::Protect::Confirmed);
        auto api = m_harness->makeApi();
        awaitTask(api->signIn());
        const Json fresh = awaitTask(api->call(ws()->academyPath("lessons/stats-sampling-bias")));
        QVERIFY(fresh.at("completed") == Json(false));
    }

    // A reload brings a fresh watermark reference: a new panel, overlay and viewer; the periodic
    // check of the same record keeps them.
    void newReferenceNewPanel() {
        signInAndChoose();
        openLesson(QStringLiteral("doc-interval-chart"));
        // QPointers to the first panel and viewer show whether later steps destroy them.
        QPointer<LessonPanel> first(panelOf(ws()));
        QPointer<NativeDocumentView> firstView(first->documentView());
        QTRY_VERIFY_WITH_TIMEOUT(ws()->state().renderedRevision.has_value(), kSettle);
        // A check of the same record keeps both.
        awaitTask(ws()->checkProtection());
        QCOMPARE(panelOf(ws()), first.data());
        QVERIFY(firstView);
        // Opening the lesson again loads a new record with a fresh watermark reference, and both
        // the old panel and the old viewer are destroyed.
        openLesson(QStringLiteral("doc-interval-chart"));
        QVERIFY(!first);
        QVERIFY(!firstView);
        QVERIFY(panelOf(ws())->documentView());
        QVERIFY(panelOf(ws())->lesson().at("watermarkId") != Json());
        QTRY_VERIFY_WITH_TIMEOUT(ws()->state().renderedRevision.has_value(), kSettle);
        // The new panel offers completion only after its own viewer has rendered.
        QCOMPARE(panelOf(ws())->actions(), QStringList{"Mark complete"});
    }

    // The revision travels URI-component encoded.
    void documentPaths_data() {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QString>("query");
        QTest::newRow("plain") << "rev-1" << "rev-1";
        // Space, slash, plus, ampersand, equals, question mark and hash are percent-encoded; the
        // marks in the next row stay as they are, and é is written as its two UTF-8 bytes.
        QTest::newRow("reserved") << "r 1/2+3&x=y?#" << "r%201%2F2%2B3%26x%3Dy%3F%23";
        QTest::newRow("marks kept") << "a-b_c.d!e~f*g'h(i)" << "a-b_c.d!e~f*g'h(i)";
        QTest::newRow("non-ASCII") << QString::fromUtf8("r\u00e9v") << "r%C3%A9v";
    }
    void documentPaths() {
        QFETCH(QString, revision);
        QFETCH(QString, query);
        // Signing in and choosing the academy supplies the academy part of the path.
        signInAndChoose();
        QCOMPARE(LessonPanel::documentPath(*ws(), "l-1", revision),
                 "/api/native/academies/harbor-academy/lessons/l-1/document?view=learner&revision=" + query);
    }

    // Which buttons a lesson record brings.
    void actions_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QStringList>("actions");
        // Worked cases: when both practice and a linked test are present, only "Open practice"
        // appears; any "media" object, even an empty one, brings "Open recording"; a file with
        // canComplete gives no button because completion waits for the document to render;
        // canComplete false hides even "Completed".
        QTest::newRow("plain reading") << "{}" << QStringList();
        QTest::newRow("practice") << R"({"practiceReady": true})" << QStringList{"Open practice"};
        QTest::newRow("practice not ready") << R"({"practiceReady": false})" << QStringList();
        QTest::newRow("linked test") << R"({"linkedAssessmentId": "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90"})"
                                     << QStringList{"Start or resume linked test"};
        QTest::newRow("both: practice label")
            << R"({"practiceReady": true, "linkedAssessmentId": "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90"})"
            << QStringList{"Open practice"};
        QTest::newRow("recording") << R"({"media": {"parts": 3}})" << QStringList{"Open recording"};
        QTest::newRow("assignment") << R"({"kind": "assignment"})" << QStringList{"Open assignment"};
        QTest::newRow("completable") << R"({"canComplete": true})" << QStringList{"Mark complete"};
        QTest::newRow("completed") << R"({"canComplete": true, "completed": true})" << QStringList{"Completed"};
        QTest::newRow("not completable") << R"({"canComplete": false, "completed": true})" << QStringList();
        QTest::newRow("file not shown yet") << R"({"canComplete": true, "file": {"name": "a.pdf"}})" << QStringList();
        QTest::newRow("everything")
            << R"({"practiceReady": true, "media": {}, "kind": "assignment", "canComplete": true})"
            << QStringList{"Open practice", "Open recording", "Open assignment", "Mark complete"};
    }
    void actions() {
        QFETCH(QString, extra);
        QFETCH(QStringList, actions);
        // The base record has a valid watermark reference and no file; each row's keys are added
        // to it, replacing any already there.
        Json lesson = {{"id", "stats-what-data-tells"}, {"title", "T"}, {"kind", "reading"}, {"revision", "rev-1"},
                       {"body", "Text"}, {"watermarkId", "3f2c1a9e-8b7d-4c6e-9a5b-1d2e3f4a5b6c"},
                       {"watermark", "Lena"}};
        const Json added = Json::parse(extra.toStdString());
        for (const auto& [key, value] : added.items()) lesson[key] = value;
        // Built with no activity screens and never shown; only the buttons are compared.
        LessonPanel panel(*ws(), lesson, {});
        QCOMPARE(panel.actions(), actions);
        // Every button is enabled except "Completed".
        for (const QString& a : actions)
            QCOMPARE(panel.action(a)->isEnabled(), a != QLatin1String("Completed"));
    }

    // An invalid reference shows the paused text and fetches nothing.
    void invalidWatermark() {
        // A watermark reference that is not valid stops the panel from fetching a document or
        // showing its content, even though a file and a body are present.
        Json lesson = {{"id", "doc-frequency-table"}, {"title", "T"}, {"revision", "rev-1"}, {"body", "Hidden text"},
                       {"watermarkId", "not-a-reference"}, {"file", {{"name", "letter-1.pdf"}}}};
        LessonPanel panel(*ws(), lesson, {});
        QVERIFY(!panel.documentView());
        QVERIFY(!panel.watermarked()->showsContent());
        const QStringList texts = labelTexts(&panel);
        QVERIFY(texts.contains(QString(WatermarkedLesson::kPaused)));
        QVERIFY(!texts.contains("Hidden text"));
    }

    // Each activity opens over the workspace on "Learning"; Back returns to the lesson it was opened
    // from, whatever the activity.
    void activityOpensAndBackReturnsToLesson_data() {
        QTest::addColumn<QString>("lessonPatch");
        QTest::addColumn<QString>("action");
        QTest::newRow("linked test") << R"({"linkedAssessmentId": "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90"})"
                                     << "Start or resume linked test";
        QTest::newRow("practice") << R"({"practiceReady": true})" << "Open practice";
        QTest::newRow("recording") << R"({"media": {}})" << "Open recording";
        QTest::newRow("assignment") << R"({"kind": "assignment"})" << "Open assignment";
    }
    void activityOpensAndBackReturnsToLesson() {
        QFETCH(QString, lessonPatch);
        QFETCH(QString, action);
        signInAndChoose();
        openLesson(QStringLiteral("stats-sampling-bias"));
        QString opened;
        LessonPanel::Screens screens;
        // Each factory records the arguments it receives in opened and returns a placeholder
        // widget.
        screens.assessmentAttempt = [&opened](NativeApi&, const QString& account, const QString& academy,
                                              const QString& assessment) -> QWidget* {
            opened = account + "|" + academy + "|" + assessment;
            return new QLabel("attempt");
        };
        const auto activity = [&opened](NativeApi&, const QString& academy, const QString& account,
                                        const QString& lesson) -> QWidget* {
            opened = account + "|" + academy + "|" + lesson;
            return new QLabel("activity");
        };
        screens.practice = activity;
        screens.recording = activity;
        screens.assignment = [&opened](NativeApi&, const QString& account, const QString& academy,
                                       const QString& lesson) -> QWidget* {
            opened = account + "|" + academy + "|" + lesson;
            return new QLabel("assignment");
        };
        // Starts from the workspace's loaded lesson and applies the row's patch, then builds a
        // panel beside the workspace's own panel.
        Json lesson = *ws()->state().resource;
        lesson.update(Json::parse(lessonPatch.toStdString()));
        auto* panel = new LessonPanel(*ws(), lesson, screens, panelOf(ws())->parentWidget());
        QVERIFY(panel->action(action));
        panel->action(action)->click();
        // The activity is pushed onto the app's navigator, one level above its root.
        Navigator* navigator = m_app->findChild<Navigator*>();
        QTRY_COMPARE(navigator->depth(), 1);
        QVERIFY(opened.startsWith(QStringLiteral("lena-ortiz|harbor-academy|")));
        // While the activity is open, the workspace stays on "Learning" with no lesson loaded.
        QCOMPARE(ws()->state().view, QStringLiteral("Learning"));
        QVERIFY(!ws()->state().resource);
        // Popping the activity makes the workspace load the lesson it was opened from again.
        QVERIFY(navigator->pop());
        QTRY_VERIFY_WITH_TIMEOUT(ws()->state().resource && !ws()->state().busy, kSettle);
        QCOMPARE(ws()->state().view, QStringLiteral("Lesson"));
        QCOMPARE(text(*ws()->state().resource, "id"), QStringLiteral("stats-sampling-bias"));
    }
};

// A hand-written main instead of QTEST_MAIN lets the zone be set before the QApplication exists.
int main(int argc, char** argv) {
    // Local times in these tests are read in a fixed zone one hour ahead of UTC.
    setZone(kUtcPlusOne);
    QApplication app(argc, argv);
    LessonPanelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_lesson_panel.moc"
