// The item editor's forms from outside: a form for every kind, saves checked against the revision,
// creations idempotent by request id, operations refused when repeated on the same revision, and
// document uploads checked for size, digest and type.
#include "academy_client.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace corvalix::testing;

namespace {

// Every target in this file is appended to this staff prefix, so the rows and tests name only the
// item path below it.
const QByteArray kStaff = "/api/native/academies/harbor-academy/staff/";

// A body that is not a JSON object gives an empty object, so a failed response shows up as missing
// keys in the checks that follow.
QJsonObject object(const DevAcademy::Response& r) {
    return QJsonDocument::fromJson(r.body).object();
}
// A missing or non-string key gives an empty string, which the callers rely on when they check a
// field with isEmpty().
QString text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// The request id is sent only when one is given; creationsAreIdempotent relies on that to post a
// creation without one and expect a refusal.
QByteArray saveBody(const QString& value, const QString& revision, const QString& requestId = {}) {
    QJsonObject body{{"value", value}, {"revision", revision}};
    // Leaving the key out, rather than sending an empty string, is what the refused creation at
    // the end of creationsAreIdempotent exercises.
    if (!requestId.isEmpty()) body.insert(QStringLiteral("requestId"), requestId);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The digest is taken over hashOf rather than over bytes, so a caller can pass different content
// to produce a mismatched digest while the uploaded bytes stay the same.
QString uploadText(const QByteArray& bytes, const QString& mime, const QByteArray& hashOf) {
    // The name stays "notes.pdf" for every upload, including the webp row, so only the mime field
    // and the bytes differ between rows.
    const QJsonObject v{
        {"name", "notes.pdf"},
        {"mime", mime},
        {"hash", QString::fromLatin1(QCryptographicHash::hash(hashOf, QCryptographicHash::Sha256).toHex())},
        {"bytes", QString::fromLatin1(bytes.toBase64())}};
    // The upload goes back as compact JSON text because a save carries its value as a string, and
    // saveBody wraps this string as that value.
    return QString::fromUtf8(QJsonDocument(v).toJson(QJsonDocument::Compact));
}

}  // namespace

// Qt Test runs the private slots in declaration order against one shared academy, so later tests
// see earlier writes: formsOfEveryKind reads the batch name before savesCheckTheRevision renames
// it.
class ItemRoutesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Grace sends every staff request, and Ravi is used only in rolesAndUnknownItems to check role
    // refusals.
    TestDevice m_grace, m_ravi;
    QByteArray m_graceToken, m_raviToken;

