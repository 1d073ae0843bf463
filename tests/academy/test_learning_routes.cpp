// The learner routes from outside: membership and view checks, locked lessons, lesson payloads,
// completion against the current revision, the revision control and per-account assessments.
#include "academy_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace corvalix::testing;

namespace {

// Every learner route in this file starts with this academy prefix; the cedar-school and
// northwind-institute targets are written out in full.
const QByteArray kHarbor = "/api/native/academies/harbor-academy/";

// A body that is not a JSON object gives an empty object, so a missing code reads as an empty
// string.
QJsonObject object(const DevAcademy::Response& r) {
    return QJsonDocument::fromJson(r.body).object();
}
// A body that is not a JSON array gives an empty array, so index lookups on it yield undefined
// values.
QJsonArray array(const DevAcademy::Response& r) {
    return QJsonDocument::fromJson(r.body).array();
}

}  // namespace

// Qt Test runs the slots in declaration order against one academy, so the refusal of the locked
// project runs before revisionControlAndCompletion completes the lesson that opens it.
class LearningRoutesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Sam signs in but has no membership in harbor-academy, which the refusal rows rely on.
    TestDevice m_lena, m_ravi, m_sam;
    QByteArray m_lenaToken, m_raviToken, m_samToken;

    // Any name other than "ravi" or "sam" selects Lena; an empty name never reaches here because
    // refusals sends unsigned instead.
    const QByteArray& tokenOf(const QString& who) {
        return who == QLatin1String("ravi") ? m_raviToken : who == QLatin1String("sam") ? m_samToken : m_lenaToken;
    }
    const TestDevice& deviceOf(const QString& who) {
        return who == QLatin1String("ravi") ? m_ravi : who == QLatin1String("sam") ? m_sam : m_lena;
    }
    // Picks the device and token by the same name, so the signature and the token always belong to
    // one account.
    DevAcademy::Response as(const QString& who, const QByteArray& method, const QByteArray& target,
                            const QByteArray& body = {}) {
        return signedSend(*m_academy, deviceOf(who), tokenOf(who), method, target, body);
    }

