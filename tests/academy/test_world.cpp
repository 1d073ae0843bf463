// One academy world, checked over HTTPS with test keys: what staff change reaches learners and what
// learners do reaches staff, and every answered change survives a SIGKILL of the academy.
#include "academy_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvalix::testing;

namespace {

// Every route in this file starts with this prefix.
const QByteArray kHarbor = "/api/native/academies/harbor-academy/";
// The story course, one of its sections, a lesson that starts hidden as a draft, and the lesson
// holding the assignment, all from the academy's starting data.
const QByteArray kStory = "c0010001-5e1d-4c0a-8a11-000000000001";
const QByteArray kStorySection = "c0020001-5e1d-4c0a-8a11-000000000001";
const QByteArray kHeadlineDraft = "c0030003-5e1d-4c0a-8a11-000000000003";
const QByteArray kProject = "proj-cycling-share";

// Neither helper checks for a parse error. A body of the wrong JSON kind yields an empty object or
// array, so the later comparisons fail instead of crashing.
QJsonObject object(const DevAcademy::Response& r) { return QJsonDocument::fromJson(r.body).object(); }
QJsonArray array(const DevAcademy::Response& r) { return QJsonDocument::fromJson(r.body).array(); }
QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Collects each element's "id" in list order. Elements that are not objects give empty strings.
QStringList idsOf(const QJsonArray& list) {
    QStringList ids;
    for (const auto& v : list) ids << v.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

}  // namespace

// init and cleanup give every test function a new DevAcademy and new sign-ins. The crashes,
// restarts and resets in one test therefore do not carry over as a running process into the next.
class WorldTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    TestDevice m_lena, m_grace;
    QByteArray m_lenaToken, m_graceToken;

    // Learner requests, signed with lena's device and token; paths are relative to kHarbor.
    DevAcademy::Response lena(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
        return signedSend(*m_academy, m_lena, m_lenaToken, method, kHarbor + path, body);
    }
    // Staff requests, signed with grace's device and token; paths are relative to kHarbor.
    DevAcademy::Response grace(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
        return signedSend(*m_academy, m_grace, m_graceToken, method, kHarbor + path, body);
    }

    // The learner's view of the story course's lessons; only visible lessons appear in it.
    QJsonArray storyLessons() { return array(lena("GET", "courses/" + kStory + "/lessons?view=learner")); }

    // Sets a lesson's visibility through the course editor's route, with the versions it shows.
    int setVisible(const QByteArray& lesson, bool visible) {
        // Reads the editor page first and sends back the revision, courseRevision and
        // policyVersion it reports, so the change is made against the current state.
        const QJsonObject page = object(grace("GET", "staff/courses/" + kStory + "/lessons/" + lesson));
        // The route takes a draft flag, so visible = true is sent as draft = false.
        const QJsonObject body{{"draft", !visible},
                               {"revision", page.value(QStringLiteral("revision"))},
                               {"courseRevision", page.value(QStringLiteral("courseRevision"))},
                               {"policyVersion", page.value(QStringLiteral("policyVersion"))}};
        return grace("POST", "staff/courses/" + kStory + "/lessons/" + lesson + "/visibility", json(body)).status;
    }

