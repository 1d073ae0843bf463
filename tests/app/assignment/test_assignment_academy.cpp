// The dev academy's assignment routes, called through the real service client as Lena Ortiz.
#include "app/service/failures.h"
#include "signed_in_academy.h"

#include <QTest>
#include <memory>

using namespace corvalix;
using corvalix::testing::awaitTask;
using corvalix::testing::DevAcademy;
using corvalix::testing::SignedInAcademy;

namespace {

// lessonPath builds the route for a lesson with the given suffix appended. These three helpers
// give the assignment, the draft-file list and one file by id.
QString assignmentPath(const QString& lesson) { return SignedInAcademy::lessonPath(lesson, QStringLiteral("/assignment")); }
QString filesPath(const QString& lesson) { return SignedInAcademy::lessonPath(lesson, QStringLiteral("/assignment-files")); }
QString filePath(const QString& lesson, const QString& id) {
    return SignedInAcademy::lessonPath(lesson, QStringLiteral("/assignment-files/") + id);
}

// Starts with the 9-byte "%PDF-1.4\n" header and pads with 'x' so the total is exactly size;
// pdfBytes(3145728) adds 3145719 padding bytes. size must be at least the header length. The
// header gives the content a PDF signature, which the "PDF bytes named PNG" row relies on to clash
// with the declared type.
QByteArray pdfBytes(qsizetype size) {
    QByteArray bytes("%PDF-1.4\n");
    bytes.append(QByteArray(size - bytes.size(), 'x'));
    return bytes;
}

// Wraps a JSON body as a POST request, leaving every other option at its default.
CallOptions post(Json body) {
    CallOptions o;
    o.method = QStringLiteral("POST");
    o.data = std::move(body);
    return o;
}

}  // namespace

// Each slot drives the real service client through a SignedInAcademy and checks statuses, error
// codes and the payloads that follow.
class AssignmentAcademyTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SignedInAcademy> m_service;

    // Blocks on the service task and returns its JSON. The tests rely on failed calls arriving as
    // exceptions, which refusal turns into values.
    Json call(const QString& path, CallOptions options = {}) { return awaitTask(m_service->api().call(path, std::move(options))); }

    // The failure a call ends with: status and code.
    std::pair<int, QString> refusal(const QString& path, CallOptions options = {}) {
        try {
            call(path, std::move(options));
        } catch (const NativeFailure& f) {
            // NativeFailure is caught first so its HTTP status and error code survive. A failure
            // without a code gives an empty string.
            return {f.status(), f.code().value_or(QString())};
        } catch (const std::exception& e) {
            // Any other exception becomes status -1 with its what() text in place of the code, so
            // an unexpected error shows up in the comparison instead of aborting the test.
            return {-1, QString::fromUtf8(e.what())};
        }
        // A call that throws nothing yields {200, ""}, so successes compare directly against
        // expected statuses.
        return {200, QString()};
    }

