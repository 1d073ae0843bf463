// Sign-in and signed requests with the real host security service on a private software TPM, the
// real dev academy, and a scripted browser in place of the person at the sign-in page.
#include "app/service/native_api.h"
#include "support/dev_academy.h"
#include "support/fake_host.h"
#include "support/scripted_browser.h"
#include "support/security_harness.h"
#include "support/signed_request.h"
#include "support/swtpm_process.h"
#include "support/task_outcome.h"

#include <QJsonObject>
#include <QTest>

using namespace corvalix;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

// The channel name both sides must share: the relay answers the App on it, and forwards to the
// host security service under the same name.
constexpr auto kSecurity = "com.corvalix/security";

// The App's side of the window: every security call goes to the real NativeSecurity, except
// "launch", which hands the address to the scripted browser instead of opening a real one.
class BrowserRelay {
public:
    // Installs the App-side handler on the relay's own messenger. The handler captures this, so
    // the relay must outlive every call the App makes through it.
    BrowserRelay(BinaryMessenger* host, ScriptedBrowser* browser) : m_host(host), m_browser(browser) {
        MethodChannel(&m_app, kSecurity).setMethodCallHandler([this](const MethodCall& call, const Reply& reply) {
            // The argument is the sign-in address as a string. Answering true tells the App the
            // launch worked, while the scripted browser drives the sign-in page instead of a real
            // browser.
            if (call.method == "launch") {
                m_browser->open(QUrl(QString::fromStdString(call.arguments.get<std::string>())));
                reply.success(true);
                return;
            }
            // Any other method goes unchanged to the host messenger. Each response kind maps
            // one-to-one onto the App's reply, so the App sees the host's success value, error
            // code, message and details, or not-implemented exactly as the host sent them.
            MethodChannel(m_host, kSecurity).invokeMethod(call.method, call.arguments, [reply](MethodResponse r) {
                switch (r.kind) {
                    case MethodResponse::Kind::Success:
                        reply.success(std::move(r.result));
                        break;
                    case MethodResponse::Kind::Error:
                        reply.error(r.code, r.message, r.details);
                        break;
                    case MethodResponse::Kind::NotImplemented:
                        reply.notImplemented();
                        break;
                }
            });
        });
    }
    // Drops the handler that captures this before the relay and its messenger go away.
    ~BrowserRelay() { MethodChannel(&m_app, kSecurity).setMethodCallHandler(nullptr); }
    BinaryMessenger* messenger() { return &m_app; }

private:
    // The messenger the NativeApi talks to. The host messenger and the browser belong to the test
    // class, not to the relay.
    BinaryMessenger m_app;
    BinaryMessenger* m_host;
    ScriptedBrowser* m_browser;
};

}  // namespace

// QtTest runs the private slots in declaration order and keeps these members across them. Sign-in
// therefore runs first, later tests rely on the session it made, and sign-out comes last.
class DeviceSignIn : public QObject {
    Q_OBJECT

    std::unique_ptr<SwtpmProcess> m_tpm;
    std::unique_ptr<SecurityHarness> m_security;
    std::unique_ptr<DevAcademy> m_academy;
    std::unique_ptr<ScriptedBrowser> m_browser;
    std::unique_ptr<BrowserRelay> m_relay;
    std::unique_ptr<NativeApi> m_api;
    // Another device with its own key, for requests signed by the wrong key.
    BinaryMessenger m_otherMessenger;
    // Built on its own messenger, so signing through that messenger uses a different device key.
    std::unique_ptr<FakeHost> m_otherDevice;

private slots:
    // The construction order follows the dependencies: the security harness needs the TPM's TCTI,
    // the browser needs the academy's CA certificates, and the API talks only through the relay,
    // so its "launch" reaches the scripted browser.
    void initTestCase() {
        m_tpm = std::make_unique<SwtpmProcess>();
        m_security = std::make_unique<SecurityHarness>(m_tpm->tcti());
        m_academy = std::make_unique<DevAcademy>();
        m_browser = std::make_unique<ScriptedBrowser>(m_academy->caCertificates(), QStringLiteral("Grace Whitfield"));
        m_relay = std::make_unique<BrowserRelay>(m_security->messenger(), m_browser.get());
        m_otherDevice = std::make_unique<FakeHost>(&m_otherMessenger);
        NativeApiOptions options;
        options.trustedCaPem = m_academy->caPem();
        m_api = std::make_unique<NativeApi>(m_relay->messenger(), m_academy->origin(), options);
    }

    // Torn down in reverse, so each object goes before the one it was built on.
    void cleanupTestCase() {
        m_api.reset();
        m_relay.reset();
        m_browser.reset();
        m_academy.reset();
        m_security.reset();
        m_tpm.reset();
    }

