// Two clients, one dev academy: a learner App and staff Apps, each with its own device key (its own
// FakeHost) and its own draft folder, signed in as different demo accounts. What the staff do in
// their screens reaches the learner, and what the learner does reaches the staff.
#include "app/kit/app_lifecycle.h"
#include "app/kit/screen_work.h"
#include "app/service/native_api.h"
#include "app/kit/confirm_dialog.h"
#include "app/staff/course_authoring.h"
#include "app/staff/staff_json.h"
#include "app/staff/staff_workspace.h"
#include "app_harness.h"
#include "await_task.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::app::staff;
using namespace corvalix::testing;

namespace {

// Sixty seconds, in the milliseconds the QTRY macros take.
constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds
const QString kHarbor = QStringLiteral("harbor-academy");
// The course id, used in learner lesson lists and in editor paths. The next constants are lesson
// ids within it.
const QString kStory = QStringLiteral("c0010001-5e1d-4c0a-8a11-000000000001");
const QString kNewsworthy = QStringLiteral("c0030001-5e1d-4c0a-8a11-000000000001");
const QString kFrequency = QStringLiteral("c0030002-5e1d-4c0a-8a11-000000000002");
const QString kHeadline = QStringLiteral("c0030003-5e1d-4c0a-8a11-000000000003");
const QString kProject = QStringLiteral("proj-cycling-share");

// For example, learner("lessons/X") gives
// "/api/native/academies/harbor-academy/lessons/X?view=learner". The slug is written out here and
// must match kHarbor.
QString learner(const QString& path) {
    return QStringLiteral("/api/native/academies/harbor-academy/") + path + QStringLiteral("?view=learner");
}

// For example, editorPath("L") gives "/" + kStory + "/lessons/L", the path a CourseAuthoring
// screen opens.
QString editorPath(const QString& lesson) { return QLatin1Char('/') + kStory + QStringLiteral("/lessons/") + lesson; }

// A value that is not an array gives an empty list, so a contains check reads false instead of
// throwing.
QStringList idsOf(const Json& list) {
    QStringList ids;
    if (list.is_array())
        for (const auto& item : list) ids << textOf(item, "id");
    return ids;
}

// One signed-in App: its own host (device key), service client and draft folder.
struct Client {
    // Each client has its own harness, so each has its own device key.
    std::unique_ptr<AppHarness> harness;
    std::unique_ptr<NativeApi> api;
    // The client's own draft folder, removed together with the Client.
    QTemporaryDir drafts;
    QString accountId;
};

}  // namespace

class WorldClientsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Held through pointers, so the references that signIn returns stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<Client>> m_clients;
    // The screens have no parent. cleanup deletes them through these pointers, and a pointer
    // already cleared deletes nothing.
    std::vector<QPointer<QWidget>> m_screens;

    // Waits for sign-in to finish before keeping the client, so callers get a signed-in App.
    Client& signIn(const QString& name, const QString& accountId) {
        auto client = std::make_unique<Client>();
        client->harness = std::make_unique<AppHarness>(*m_academy, name);
        client->harness->setAccount(name);
        client->api = client->harness->makeApi();
        client->accountId = accountId;
        awaitTask(client->api->signIn());
        m_clients.push_back(std::move(client));
        return *m_clients.back();
    }

    // The screen works on the client's messenger, API and draft folder. The hour-long refresh
    // interval keeps timed refreshes from running into the steps the test takes.
    CourseAuthoring* editor(Client& c) {
        CourseAuthoring::Options options;
        options.work = ScreenWork::create(c.harness->messenger(), c.drafts.path());
        options.session.refreshInterval = std::chrono::hours(1);  // the test refreshes itself
        auto* screen = new CourseAuthoring(*c.api, kHarbor, c.accountId, std::move(options));
        m_screens.emplace_back(screen);
        screen->resize(1000, 900);
        screen->show();
        return screen;
    }

    StaffWorkspace* workspace(Client& c) {
        StaffWorkspace::Options options;
        options.work = ScreenWork::create(c.harness->messenger(), c.drafts.path());
        options.session.refreshInterval = std::chrono::hours(1);
        auto* screen = new StaffWorkspace(*c.api, kHarbor, c.accountId, std::move(options));
        m_screens.emplace_back(screen);
        screen->resize(1000, 900);
        screen->show();
        return screen;
    }

    // Settled means neither busy nor refreshing. openAndWait waits for this before it opens a
    // page.
    static bool settled(CourseAuthoring* e) { return !e->session().busy() && !e->session().refreshing(); }
    static bool settled(StaffWorkspace* w) { return !w->session().busy() && !w->session().refreshing(); }

    // A page that fails to open leaves page() empty, and the screen's message becomes the failure
    // text.
    template <class Screen>
    void openAndWait(Screen* screen, const QString& path) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(screen), kSettle);
        awaitTask(screen->open(path));
        QVERIFY2(screen->page(), qPrintable(screen->message()));
    }

    // The course editor's visibility change, confirmed in its dialog.
    void toggleVisibility(CourseAuthoring* e, const QString& lesson, const QString& action) {
        openAndWait(e, editorPath(lesson));
        QCOMPARE(e->visibilityAction(), action);
        auto publishing = e->publish();
        QVERIFY(e->session().dialog());
        e->session().dialog()->confirmButton()->click();
        awaitTask(std::move(publishing));
        QCOMPARE(e->message(), QString::fromLatin1(CourseAuthoring::kVisibilityText));
    }

    // A null body keeps CallOptions at their defaults. A body turns the call into a POST carrying
    // it.
    Json call(Client& c, const QString& path, Json body = nullptr) {
        CallOptions options;
        if (!body.is_null()) {
            options.method = QStringLiteral("POST");
            options.data = std::move(body);
        }
        return awaitTask(c.api->call(path, std::move(options)));
    }