private slots:
    // Every case takes a fresh academy: the next one starts while this one is in use.
    void initTestCase() { DevAcademy::keepSpare(true); }
    // Qt calls init before every test function and every data row, so each upload row starts from
    // a fresh academy with no drafts.
    void init() { m_service = std::make_unique<SignedInAcademy>(); }
    // Resetting destroys the academy before the next init builds another.
    void cleanup() { m_service.reset(); }

    void payloads_data() {
        QTest::addColumn<QString>("lesson");
        QTest::addColumn<bool>("canSubmit");
        QTest::addColumn<int>("submissions");
        QTest::addColumn<int>("drafts");
        QTest::newRow("open") << "proj-cycling-share" << true << 0 << 0;
        QTest::newRow("reviewed") << "proj-survey-weights" << true << 1 << 1;
        QTest::newRow("past its due date") << "proj-pilot-survey" << false << 0 << 0;
    }
    void payloads() {
        QFETCH(QString, lesson);
        QFETCH(bool, canSubmit);
        QFETCH(int, submissions);
        QFETCH(int, drafts);
        const Json a = call(assignmentPath(lesson));
        QVERIFY(a.at("watermarkId").is_string());
        QCOMPARE(a.at("canSubmit").get<bool>(), canSubmit);
        QCOMPARE(int(a.at("submissions").size()), submissions);
        QCOMPARE(int(a.at("draftFiles").size()), drafts);
        // latestRevision equals the number of submissions: 0 before any submission and 1 after the
        // reviewed one.
        QCOMPARE(a.at("latestRevision").get<int>(), submissions);
        QVERIFY(!a.at("submissionMessage").get<std::string>().empty());
        // Only the reviewed lesson has a submission. Its first entry carries the status, an 86
        // percent score and non-empty feedback.
        if (submissions) {
            const Json& s = a.at("submissions").at(0);
            QCOMPARE(s.at("status").get<std::string>(), std::string("reviewed"));
            QCOMPARE(s.at("scorePercent").get<int>(), 86);
            QVERIFY(!s.at("feedback").get<std::string>().empty());
        }
        // The lesson payload the panel reads names it an assignment.
        QCOMPARE(m_service->lesson(lesson).at("kind").get<std::string>(), std::string("assignment"));
    }

    // Files come back as bytes of their real type, recognised by the client as documents.
    void filesHaveTheirType_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("mime");
        QTest::newRow("submitted PDF") << "5b0c7a51-2f8e-4d0a-9c33-6f1e2d4b7a10" << "application/pdf";
        QTest::newRow("submitted JPEG") << "9d4e1f20-7c6b-4a8e-b5d2-3e0f9a1c6b44" << "image/jpeg";
        QTest::newRow("draft WebP") << "c2a9e6d3-1b74-4f05-8e6a-0d9b3c5f7e21" << "image/webp";
    }
    void filesHaveTheirType() {
        QFETCH(QString, id);
        QFETCH(QString, mime);
        // All three files belong to the reviewed lesson, whether submitted or still a draft.
        const Json file = call(filePath(QStringLiteral("proj-survey-weights"), id));
        QCOMPARE(QString::fromStdString(file.at("mime").get<std::string>()), mime);
        // The file's revision field is its own id.
        QCOMPARE(QString::fromStdString(file.at("revision").get<std::string>()), id);
        QVERIFY(file.at("bytes").is_binary());
        // The payload is raw binary, not base64 text, and longer than 100 bytes.
        QVERIFY(file.at("bytes").get_binary().size() > 100);
    }

    void uploads_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // 3145728 is 3 × 1024 × 1024 bytes and is accepted; one byte more is refused with 413.
        QTest::newRow("exactly 3 MB") << "application/pdf" << pdfBytes(3145728) << 200;
        QTest::newRow("one byte more") << "application/pdf" << pdfBytes(3145729) << 413;
        // GIF is not an accepted type. PDF content under a PNG type is refused too, so the content
        // is checked against the declared type.
        QTest::newRow("gif type") << "image/gif" << QByteArray("GIF89a....") << 400;
        QTest::newRow("PDF bytes named PNG") << "image/png" << pdfBytes(100) << 400;
        QTest::newRow("empty") << "application/pdf" << QByteArray() << 400;
    }
    void uploads() {
        QFETCH(QString, mime);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const QString lesson = QStringLiteral("proj-cycling-share");
        // Uploads go in as base64 text inside the JSON body; refusal reports 200 for a success.
        const auto [got, code] = refusal(filesPath(lesson), post({{"name", "working.pdf"},
                                                                  {"mime", mime.toStdString()},
                                                                  {"bytes", bytes.toBase64().toStdString()}}));
        QCOMPARE(got, status);
        const Json list = call(filesPath(lesson));
        // A refused upload must leave no draft behind. With a fresh academy per row, the list
        // holds one file only after a success.
        QCOMPARE(int(list.at("files").size()), status == 200 ? 1 : 0);
    }

    // Only a plain lower-case UUID names a file; a submitted one cannot be removed.
    void removal() {
        const QString lesson = QStringLiteral("proj-survey-weights");
        CallOptions del;
        del.method = QStringLiteral("DELETE");
        // This is the draft WebP's id in upper case. The lookup is case-sensitive, so it returns
        // 404 and deletes nothing.
        QCOMPARE(refusal(filePath(lesson, QStringLiteral("C2A9E6D3-1B74-4F05-8E6A-0D9B3C5F7E21")), del).first, 404);
        QCOMPARE(refusal(filePath(lesson, QStringLiteral("5b0c7a51-2f8e-4d0a-9c33-6f1e2d4b7a10")), del),
                 std::make_pair(409, QStringLiteral("file_submitted")));
        QCOMPARE(refusal(filePath(lesson, QStringLiteral("c2a9e6d3-1b74-4f05-8e6a-0d9b3c5f7e21")), del).first, 200);
        // The list is empty even though submitted files remain, so it holds drafts only; the
        // lesson's single draft is now gone.
        QCOMPARE(int(call(filesPath(lesson)).at("files").size()), 0);
    }

    void submission() {
        const QString lesson = QStringLiteral("proj-cycling-share");
        const Json up = call(filesPath(lesson), post({{"name", "working.pdf"},
                                                      {"mime", "application/pdf"},
                                                      {"bytes", pdfBytes(2000).toBase64().toStdString()}}));
        // The new draft's id is what the accepted submission attaches.
        const std::string id = up.at("file").at("id").get<std::string>();
        auto submit = [&](Json body) { return refusal(assignmentPath(lesson), post(std::move(body))); };
        // The refused attempts change nothing, so expectedRevision 0 stays valid until the
        // accepted one. The surrounding spaces do not lift this response past the minimum.
        QCOMPARE(submit({{"response", "  too short  "}, {"expectedRevision", 0}, {"attachmentIds", Json::array()}}),
                 std::make_pair(400, QStringLiteral("response_too_short")));
        // expectedRevision must match latestRevision, which is 0 here, so 1 is refused as
        // revision_changed.
        QCOMPARE(submit({{"response", "A long enough answer."}, {"expectedRevision", 1}, {"attachmentIds", Json::array()}}),
                 std::make_pair(409, QStringLiteral("revision_changed")));
        // An id that was never uploaded is refused as attachment_unknown.
        QCOMPARE(submit({{"response", "A long enough answer."},
                         {"expectedRevision", 0},
                         {"attachmentIds", Json::array({"00000000-0000-4000-8000-000000000000"})}}),
                 std::make_pair(400, QStringLiteral("attachment_unknown")));
        QCOMPARE(submit({{"response", "A long enough answer."}, {"expectedRevision", 0}, {"attachmentIds", Json::array({id})}})
                     .first,
                 200);
        // After success the revision is 1 and submitting is closed. The draft has moved into the
        // submission under the same id.
        const Json a = call(assignmentPath(lesson));
        QCOMPARE(a.at("latestRevision").get<int>(), 1);
        QCOMPARE(a.at("canSubmit").get<bool>(), false);
        QCOMPARE(a.at("draftFiles").size(), std::size_t(0));
        QCOMPARE(a.at("submissions").at(0).at("status").get<std::string>(), std::string("submitted"));
        QCOMPARE(a.at("submissions").at(0).at("files").at(0).at("id").get<std::string>(), id);
        // Awaiting review: a second submission is refused.
        QCOMPARE(submit({{"response", "Another long answer."}, {"expectedRevision", 1}, {"attachmentIds", Json::array()}}),
                 std::make_pair(409, QStringLiteral("submission_closed")));
    }

    // The past-due lesson refuses with the same submission_closed code that a submission awaiting
    // review gets, even with a matching revision of 0.
    void pastDueRefusesSubmission() {
        CallOptions o = post({{"response", "A long enough answer."}, {"expectedRevision", 0}, {"attachmentIds", Json::array()}});
        QCOMPARE(refusal(assignmentPath(QStringLiteral("proj-pilot-survey")), o),
                 std::make_pair(409, QStringLiteral("submission_closed")));
    }

    void otherLessonsAreNoAssignment() {
        // A lesson that is not an assignment gives 404 on this route.
        QCOMPARE(refusal(assignmentPath(QStringLiteral("stats-what-data-tells"))).first, 404);
        // Locked lessons stay locked here too.
        QCOMPARE(refusal(assignmentPath(QStringLiteral("stats-survey-project"))).first, 403);
    }
};

// QTEST_MAIN constructs an application object before running the slots, unlike the calculator
// test.
QTEST_MAIN(AssignmentAcademyTest)
#include "test_assignment_academy.moc"