    // Checked from both ends: the API holds a session, and the scripted browser finished and saw
    // this device's name on the sign-in page.
    void signInThroughTheBrowserWithTheDeviceKey() {
        const auto result = outcomeOf(m_api->signIn(), 120s);
        QVERIFY(result.finished);
        QVERIFY(result.succeeded());
        QVERIFY(m_api->signedIn());
        QVERIFY2(m_browser->result().ok(), qPrintable(m_browser->result().error));
        QCOMPARE(m_browser->result().shownDevice, QStringLiteral("Corvalix Linux"));
    }

    // Depends on the session from the sign-in test.
    void meAnswersTheChosenAccount() {
        QVERIFY(m_api->signedIn());
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/me")), 60s);
        QVERIFY(result.succeeded());
        QCOMPARE(result.value->at("account").at("name").get<std::string>(), std::string("Grace Whitfield"));
        // A second call signs anew (fresh nonce) and is accepted too.
        const auto again = outcomeOf(m_api->call(QStringLiteral("/api/native/devices")), 60s);
        QVERIFY(again.succeeded());
    }

    // Each row pairs an alteration tag with the HTTP status the academy must answer.
    void academyRefusesAlteredRequests_data() {
        QTest::addColumn<QString>("alteration");
        QTest::addColumn<int>("status");
        QTest::newRow("untouched") << "none" << 200;
        // Past the signature check, the academy looks for the device and finds none.
        QTest::newRow("body as signed") << "same-body" << 404;
        QTest::newRow("replayed nonce") << "replay" << 401;
        QTest::newRow("another device's key") << "other-key" << 401;
        QTest::newRow("changed body") << "body" << 401;
        QTest::newRow("time 10 minutes behind") << "past" << 401;
        QTest::newRow("time 10 minutes ahead") << "future" << 401;
    }
    // Headers are signed directly with signedHeaders and sent through the academy's own client,
    // bypassing NativeApi, so the request can be changed after signing.
    void academyRefusesAlteredRequests() {
        QFETCH(QString, alteration);
        QFETCH(int, status);
        QVERIFY(m_api->signedIn());
        const QString token = *m_api->token();
        // The default case is a GET of the account with an empty body.
        SignedParts parts{"GET", "/api/native/me", {}};
        if (alteration == "body" || alteration == "same-body") {
            // A route that reads a body; the device id names nobody, so nothing is revoked.
            parts = SignedParts{"DELETE", "/api/native/devices/no-such-device", R"({"note":"signed"})"};
        }
        // A shift of 600 seconds gives the ten minutes named in the rows.
        if (alteration == "past") parts.time -= 600;
        if (alteration == "future") parts.time += 600;
        // The other device signs, but with this device's token, so only the key is wrong.
        BinaryMessenger* signer = alteration == "other-key" ? &m_otherMessenger : m_relay->messenger();
        const Headers headers = signedHeaders(signer, token, parts);
        // The first send with these headers must succeed, so the second, identical send can fail
        // only on its reused nonce.
        if (alteration == "replay")
            QCOMPARE(m_academy->send(parts.method, parts.target, parts.body, headers).status, 200);
        // For "body", the headers cover the signed text while different text is sent. For
        // "same-body", the signed text is sent as it is and gets past the signature check.
        const QByteArray sentBody = alteration == "body" ? QByteArray(R"({"note":"changed"})") : parts.body;
        const auto answer = m_academy->send(parts.method, parts.target, sentBody, headers);
        QCOMPARE(answer.status, status);
        // A refusal must name both an error and a code.
        if (status == 401) {
            QVERIFY(!answer.json()[QStringLiteral("error")].toString().isEmpty());
            QVERIFY(!answer.json()[QStringLiteral("code")].toString().isEmpty());
        } else if (status == 200) {
            QCOMPARE(answer.json()[QStringLiteral("account")].toObject()[QStringLiteral("name")].toString(),
                     QStringLiteral("Grace Whitfield"));
        }
        // A refused request does not end the device's session.
        QVERIFY(outcomeOf(m_api->call(QStringLiteral("/api/native/me")), 60s).succeeded());
    }

    // After sign-out, even freshly signed headers with the old token must get 401.
    void signOutEndsTheDeviceSession() {
        const QString token = *m_api->token();
        QVERIFY(outcomeOf(m_api->signOut(), 60s).succeeded());
        QVERIFY(!m_api->signedIn());
        const SignedParts parts{"GET", "/api/native/me", {}};
        QCOMPARE(
            m_academy->send(parts.method, parts.target, {}, signedHeaders(m_relay->messenger(), token, parts)).status,
            401);
    }
};

// No widgets are used, so no QApplication is needed.
QTEST_GUILESS_MAIN(DeviceSignIn)
#include "test_device_sign_in.moc"
