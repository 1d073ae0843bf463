// The practice and certificate routes from outside: questions without their answers, checks against
// the current revision, eligibility, repeated claims and the public verification of claimed ones.
#include "academy_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace corvalix::testing;

namespace {

// Every route in this file starts with this academy prefix, except the unsigned verification page.
const QByteArray kHarbor = "/api/native/academies/harbor-academy/";
// The practice route is built from kHarbor, which is defined earlier in the same file, so it is
// initialised first.
const QByteArray kPractice = kHarbor + "lessons/ml-practice-feature-summaries/practice?view=learner";

// A body that is not a JSON object gives an empty object, so a missing code compares as an empty
// string.
QJsonObject object(const DevAcademy::Response& r) { return QJsonDocument::fromJson(r.body).object(); }

}  // namespace

// Qt Test runs the slots in declaration order against one academy, so the claim in the last slot
// sees the state left by the earlier ones.
class PracticeCertificateRoutesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    TestDevice m_lena, m_ravi;
    QByteArray m_lenaToken, m_raviToken;

    // Every request of Lena is signed with her own device and token; Ravi's single request is
    // signed inline.
    DevAcademy::Response lena(const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
        return signedSend(*m_academy, m_lena, m_lenaToken, method, target, body);
    }

private slots:
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_lenaToken = signIn(*m_academy, m_lena, QStringLiteral("Lena Ortiz"));
        m_raviToken = signIn(*m_academy, m_ravi, QStringLiteral("Ravi Menon"));
    }

    // Questions are served with their prompts but never with their answers.
    void practiceKeepsItsAnswers() {
        const auto lesson = object(lena("GET", kHarbor + "lessons/ml-practice-feature-summaries?view=learner"));
        QCOMPARE(lesson.value(QStringLiteral("practiceReady")).toBool(), true);
        const auto r = lena("GET", kPractice);
        QCOMPARE(r.status, 200);
        const QJsonObject practice = object(r);
        // The practice is served at revision "rev-1", which is the revision the check rows send.
        QCOMPARE(practice.value(QStringLiteral("revision")).toString(), QStringLiteral("rev-1"));
        const QJsonArray questions = practice.value(QStringLiteral("questions")).toArray();
        QCOMPARE(questions.size(), 4);
        for (const auto& q : questions) {
            QVERIFY(q.toObject().contains(QStringLiteral("prompt")));
            QVERIFY(!q.toObject().contains(QStringLiteral("answer")));
        }
        // The raw body is searched for an "answer" key anywhere, not only in the question objects.
        QVERIFY(!r.body.contains("\"answer\""));
        // A lesson without a practice has none.
        QCOMPARE(lena("GET", kHarbor + "lessons/ml-first-model/practice?view=learner").status, 404);
    }

    // The answer column holds either the expected JSON result or the expected error code.
    void checks_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        // A null answer leaves its question unanswered and null in the result: correct is true,
        // null, false, true, so the score is 2 of 4 and the unanswered question still counts in
        // the total.
        QTest::newRow("checked") << QByteArray(R"({"revision":"rev-1","answers":[1,null,0,0]})") << 200
                                 << QByteArray(R"({"correct":[true,null,false,true],"score":2,"total":4})");
        // The old revision "rev-0" is refused with revision_conflict.
        QTest::newRow("stale revision") << QByteArray(R"({"revision":"rev-0","answers":[1,null,0,0]})") << 409
                                        << QByteArray("revision_conflict");
        // The answers array needs one entry per question, and three entries for four questions are
        // refused.
        QTest::newRow("one answer short") << QByteArray(R"({"revision":"rev-1","answers":[1,null,0]})") << 400
                                          << QByteArray("invalid_request");
        // An index must be below the option count, so 4 is refused.
        QTest::newRow("index equal to the option count")
            << QByteArray(R"({"revision":"rev-1","answers":[4,null,0,0]})") << 400 << QByteArray("invalid_request");
        // An index must be an integer, so 0.5 is refused.
        QTest::newRow("not an integer") << QByteArray(R"({"revision":"rev-1","answers":[0.5,null,0,0]})") << 400
                                        << QByteArray("invalid_request");
        // Far under the size cap, but a value this deep overflows the stack on its first copy.
        QTest::newRow("an extra field 128 deep")
            << (QByteArray(R"({"revision":"rev-1","answers":[1,null,0,0],"x":)") + QByteArray(127, '[') + QByteArray(127, ']') + "}")
            << 200 << QByteArray(R"({"correct":[true,null,false,true],"score":2,"total":4})");
        // The enclosing object plus 128 brackets gives 129 levels, one more than the 128 accepted
        // in the row before.
        QTest::newRow("an extra field 129 deep")
            << (QByteArray(R"({"revision":"rev-1","answers":[1,null,0,0],"x":)") + QByteArray(128, '[') + QByteArray(128, ']') + "}")
            << 400 << QByteArray("invalid_request");
        // A far deeper value is refused with invalid_request like the 129-level one.
        QTest::newRow("an extra field 100,000 deep")
            << (QByteArray(R"({"revision":"rev-1","answers":[1,null,0,0],"x":)") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}")
            << 400 << QByteArray("invalid_request");
    }
    // A 200 answer is compared as a whole JSON object, and a refusal only by its code.
    void checks() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        const auto r = lena("POST", kPractice, body);
        QCOMPARE(r.status, status);
        // Comparing the whole object means the result carries no fields other than correct, score
        // and total.
        if (status == 200) QCOMPARE(object(r), QJsonDocument::fromJson(answer).object());
        else QCOMPARE(object(r).value(QStringLiteral("code")).toString().toLatin1(), answer);
    }

    // The certificate count is compared to the count taken before, so certificates issued earlier
    // do not affect the result.
    void claimsAreCheckedIssuedOnceAndVerifiable() {
        const auto list = object(lena("GET", kHarbor + "certificates?view=learner"));
        // Lena has two sources she can claim before the claim below; afterwards one is left.
        QCOMPARE(list.value(QStringLiteral("sources")).toArray().size(), 2);
        const int issued = list.value(QStringLiteral("certificates")).toArray().size();

        // A claim that is not eligible is refused with 409 and an error message.
        const auto refused = lena("POST", kHarbor + "certificates/assessment/5d1e8a47-92c3-4b6f-8e0d-3f7a9c2b1e64?view=learner");
        QCOMPARE(refused.status, 409);
        QVERIFY(!object(refused).value(QStringLiteral("error")).toString().isEmpty());
        // A claim for an unknown course answers 404.
        QCOMPARE(lena("POST", kHarbor + "certificates/course/nothing-here?view=learner").status, 404);

        // A claim carries no body at all.
        const QByteArray claim = kHarbor + "certificates/assessment/0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90?view=learner";
        const auto first = lena("POST", claim);
        QCOMPARE(first.status, 200);
        // The issued id must be a lowercase version 4 UUID.
        const QString id = object(first).value(QStringLiteral("id")).toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        // Repeating the claim returns the same id and adds no second certificate.
        QCOMPARE(object(lena("POST", claim)).value(QStringLiteral("id")).toString(), id);

        const auto after = object(lena("GET", kHarbor + "certificates?view=learner"));
        QCOMPARE(after.value(QStringLiteral("certificates")).toArray().size(), issued + 1);
        QCOMPARE(after.value(QStringLiteral("sources")).toArray().size(), 1);

        const auto shown = object(lena("GET", kHarbor + "certificates/" + id.toLatin1() + "?view=learner"));
        // The shown certificate links to its public verification page by id and uses the slate
        // theme.
        QVERIFY(shown.value(QStringLiteral("verifyUrl")).toString().endsWith(QStringLiteral("/certificates/verify/") + id));
        QCOMPARE(shown.value(QStringLiteral("template")).toObject().value(QStringLiteral("theme")).toString(),
                 QStringLiteral("slate"));
        // The verification page is fetched unsigned and names the assessment the certificate was
        // claimed for.
        const auto page = m_academy->send("GET", "/certificates/verify/" + id.toLatin1());
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("Statistics checkpoint 1"));
        // Another member of the academy cannot open it.
        QCOMPARE(signedSend(*m_academy, m_ravi, m_raviToken, "GET", kHarbor + "certificates/" + id.toLatin1() + "?view=learner")
                     .status,
                 404);
    }
};

QTEST_MAIN(PracticeCertificateRoutesTest)
#include "test_practice_certificate_routes.moc"
