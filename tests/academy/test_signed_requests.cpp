// Signed requests against the running dev academy: what passes and every way a proof is refused.
#include "academy_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <memory>

using namespace corvalix::testing;

namespace {

// Each value names one alteration that proofs() makes to an otherwise valid signed request. None
// is the unaltered baseline.
enum class Change {
    None,
    NoAuthorization,
    UnknownToken,
    WrongScheme,
    NoTime,
    NoNonce,
    NoProof,
    TimeTenMinutesBehind,
    TimeTenMinutesAhead,
    TimeFourMinutesBehind,
    TimeNotNumber,
    TimeFarFuture,
    OtherDeviceKey,
    ChangedBody,
    BodySignedAndSent,
    ChangedQuery,
    OtherMethodSigned,
    LowerCaseMethodSigned,
    OtherLabel,
    ProofNotBase64url,
    ProofTooShort,
    NonceWithSpace,
};

}  // namespace

// QtTest stores column values as QVariant, so Change must be a declared metatype before
// addColumn<Change> and QFETCH can use it.
Q_DECLARE_METATYPE(Change)

class SignedRequests : public QObject {
    Q_OBJECT

private slots:
    // Two devices sign in once for all slots, each as a different account. m_token and m_other's
    // token stay valid throughout, so later slots reuse them and must not sign them out.
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_token = signIn(*m_academy, m_device, QStringLiteral("Lena Ortiz"));
        m_otherToken = signIn(*m_academy, m_other, QStringLiteral("Ravi Menon"));
    }

    void signedGetAnswersTheSignedInAccount() {
        const auto r = signedSend(*m_academy, m_device, m_token, "GET", "/api/native/me");
        QCOMPARE(r.status, 200);
        const QJsonObject me = r.json();
        QCOMPARE(me[QStringLiteral("account")][QStringLiteral("name")].toString(), QStringLiteral("Lena Ortiz"));
        QVERIFY(me[QStringLiteral("academies")].isArray());

        // The query string is part of the signed target. A target with a query must verify just as
        // a bare path does.
        const auto other = signedSend(*m_academy, m_other, m_otherToken, "GET", "/api/native/me?view=learner");
        QCOMPARE(other.status, 200);
        QCOMPARE(other.json()[QStringLiteral("account")][QStringLiteral("name")].toString(), QStringLiteral("Ravi Menon"));
    }

    // Rows where the proof passes expect 200, or 404 for the body row. Every refusal expects 401
    // and a specific code.
    void proofs_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("correct") << Change::None << 200 << QString();
        QTest::newRow("four minutes behind") << Change::TimeFourMinutesBehind << 200 << QString();
        // A body travels with DELETE here; the route answers 404 once the proof has passed.
        QTest::newRow("body signed and sent") << Change::BodySignedAndSent << 404 << "device_not_found";
        QTest::newRow("no authorization") << Change::NoAuthorization << 401 << "session_required";
        QTest::newRow("bearer scheme") << Change::WrongScheme << 401 << "session_required";
        QTest::newRow("unknown token") << Change::UnknownToken << 401 << "session_invalid";
        QTest::newRow("no time") << Change::NoTime << 401 << "proof_missing";
        QTest::newRow("no nonce") << Change::NoNonce << 401 << "proof_missing";
        QTest::newRow("no proof") << Change::NoProof << 401 << "proof_missing";
        QTest::newRow("ten minutes behind") << Change::TimeTenMinutesBehind << 401 << "time_out_of_range";
        QTest::newRow("ten minutes ahead") << Change::TimeTenMinutesAhead << 401 << "time_out_of_range";
        QTest::newRow("time not a number") << Change::TimeNotNumber << 401 << "proof_invalid";
        QTest::newRow("time in the year 33658") << Change::TimeFarFuture << 401 << "time_out_of_range";
        QTest::newRow("another device's key") << Change::OtherDeviceKey << 401 << "signature_invalid";
        QTest::newRow("changed body") << Change::ChangedBody << 401 << "signature_invalid";
        QTest::newRow("changed query") << Change::ChangedQuery << 401 << "signature_invalid";
        QTest::newRow("other method signed") << Change::OtherMethodSigned << 401 << "signature_invalid";
        QTest::newRow("lower-case method signed") << Change::LowerCaseMethodSigned << 401 << "signature_invalid";
        QTest::newRow("other proof label") << Change::OtherLabel << 401 << "signature_invalid";
        QTest::newRow("proof not base64url") << Change::ProofNotBase64url << 401 << "proof_invalid";
        QTest::newRow("proof too short") << Change::ProofTooShort << 401 << "proof_invalid";
        QTest::newRow("nonce with a space") << Change::NonceWithSpace << 401 << "proof_invalid";
    }

    // Builds the signed string by hand instead of using signedHeaders, so that the method, target,
    // body, time, nonce, label and signer can each differ from what is actually sent.
    void proofs() {
        QFETCH(Change, change);
        QFETCH(int, status);
        QFETCH(QString, code);

        QByteArray method = "GET";
        QByteArray target = "/api/native/me?view=learner";
        // The target that is signed and the target that is sent start out equal. ChangedQuery
        // changes only sentTarget.
        QByteArray sentTarget = target;
        QByteArray body;
        QByteArray sentBody;
        QByteArray time = nowText();
        QByteArray nonce = newNonce();
        // Likewise, the method that is signed is kept apart from the method sent.
        // OtherMethodSigned and LowerCaseMethodSigned change only the signed one.
        QByteArray signedMethod = method;
        QByteArray label = "brivan-native-v1";
        // OtherDeviceKey swaps in m_other's key while the header still carries m_token, so the
        // signature does not match the session's device.
        const TestDevice* signer = &m_device;

        // This first switch runs before the method and target are fixed, because a body row moves
        // the request to DELETE below.
        switch (change) {
        case Change::TimeTenMinutesBehind: time = nowText(-600); break;
        case Change::TimeTenMinutesAhead: time = nowText(600); break;
        case Change::TimeFourMinutesBehind: time = nowText(-240); break;
        // A leading "-" makes the time a negative number text, which must be refused as malformed
        // (proof_invalid) and not as out of range.
        case Change::TimeNotNumber: time = "-" + nowText(); break;
        case Change::TimeFarFuture: time = "999999999999"; break;
        case Change::OtherDeviceKey: signer = &m_other; break;
        case Change::ChangedBody: body = R"({"a":1})"; sentBody = R"({"a":2})"; break;
        case Change::BodySignedAndSent: body = sentBody = R"({"a":1})"; break;
        default: break;
        }
        // Rows that carry a body are sent as DELETE to a device path made from a fresh nonce, so
        // no device is named and a passing proof ends in 404 device_not_found.
        if (!sentBody.isEmpty()) {
            method = signedMethod = "DELETE";
            target = sentTarget = "/api/native/devices/" + newNonce();
        }
        // This second switch runs after the body rows, so that its overrides apply to the final
        // method, target and nonce.
        switch (change) {
        case Change::ChangedQuery: sentTarget = "/api/native/me?view=staff"; break;
        case Change::OtherMethodSigned: signedMethod = "DELETE"; break;
        case Change::LowerCaseMethodSigned: signedMethod = "get"; break;
        case Change::OtherLabel: label = "brivan-native-v2"; break;
        case Change::NonceWithSpace: nonce = "two words"; break;
        default: break;
        }

        // The proof is six lines joined by '\n': the label, the signed method, the target, the
        // base64url SHA-256 of the signed body, the time and the nonce. The device signs the
        // SHA-256 of that text. An empty body still adds the hash of empty input.
        const QByteArray proof = label + '\n' + signedMethod + '\n' + target + '\n' + base64url(sha256(body)) + '\n' +
                                 time + '\n' + nonce;
        // All four headers are built from the same time and nonce that were signed, before the
        // third switch changes any of them.
        Headers headers = {{"Authorization", "Native " + m_token},
                           {"x-native-time", time},
                           {"x-native-nonce", nonce},
                           {"x-native-proof", base64url(signer->signDigest(sha256(proof)))}};
        // Both lambdas act on every header with that name. replace keeps the header's place in the
        // list, and drop removes it.
        auto replace = [&headers](const QByteArray& name, const QByteArray& value) {
            for (auto& h : headers) {
                if (h.first == name) h.second = value;
            }
        };
        auto drop = [&headers](const QByteArray& name) {
            headers.removeIf([&name](const auto& h) { return h.first == name; });
        };
        // Header changes come after signing, so every other part of the proof stays valid and only
        // the one altered header can cause the refusal.
        switch (change) {
        case Change::NoAuthorization: drop("Authorization"); break;
        case Change::WrongScheme: replace("Authorization", "Bearer " + m_token); break;
        // The Native scheme is kept, but the token is base64url of 32 'x' bytes, which no sign-in
        // issued.
        case Change::UnknownToken: replace("Authorization", "Native " + base64url(QByteArray(32, 'x'))); break;
        case Change::NoTime: drop("x-native-time"); break;
        case Change::NoNonce: drop("x-native-nonce"); break;
        case Change::NoProof: drop("x-native-proof"); break;
        // The proof is replaced with a run of 'A's ending in "==" padding.
        case Change::ProofNotBase64url: replace("x-native-proof", QByteArray(86, 'A') + "=="); break;
        // This proof is well-formed base64url, but of only 63 bytes.
        case Change::ProofTooShort: replace("x-native-proof", base64url(QByteArray(63, 'A'))); break;
        default: break;
        }
        // Content-Type is added only when a body is actually sent.
        if (!sentBody.isEmpty()) headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));

        const auto r = m_academy->send(method, sentTarget, sentBody, headers);
        QCOMPARE(r.status, status);
        // For 200 the account name is checked. For the 404 row only the code is checked. For 401
        // the error text must also be present, and the body is printed if it is missing.
        if (status == 200) {
            QCOMPARE(r.json()[QStringLiteral("account")][QStringLiteral("name")].toString(), QStringLiteral("Lena Ortiz"));
        } else if (status != 401) {
            QCOMPARE(r.json()[QStringLiteral("code")].toString(), code);
        } else {
            QVERIFY2(!r.json()[QStringLiteral("error")].toString().isEmpty(), r.body.constData());
            QCOMPARE(r.json()[QStringLiteral("code")].toString(), code);
        }
    }

    // The exact same signed headers are sent twice: the first call passes and the second is
    // refused as a replay.
    void replayedNonceIsRefused() {
        const QByteArray time = nowText();
        const QByteArray nonce = newNonce();
        // signedHeaders is given the time and nonce explicitly, so the very same nonce can be
        // signed again below.
        const Headers headers = signedHeaders(m_device, m_token, "GET", "/api/native/me", {}, time, nonce);
        QCOMPARE(m_academy->send("GET", "/api/native/me", {}, headers).status, 200);
        const auto replay = m_academy->send("GET", "/api/native/me", {}, headers);
        QCOMPARE(replay.status, 401);
        QCOMPARE(replay.json()[QStringLiteral("code")].toString(), QStringLiteral("nonce_reused"));
        QVERIFY(!replay.json()[QStringLiteral("error")].toString().isEmpty());

        // The same nonce in a freshly signed request to another route is still a replay.
        const auto reused = m_academy->send(
            "GET", "/api/native/devices", {}, signedHeaders(m_device, m_token, "GET", "/api/native/devices", {}, time, nonce));
        // The nonce is remembered apart from the route it was first used on.
        QCOMPARE(reused.status, 401);
        QCOMPARE(reused.json()[QStringLiteral("code")].toString(), QStringLiteral("nonce_reused"));
    }

    // The first request carries m_token but is signed with m_other's key, so its proof fails. A
    // correctly signed request with the same time and nonce must then still pass.
    void refusedRequestDoesNotSpendItsNonce() {
        const QByteArray nonce = newNonce();
        const QByteArray time = nowText();
        auto forged = signedHeaders(m_other, m_token, "GET", "/api/native/me", {}, time, nonce);
        QCOMPARE(m_academy->send("GET", "/api/native/me", {}, forged).status, 401);
        // Otherwise anyone could burn a device's nonces before it sends them.
        const auto genuine = signedHeaders(m_device, m_token, "GET", "/api/native/me", {}, time, nonce);
        QCOMPARE(m_academy->send("GET", "/api/native/me", {}, genuine).status, 200);
    }

    void unknownRoutesAndMethodsAnswerJson_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown route") << QByteArray("GET") << QByteArray("/api/native/nowhere") << 404 << "not_found";
        QTest::newRow("method not allowed") << QByteArray("POST") << QByteArray("/api/native/me") << 405 << "method_not_allowed";
        // No session is sent. The unknown route is answered with 404 JSON before any signature
        // check.
        QTest::newRow("fault control is off") << QByteArray("DELETE") << QByteArray("/_academy/faultsx") << 404 << "not_found";
    }

    void unknownRoutesAndMethodsAnswerJson() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Only POST sends "{}". No auth headers are sent at all, so the 405 for POST /me is given
        // before any session check.
        const auto r = m_academy->send(method, target, method == "POST" ? QByteArray("{}") : QByteArray(),
                                       {{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.json()[QStringLiteral("code")].toString(), code);
        QVERIFY(!r.json()[QStringLiteral("error")].toString().isEmpty());
    }

    // Uses a fresh device and account, so that signing out does not end m_token, which other slots
    // depend on. The last check confirms that.
    void signOutEndsTheSession() {
        TestDevice device;
        const QByteArray token = signIn(*m_academy, device, QStringLiteral("Grace Whitfield"));
        QCOMPARE(signedSend(*m_academy, device, token, "GET", "/api/native/me").status, 200);
        // DELETE on the session route is signed like any other request.
        const auto out = signedSend(*m_academy, device, token, "DELETE", "/api/native/session");
        QCOMPARE(out.status, 200);
        const auto after = signedSend(*m_academy, device, token, "GET", "/api/native/me");
        QCOMPARE(after.status, 401);
        QCOMPARE(after.json()[QStringLiteral("code")].toString(), QStringLiteral("session_invalid"));
        // Other sessions are untouched.
        QCOMPARE(signedSend(*m_academy, m_device, m_token, "GET", "/api/native/me").status, 200);
    }

private:
    std::unique_ptr<DevAcademy> m_academy;
    // m_device and m_other each hold their own signing key for the whole run. The sessions behind
    // m_token and m_otherToken are bound to these keys.
    TestDevice m_device;
    TestDevice m_other;
    QByteArray m_token;
    QByteArray m_otherToken;
};

// Runs the tests with QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(SignedRequests)
#include "test_signed_requests.moc"