    // Each body gets a new UUID requestId, so no two calls share one.
    QByteArray newLessonBody(const QString& title) {
        return json({{"requestId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {"title", title},
                     {"text", QStringLiteral("Written during a burst.")},
                     {"kind", QStringLiteral("text")}});
    }

    // Titles of the story course's editor items, in page order. Tests use them to see which
    // created lessons exist.
    QStringList editorLessonTitles() {
        QStringList titles;
        const QJsonObject page = object(grace("GET", "staff/courses/" + kStory));
        for (const auto& l : page.value(QStringLiteral("items")).toArray())
            titles << l.toObject().value(QStringLiteral("title")).toString();
        return titles;
    }

private slots:
    // Runs before each test function; cleanup runs after each one and drops the academy.
    void init() {
        m_academy = std::make_unique<DevAcademy>();
        m_lenaToken = signIn(*m_academy, m_lena, QStringLiteral("Lena Ortiz"));
        m_graceToken = signIn(*m_academy, m_grace, QStringLiteral("Grace Whitfield"));
    }
    void cleanup() { m_academy.reset(); }

    // A lesson made visible in the course editor joins the learner's curriculum with its rich text;
    // hidden again, it leaves, and opening it is refused.
    void visibilityReachesTheCurriculum() {
        QVERIFY(!idsOf(storyLessons()).contains(QString::fromLatin1(kHeadlineDraft)));
        QCOMPARE(lena("GET", "lessons/" + kHeadlineDraft + "?view=learner").status, 404);

        QCOMPARE(setVisible(kHeadlineDraft, true), 200);
        QVERIFY(idsOf(storyLessons()).contains(QString::fromLatin1(kHeadlineDraft)));
        const QJsonObject lesson = object(lena("GET", "lessons/" + kHeadlineDraft + "?view=learner"));
        QCOMPARE(lesson.value(QStringLiteral("title")).toString(), QStringLiteral("Draft: choosing a headline"));
        // The learner view carries the rich text as document.content, whose first node must be a
        // paragraph.
        const QJsonArray content = lesson.value(QStringLiteral("document")).toObject().value(QStringLiteral("content")).toArray();
        QVERIFY(!content.isEmpty());
        QCOMPARE(content.first().toObject().value(QStringLiteral("type")).toString(), QStringLiteral("paragraph"));

        QCOMPARE(setVisible(kHeadlineDraft, false), 200);
        QVERIFY(!idsOf(storyLessons()).contains(QString::fromLatin1(kHeadlineDraft)));
        QCOMPARE(lena("GET", "lessons/" + kHeadlineDraft + "?view=learner").status, 404);
    }

    // A course moved to draft leaves the learner's course list; published again, it returns.
    void courseStatusReachesTheCourseList() {
        // Fetches the learner course list again on every call, so each check sees the latest
        // state.
        const auto listed = [this] { return idsOf(array(lena("GET", "courses?view=learner"))).contains(QString::fromLatin1(kStory)); };
        QVERIFY(listed());
        // Reads the course's revision before each post, so the second move uses the revision left
        // by the first.
        const auto move = [this](const char* status) {
            const QJsonObject course = object(grace("GET", "staff/courses/" + kStory));
            return grace("POST", "staff/courses/" + kStory + "/visibility",
                         json({{"status", QLatin1String(status)}, {"revision", course.value(QStringLiteral("revision"))}}))
                .status;
        };
        QCOMPARE(move("draft"), 200);
        QVERIFY(!listed());
        // While the course is a draft, its lessons also answer the learner with 404.
        QCOMPARE(lena("GET", "courses/" + kStory + "/lessons?view=learner").status, 404);
        QCOMPARE(move("published"), 200);
        QVERIFY(listed());
    }

    // A learner's submission joins "Assignment reviews" with its attachment; the saved review's score
    // and feedback come back to the learner's history, and all of it outlives a crash.
    void reviewsReachTheLearner() {
        // The PNG file signature followed by 200 filler bytes. The download further down must
        // return exactly these bytes.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'p');
        const auto uploaded = lena("POST", "lessons/" + kProject + "/assignment-files?view=learner",
                                   json({{"name", QStringLiteral("tally.png")},
                                         {"mime", QStringLiteral("image/png")},
                                         {"bytes", QString::fromLatin1(png.toBase64())}}));
        QCOMPARE(uploaded.status, 200);
        const QString fileId = object(uploaded).value(QStringLiteral("file")).toObject().value(QStringLiteral("id")).toString();
        // latestRevision is read so the submission's expectedRevision matches the current state.
        const QJsonObject before = object(lena("GET", "lessons/" + kProject + "/assignment?view=learner"));
        const QString response = QStringLiteral("Share cycling to work: 18%, interval 15% to 21%.");
        QCOMPARE(lena("POST", "lessons/" + kProject + "/assignment?view=learner",
                      json({{"response", response},
                            {"expectedRevision", before.value(QStringLiteral("latestRevision"))},
                            {"attachmentIds", QJsonArray{fileId}}}))
                     .status,
                 200);

        // First in the queue, with the learner's words and file.
        const QJsonObject first =
            object(grace("GET", "staff/reviews")).value(QStringLiteral("items")).toArray().first().toObject();
        // The new submission is expected at the head of the review queue.
        QCOMPARE(first.value(QStringLiteral("learner")).toString(), QStringLiteral("Lena Ortiz"));
        QCOMPARE(first.value(QStringLiteral("status")).toString(), QStringLiteral("submitted"));
        // This id is used for the review detail, the attachment download and saving the review.
        const QByteArray reviewId = first.value(QStringLiteral("id")).toString().toLatin1();
        const QJsonObject review = object(grace("GET", "staff/reviews/" + reviewId));
        QCOMPARE(review.value(QStringLiteral("response")).toString(), response);
        QCOMPARE(review.value(QStringLiteral("canReview")).toBool(), true);
        const QJsonArray files = review.value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("tally.png"));
        const auto bytes = grace("GET", "staff/reviews/" + reviewId + "/files/" +
                                            files.first().toObject().value(QStringLiteral("id")).toString().toLatin1());
        QCOMPARE(bytes.status, 200);
        QCOMPARE(bytes.body, png);

        // The save carries the lessonRevision the review detail reported.
        QCOMPARE(grace("POST", "staff/reviews/" + reviewId,
                       json({{"scorePercent", 85},
                             {"feedback", QStringLiteral("Clear interval; say how you weighted.")},
                             {"lessonRevision", review.value(QStringLiteral("lessonRevision"))}}))
                     .status,
                 200);

        // The academy is killed after the review was answered. After restart, the learner's
        // history and the staff review must both show it.
        m_academy->crash();
        m_academy->restart();
        const QJsonObject after = object(lena("GET", "lessons/" + kProject + "/assignment?view=learner"));
        // last() takes the newest submission in the learner's history.
        const QJsonObject latest = after.value(QStringLiteral("submissions")).toArray().last().toObject();
        QCOMPARE(latest.value(QStringLiteral("status")).toString(), QStringLiteral("reviewed"));
        QCOMPARE(latest.value(QStringLiteral("scorePercent")).toInt(), 85);
        QCOMPARE(latest.value(QStringLiteral("feedback")).toString(), QStringLiteral("Clear interval; say how you weighted."));
        QCOMPARE(object(grace("GET", "staff/reviews/" + reviewId)).value(QStringLiteral("status")).toString(),
                 QStringLiteral("reviewed"));
        // The learner may hand in a new revision once reviewed.
        QCOMPARE(after.value(QStringLiteral("canSubmit")).toBool(), true);
    }