    // Every request goes through signedSend with Grace's device and token and the staff prefix
    // added, so the tests pass only the item path.
    DevAcademy::Response grace(const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
        return signedSend(*m_academy, m_grace, m_graceToken, method, kStaff + target, body);
    }
    // A non-200 answer is only logged and its body is still parsed, so the failure surfaces in the
    // assertions that read the returned form.
    QJsonObject form(const QByteArray& target) {
        const auto r = grace("GET", target);
        if (r.status != 200) qWarning("GET %s: %d %s", target.constData(), r.status, r.body.constData());
        return object(r);
    }

private slots:
    // One academy is created for the whole test case, so state changed by one slot persists into
    // the next.
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_graceToken = signIn(*m_academy, m_grace, QStringLiteral("Grace Whitfield"));
        m_raviToken = signIn(*m_academy, m_ravi, QStringLiteral("Ravi Menon"));
    }

    // An empty kind means the form is expected to report an empty kind, and an empty value means
    // the value is not compared.
    void formsOfEveryKind_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("value");
        QTest::newRow("create") << QByteArray("batches/new") << "create" << QStringList{} << "";
        // This row reads the name before savesCheckTheRevision changes it to "Evening cohort",
        // which works only because this slot runs first.
        QTest::newRow("name") << QByteArray("batches/batch-evening/name") << "" << QStringList{} << "Evening learners";
        QTest::newRow("expiry") << QByteArray("batches/batch-autumn/courses/statistics-foundations/expiry") << "expiry"
                                << QStringList{} << "2027-06-30";
        QTest::newRow("academy setting") << QByteArray("academy-access/joining") << "academy-setting"
                                         << QStringList{"options"} << "request";
        QTest::newRow("assessment setting")
            << QByteArray("assessments/stats-final/settings/pass") << "assessment-setting" << QStringList{} << "70";
        QTest::newRow("boolean rule") << QByteArray("assessments/stats-final/rules/calculator") << "assessment-setting"
                                      << QStringList{"options"} << "true";
        QTest::newRow("question field") << QByteArray("assessments/stats-final/questions/q-mean-median/prompt")
                                        << "question-field" << QStringList{"multiline"}
                                        << "A salary survey has a few very large values. Which summary describes a "
                                           "typical salary best?";
        QTest::newRow("answer choices") << QByteArray("assessments/stats-final/questions/q-interval/options")
                                        << "question-field" << QStringList{"composer"} << "";
        // A question field that cannot be edited here still returns a form, flagged unavailable
        // with its field hidden.
        QTest::newRow("unavailable") << QByteArray("assessments/stats-final/questions/q-mean-median/figure")
                                     << "question-field" << QStringList{"unavailable", "hideField"} << "";
        QTest::newRow("multiline with save label")
            << QByteArray("invitations/new") << "create" << QStringList{"multiline", "saveLabel"} << "";
        // Operation forms hide the input and carry the operation name, revoke or duplicate, as
        // their value.
        QTest::newRow("hidden operation")
            << QByteArray("invitations/inv-priya") << "operation" << QStringList{"hideField", "operation"} << "revoke";
        QTest::newRow("duplicate") << QByteArray("assessments/regression-quiz/questions/q-slope/operations/duplicate")
                                   << "operation" << QStringList{"hideField", "operation"} << "duplicate";
        QTest::newRow("composer create") << QByteArray("assessments/regression-quiz/questions/new") << "create"
                                         << QStringList{"composer"} << "";
        QTest::newRow("delivery") << QByteArray("assessments/stats-final/delivery") << "assessment-setting"
                                  << QStringList{"delivery"} << "";
        // This row only reads the form for one document; the upload tests post to a different
        // document.
        QTest::newRow("document") << QByteArray("documents/doc-frequency-table") << "document"
                                  << QStringList{"documentUpload"} << "";
    }
    // Each form must carry a title, revision and watermark id and a string value, whatever its
    // kind.
    void formsOfEveryKind() {
        QFETCH(QByteArray, target);
        QFETCH(QString, kind);
        QFETCH(QStringList, flags);
        QFETCH(QString, value);
        const QJsonObject f = form(target);
        QVERIFY(!text(f, "title").isEmpty());
        QVERIFY(!text(f, "revision").isEmpty());
        QVERIFY(!text(f, "watermarkId").isEmpty());
        // The value must be a string even for structured kinds such as answer choices and
        // delivery, which hold JSON text.
        QVERIFY(f.value(QStringLiteral("value")).isString());
        QCOMPARE(text(f, "kind"), kind);
        // A boolean flag must be true; any other flag, such as options or delivery, only has to be
        // present.
        for (const QString& flag : flags) {
            const QJsonValue v = f.value(flag);
            // QVERIFY2 reports the flag name, so a failing row shows which flag was missing or
            // false.
            QVERIFY2(v.isBool() ? v.toBool() : !v.isUndefined(), qPrintable(flag));
        }
        // With an empty expected value the value is not compared, because several forms have
        // values the rows do not list.
        if (!value.isEmpty()) QCOMPARE(text(f, "value"), value);
        // When a form offers options, each option must name its value as a string.
        if (f.contains(QStringLiteral("options")))
            for (const auto& o : f.value(QStringLiteral("options")).toArray())
                QVERIFY(o.toObject().value(QStringLiteral("value")).isString());
    }

    // Structured values arrive as JSON text inside the form's value string, so each one is parsed
    // a second time here.
    void composedValues() {
        // Answer choices carry no prompt; a new question does; delivery is in IST.
        const QJsonObject choices =
            QJsonDocument::fromJson(
                text(form("assessments/stats-final/questions/q-interval/options"), "value").toUtf8())
                .object();
        QVERIFY(!choices.contains(QStringLiteral("prompt")));
        QCOMPARE(text(choices, "kind"), QStringLiteral("multiple_choice"));
        // Two correct indexes on a multiple_choice question, 0 and 2, are kept in the order they
        // are stored.
        QCOMPARE(choices.value(QStringLiteral("correctIndexes")).toArray(), (QJsonArray{0, 2}));
        const QJsonObject tf =
            QJsonDocument::fromJson(
                text(form("assessments/regression-quiz/questions/q-true-false/options"), "value").toUtf8())
                .object();
        QCOMPARE(text(tf, "kind"), QStringLiteral("true_false"));
        // A new question's form has a prompt in its composed value, unlike the answer-choices form
        // of an existing question.
        const QJsonObject fresh =
            QJsonDocument::fromJson(text(form("assessments/regression-quiz/questions/new"), "value").toUtf8()).object();
        QVERIFY(fresh.contains(QStringLiteral("prompt")));
        const QJsonObject delivery =
            QJsonDocument::fromJson(text(form("assessments/stats-final/delivery"), "value").toUtf8()).object();
        QCOMPARE(delivery, (QJsonObject{{"entryOpensAt", "2027-01-10T14:30"},
                                        {"entryClosesAt", "2027-04-01T02:30"},
                                        {"resultPolicy", "scheduled"},
                                        {"resultReleaseAt", "2027-04-02T14:30"}}));
    }

    // The check runs in this order: a stale revision gives 409, a current revision with a rejected
    // value gives 400, then a current revision with a valid value saves.
    void savesCheckTheRevision() {
        const QByteArray target = "batches/batch-evening/name";
        const QString revision = text(form(target), "revision");
        const auto stale =
            grace("POST", target, saveBody(QStringLiteral("Evening cohort"), revision + QStringLiteral("0")));
        QCOMPARE(stale.status, 409);
        QVERIFY(!text(object(stale), "error").isEmpty());
        // A one-character name is refused with 400 even though the revision is current, so a 400
        // here comes from the value and not from the revision.
        QCOMPARE(grace("POST", target, saveBody(QStringLiteral("x"), revision)).status, 400);
        // The surrounding spaces are trimmed before the save, as the read back on the next lines
        // shows.
        QCOMPARE(grace("POST", target, saveBody(QStringLiteral("  Evening cohort "), revision)).status, 200);
        const QJsonObject after = form(target);
        QCOMPARE(text(after, "value"), QStringLiteral("Evening cohort"));
        // A successful save issues a new revision, which is what makes the replay on the next line
        // stale.
        QVERIFY(text(after, "revision") != revision);
        // The same save again names a superseded revision.
        QCOMPARE(grace("POST", target, saveBody(QStringLiteral("Evening cohort 2"), revision)).status, 409);
    }

    // Each row reads the target's revision just before saving, so a 409 here means the item
    // refuses the save and not that the revision is old.
    void values_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        // An empty value clears an expiry and is accepted.
        QTest::newRow("expiry cleared") << QByteArray("batches/batch-autumn/assessments/stats-final/expiry") << ""
                                        << 200;
        QTest::newRow("expiry not a date")
            << QByteArray("batches/batch-autumn/courses/statistics-foundations/expiry") << "30/06/2027" << 400;
        // An academy setting accepts only the values its form offers, and "everyone" is not one of
        // them.
        QTest::newRow("option not offered") << QByteArray("academy-access/joining") << "everyone" << 400;
        // A single_choice question allows exactly one correct index, so two indexes are refused.
        QTest::newRow("two correct on single choice")
            << QByteArray("assessments/regression-quiz/questions/q-residual/options")
            << R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[0,1]})" << 400;
        // A true_false question refuses options other than its own two.
        QTest::newRow("true or false with other options")
            << QByteArray("assessments/regression-quiz/questions/q-true-false/options")
            << R"({"kind":"true_false","options":["Yes","No"],"correctIndexes":[0]})" << 400;
        // Five options exceed what a question accepts, so the save is refused; three are accepted
        // in the next row.
        QTest::newRow("five options")
            << QByteArray("assessments/regression-quiz/questions/q-residual/options")
            << R"({"kind":"multiple_choice","options":["a","b","c","d","e"],"correctIndexes":[0]})" << 400;
        QTest::newRow("choices saved") << QByteArray("assessments/regression-quiz/questions/q-residual/options")
                                       << R"({"kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[0,2]})"
                                       << 200;
        // The scheduled result policy needs a release time, so an empty release time is refused.
        QTest::newRow("scheduled without release")
            << QByteArray("assessments/regression-quiz/delivery")
            << R"({"entryOpensAt":"","entryClosesAt":"","resultPolicy":"scheduled","resultReleaseAt":""})" << 400;
        // A time without a date is refused.
        QTest::newRow("time alone")
            << QByteArray("assessments/regression-quiz/delivery")
            << R"({"entryOpensAt":"T09:30","entryClosesAt":"","resultPolicy":"held","resultReleaseAt":""})" << 400;
        // An empty close time is accepted and kept empty when read back, which values() checks
        // after this row.
        QTest::newRow("delivery saved")
            << QByteArray("assessments/regression-quiz/delivery")
            << R"({"entryOpensAt":"2027-02-03T09:15","entryClosesAt":"","resultPolicy":"held","resultReleaseAt":""})"
            << 200;
        // The figure field is not editable here, so saving it is refused with 409 even with a
        // current revision.
        QTest::newRow("web studio field")
            << QByteArray("assessments/stats-final/questions/q-mean-median/figure") << "" << 409;
    }
    // An accepted save answers with ok set to true, and a refused one with a non-empty error
    // message.
    void values() {
        QFETCH(QByteArray, target);
        QFETCH(QString, value);
        QFETCH(int, status);
        const QJsonObject before = form(target);
        const auto r = grace("POST", target, saveBody(value, text(before, "revision")));
        QCOMPARE(r.status, status);
        if (status == 200)
            QVERIFY(object(r).value(QStringLiteral("ok")).toBool());
        else
            QVERIFY(!text(object(r), "error").isEmpty());
        // Only the "delivery saved" row reads the value back, to confirm the open time is stored
        // as sent and the empty close time stays empty.
        if (status == 200 && QByteArray(QTest::currentDataTag()) == "delivery saved") {
            const QJsonObject d = QJsonDocument::fromJson(text(form(target), "value").toUtf8()).object();
            QCOMPARE(text(d, "entryOpensAt"), QStringLiteral("2027-02-03T09:15"));
            QCOMPARE(text(d, "entryClosesAt"), QString());
        }
    }

    // The batch count is compared to the count taken before, so batches made by earlier slots do
    // not affect the result.
    void creationsAreIdempotent() {
        // The count is the size of the items array of the batch list.
        const auto countBatches = [this] { return object(grace("GET", "batches")).value("items").toArray().size(); };
        const int before = countBatches();
        const QString revision = text(form("batches/new"), "revision");
        // A fixed request id is used; the second post reuses it to show that the server recognises
        // the repeat.
        const QString requestId = QStringLiteral("7b0f5a52-3c1e-4d8a-9f21-0c6e4b3a2d19");
        const auto first = grace("POST", "batches/new", saveBody(QStringLiteral("Spring cohort"), revision, requestId));
        QCOMPARE(first.status, 200);
        // Resent with the same id and the revision it was first sent with: the same answer, no second batch.
        const auto again = grace("POST", "batches/new", saveBody(QStringLiteral("Spring cohort"), revision, requestId));
        QCOMPARE(again.status, 200);
        // The whole JSON answer of the repeat must equal the first answer, not only its status.
        QCOMPARE(object(again), object(first));
        QCOMPARE(countBatches(), before + 1);
        // A creation without a request id is refused.
        QCOMPARE(grace("POST", "batches/new", saveBody(QStringLiteral("Other"), text(form("batches/new"), "revision")))
                     .status,
                 400);
    }

    // The question total is compared to the total taken before, so the duplicate must add exactly
    // one question.
    void operationsAreNotAppliedTwice() {
        const auto count = [this] {
            return object(grace("GET", "assessments/regression-quiz/questions")).value("total").toInt();
        };
        const QByteArray target = "assessments/regression-quiz/questions/q-slope/operations/duplicate";
        const int before = count();
        const QString revision = text(form(target), "revision");
        QCOMPARE(grace("POST", target, saveBody(QStringLiteral("duplicate"), revision)).status, 200);
        // Replaying the same revision is refused with 409, because the first duplicate replaced
        // that revision.
        QCOMPARE(grace("POST", target, saveBody(QStringLiteral("duplicate"), revision)).status, 409);
        QCOMPARE(count(), before + 1);
    }

    // Each row posts to the same document with that document's current revision, so rows build on
    // each other's uploads.
    void documentUploads_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("digestMatches");
        QTest::addColumn<int>("status");
        // A 9-byte PDF header followed by 1000 filler bytes gives an upload of 1009 bytes.
        const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(1000, 'x');
        QTest::newRow("pdf") << pdf << "application/pdf" << true << 200;
        // The digest is computed over different bytes, so the upload itself is unchanged but the
        // declared hash no longer matches.
        QTest::newRow("digest changed") << pdf << "application/pdf" << false << 400;
        // The PDF bytes are declared as image/png, so the declared type and the content disagree.
        QTest::newRow("not what its type says") << pdf << "image/png" << true << 400;
        // The 9-byte header plus 3145728 - 9 filler bytes gives exactly 3145728 bytes, which is
        // accepted.
        QTest::newRow("exactly 3 MB") << QByteArray("%PDF-1.4\n") + QByteArray(3145728 - 9, 'y') << "application/pdf"
                                      << true << 200;
        // One filler byte more gives 3145729 bytes, one over the limit, which is refused.
        QTest::newRow("one byte over") << QByteArray("%PDF-1.4\n") + QByteArray(3145728 - 8, 'y') << "application/pdf"
                                       << true << 400;
        // The explicit length of 16 keeps the embedded zero bytes in the prefix, which a plain C
        // string would cut short.
        QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) + QByteArray(64, 'z') << "image/webp" << true
                              << 200;
    }
    // Only an accepted upload changes the document's revision; a refused one leaves it as it was.
    void documentUploads() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mime);
        QFETCH(bool, digestMatches);
        QFETCH(int, status);
        const QByteArray target = "documents/doc-sampling-plan";
        const QJsonObject before = form(target);
        // With a mismatched digest the hash is taken over the bytes plus "!", while the uploaded
        // bytes stay unchanged.
        const QString value = uploadText(bytes, mime, digestMatches ? bytes : bytes + "!");
        const auto r = grace("POST", target, saveBody(value, text(before, "revision")));
        QCOMPARE(r.status, status);
        const QJsonObject after = form(target);
        // The revision must change exactly when the expected status is 200.
        QCOMPARE(text(after, "revision") != text(before, "revision"), status == 200);
    }

    // A document lesson of the course editor takes its first protected document here; its other
    // lessons are not documents.
    void courseEditorDocumentLesson() {
        const QByteArray target = "documents/c0030009-5e1d-4c0a-8a11-000000000009";
        const QJsonObject before = form(target);
        QCOMPARE(text(before, "title"), QStringLiteral("Reading: the traffic report"));
        QVERIFY(text(before, "notice").startsWith(QStringLiteral("No protected document is attached yet.")));
        const QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(200, 'x');
        // A 209-byte PDF with a matching digest is uploaded to the lesson's document, using its
        // current revision.
        QCOMPARE(grace("POST", target, saveBody(uploadText(pdf, QStringLiteral("application/pdf"), pdf), text(before, "revision"))).status, 200);
        // After the upload, the notice changes from the empty-state text to name the current
        // document.
        QVERIFY(text(form(target), "notice").startsWith(QStringLiteral("Current document: ")));
        QCOMPARE(grace("GET", "documents/c0030007-5e1d-4c0a-8a11-000000000007").status, 404);  // an audio lesson
    }

    // Ravi is refused the batch creation form but can read a question prompt, so the refusal
    // depends on the route and not on the token.
    void rolesAndUnknownItems() {
        // Ravi's requests are sent with his own device and token and are always GET.
        const auto ravi = [this](const QByteArray& target) {
            return signedSend(*m_academy, m_ravi, m_raviToken, "GET", kStaff + target).status;
        };
        QCOMPARE(ravi("batches/new"), 403);
        QCOMPARE(ravi("assessments/stats-final/questions/q-mean-median/prompt"), 200);
        // An unknown batch and an unknown document both answer 404.
        QCOMPARE(grace("GET", "batches/no-such-batch/name").status, 404);
        QCOMPARE(grace("GET", "documents/reading-protected-documents").status, 404);
        // A numeric value is refused with 400; the revision "1" is sent without being read first.
        QCOMPARE(grace("POST", "batches/batch-autumn/name", R"({"value":3,"revision":"1"})").status, 400);
    }
};

QTEST_MAIN(ItemRoutesTest)
#include "test_item_routes.moc"