private slots:
    // Each test starts from a fresh academy, with the App lifecycle set to resumed.
    void init() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_academy = std::make_unique<DevAcademy>();
    }
    // The screens go first because they hold references to their clients' APIs. qWait(0) runs the
    // pending events before the clients and the academy are destroyed.
    void cleanup() {
        for (auto& s : m_screens) delete s.data();
        m_screens.clear();
        QTest::qWait(0);
        m_clients.clear();
        m_academy.reset();
    }

    // Grace makes a lesson visible and Lena sees it, rich text and all; Lena hands in her work,
    // Grace reviews it in "Assignment reviews", and Lena sees the score and feedback.
    void learnerAndStaffMeetInOneAcademy() {
        Client& lena = signIn(QStringLiteral("Lena Ortiz"), QStringLiteral("lena-ortiz"));
        Client& grace = signIn(QStringLiteral("Grace Whitfield"), QStringLiteral("grace-whitfield"));
        // The two clients must sign with different device keys.
        QVERIFY(lena.harness->host().publicKey() != grace.harness->host().publicKey());

        const QString lessons = learner(QStringLiteral("courses/") + kStory + QStringLiteral("/lessons"));
        QVERIFY(!idsOf(call(lena, lessons)).contains(kHeadline));

        auto* course = editor(grace);
        toggleVisibility(course, kHeadline, QStringLiteral("Make lesson visible"));
        QVERIFY(idsOf(call(lena, lessons)).contains(kHeadline));
        const Json opened = call(lena, learner(QStringLiteral("lessons/") + kHeadline));
        QCOMPARE(textOf(opened, "title"), QStringLiteral("Draft: choosing a headline"));
        QVERIFY(!listOf(valueOf(opened, "document"), "content").empty());

        toggleVisibility(course, kHeadline, QStringLiteral("Set lesson to draft"));
        QVERIFY(!idsOf(call(lena, lessons)).contains(kHeadline));

        // Lena's submission, with a picture of her tally sheet.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 't');
        // The id of the uploaded file is what the submission attaches.
        const Json file = call(lena, learner(QStringLiteral("lessons/") + kProject + QStringLiteral("/assignment-files")),
                               Json{{"name", "tally.png"}, {"mime", "image/png"}, {"bytes", png.toBase64().toStdString()}});
        const QString fileId = textOf(valueOf(file, "file"), "id");
        const QString assignment = learner(QStringLiteral("lessons/") + kProject + QStringLiteral("/assignment"));
        // The latest revision is read first and sent back as expectedRevision with the submission.
        const Json before = call(lena, assignment);
        const std::string words = "Cycling share 18%, 95% interval 15% to 21%, from the weighted extract.";
        call(lena, assignment,
             Json{{"response", words},
                  {"expectedRevision", valueOf(before, "latestRevision")},
                  {"attachmentIds", Json::array({fileId.toStdString()})}});

        // Grace finds it first in "Assignment reviews", with the file, and saves her review.
        auto* ws = workspace(grace);
        openAndWait(ws, QStringLiteral("reviews"));
        // The learner's hand-in is expected to be the first review item.
        const Json& first = listOf(*ws->page(), "items").at(0);
        QCOMPARE(textOf(first, "learner"), QStringLiteral("Lena Ortiz"));
        QCOMPARE(textOf(first, "status"), QStringLiteral("submitted"));
        openAndWait(ws, QStringLiteral("reviews/") + textOf(first, "id"));
        QCOMPARE(textOf(*ws->page(), "response"), QString::fromStdString(words));
        QCOMPARE(listOf(*ws->page(), "files").size(), std::size_t(1));
        QCOMPARE(textOf(listOf(*ws->page(), "files").at(0), "name"), QStringLiteral("tally.png"));
        // The feedback field needs focus before it can receive typed keys.
        QTest::keyClicks(ws->scoreField(), QStringLiteral("82"));
        ws->feedbackField()->setFocus();
        QTest::keyClicks(ws->feedbackField(), QStringLiteral("Say how the weights were built."));
        // The review is saved only once the draft store reports nothing unsaved.
        QTRY_VERIFY_WITH_TIMEOUT(!ws->drafts().anyUnsaved(), kSettle);
        ws->actionButton()->click();
        // A saved review leaves the workspace with no page open.
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && !ws->page(), kSettle);
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kReviewSavedText));

        const Json after = call(lena, assignment);
        // The newest submission is the last in the list, and it carries the score 82 typed above.
        const Json& latest = listOf(after, "submissions").back();
        QCOMPARE(textOf(latest, "status"), QStringLiteral("reviewed"));
        QVERIFY(valueOf(latest, "scorePercent") == Json(82));
        QCOMPARE(textOf(latest, "feedback"), QStringLiteral("Say how the weights were built."));
    }

    // Two staff Apps edit one course at once: edits of different lessons both land, and the second
    // edit of one lesson is refused with the changed text instead of overwriting the first.
    void twoEditorsOneCourse() {
        Client& grace = signIn(QStringLiteral("Grace Whitfield"), QStringLiteral("grace-whitfield"));
        Client& ravi = signIn(QStringLiteral("Ravi Menon"), QStringLiteral("ravi-menon"));
        auto* mine = editor(grace);
        auto* theirs = editor(ravi);

        openAndWait(mine, editorPath(kNewsworthy));
        openAndWait(theirs, editorPath(kFrequency));
        mine->bodyField()->setPlainText(QStringLiteral("## Start with a question\nEdited by Grace."));
        theirs->bodyField()->setPlainText(QStringLiteral("Edited by Ravi."));
        // Both saves start before either is awaited, so they run at once. Being on different
        // lessons, both must succeed.
        auto first = mine->save();
        auto second = theirs->save();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(mine->message(), QString::fromLatin1(CourseAuthoring::kSavedResultText));
        QCOMPARE(theirs->message(), QString::fromLatin1(CourseAuthoring::kSavedResultText));

        // Both open the same lesson; Grace's save lands first, Ravi's is stale.
        openAndWait(mine, editorPath(kNewsworthy));
        openAndWait(theirs, editorPath(kNewsworthy));
        mine->titleField()->setText(QStringLiteral("Newsworthy numbers"));
        theirs->titleField()->setText(QStringLiteral("Numbers that matter"));
        awaitTask(mine->save());
        QCOMPARE(mine->message(), QString::fromLatin1(CourseAuthoring::kSavedResultText));
        awaitTask(theirs->save());
        QCOMPARE(theirs->message(), QString::fromLatin1(CourseAuthoring::kNewerText));

        // Every confirmed edit stands, and the learner's lesson shows it.
        openAndWait(mine, editorPath(kNewsworthy));
        QCOMPARE(textOf(*mine->page(), "title"), QStringLiteral("Newsworthy numbers"));
        QVERIFY(textOf(*mine->page(), "body").contains(QStringLiteral("Edited by Grace.")));
        openAndWait(mine, editorPath(kFrequency));
        QCOMPARE(textOf(*mine->page(), "body"), QStringLiteral("Edited by Ravi."));
        // A third client, signed in only now, confirms the learner view matches.
        Client& lena = signIn(QStringLiteral("Lena Ortiz"), QStringLiteral("lena-ortiz"));
        const Json lesson = call(lena, learner(QStringLiteral("lessons/") + kNewsworthy));
        QCOMPARE(textOf(lesson, "title"), QStringLiteral("Newsworthy numbers"));
        QVERIFY(textOf(lesson, "body").contains(QStringLiteral("Edited by Grace.")));
    }
};

// The screens are widgets, so this test needs the full application object.
QTEST_MAIN(WorldClientsTest)
#include "test_world_clients.moc"