private slots:
    // Each account signs in once, and its token is reused by every request of that account.
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_lenaToken = signIn(*m_academy, m_lena, QStringLiteral("Lena Ortiz"));
        m_raviToken = signIn(*m_academy, m_ravi, QStringLiteral("Ravi Menon"));
        m_samToken = signIn(*m_academy, m_sam, QStringLiteral("Sam Carter"));
    }

    // An empty code means the body's code is not checked, as in the accepted row and the unsigned
    // row.
    void refusals_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("courses") << "lena" << QByteArray("GET") << kHarbor + "courses?view=learner" << QByteArray()
                                 << 200 << "";
        // A suspended membership is refused with the same code as having no membership.
        QTest::newRow("suspended membership")
            << "lena" << QByteArray("GET") << QByteArray("/api/native/academies/cedar-school/courses?view=learner")
            << QByteArray() << 403 << "not_member";
        QTest::newRow("no membership at all")
            << "sam" << QByteArray("GET") << kHarbor + "courses?view=learner" << QByteArray() << 403 << "not_member";
        // Without view=learner the courses route answers 400 instead of the learner list.
        QTest::newRow("learner view required")
            << "lena" << QByteArray("GET") << kHarbor + "courses" << QByteArray() << 400 << "invalid_request";
        QTest::newRow("unknown course") << "lena" << QByteArray("GET") << kHarbor + "courses/nope/lessons?view=learner"
                                        << QByteArray() << 404 << "course_not_found";
        QTest::newRow("locked lesson") << "lena" << QByteArray("GET")
                                       << kHarbor + "lessons/stats-survey-project?view=learner" << QByteArray() << 403
                                       << "lesson_locked";
        // A lesson of another academy answers 404 under this academy, not 403.
        QTest::newRow("lesson of another academy")
            << "lena" << QByteArray("GET") << kHarbor + "lessons/es-greetings?view=learner" << QByteArray() << 404
            << "lesson_not_found";
        // The revision "rev-0" is older than the lesson's current one, so the completion is
        // refused as lesson_changed.
        QTest::newRow("stale completion")
            << "lena" << QByteArray("POST") << kHarbor + "lessons/ml-first-model/complete?view=learner"
            << QByteArray(R"({"revision":"rev-0"})") << 409 << "lesson_changed";
        // A live lesson refuses learner completion with 409 whatever revision is sent.
        QTest::newRow("live lessons are completed by trainers")
            << "lena" << QByteArray("POST") << kHarbor + "lessons/stats-live-intervals/complete?view=learner"
            << QByteArray(R"({"revision":"rev-1"})") << 409 << "completion_not_allowed";
        // An empty name sends the request unsigned through the academy directly, which answers
        // 401.
        QTest::newRow("unsigned") << "" << QByteArray("GET") << kHarbor + "courses?view=learner" << QByteArray() << 401
                                  << "";
    }
    void refusals() {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Only the unsigned row skips signedSend; every other row is signed as its named account.
        const auto r = who.isEmpty() ? m_academy->send(method, target) : as(who, method, target, body);
        QCOMPARE(r.status, status);
        if (!code.isEmpty()) QCOMPARE(object(r).value(QStringLiteral("code")).toString(), code);
    }

    // The positions checked are fixed: the first lesson is completed for Lena and the fourth is
    // locked.
    void curriculumMarksCompletedAndLocked() {
        const auto r = as("lena", "GET", kHarbor + "courses/statistics-foundations/lessons?view=learner");
        QCOMPARE(r.status, 200);
        const QJsonArray lessons = array(r);
        // The four lessons of learning.json and the checkpoint review linked to a timed test.
        QCOMPARE(lessons.size(), 5);
        // Every lesson must carry a kind.
        for (const auto& value : lessons) QVERIFY(value.toObject().contains(QStringLiteral("kind")));
        QCOMPARE(lessons[0].toObject().value(QStringLiteral("completed")).toBool(), true);
        QCOMPARE(lessons[3].toObject().value(QStringLiteral("locked")).toBool(), true);
        // Another learner's progress is their own: Ravi has completed nothing.
        const QJsonArray ravis =
            array(as("ravi", "GET", kHarbor + "courses/statistics-foundations/lessons?view=learner"));
        QCOMPARE(ravis[0].toObject().value(QStringLiteral("completed")).toBool(), false);
    }

    // The same lesson is fetched twice so that two watermark ids can be compared.
    void lessonPayload() {
        const auto first = object(as("lena", "GET", kHarbor + "lessons/stats-live-intervals?view=learner"));
        const auto second = object(as("lena", "GET", kHarbor + "lessons/stats-live-intervals?view=learner"));
        // The pattern accepts only lowercase version 4 UUIDs, and it is compiled once because it
        // is static.
        static const QRegularExpression uuid4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY(uuid4.match(first.value(QStringLiteral("watermarkId")).toString()).hasMatch());
        // Each fetch of a lesson gets a new watermark id.
        QVERIFY(first.value(QStringLiteral("watermarkId")) != second.value(QStringLiteral("watermarkId")));
        QCOMPARE(first.value(QStringLiteral("watermark")).toString(),
                 QStringLiteral("Lena Ortiz · lena.ortiz@learners.example · Harbor Academy of Data Science"));
        QCOMPARE(first.value(QStringLiteral("kind")).toString(), QStringLiteral("live"));
        // A live lesson reports that the learner cannot complete it, matching the completion
        // refusal in refusals.
        QCOMPARE(first.value(QStringLiteral("canComplete")).toBool(), false);
        const QJsonArray sessions = first.value(QStringLiteral("sessions")).toArray();
        QCOMPARE(sessions.size(), 2);
        // Attendance is the reader's own, and the per-account table never leaves the academy.
        QCOMPARE(sessions[1].toObject().value(QStringLiteral("attendance")).toString(), QStringLiteral("present"));
        QVERIFY(!sessions[0].toObject().contains(QStringLiteral("attendance")));
        QVERIFY(!sessions[1].toObject().contains(QStringLiteral("attendanceByAccount")));
        const auto ravis = object(as("ravi", "GET", kHarbor + "lessons/stats-live-intervals?view=learner"));
        QVERIFY(
            !ravis.value(QStringLiteral("sessions")).toArray()[1].toObject().contains(QStringLiteral("attendance")));
    }

    // Lessons kept in their own files under data/lessons arrive like any other: a rich document, or a
    // plain body with TeX in it.
    void lessonFromItsOwnFile_data() {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("hasDocument");
        QTest::addColumn<QString>("bodyHolds");
        QTest::newRow("rich document") << QByteArray("regression-rich") << true << QString();
        QTest::newRow("TeX body") << QByteArray("regression-tex-body") << false << QStringLiteral("\\[ s^2 =");
    }
    // An empty bodyHolds makes the contains check pass for any body, so the rich-document row only
    // checks the document itself.
    void lessonFromItsOwnFile() {
        QFETCH(QByteArray, id);
        QFETCH(bool, hasDocument);
        QFETCH(QString, bodyHolds);
        const auto lesson = object(as("lena", "GET", kHarbor + "lessons/" + id + "?view=learner"));
        QCOMPARE(lesson.value(QStringLiteral("id")).toString(), QString::fromLatin1(id));
        QCOMPARE(lesson.contains(QStringLiteral("document")), hasDocument);
        if (hasDocument) {
            const QJsonObject document = lesson.value(QStringLiteral("document")).toObject();
            QCOMPARE(document.value(QStringLiteral("type")).toString(), QStringLiteral("doc"));
            // The rich document must be a doc with more than five top-level content nodes.
            QVERIFY(document.value(QStringLiteral("content")).toArray().size() > 5);
        }
        QVERIFY(lesson.value(QStringLiteral("body")).toString().contains(bodyHolds));
        QVERIFY(!lesson.value(QStringLiteral("watermarkId")).toString().isEmpty());
    }

    // The lesson is revised through the unsigned /_academy route, then completed: first with the
    // old revision, which is refused, then with the new one.
    void revisionControlAndCompletion() {
        const QByteArray lesson = kHarbor + "lessons/stats-sampling-bias";
        const QString before =
            object(as("lena", "GET", lesson + "?view=learner")).value(QStringLiteral("revision")).toString();
        // The revise route is sent without a signature and must answer 200 for a known lesson.
        QCOMPARE(m_academy->send("POST", "/_academy/lessons/stats-sampling-bias/revise").status, 200);
        const QString after =
            object(as("lena", "GET", lesson + "?view=learner")).value(QStringLiteral("revision")).toString();
        QVERIFY(before != after);
        // Completion bodies carry only the revision, as compact JSON.
        const QByteArray stale = QJsonDocument(QJsonObject{{"revision", before}}).toJson(QJsonDocument::Compact);
        QCOMPARE(as("lena", "POST", lesson + "/complete?view=learner", stale).status, 409);
        const QByteArray current = QJsonDocument(QJsonObject{{"revision", after}}).toJson(QJsonDocument::Compact);
        const auto done = as("lena", "POST", lesson + "/complete?view=learner", current);
        QCOMPARE(done.status, 200);
        QVERIFY(object(done).value(QStringLiteral("completed")).toBool());
        // Completing it opens the project that follows it.
        QCOMPARE(as("lena", "GET", kHarbor + "lessons/stats-survey-project?view=learner").status, 200);
        // Revising an unknown lesson answers 404.
        QCOMPARE(m_academy->send("POST", "/_academy/lessons/nope/revise").status, 404);
    }

    // Both accounts get the same count of assessments, but their readiness differs per account.
    void assessmentsPerAccount() {
        const QJsonArray lenas = array(as("lena", "GET", kHarbor + "assessments?view=learner"));
        const QJsonArray ravis = array(as("ravi", "GET", kHarbor + "assessments?view=learner"));
        // The four of learning.json and the five timed tests with their own data file.
        QCOMPARE(lenas.size(), 9);
        QCOMPARE(ravis.size(), 9);
        // Lena's first assessment is one to resume, while Ravi's is ready.
        QCOMPARE(lenas[0].toObject().value(QStringLiteral("readiness")).toString(), QStringLiteral("resume"));
        QCOMPARE(ravis[0].toObject().value(QStringLiteral("readiness")).toString(), QStringLiteral("ready"));
        QStringList states;
        // The attempt states are gathered across every assessment, so each state may come from any
        // of them.
        for (const auto& a : lenas)
            for (const auto& attempt : a.toObject().value(QStringLiteral("recentAttempts")).toArray())
                states << attempt.toObject().value(QStringLiteral("status")).toString();
        QVERIFY(states.contains(QStringLiteral("in_progress")));
        QVERIFY(states.contains(QStringLiteral("submitted")));
        QVERIFY(states.contains(QStringLiteral("expired")));
        // Lena can also list the assessments of northwind-institute.
        QCOMPARE(as("lena", "GET", "/api/native/academies/northwind-institute/assessments?view=learner").status, 200);
    }
};

QTEST_MAIN(LearningRoutesTest)
#include "test_learning_routes.moc"
