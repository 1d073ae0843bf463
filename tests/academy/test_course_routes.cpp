// The course editor's routes from outside: pages and their versions, stale writes refused, creation
// once per request id (also when the first answer was lost), arranging, visibility by role and the
// preview document.
#include "academy_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace corvalix::testing;

namespace {

// All routes in this file hang off this staff course root; the helpers append paths such as
// "/<course>/lessons/<lesson>" or "/<course>/move" to it.
const QByteArray kRoot = "/api/native/academies/harbor-academy/staff/courses";
// Fixed ids the academy starts with, and the tests rely on where they sit: kInterview is a lesson
// of kLab, so it answers 404 under kStory; kLabSection is not a section of kStory; kNewsworthy is
// first in kStory, so it cannot move up; kArchived's page reports editable false.
const QByteArray kStory = "c0010001-5e1d-4c0a-8a11-000000000001";
const QByteArray kLab = "c0010002-5e1d-4c0a-8a11-000000000002";
const QByteArray kArchived = "c0010004-5e1d-4c0a-8a11-000000000004";
const QByteArray kFindingSection = "c0020001-5e1d-4c0a-8a11-000000000001";
const QByteArray kLabSection = "c0020003-5e1d-4c0a-8a11-000000000003";
const QByteArray kNewsworthy = "c0030001-5e1d-4c0a-8a11-000000000001";
const QByteArray kFrequency = "c0030002-5e1d-4c0a-8a11-000000000002";
const QByteArray kInterview = "c0030007-5e1d-4c0a-8a11-000000000007";

// A body that is not a JSON object parses to an empty object, so a failed request shows up as
// missing keys or default values in the comparisons rather than as an exception.
QJsonObject object(const DevAcademy::Response& r) {
    return QJsonDocument::fromJson(r.body).object();
}
// Compact text, because this exact byte string is the body that signedSend signs and sends.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
// A random UUID without braces, used as a requestId; a creation is only repeated when a test
// resends the same body with the same id.
QByteArray newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
}

// Collects the "id" of each array element in order; an element without one adds an empty string,
// which keeps indexOf positions lined up with the array.
QStringList ids(const QJsonArray& list) {
    QStringList out;
    for (const auto& v : list) out << v.toObject().value(QStringLiteral("id")).toString();
    return out;
}

}  // namespace

// One academy serves every test function, with three accounts signed in once in initTestCase;
// nothing resets it between functions, so later tests see earlier writes, such as the changed
// title and the moved lesson in kStory.
class CourseRoutesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // One device per account: the first may change visibility, the second is an instructor who
    // edits but cannot change visibility, and the third is a learner with no editor access.
    TestDevice m_grace, m_ravi, m_lena;
    QByteArray m_graceToken, m_raviToken, m_lenaToken;

    // Signed request with the device and token of the account that may change visibility; most
    // checks go through this one or through pageOf.
    DevAcademy::Response grace(const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
        return signedSend(*m_academy, m_grace, m_graceToken, method, target, body);
    }
    // Same as grace() but as the instructor, used where the test needs a role that edits without
    // visibility rights.
    DevAcademy::Response ravi(const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
        return signedSend(*m_academy, m_ravi, m_raviToken, method, target, body);
    }
    // A non-200 page is only logged, not failed here, so the caller's own comparison fails on the
    // empty or error object it gets back.
    QJsonObject pageOf(const QByteArray& path) {
        const auto r = grace("GET", kRoot + path);
        if (r.status != 200) qWarning("GET %s: %d", path.constData(), r.status);
        return object(r);
    }