    // Writers keep creating lessons while the academy is killed: every creation that was answered
    // is there after the restart, and so are both sessions.
    void answeredWritesSurviveAKill() {
        std::mutex mutex;
        QStringList confirmed;
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        // Four writers create lessons as grace in a loop, sharing one device and token.
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&, w] {
                for (int n = 0; !stop; ++n) {
                    const QString title = QStringLiteral("Burst %1-%2").arg(w).arg(n);
                    const auto r = signedSend(*m_academy, m_grace, m_graceToken, "POST",
                                              kHarbor + "staff/courses/" + kStory + "/sections/" + kStorySection +
                                                  "/new-lesson",
                                              newLessonBody(title));
                    if (r.status != 200) return;  // the academy is gone
                    // A title is recorded only after a 200, so confirmed holds only creations that
                    // were answered.
                    std::lock_guard lock(mutex);
                    confirmed << title;
                }
            });
        }
        const auto enough = [&] {
            std::lock_guard lock(mutex);
            return confirmed.size() >= 24;
        };
        // Waits up to 120 s until at least 24 creations have been confirmed.
        QTRY_VERIFY_WITH_TIMEOUT(enough(), 120000);
        m_academy->crash();  // writers are still sending
        // stop is set only after the kill, so requests are in flight when the academy dies. Each
        // writer then ends on its first failed status or when it sees stop.
        stop = true;
        for (auto& t : writers) t.join();

        m_academy->restart();
        const QStringList titles = editorLessonTitles();
        // Every confirmed title must be present. Extra titles from requests whose answer was lost
        // are allowed.
        for (const auto& title : confirmed) QVERIFY2(titles.contains(title), qPrintable(title));
        // lena's session also survived, since her request is still accepted.
        QCOMPARE(lena("GET", "courses?view=learner").status, 200);
    }

    // A restart keeps the world; "--reset" starts again from the demo data.
    void resetStartsFromTheDemoData() {
        // A lesson created here must survive a plain restart but not a restart with --reset.
        QCOMPARE(grace("POST", "staff/courses/" + kStory + "/sections/" + kStorySection + "/new-lesson",
                       newLessonBody(QStringLiteral("Kept across restarts")))
                     .status,
                 200);
        m_academy->restart();
        QVERIFY(editorLessonTitles().contains(QStringLiteral("Kept across restarts")));
        m_academy->restart({QStringLiteral("--reset")});
        // Sessions are part of the world too: sign in again after a reset.
        QCOMPARE(grace("GET", "staff/courses/" + kStory).status, 401);
        m_graceToken = signIn(*m_academy, m_grace, QStringLiteral("Grace Whitfield"));
        const QStringList titles = editorLessonTitles();
        QVERIFY(!titles.contains(QStringLiteral("Kept across restarts")));
        // A lesson title from the starting data, which a reset brings back.
        QVERIFY(titles.contains(QStringLiteral("What makes a number newsworthy")));
    }

    // A saved world that cannot be read stops the academy with a reason instead of starting empty.
    void unreadableWorldIsRefused() {
        // The academy is stopped so the saved world file can be overwritten.
        m_academy->stop();
        QFile file(m_academy->stateDir() + QStringLiteral("/world.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A truncated JSON document that cannot be parsed.
        file.write("{\"courses\": ");
        file.close();
        // The academy must refuse to start, and restart reports that by throwing
        // std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_academy->restart());
        // --reset ignores the broken file and starts from the starting data again.
        m_academy->restart({QStringLiteral("--reset")});
        m_graceToken = signIn(*m_academy, m_grace, QStringLiteral("Grace Whitfield"));
        QVERIFY(editorLessonTitles().contains(QStringLiteral("What makes a number newsworthy")));
    }
};

QTEST_GUILESS_MAIN(WorldTest)
#include "test_world.moc"
