// Desktop sign-in against the running dev academy: browser approval, loopback callback, S256
// exchange, and what a device revocation ends.
#include "academy_client.h"
#include "scripted_browser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <memory>

using namespace corvalix::testing;

namespace {

// Builds the compact JSON body that POST /api/native/session expects, an object with the attempt's
// "id" and the "verifier" being offered. Both values go through fromLatin1, so they are expected
// to be plain ASCII such as UUID text or base64url.
QByteArray sessionBody(const QByteArray& id, const QByteArray& verifier) {
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                                     {QStringLiteral("verifier"), QString::fromLatin1(verifier)}})
        .toJson(QJsonDocument::Compact);
}

// Every exchange POST in this file sends this header, so a 400 from the exchange comes from the
// body's content and not from its media type.
const Headers kJson = {{"Content-Type", "application/json; charset=utf-8"}};

// Returns the first device object in the list whose "id" equals the given id. If there is no match
// it returns an empty object, which callers read as "not listed", and on which
// contains("revokedAt") is false.
QJsonObject deviceNamed(const QJsonArray& devices, const QString& id) {
    for (const auto& d : devices) {
        if (d.toObject()[QStringLiteral("id")].toString() == id) return d.toObject();
    }
    return {};
}

}  // namespace

// Every slot shares one DevAcademy, created once in initTestCase. Each test therefore makes its
// own TestDevice, SignInAttempt and LoopbackListener, so that approvals, nonces and sessions from
// one test never meet another's.
class SignIn : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once before any test slot, so m_academy is set for all of them and lives
    // until the object is destroyed.
    void initTestCase() { m_academy = std::make_unique<DevAcademy>(); }

    // "choice" is what the scripted browser picks on the approval page, either a display name or
    // an e-mail. "email" is the account /me must report. "roles" lists the membership roles in the
    // order /me returns its academies.
    void browserApprovalSignsInTheChosenAccount_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("roles");
        // The same role appears twice here, so the check counts one entry per membership and not
        // per distinct role. The last row expects an empty list for an account with no
        // memberships.
        QTest::newRow("learner") << "Lena Ortiz" << "lena.ortiz@learners.example" << QStringList{"learner", "learner"};
        QTest::newRow("instructor") << "Ravi Menon" << "ravi.menon@harbor.example" << QStringList{"instructor", "learner"};
        QTest::newRow("owner by e-mail") << "grace.whitfield@harbor.example" << "grace.whitfield@harbor.example"
                                         << QStringList{"owner", "admin"};
        QTest::newRow("no memberships") << "Sam Carter" << "sam.carter@learners.example" << QStringList{};
    }

    // Runs the whole flow for one row: the browser approves, the academy redirects to the loopback
    // listener, the verifier is exchanged for a token, and /me is called with a signed request.
    // Then the same exchange is repeated to show it works only once.
    void browserApprovalSignsInTheChosenAccount() {
        QFETCH(QString, choice);
        QFETCH(QString, email);
        QFETCH(QStringList, roles);

        TestDevice device;
        LoopbackListener listener;
        // The attempt holds the id, state, verifier and challenge. The page URL carries only the
        // challenge, and the verifier is first revealed in the exchange.
        const SignInAttempt attempt;
        ScriptedBrowser browser(m_academy->caCertificates(), choice);
        // The page URL joins the attempt, the device's key and the listener's port, so that after
        // approval the academy redirects the browser to this listener.
        const auto result = browser.run(attempt.pageUrl(*m_academy, device, listener.port()));
        QVERIFY2(result.ok(), qPrintable(result.error));
        // shownDevice is the device name the approval page displayed. This value is the name
        // pageUrl sends when no name is passed.
        QCOMPARE(result.shownDevice, QStringLiteral("Corvalix Linux"));

        // Exactly one GET to the callback path, carrying the attempt's id and state.
        QCOMPARE(listener.requests().size(), 1);
        QCOMPARE(listener.requests()[0].method, QByteArray("GET"));
        // The listener records the raw request target, and fromEncoded parses it without decoding
        // it twice, so the id and state compare byte for byte.
        const QUrl callback = QUrl::fromEncoded(listener.requests()[0].target);
        QCOMPARE(callback.path(), QStringLiteral("/brivan/callback"));
        const QUrlQuery query(callback);
        // Exactly two query items: the redirect carries nothing beyond id and state.
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("id")).toLatin1(), attempt.id);
        QCOMPARE(query.queryItemValue(QStringLiteral("state")).toLatin1(), attempt.state);

        // The verifier goes in plain text here. The academy must check it against the challenge
        // that was given when the page was opened.
        const auto exchange = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
        QCOMPARE(exchange.status, 200);
        const QByteArray token = exchange.json()[QStringLiteral("token")].toString().toLatin1();
        // This checks only a lower bound on length. The token's format is never looked at.
        QVERIFY(token.size() >= 43);

        // The token alone is not enough. signedSend also signs the request with this device's key,
        // so /me proves that the device key from the page URL was bound to the session.
        const auto me = signedSend(*m_academy, device, token, "GET", "/api/native/me");
        QCOMPARE(me.status, 200);
        QCOMPARE(me.json()[QStringLiteral("account")][QStringLiteral("email")].toString(), email);
        // The roles are gathered in response order. QCOMPARE on QStringList is sensitive to order,
        // so the academy must list memberships in the same order as the data row.
        QStringList seen;
        for (const auto& m : me.json()[QStringLiteral("academies")].toArray()) {
            const QJsonObject membership = m.toObject();
            QVERIFY(!membership[QStringLiteral("id")].toString().isEmpty());
            QVERIFY(!membership[QStringLiteral("name")].toString().isEmpty());
            QVERIFY(!membership[QStringLiteral("accessMessage")].toString().isEmpty());
            seen << membership[QStringLiteral("role")].toString();
        }
        QCOMPARE(seen, roles);

        // The exchange is single-use.
        const auto again = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
        // A spent approval gives the same code as one never approved, so a caller cannot tell a
        // reused exchange from a pending one.
        QCOMPARE(again.status, 401);
        QCOMPARE(again.json()[QStringLiteral("code")].toString(), QStringLiteral("sign_in_not_approved"));
    }

    // The browser is told to pick an account the page does not offer. The run must fail with an
    // error naming that choice. It must not reach the listener, and the exchange must stay
    // unapproved (401).
    void browserStopsWhenTheAccountIsNotOffered() {
        TestDevice device;
        LoopbackListener listener;
        const SignInAttempt attempt;
        ScriptedBrowser browser(m_academy->caCertificates(), QStringLiteral("Nobody Known"));
        const auto result = browser.run(attempt.pageUrl(*m_academy, device, listener.port()));
        QVERIFY(!result.ok());
        QVERIFY(result.error.contains(QStringLiteral("Nobody Known")));
        QVERIFY(listener.requests().isEmpty());
        const auto exchange = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
        QCOMPARE(exchange.status, 401);
    }

    // Each row sets which verifier is sent, whether the browser approves first, and the status and
    // code expected back.
    void exchangeRefusals_data() {
        QTest::addColumn<QString>("verifier");  // "right", "wrong", "challenge" or a literal
        QTest::addColumn<bool>("approve");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong verifier") << "wrong" << true << 401 << "verifier_mismatch";
        QTest::newRow("challenge sent as verifier") << "challenge" << true << 401 << "verifier_mismatch";
        QTest::newRow("never approved") << "right" << false << 401 << "sign_in_not_approved";
        QTest::newRow("verifier too short") << "short" << true << 400 << "invalid_request";
    }

    // Approves the attempt when the row asks for it, then exchanges it with the chosen verifier
    // and expects a refusal that carries an error message and no token.
    void exchangeRefusals() {
        QFETCH(QString, verifier);
        QFETCH(bool, approve);
        QFETCH(int, status);
        QFETCH(QString, code);

        TestDevice device;
        LoopbackListener listener;
        const SignInAttempt attempt;
        if (approve) {
            ScriptedBrowser browser(m_academy->caCertificates());
            // This browser uses its default account. Only the approval matters here, not who gave
            // it.
            QVERIFY(browser.run(attempt.pageUrl(*m_academy, device, listener.port())).ok());
        }
        // Maps the row's word to the bytes sent. "right" sends the real verifier. "challenge"
        // sends the challenge value itself instead of what it was made from. "short" sends three
        // bytes. Anything else, such as "wrong", falls through to the verifier of a brand-new
        // SignInAttempt, which is well-formed but belongs to no approval.
        const QByteArray sent = verifier == QStringLiteral("right")       ? attempt.verifier
                                : verifier == QStringLiteral("challenge") ? attempt.challenge
                                : verifier == QStringLiteral("short")     ? QByteArray("abc")
                                                                          : SignInAttempt().verifier;
        const auto r = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, sent), kJson);
        QCOMPARE(r.status, status);
        QCOMPARE(r.json()[QStringLiteral("code")].toString(), code);
        // Each refusal body must carry a readable "error" as well as the machine "code".
        QVERIFY(!r.json()[QStringLiteral("error")].toString().isEmpty());
        QVERIFY(!r.json().contains(QStringLiteral("token")));

        // Only approved rows that were refused with 401 take this step. "verifier too short" gets
        // 400 and "never approved" has nothing to spend, so both skip it.
        if (approve && status == 401) {
            // One try per approval: the right verifier after a wrong one is refused too.
            const auto late = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
            QCOMPARE(late.status, 401);
        }
    }

    // Each body is malformed in a different way. Some rows use an id that no attempt owns, yet 400
    // is still expected rather than 401, so the body's shape is checked before any attempt is
    // looked up.
    void malformedExchangeBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("id=1");
        QTest::newRow("list") << QByteArray("[]");
        QTest::newRow("no verifier") << QByteArray(R"({"id":"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b"})");
        // The verifier here is plain letters, so the id is the only field that fails.
        QTest::newRow("id not a uuid") << QByteArray(R"({"id":"abc","verifier":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");
        QTest::newRow("number verifier") << QByteArray(R"({"id":"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b","verifier":7})");
    }

    // These bodies are sent with no approval and no device, straight to the exchange route.
    void malformedExchangeBodies() {
        QFETCH(QByteArray, body);
        const auto r = m_academy->send("POST", "/api/native/session", body, kJson);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json()[QStringLiteral("code")].toString(), QStringLiteral("invalid_request"));
    }

    // Each row damages one query field of an otherwise valid page URL.
    void signInPageRefusesBrokenRequests_data() {
        QTest::addColumn<QString>("field");
        // Besides the markers "-" and "+", "p384" is replaced by a freshly generated key, and any
        // other value replaces the field as literal text.
        QTest::addColumn<QString>("value");  // "-" removes the field, "+" repeats it
        QTest::newRow("no key") << "key" << "-";
        QTest::newRow("key not DER") << "key" << "AAAA";
        QTest::newRow("key on another curve") << "key" << "p384";
        QTest::newRow("no state") << "state" << "-";
        QTest::newRow("state repeated") << "state" << "+";
        QTest::newRow("id not a uuid") << "id" << "1234";
        QTest::newRow("challenge too short") << "challenge" << "abc";
        // Port 0 and port 70000 fall outside the usable TCP range of 1 to 65535, and a missing
        // port gives the desktop page nowhere to redirect.
        QTest::newRow("port zero") << "port" << "0";
        QTest::newRow("port too large") << "port" << "70000";
        QTest::newRow("port missing") << "port" << "-";
        QTest::newRow("other client") << "client" << "web";
        QTest::newRow("unknown platform") << "platform" << "beos";
        QTest::newRow("empty name") << "name" << "";
        // The platform is left as pageUrl set it, so a desktop request asks to return through the
        // app scheme.
        QTest::newRow("app scheme for a desktop") << "callback" << "ios";
    }

    void signInPageRefusesBrokenRequests() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        TestDevice device;
        const SignInAttempt attempt;
        // The fixed port 4242 needs no listener, because the page must refuse the request before
        // any redirect could happen.
        QUrl url = attempt.pageUrl(*m_academy, device, 4242);
        QUrlQuery query(url);
        // The original value is kept so that "+" adds a second copy with the same value, leaving
        // repetition as the only fault.
        const QString old = query.queryItemValue(field);
        if (value == QStringLiteral("-")) {
            query.removeAllQueryItems(field);
        } else if (value == QStringLiteral("+")) {
            query.addQueryItem(field, old);
        } else if (value == QStringLiteral("p384")) {
            // EVP_EC_gen makes a P-384 key. i2d_PUBKEY allocates der, writes the public key into
            // it in DER and returns the number of bytes. The buffer is copied into a QByteArray
            // and then freed with OPENSSL_free.
            std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-384"), &EVP_PKEY_free);
            unsigned char* der = nullptr;
            const int n = i2d_PUBKEY(key.get(), &der);
            const QByteArray bytes(reinterpret_cast<const char*>(der), n);
            OPENSSL_free(der);
            query.removeAllQueryItems(field);
            // The key is base64url-encoded like a valid one, so the page must reject it for its
            // curve and not for its encoding.
            query.addQueryItem(field, QString::fromLatin1(base64url(bytes)));
        } else {
            query.removeAllQueryItems(field);
            query.addQueryItem(field, value);
        }
        url.setQuery(query);
        // send addresses the academy itself, so only the path and query are passed.
        const auto r = m_academy->send("GET", url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        QCOMPARE(r.status, 400);
        // A refused page must not contain an approval form.
        QVERIFY(!r.body.contains("<form"));
    }

    // A mobile request has no port. With platform and callback set to "ios", the browser must end
    // on an app-scheme URL instead of contacting a listener, and that URL carries the same id and
    // state.
    void iosRequestsReturnThroughTheAppScheme() {
        TestDevice device;
        const SignInAttempt attempt;
        // The name passed here is shown on the page as the device name.
        QUrl url = attempt.pageUrl(*m_academy, device, 4242, QStringLiteral("Corvalix iOS"));
        QUrlQuery query(url);
        query.removeAllQueryItems(QStringLiteral("port"));
        query.removeAllQueryItems(QStringLiteral("platform"));
        query.addQueryItem(QStringLiteral("platform"), QStringLiteral("ios"));
        query.addQueryItem(QStringLiteral("callback"), QStringLiteral("ios"));
        url.setQuery(query);
        ScriptedBrowser browser(m_academy->caCertificates());
        const auto result = browser.run(url);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.callbackUrl.scheme(), QStringLiteral("corvalix-native"));
        QCOMPARE(result.callbackUrl.host(), QStringLiteral("auth"));
        QCOMPARE(result.callbackUrl.path(), QStringLiteral("/callback"));
        const QUrlQuery back(result.callbackUrl);
        QCOMPARE(back.queryItemValue(QStringLiteral("id")).toLatin1(), attempt.id);
        QCOMPARE(back.queryItemValue(QStringLiteral("state")).toLatin1(), attempt.state);
        const auto exchange = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
        QCOMPARE(exchange.status, 200);
    }

    // The device name holds all five HTML-special characters: < > & " '. First the raw page is
    // fetched to check each is escaped. Then a browser run checks that the page still shows the
    // name, decoded, unchanged.
    void signInPageEscapesTheDeviceName() {
        TestDevice device;
        const SignInAttempt attempt;
        const QString name = QStringLiteral("<script>alert(\"x\")</script> & 'Co'");
        const QUrl url = attempt.pageUrl(*m_academy, device, 4242, name);
        const auto r = m_academy->send("GET", url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        QCOMPARE(r.status, 200);
        QVERIFY(!r.body.contains("<script>"));
        // This is the exact escaping the page must contain. For example, " becomes &quot; and '
        // becomes &#39;.
        QVERIFY(r.body.contains("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;Co&#39;"));
        ScriptedBrowser browser(m_academy->caCertificates());
        LoopbackListener listener;
        // The first fetch opened the page but approved nothing, so the same attempt can still be
        // approved here, now with a real listener port.
        const auto result = browser.run(attempt.pageUrl(*m_academy, device, listener.port(), name));
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.shownDevice, name);
    }

    // A hand-made approval POST whose Origin is a different site must be refused with 403 and no
    // redirect, and it must leave the attempt unapproved.
    void approvalFromAnotherSiteIsRefused() {
        TestDevice device;
        const SignInAttempt attempt;
        const QUrl page = attempt.pageUrl(*m_academy, device, 4242);
        // query(FullyEncoded) keeps the page's parameters percent-encoded, so they form a valid
        // urlencoded body to which the account and decision fields are appended.
        const QByteArray form = page.query(QUrl::FullyEncoded).toLatin1() + "&account=lena-ortiz&decision=approve";
        const auto r = m_academy->send("POST", "/auth/desktop", form,
                                       {{"Content-Type", "application/x-www-form-urlencoded"},
                                        {"Origin", "https://elsewhere.example"}});
        QCOMPARE(r.status, 403);
        QVERIFY(r.header("Location").isEmpty());
        // Nothing was approved, so the exchange is refused.
        const auto exchange = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
        QCOMPARE(exchange.status, 401);
    }

    // The first run approves with the browser's default account. The second run tries a different
    // account on the same attempt and must fail without redirecting. The token must then belong to
    // the first account.
    void approvalIsRecordedOnce() {
        TestDevice device;
        LoopbackListener listener;
        const SignInAttempt attempt;
        ScriptedBrowser browser(m_academy->caCertificates());
        QVERIFY(browser.run(attempt.pageUrl(*m_academy, device, listener.port())).ok());
        // A second approval of the same request (another account, say) must not replace the first.
        browser.setAccount(QStringLiteral("Grace Whitfield"));
        const auto second = browser.run(attempt.pageUrl(*m_academy, device, listener.port()));
        QVERIFY(!second.ok());
        // There is still only one callback request: the refused second approval never reached the
        // listener.
        QCOMPARE(listener.requests().size(), 1);
        const auto exchange = m_academy->send("POST", "/api/native/session", sessionBody(attempt.id, attempt.verifier), kJson);
        QCOMPARE(exchange.status, 200);
        const QByteArray token = exchange.json()[QStringLiteral("token")].toString().toLatin1();
        const auto me = signedSend(*m_academy, device, token, "GET", "/api/native/me");
        QCOMPARE(me.json()[QStringLiteral("account")][QStringLiteral("name")].toString(), QStringLiteral("Lena Ortiz"));
    }

    // The laptop signs in once and the tablet twice, all as the same account. Revoking the
    // tablet's device must end both tablet sessions and leave the laptop's session alone. Revoking
    // the laptop's own device then ends the laptop's session too.
    void revokingADeviceEndsItsSessions() {
        TestDevice laptop;
        TestDevice tablet;
        const QByteArray laptopToken = signIn(*m_academy, laptop, QStringLiteral("Lena Ortiz"));
        const QByteArray tabletToken = signIn(*m_academy, tablet, QStringLiteral("Lena Ortiz"));
        // The tablet signs in again with the same TestDevice, so this second session belongs to
        // the same device id, as the revocation below expects.
        const QByteArray tabletSecond = signIn(*m_academy, tablet, QStringLiteral("Lena Ortiz"));

        const auto me = signedSend(*m_academy, tablet, tabletToken, "GET", "/api/native/me");
        const QString tabletId = me.json()[QStringLiteral("device")][QStringLiteral("id")].toString();
        QVERIFY(!tabletId.isEmpty());

        const auto listed = signedSend(*m_academy, laptop, laptopToken, "GET", "/api/native/devices");
        QCOMPARE(listed.status, 200);
        // /api/native/devices answers with a bare JSON array, so it is parsed with fromJson and
        // not with json().
        const QJsonArray devices = QJsonDocument::fromJson(listed.body).array();
        const QJsonObject tabletRow = deviceNamed(devices, tabletId);
        // "current" marks only the device that made the request. Here that is the laptop, so the
        // tablet's row is false and the count below must be exactly one.
        QCOMPARE(tabletRow[QStringLiteral("current")].toBool(), false);
        // The platform is "linux", the value pageUrl sends unless the query is changed.
        QCOMPARE(tabletRow[QStringLiteral("platform")].toString(), QStringLiteral("linux"));
        QVERIFY(!tabletRow.contains(QStringLiteral("revokedAt")));
        int current = 0;
        for (const auto& d : devices) current += d.toObject()[QStringLiteral("current")].toBool() ? 1 : 0;
        QCOMPARE(current, 1);

        // The DELETE response echoes the revoked device's id.
        const auto revoke = signedSend(*m_academy, laptop, laptopToken, "DELETE", "/api/native/devices/" + tabletId.toLatin1());
        QCOMPARE(revoke.status, 200);
        QCOMPARE(revoke.json()[QStringLiteral("id")].toString(), tabletId);

        // Both of the tablet's sessions are gone; the laptop's is not.
        for (const QByteArray& token : {tabletToken, tabletSecond}) {
            const auto refused = signedSend(*m_academy, tablet, token, "GET", "/api/native/me");
            QCOMPARE(refused.status, 401);
            QCOMPARE(refused.json()[QStringLiteral("code")].toString(), QStringLiteral("session_invalid"));
        }
        const auto after = signedSend(*m_academy, laptop, laptopToken, "GET", "/api/native/devices");
        QCOMPARE(after.status, 200);
        // A revoked device stays in the list, now carrying "revokedAt".
        QVERIFY(deviceNamed(QJsonDocument::fromJson(after.body).array(), tabletId).contains(QStringLiteral("revokedAt")));

        // Revoking the current device signs this device out as well.
        const QString laptopId = signedSend(*m_academy, laptop, laptopToken, "GET", "/api/native/me")
                                     .json()[QStringLiteral("device")][QStringLiteral("id")]
                                     .toString();
        QCOMPARE(signedSend(*m_academy, laptop, laptopToken, "DELETE", "/api/native/devices/" + laptopId.toLatin1()).status, 200);
        QCOMPARE(signedSend(*m_academy, laptop, laptopToken, "GET", "/api/native/me").status, 401);
    }

    // Another account's device is left out of the list. Revoking it by id gives 404
    // device_not_found rather than a success, and that account's session keeps working.
    void devicesOfOtherAccountsStayOutOfReach() {
        TestDevice mine;
        TestDevice theirs;
        const QByteArray myToken = signIn(*m_academy, mine, QStringLiteral("Ravi Menon"));
        const QByteArray theirToken = signIn(*m_academy, theirs, QStringLiteral("Sam Carter"));
        const QString theirId = signedSend(*m_academy, theirs, theirToken, "GET", "/api/native/me")
                                    .json()[QStringLiteral("device")][QStringLiteral("id")]
                                    .toString();
        const auto listed = signedSend(*m_academy, mine, myToken, "GET", "/api/native/devices");
        QVERIFY(deviceNamed(QJsonDocument::fromJson(listed.body).array(), theirId).isEmpty());
        const auto revoke = signedSend(*m_academy, mine, myToken, "DELETE", "/api/native/devices/" + theirId.toLatin1());
        QCOMPARE(revoke.status, 404);
        QCOMPARE(revoke.json()[QStringLiteral("code")].toString(), QStringLiteral("device_not_found"));
        QCOMPARE(signedSend(*m_academy, theirs, theirToken, "GET", "/api/native/me").status, 200);
    }

    // These pages need no session and must answer with HTML, including when they fail. The
    // upper-case row is the issued certificate's id in capitals, and it expects 404, so the lookup
    // does not ignore case.
    void accountAndCertificatePages_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("shows");
        QTest::newRow("account and recovery") << QByteArray("/workspace") << 200 << QByteArray("Account and recovery");
        QTest::newRow("issued certificate") << QByteArray("/certificates/verify/4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47")
                                            << 200 << QByteArray("Statistics Foundations");
        QTest::newRow("unknown certificate") << QByteArray("/certificates/verify/00000000-0000-4000-8000-000000000000")
                                             << 404 << QByteArray("not found");
        QTest::newRow("upper-case certificate id")
            << QByteArray("/certificates/verify/4F0C2B8E-7D1A-4C3E-9B5F-2A6D8E1C0F47") << 404 << QByteArray("not found");
    }

    void accountAndCertificatePages() {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, shows);
        // No signature headers are sent.
        const auto r = m_academy->send("GET", target);
        QCOMPARE(r.status, status);
        QVERIFY(r.header("Content-Type").startsWith("text/html"));
        // On failure the page body is printed to show what was served instead.
        QVERIFY2(r.body.contains(shows), r.body.constData());
    }

private:
    // The test object owns the DevAcademy, and all slots use it through this pointer.
    std::unique_ptr<DevAcademy> m_academy;
};

// Runs the tests with QCoreApplication, with no GUI, which is enough for the network and the
// scripted browser.
QTEST_GUILESS_MAIN(SignIn)
#include "test_sign_in.moc"