private slots:
    // Each signIn runs the full loopback hand-shake and answers the token or throws; the three
    // tokens are then reused by every request in the class.
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_graceToken = signIn(*m_academy, m_grace, QStringLiteral("Grace Whitfield"));
        m_raviToken = signIn(*m_academy, m_ravi, QStringLiteral("Ravi Menon"));
        m_lenaToken = signIn(*m_academy, m_lena, QStringLiteral("Lena Ortiz"));
    }

    // Reads a catalogue, a course and a lesson page and checks the keys later writes depend on,
    // then checks what each role and an archived course may see.
    void pagesCarryTheirKeys() {
        const QJsonObject catalogue = pageOf("");
        QCOMPARE(catalogue.value(QStringLiteral("kind")).toString(), QStringLiteral("catalogue"));
        // The watermark id must parse as a random (version 4) UUID, not just be any non-empty
        // string.
        QVERIFY(QUuid::fromString(catalogue.value(QStringLiteral("watermarkId")).toString()).version() ==
                QUuid::Random);
        QVERIFY(ids(catalogue.value(QStringLiteral("items")).toArray()).contains(QString::fromLatin1(kStory)));
        // The whole catalogue fits in one page here; creationHappensOncePerRequestId counts items
        // on this same first page.
        QCOMPARE(catalogue.value(QStringLiteral("hasMore")).toBool(), false);

        const QJsonObject course = pageOf("/" + kStory);
        QCOMPARE(course.value(QStringLiteral("kind")).toString(), QStringLiteral("course"));
        QCOMPARE(course.value(QStringLiteral("visibilityEditable")).toBool(), true);
        QVERIFY(course.value(QStringLiteral("structureRevision")).isString());
        const QJsonArray items = course.value(QStringLiteral("items")).toArray();
        // The first item of the course cannot move up and names its section by title.
        QCOMPARE(items.first().toObject().value(QStringLiteral("canMoveUp")).toBool(), false);
        QCOMPARE(items.first().toObject().value(QStringLiteral("section")).toString(),
                 QStringLiteral("Finding the story"));

        // An audio lesson in the lab course: it offers media upload but not document upload.
        const QJsonObject lesson = pageOf("/" + kLab + "/lessons/" + kInterview);
        QCOMPARE(lesson.value(QStringLiteral("lessonKind")).toString(), QStringLiteral("audio"));
        QCOMPARE(lesson.value(QStringLiteral("mediaUploadAvailable")).toBool(), true);
        QCOMPARE(lesson.value(QStringLiteral("documentUploadAvailable")).toBool(), false);
        // These keys are the ones a visibility write must send back, as
        // visibilityChecksEveryVersion does.
        for (const char* key : {"revision", "courseRevision", "policyVersion", "courseStatus", "draft", "courseId"})
            QVERIFY2(lesson.contains(QLatin1String(key)), key);

        // An instructor edits but does not change visibility; a learner has no editor.
        QCOMPARE(object(ravi("GET", kRoot + "/" + kStory)).value(QStringLiteral("visibilityEditable")).toBool(), false);
        // The learner is refused the editor outright with 403, while the instructor gets pages
        // with a read-only visibility flag.
        QCOMPARE(signedSend(*m_academy, m_lena, m_lenaToken, "GET", kRoot).status, 403);
        QCOMPARE(pageOf("/" + kArchived).value(QStringLiteral("editable")).toBool(), false);
        // A lesson requested under a course it does not belong to answers 404, not the lesson.
        QCOMPARE(grace("GET", kRoot + "/" + kStory + "/lessons/" + kInterview).status, 404);
    }

    // One course row and one lesson row; the lesson accepts the one-letter title "A", while
    // shortCourseTitleAndClosedCourseAreRefused shows a course refusing " A ".
    void writesNameTheirRevision_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("titleKey");
        QTest::newRow("course") << QByteArray("/" + kStory) << QByteArray("Harbor Data Storytelling, revised");
        QTest::newRow("lesson") << QByteArray("/" + kStory + "/lessons/" + kFrequency) << QByteArray("A");
    }
    // Optimistic writes: read revision R, send "rev-0" and get 409 with an error text, send R and
    // get 200, see the revision change, then send R again and get 409 because R is now superseded.
    void writesNameTheirRevision() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, titleKey);
        const QString revision = pageOf(path).value(QStringLiteral("revision")).toString();
        // "rev-0" is relied on not to be a real revision of either page.
        const QJsonObject stale{{"title", QString::fromLatin1(titleKey)}, {"text", "x"}, {"revision", "rev-0"}};
        const auto refused = grace("POST", kRoot + path, json(stale));
        QCOMPARE(refused.status, 409);
        QVERIFY(!object(refused).value(QStringLiteral("error")).toString().isEmpty());
        const QJsonObject current{
            {"title", QString::fromLatin1(titleKey)}, {"text", "New text"}, {"revision", revision}};
        QCOMPARE(grace("POST", kRoot + path, json(current)).status, 200);
        const QJsonObject after = pageOf(path);
        // The revision must move on a successful write, otherwise the repeated write below would
        // be accepted instead of refused.
        QVERIFY(after.value(QStringLiteral("revision")).toString() != revision);
        QCOMPARE(after.value(QStringLiteral("title")).toString(), QString::fromLatin1(titleKey));
        // The same write again names a superseded revision.
        QCOMPARE(grace("POST", kRoot + path, json(current)).status, 409);
    }

    // Both writes carry the page's current revision, so the 400 comes from the title and the 403
    // from the archived course, not from a stale revision.
    void shortCourseTitleAndClosedCourseAreRefused() {
        const QString revision = pageOf("/" + kStory).value(QStringLiteral("revision")).toString();
        QCOMPARE(
            grace("POST", kRoot + "/" + kStory, json({{"title", " A "}, {"text", ""}, {"revision", revision}})).status,
            400);
        const QString archived = pageOf("/" + kArchived).value(QStringLiteral("revision")).toString();
        QCOMPARE(
            grace("POST", kRoot + "/" + kArchived, json({{"title", "Edited"}, {"text", ""}, {"revision", archived}}))
                .status,
            403);
    }

    // Creation is keyed by requestId: three posts of the same body make one course, even when the
    // first answer was lost after the course was made.
    void creationHappensOncePerRequestId() {
        // The "open" answer is a course path or a course-lesson path of lowercase hex ids and
        // dashes, relative to kRoot.
        const QRegularExpression pattern(QStringLiteral("^/[0-9a-f-]+(?:/lessons/[0-9a-f-]+)?$"));
        // Counted on the first catalogue page, so this check relies on hasMore being false as in
        // pagesCarryTheirKeys.
        const int before = pageOf("").value(QStringLiteral("items")).toArray().size();
        const QByteArray request = newId();
        const QJsonObject body{
            {"title", "Harbor Safety"}, {"text", "Ropes and ladders."}, {"requestId", QString::fromLatin1(request)}};
        // The first answer is lost after the course was made.
        m_academy->setFault(QJsonObject{{"kind", "applyThenFail"}, {"path", QString::fromLatin1(kRoot + "/new")}});
        QCOMPARE(grace("POST", kRoot + "/new", json(body)).status, 500);
        // The retry with the same requestId must find the course made by the failed call and
        // answer 200 rather than make a second one.
        const auto retried = grace("POST", kRoot + "/new", json(body));
        QCOMPARE(retried.status, 200);
        const QString open = object(retried).value(QStringLiteral("open")).toString();
        QVERIFY(pattern.match(open).hasMatch());
        QCOMPARE(object(grace("POST", kRoot + "/new", json(body))).value(QStringLiteral("open")).toString(), open);
        const QJsonArray items = pageOf("").value(QStringLiteral("items")).toArray();
        // Three posts with one requestId add exactly one item.
        QCOMPARE(items.size(), before + 1);
        const QJsonObject created = pageOf(open.toLatin1());
        QCOMPARE(created.value(QStringLiteral("status")).toString(), QStringLiteral("draft"));
        // A new course starts as a draft with one section, which the lesson creation below uses.
        QCOMPARE(created.value(QStringLiteral("sections")).toArray().size(), 1);

        // A lesson in the new course's section, once.
        const QByteArray section = created.value(QStringLiteral("sections"))
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value(QStringLiteral("id"))
                                       .toString()
                                       .toLatin1();
        // The new-lesson route is under the section of the course, not under the course alone.
        const QByteArray lessonPath = open.toLatin1() + "/sections/" + section + "/new-lesson";
        const QJsonObject lessonBody{
            {"title", "Knots"}, {"text", "## Bowline"}, {"requestId", QString::fromLatin1(newId())}, {"kind", "text"}};
        const QString lessonOpen =
            object(grace("POST", kRoot + lessonPath, json(lessonBody))).value(QStringLiteral("open")).toString();
        // The lesson's open path nests under the new course's path.
        QVERIFY(lessonOpen.startsWith(open + QStringLiteral("/lessons/")));
        QCOMPARE(object(grace("POST", kRoot + lessonPath, json(lessonBody))).value(QStringLiteral("open")).toString(),
                 lessonOpen);
        // Two posts of the same lesson body leave the course with one item.
        QCOMPARE(pageOf(open.toLatin1()).value(QStringLiteral("items")).toArray().size(), 1);
    }

    // "@" in a body stands for a fresh requestId, filled in by creationChecks, so every row is a
    // new request and none is answered as a repeat.
    void creationChecks_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray storyLesson = "/" + kStory + "/sections/" + kFindingSection + "/new-lesson";
        const QByteArray labLesson = "/" + kLab + "/sections/" + kLabSection + "/new-lesson";
        // Without requestId the route refuses with 400 before checking anything else in the body.
        QTest::newRow("no request id") << QByteArray("/new") << QByteArray(R"({"title":"Harbor","text":""})") << 400;
        QTest::newRow("one-letter course")
            << QByteArray("/new") << QByteArray(R"({"title":"H","text":"","requestId":"@"})") << 400;
        // The same audio body is refused in a kStory section and accepted in the kLab section, so
        // whether audio is allowed depends on the course.
        QTest::newRow("audio without media")
            << storyLesson << QByteArray(R"({"title":"Talk","text":"","kind":"audio","requestId":"@"})") << 400;
        QTest::newRow("unknown kind") << labLesson
                                      << QByteArray(R"({"title":"Talk","text":"","kind":"podcast","requestId":"@"})")
                                      << 400;
        // This row really creates a lesson in kLab, which stays for the later tests in this class.
        QTest::newRow("audio with media")
            << labLesson << QByteArray(R"({"title":"Talk","text":"","kind":"audio","requestId":"@"})") << 200;
        // Adding a section to the archived course is refused with 403, like editing it.
        QTest::newRow("closed course section") << QByteArray("/" + kArchived + "/new-section")
                                               << QByteArray(R"({"title":"More","text":"","requestId":"@"})") << 403;
        // A real section id under the wrong course answers 404.
        QTest::newRow("unknown section") << QByteArray("/" + kStory + "/sections/" + kLabSection + "/new-lesson")
                                         << QByteArray(R"({"title":"Talk","text":"","kind":"text","requestId":"@"})")
                                         << 404;
    }
    // Runs each row as one signed POST and compares only the status.
    void creationChecks() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // QByteArray::replace changes every "@"; the row without a requestId has none and is sent
        // as written.
        body.replace("@", newId());
        QCOMPARE(grace("POST", kRoot + path, body).status, status);
    }

    // Moves carry structureRevision rather than the page's revision; a refused move changes
    // nothing, and a done move makes the old structure revision stale.
    void arrangingNamesTheStructure() {
        const QJsonObject course = pageOf("/" + kStory);
        const QString structure = course.value(QStringLiteral("structureRevision")).toString();
        const QJsonObject move{
            {"id", QString::fromLatin1(kNewsworthy)}, {"direction", "down"}, {"revision", structure}};
        const QJsonObject edge{{"id", QString::fromLatin1(kNewsworthy)}, {"direction", "up"}, {"revision", structure}};
        // The first item cannot move up; this refusal must leave the structure revision unchanged,
        // since the next move sends the same one.
        QCOMPARE(grace("POST", kRoot + "/" + kStory + "/move", json(edge)).status, 409);
        QCOMPARE(grace("POST", kRoot + "/" + kStory + "/move", json(move)).status, 200);
        const QStringList order = ids(pageOf("/" + kStory).value(QStringLiteral("items")).toArray());
        // One step down from index 0 puts the lesson at index 1.
        QCOMPARE(order.indexOf(QString::fromLatin1(kNewsworthy)), 1);
        // The same move again names the old structure.
        QCOMPARE(grace("POST", kRoot + "/" + kStory + "/move", json(move)).status, 409);
        // A fresh structure revision is needed, since the lesson move made the one read above
        // stale.
        const QString now = pageOf("/" + kStory).value(QStringLiteral("structureRevision")).toString();
        const QJsonObject section{
            {"id", QString::fromLatin1(kFindingSection)}, {"direction", "down"}, {"revision", now}};
        // Sections move through the same route by their own id; one step down makes
        // kFindingSection the last section here.
        QCOMPARE(grace("POST", kRoot + "/" + kStory + "/move", json(section)).status, 200);
        QCOMPARE(pageOf("/" + kStory)
                     .value(QStringLiteral("sections"))
                     .toArray()
                     .last()
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString(),
                 QString::fromLatin1(kFindingSection));
    }

    // A lesson visibility write names three versions, and each one alone being stale is enough to
    // refuse it; a course visibility change then makes the lesson's courseRevision stale.
    void visibilityChecksEveryVersion() {
        const QByteArray path = "/" + kLab + "/lessons/" + kInterview;
        const QJsonObject lesson = pageOf(path);
        QJsonObject body{{"revision", lesson.value(QStringLiteral("revision"))},
                         {"draft", true},
                         {"courseRevision", lesson.value(QStringLiteral("courseRevision"))},
                         {"policyVersion", lesson.value(QStringLiteral("policyVersion"))}};
        // The instructor is refused with 403 even with every version current.
        QCOMPARE(ravi("POST", kRoot + path + "/visibility", json(body)).status, 403);
        for (const char* key : {"revision", "courseRevision", "policyVersion"}) {
            QJsonObject stale = body;
            // Each copy makes only one key stale, so each 409 is caused by that one key.
            stale[QLatin1String(key)] = QStringLiteral("rev-0");
            QCOMPARE(grace("POST", kRoot + path + "/visibility", json(stale)).status, 409);
        }
        // The untouched body still succeeds because none of the three refusals changed any
        // version.
        QCOMPARE(grace("POST", kRoot + path + "/visibility", json(body)).status, 200);
        QCOMPARE(pageOf(path).value(QStringLiteral("draft")).toBool(), true);

        const QJsonObject course = pageOf("/" + kLab);
        // A course visibility write carries only its revision and the new status.
        const QJsonObject courseBody{{"revision", course.value(QStringLiteral("revision"))}, {"status", "draft"}};
        QCOMPARE(grace("POST", kRoot + "/" + kLab + "/visibility", json(courseBody)).status, 200);
        QCOMPARE(pageOf("/" + kLab).value(QStringLiteral("status")).toString(), QStringLiteral("draft"));
        // The lesson's course revision moved with it.
        QCOMPARE(grace("POST", kRoot + path + "/visibility", json(body)).status, 409);
    }

    // The preview turns the markdown text into a rich document: "## Title" a heading, the next
    // line a paragraph, and the two "-" lines one list, giving three top-level nodes.
    void previewIsARichDocument() {
        const auto r = grace("POST", kRoot + "/" + kStory + "/preview",
                             json({{"text", "## Title\nSome **bold** words\n- one\n- two"}}));
        QCOMPARE(r.status, 200);
        const QJsonObject answer = object(r);
        // Previews carry a watermark id as pages do.
        QVERIFY(!answer.value(QStringLiteral("watermarkId")).toString().isEmpty());
        const QJsonArray content =
            answer.value(QStringLiteral("document")).toObject().value(QStringLiteral("content")).toArray();
        QCOMPARE(content.size(), 3);
        QCOMPARE(content[0].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("heading"));
        const QJsonArray words = content[1].toObject().value(QStringLiteral("content")).toArray();
        // The paragraph splits into text pieces, "Some ", "bold" and " words", so piece 1 carries
        // the bold mark.
        QCOMPARE(words[1]
                     .toObject()
                     .value(QStringLiteral("marks"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("type"))
                     .toString(),
                 QStringLiteral("bold"));
        // The list node holds one child per "-" line, two here.
        QCOMPARE(content[2].toObject().value(QStringLiteral("content")).toArray().size(), 2);
    }
};

// No GUI application is made; the core event loop is enough for the academy and the loopback
// listener.
QTEST_GUILESS_MAIN(CourseRoutesTest)
#include "test_course_routes.moc"
