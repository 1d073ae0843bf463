// The service client against the real dev academy over HTTPS: sign-in through a scripted browser,
// signed calls the academy verifies, and the academy's fault control for answers a healthy service
// never gives.
#include "app/common/with_timeout.h"
#include "app/service/native_api.h"
#include "app/service/route.h"
#include "raw_http.h"
#include "support/dev_academy.h"
#include "support/fake_host.h"
#include "support/scripted_browser.h"
#include "support/signed_request.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace corvalix;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

// Builds the object handed to setFault from the caller's extra options plus "kind" and "path".
// Those two keys are written last, so they override any same-named keys in options. For example,
// fault("echo", "/api/native/echo", {{"prefix", true}}) gives {prefix: true, kind: "echo", path:
// "/api/native/echo"}.
QJsonObject fault(const QString& kind, const QString& path, QJsonObject options = {}) {
    options[QStringLiteral("kind")] = kind;
    options[QStringLiteral("path")] = path;
    return options;
}

// Reads the echo's "proof" string, splits it on newlines and returns the requested line.
// QStringList::value gives an empty string for an index past the end, so a proof with too few
// lines shows up as a failed QCOMPARE rather than a crash. A missing "proof" key still throws from
// at().
QString proofLine(const Json& echo, int line) {
    return QString::fromStdString(echo.at("proof").get<std::string>()).split(QLatin1Char('\n')).value(line);
}

}  // namespace

// One academy, messenger, host and signed-in client are built once in initTestCase and shared by
// every test function. cleanup clears the academy's faults after each function so a fault armed by
// one test cannot answer the next. Tests that end or replace a session build their own NativeApi
// so the shared one stays signed in.
class ServiceAcademy : public QObject {
    Q_OBJECT

    std::unique_ptr<DevAcademy> m_academy;
    // Carries the client's host calls; FakeHost is built on it, and NativeApi and signedHeaders
    // use it to reach the "sign" method.
    std::unique_ptr<BinaryMessenger> m_messenger;
    // Test-controlled host: onLaunch receives the sign-in address, overrideMethod replaces a
    // method such as "sign", and count reports how often a method was called.
    std::unique_ptr<FakeHost> m_host;
    // Shared session created in initTestCase; tests that expect signedIn() to stay true after a
    // failure check this client.
    std::unique_ptr<NativeApi> m_api;

    // Head and chunk timeouts both take `limit`, while the sign-in timeout stays at 30 s whatever
    // limit is passed. The academy's CA PEM is trusted so its HTTPS certificate verifies;
    // academyCaIsNeededForTrust empties this field to show the call fails without it.
    NativeApiOptions options(std::chrono::milliseconds limit = 30s) const {
        NativeApiOptions o;
        o.headTimeout = limit;
        o.chunkTimeout = limit;
        o.signInTimeout = 30s;
        o.trustedCaPem = m_academy->caPem();
        return o;
    }

    // A client signed in through the academy's pages as `account`.
    std::unique_ptr<NativeApi> signedIn(const QString& account = QStringLiteral("Lena Ortiz"),
                                        std::chrono::milliseconds limit = 30s) {
        // Each call builds a fresh client, so signing in here never touches m_api's token.
        auto api = std::make_unique<NativeApi>(m_messenger.get(), m_academy->origin(), options(limit));
        ScriptedBrowser browser(m_academy->caCertificates(), account);
        // The hook captures the local browser by reference. It is reset at the next step but one,
        // before browser is destroyed, so a later launch cannot reach a dead object.
        m_host->onLaunch = [&browser](const QString& url) { browser.open(QUrl(url)); };
        // Waits up to 60 s because the scripted browser walks the academy's pages and the callback
        // before the sign-in task can finish.
        const auto result = outcomeOf(api->signIn(), 60s);
        m_host->onLaunch = nullptr;
        // qFatal ends the whole run rather than one test, since nearly every test depends on a
        // working sign-in.
        if (!result.succeeded() || !api->signedIn()) qFatal("sign-in through the academy failed");
        return api;
    }

    // Returns the decoded /api/native/me answer, or a null Json on any failure, so callers can
    // simply check is_object().
    Json me(NativeApi& api) {
        const auto result = outcomeOf(api.call(QStringLiteral("/api/native/me")));
        if (!result.succeeded()) return nullptr;
        return *result.value;
    }

private slots:
    // Order matters: the academy must exist before signedIn reads its origin and CA, and the
    // messenger before the host that takes its pointer. m_api comes last because signedIn uses all
    // three.
    void initTestCase() {
        m_academy = std::make_unique<DevAcademy>();
        m_messenger = std::make_unique<BinaryMessenger>();
        m_host = std::make_unique<FakeHost>(m_messenger.get());
        m_api = signedIn();
    }
    // Runs after every test function, including after each data row, so faults never carry over
    // between rows.
    void cleanup() { m_academy->clearFaults(); }
    // Tears down in reverse order of construction: the client and host go before the messenger
    // they point at, and the academy goes last.
    void cleanupTestCase() {
        m_api.reset();
        m_host.reset();
        m_messenger.reset();
        m_academy.reset();
    }

    // The third row signs in by e-mail address instead of a display name.
    void signInAnswersTheChosenAccount_data() {
        QTest::addColumn<QString>("account");
        QTest::newRow("learner") << "Lena Ortiz";
        QTest::newRow("instructor") << "Ravi Menon";
        QTest::newRow("by e-mail") << "grace.whitfield@harbor.example";
    }
    // The match is accepted on either name or email, because the e-mail row only equals the
    // account's email field.
    void signInAnswersTheChosenAccount() {
        QFETCH(QString, account);
        auto api = signedIn(account);
        const Json answer = me(*api);
        QVERIFY(answer.is_object());
        const auto& who = answer.at("account");
        QVERIFY(who.at("name").get<std::string>() == account.toStdString() ||
                who.at("email").get<std::string>() == account.toStdString());
    }

    // Three ways the host's "sign" can fail: a null success, a success carrying empty bytes, or an
    // error reply.
    void signingFailures_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("no signature") << "null";
        QTest::newRow("empty signature") << "empty";
        QTest::newRow("host error") << "error";
    }
    void signingFailures() {
        QFETCH(QString, host);
        // The echo fault on the probe path is armed before the call whose signing fails. The later
        // successful probe therefore shows that the failed call never reached the academy.
        m_academy->setFault(fault(QStringLiteral("echo"), QStringLiteral("/api/native/unsigned-probe")));
        // Replaces the host's "sign" for this row only; `host` is captured by value.
        m_host->overrideMethod("sign", [host](const MethodCall&, const Reply& reply) {
            if (host == "null")
                reply.success(nullptr);
            else if (host == "empty")
                reply.success(bytesValue(QByteArray()));
            else
                reply.error("security_failure", "Device security failed.");
        });
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/unsigned-probe")));
        // The override is cleared before any QVERIFY. A failing check returns early, and without
        // this the broken signer would stay in place for later tests.
        m_host->clearOverride("sign");
        QVERIFY(result.finished);
        // A host error reaches the caller as a ChannelError carrying the host's code. A null or
        // empty signature becomes a NativeFailure with this fixed message and status 0, the same
        // status the later tests expect for failures the client raises itself.
        if (host == "error") {
            const auto error = result.failure<ChannelError>();
            QVERIFY(error);
            QCOMPARE(error->code(), std::string("security_failure"));
        } else {
            const auto failure = result.failure<NativeFailure>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("Device signing is unavailable."));
            QCOMPARE(failure->status(), 0);
        }
        // Nothing was sent: the probe's echo is still waiting for its request.
        const auto probe = outcomeOf(m_api->call(QStringLiteral("/api/native/unsigned-probe")));
        // The probe succeeds, the academy verifies its signature, and the session is still held: a
        // signing failure does not end the session.
        QVERIFY(probe.succeeded());
        QVERIFY(probe.value->at("verified").get<bool>());
        QVERIFY(m_api->signedIn());
    }

    // The workspace's periodic check may run beside a user action: each call has its own client.
    void overlappingCallsEachGetTheirAnswer() {
        // All three calls are started before any is awaited, so they are in flight together.
        // Awaiting them in order checks that each resolves to its own route's answer: both /me
        // variants name the account, and the devices answer is non-null.
        auto first = m_api->call(QStringLiteral("/api/native/me"));
        auto second = m_api->call(QStringLiteral("/api/native/devices"));
        auto third = m_api->call(QStringLiteral("/api/native/me?view=learner"));
        const auto a = outcomeOf(std::move(first));
        const auto b = outcomeOf(std::move(second));
        const auto c = outcomeOf(std::move(third));
        QVERIFY(a.succeeded() && b.succeeded() && c.succeeded());
        QCOMPARE(a.value->at("account").at("name").get<std::string>(), std::string("Lena Ortiz"));
        QCOMPARE(c.value->at("account").at("name").get<std::string>(), std::string("Lena Ortiz"));
        QVERIFY(!b.value->is_null());
    }

    // Builds a second client whose only difference from options() is the empty PEM.
    void academyCaIsNeededForTrust() {
        auto untrusting = options();
        untrusting.trustedCaPem = QByteArray();  // the system store only
        NativeApi api(m_messenger.get(), m_academy->origin(), untrusting);
        CallOptions unsignedCall;
        unsignedCall.method = QStringLiteral("POST");
        // Unsigned, so the failure cannot come from signing and must come from the TLS connection
        // refusing the academy's certificate.
        unsignedCall.sign = false;
        const auto result = outcomeOf(api.call(QStringLiteral("/api/native/session"), unsignedCall));
        QVERIFY(result.failedWith<ConnectionError>());
    }

    // The academy rebuilds the proof from what it received and checks the device's signature.
    void proofCoversExactlyWhatIsSent_data() {
        // Rows cover a bodiless GET, a GET whose query has a percent escape, a POST with a JSON
        // body, and a DELETE.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("hasData");
        QTest::newRow("GET, empty body") << "GET"
                                         << "/api/native/echo" << false;
        QTest::newRow("GET with a query") << "GET"
                                          << "/api/native/echo?view=learner&q=a%20b" << false;
        QTest::newRow("POST with data") << "POST"
                                        << "/api/native/echo" << true;
        QTest::newRow("DELETE") << "DELETE"
                                << "/api/native/echo" << false;
    }
    void proofCoversExactlyWhatIsSent() {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(bool, hasData);
        // With the echo fault, the academy answers with what it received: verified, target, the
        // rebuilt proof lines, and bodyDigest.
        m_academy->setFault(fault(QStringLiteral("echo"), QStringLiteral("/api/native/echo")));
        CallOptions call;
        call.method = method;
        QByteArray sent;
        // sent is the dump of the same value given to call.data, so the digest compared below is
        // of exactly those bytes. For bodiless rows sent stays empty and digest(sent) is the
        // empty-body digest.
        if (hasData) {
            // Key order and non-ASCII text must reach the service byte for byte.
            Json data = Json::object();
            data["zeta"] = "é ✓";
            data["alpha"] = Json::array({1, 2.5, nullptr});
            sent = QByteArray::fromStdString(data.dump());
            call.data = data;
        }
        // Comparing sign counts before and after shows each call signs exactly once.
        const int signaturesBefore = m_host->count(QStringLiteral("sign"));
        const auto result = outcomeOf(m_api->call(target, call));
        QVERIFY(result.succeeded());
        const Json& echo = *result.value;
        QCOMPARE(m_host->count(QStringLiteral("sign")), signaturesBefore + 1);
        QVERIFY2(echo.at("verified").get<bool>(), echo.dump().c_str());
        QCOMPARE(QString::fromStdString(echo.at("target").get<std::string>()), target);
        // The proof has a fixed first line, then the method, the target exactly as passed in
        // (query included), then the body digest.
        QCOMPARE(proofLine(echo, 0), QStringLiteral("brivan-native-v1"));
        QCOMPARE(proofLine(echo, 1), method);
        QCOMPARE(proofLine(echo, 2), target);
        QCOMPARE(proofLine(echo, 3), digest(sent));
        QCOMPARE(QString::fromStdString(echo.at("bodyDigest").get<std::string>()), digest(sent));
        // For bodiless rows the digest line must also equal this fixed value, so the client's
        // empty-body digest is pinned independently of the digest helper.
        if (!hasData) QCOMPARE(proofLine(echo, 3), QStringLiteral("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"));
    }

    // What is signed is what is sent: a path Qt would rewrite on the way out is refused before
    // anything is signed or sent, so it can never come back as a 401 that ends the session.
    void sentTargetIsTheSignedPath_data() {
        // sendable says whether the client must send the path unchanged (true) or refuse it
        // locally (false). Refused cases include spaces, raw non-ASCII, an encoded tilde,
        // lower-case escapes, dot segments, fragments and control characters.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sendable");
        QTest::newRow("plain segments") << "/api/native/echo/a-1_b.c~d" << true;
        QTest::newRow("encoded query") << "/api/native/echo?q=caf%C3%A9%20und%2B" << true;
        QTest::newRow("bare query name") << "/api/native/echo?draft&view=learner" << true;
        QTest::newRow("encoded slash") << "/api/native/echo/a%2Fb" << true;
        QTest::newRow("space") << "/api/native/echo/a b" << false;
        QTest::newRow("space in query") << "/api/native/echo?q=a b" << false;
        QTest::newRow("non-ASCII letter") << "/api/native/echo/café" << false;
        QTest::newRow("encoded tilde") << "/api/native/echo/%7E" << false;
        QTest::newRow("lower-case escape") << "/api/native/echo?q=%c3%a9" << false;
        QTest::newRow("bar") << "/api/native/echo/a|b" << false;
        QTest::newRow("braces") << "/api/native/echo/{id}" << false;
        QTest::newRow("dot segment") << "/api/native/echo/./x" << false;
        QTest::newRow("dot-dot segment") << "/api/native/echo/x/../y" << false;
        QTest::newRow("fragment") << "/api/native/echo?a=1#top" << false;
        QTest::newRow("control character") << "/api/native/echo/a\tb" << false;
    }
    void sentTargetIsTheSignedPath() {
        QFETCH(QString, path);
        QFETCH(bool, sendable);
        // prefix makes the echo answer every sub-path and query under /api/native/echo, so one
        // fault serves all rows.
        m_academy->setFault(
            fault(QStringLiteral("echo"), QStringLiteral("/api/native/echo"), {{"prefix", true}, {"times", 0}}));
        // Cleared so that requests() below holds only what this row sent.
        m_academy->clearRequests();
        const int signatures = m_host->count(QStringLiteral("sign"));
        const auto result = outcomeOf(m_api->call(path));
        QVERIFY(result.finished);
        QVERIFY(m_api->signedIn());
        // A refusal must be std::invalid_argument, not a NativeFailure, because a NativeFailure
        // would mean the academy answered. It must also have reached no request, taken no
        // signature, and been marked unsendable in the row.
        if (!result.succeeded()) {
            const auto failure = result.failure<NativeFailure>();
            // When a NativeFailure does appear, its status is printed to show which answer came
            // back.
            QVERIFY2(!failure, failure ? qPrintable(QString::number(failure->status())) : "");
            QVERIFY(result.failedWith<std::invalid_argument>());
            QVERIFY(m_academy->requests().isEmpty());
            QCOMPARE(m_host->count(QStringLiteral("sign")), signatures);
            QVERIFY(!sendable);
            return;
        }
        // A path that went out must be marked sendable, verify at the academy, and arrive as the
        // identical target string.
        QVERIFY(sendable);
        QVERIFY2(result.value->at("verified").get<bool>(), result.value->dump().c_str());
        QCOMPARE(QString::fromStdString(result.value->at("target").get<std::string>()), path);
    }

    // Ids and search text pass through the route helper and arrive as signed.
    void routeHelperOutputIsSentUnchanged() {
        // Same prefix echo as the previous test, so the built path reaches it whatever segments it
        // has.
        m_academy->setFault(
            fault(QStringLiteral("echo"), QStringLiteral("/api/native/echo"), {{"prefix", true}, {"times", 0}}));
        // The raw query text holds a space, non-ASCII, a slash, an ampersand, braces, a bar, a
        // tilde and a hash, many of which the previous test refuses when written by hand. Passing
        // it through nativeRoute and queryString must give a sendable path that the academy echoes
        // as-is. The second pair has an empty value.
        const QString path = nativeRoute({QStringLiteral("echo"), QStringLiteral("a1.b~c"), QStringLiteral("x_y-z")}) +
                             queryString({{QStringLiteral("q"), QStringLiteral("Lösung 1/2 & {x}|~ #1")},
                                          {QStringLiteral("all"), QString()}});
        const auto result = outcomeOf(m_api->call(path));
        QVERIFY(result.succeeded());
        QVERIFY(result.value->at("verified").get<bool>());
        QCOMPARE(QString::fromStdString(result.value->at("target").get<std::string>()), path);
    }

    // record says how the answer must come back: "media" and "file" are byte records, while "json"
    // means the body is decoded as ordinary JSON. mime is the type expected on file records.
    void byteAnswers_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("record");  // "media", "file" or "json"
        QTest::addColumn<QString>("mime");
        // Both routes use lower-case hex-like ids; the upper-case row below shows that a different
        // id shape is not taken as a byte route.
        const QString lesson = QStringLiteral("/api/native/academies/a1/lessons/l-7");
        const QString review = QStringLiteral("/api/native/academies/a1/staff/reviews/0a1b-2c/files/3d4e-5f");
        // Whether an answer is read as bytes depends on the route shape, the presence of a query
        // and the content type together. Media parts need a numeric index, a query and
        // octet-stream; documents need a query and PDF or PNG; assignment files take PNG, JPEG or
        // WebP but not GIF; review files need a query and PDF.
        QTest::newRow("media part") << lesson + "/media/parts/12?view=learner"
                                    << "application/octet-stream"
                                    << "media"
                                    << "";
        QTest::newRow("media part, type parameters") << lesson + "/media/parts/0?x=1"
                                                     << "Application/Octet-Stream; charset=binary"
                                                     << "media"
                                                     << "";
        QTest::newRow("media part without query") << lesson + "/media/parts/12"
                                                  << "application/octet-stream"
                                                  << "json"
                                                  << "";
        QTest::newRow("media part as JSON") << lesson + "/media/parts/12?view=learner"
                                            << "application/json"
                                            << "json"
                                            << "";
        QTest::newRow("media part as PDF") << lesson + "/media/parts/12?view=learner"
                                           << "application/pdf"
                                           << "json"
                                           << "";
        QTest::newRow("media part, non-numeric") << lesson + "/media/parts/x1?view=learner"
                                                 << "application/octet-stream"
                                                 << "json"
                                                 << "";
        QTest::newRow("lesson document PDF") << lesson + "/document?view=learner"
                                             << "application/pdf"
                                             << "file"
                                             << "application/pdf";
        QTest::newRow("lesson document PNG") << lesson + "/document?view=learner"
                                             << "IMAGE/PNG"
                                             << "file"
                                             << "image/png";
        QTest::newRow("lesson document without query") << lesson + "/document"
                                                       << "application/pdf"
                                                       << "json"
                                                       << "";
        QTest::newRow("lesson document as bytes") << lesson + "/document?view=learner"
                                                  << "application/octet-stream"
                                                  << "json"
                                                  << "";
        QTest::newRow("assignment file") << lesson + "/assignment-files/9f-0a?view=learner"
                                         << "image/png"
                                         << "file"
                                         << "image/png";
        QTest::newRow("assignment photo") << lesson + "/assignment-files/9f-0a?view=learner"
                                          << "image/jpeg"
                                          << "file"
                                          << "image/jpeg";
        QTest::newRow("assignment WebP") << lesson + "/assignment-files/9f-0a?view=learner"
                                         << "image/webp"
                                         << "file"
                                         << "image/webp";
        QTest::newRow("assignment GIF") << lesson + "/assignment-files/9f-0a?view=learner"
                                        << "image/gif"
                                        << "json"
                                        << "";
        QTest::newRow("assignment file, upper-case id") << lesson + "/assignment-files/9F-0A?view=learner"
                                                        << "image/png"
                                                        << "json"
                                                        << "";
        QTest::newRow("review file") << review + "?v=1"
                                     << "application/pdf"
                                     << "file"
                                     << "application/pdf";
        QTest::newRow("review file without query") << review << "application/pdf"
                                                   << "json"
                                                   << "";
        QTest::newRow("review file as text") << review + "?v=1"
                                             << "text/plain"
                                             << "json"
                                             << "";
    }
    void byteAnswers() {
        QFETCH(QString, target);
        QFETCH(QString, contentType);
        QFETCH(QString, record);
        QFETCH(QString, mime);
        // The body is valid JSON too, so a route not taken as bytes decodes visibly.
        const QByteArray body = R"({"decoded":true})";
        // Every row receives the same three headers. Media records expose sha256, file records
        // expose mime instead, and both expose watermarkId and revision.
        QJsonObject headers{{"x-native-sha256", "c2hh"}, {"x-native-watermark", "wm-1"}, {"x-native-revision", "r9"}};
        // The fault is keyed on the path before '?', so rows that differ only in their query share
        // one fault route.
        m_academy->setFault(fault(QStringLiteral("answer"), target.section(QLatin1Char('?'), 0, 0),
                                  {{"status", 200},
                                   {"body", QString::fromLatin1(body)},
                                   {"contentType", contentType},
                                   {"headers", headers}}));
        const auto result = outcomeOf(m_api->call(target));
        QVERIFY(result.succeeded());
        const Json& value = *result.value;
        // JSON rows must decode to exactly the body object.
        if (record == "json") {
            QCOMPARE(QString::fromStdString(value.dump()), QStringLiteral(R"({"decoded":true})"));
            return;
        }
        // Byte records keep the raw body as a binary value.
        QVERIFY(value.at("bytes").is_binary());
        QCOMPARE(bytesOf(value.at("bytes")), body);
        QCOMPARE(value.at("watermarkId").get<std::string>(), std::string("wm-1"));
        QCOMPARE(value.at("revision").get<std::string>(), std::string("r9"));
        if (record == "media") {
            QCOMPARE(value.at("sha256").get<std::string>(), std::string("c2hh"));
            QVERIFY(!value.contains("mime"));
        } else {
            // The mime is reported in lower case: the "IMAGE/PNG" row expects "image/png".
            QCOMPARE(QString::fromStdString(value.at("mime").get<std::string>()), mime);
            QVERIFY(!value.contains("sha256"));
        }
    }

    // With none of the x-native headers sent, the record still has sha256, watermarkId and
    // revision keys, each null. at() would throw if a key were missing.
    void missingByteHeadersAreAbsent() {
        const QString target = QStringLiteral("/api/native/academies/a1/lessons/l-7/media/parts/3");
        m_academy->setFault(fault(QStringLiteral("answer"), target,
                                  {{"status", 200}, {"body", "raw"}, {"contentType", "application/octet-stream"}}));
        // The fault is on the bare path while the call adds the query, which this route needs to
        // be read as bytes.
        const auto result = outcomeOf(m_api->call(target + "?view=learner"));
        QVERIFY(result.succeeded());
        QCOMPARE(bytesOf(result.value->at("bytes")), QByteArray("raw"));
        QVERIFY(result.value->at("sha256").is_null());
        QVERIFY(result.value->at("watermarkId").is_null());
        QVERIFY(result.value->at("revision").is_null());
    }

    // The cap is 4194304 bytes, that is 4 × 1024 × 1024, and it applies to JSON and byte answers
    // alike. A body one byte over is refused, as is one far over.
    void sizeCap_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("accepted");
        const QString part = QStringLiteral("/api/native/academies/a1/lessons/l/media/parts/1?view=learner");
        QTest::newRow("JSON, exactly the cap") << "/api/native/big"
                                               << "application/json" << 4194304 << true;
        QTest::newRow("JSON, one byte over") << "/api/native/big"
                                             << "application/json" << 4194305 << false;
        QTest::newRow("bytes, exactly the cap") << part << "application/octet-stream" << 4194304 << true;
        QTest::newRow("bytes, one byte over") << part << "application/octet-stream" << 4194305 << false;
        QTest::newRow("far over") << "/api/native/big"
                                  << "application/json" << 20000000 << false;
    }
    void sizeCap() {
        QFETCH(QString, target);
        QFETCH(QString, contentType);
        QFETCH(int, bytes);
        QFETCH(bool, accepted);
        // The size fault answers the path with a body of exactly `bytes` bytes in the given
        // content type.
        m_academy->setFault(fault(QStringLiteral("size"), target.section(QLatin1Char('?'), 0, 0),
                                  {{"bytes", bytes}, {"contentType", contentType}}));
        const auto result = outcomeOf(m_api->call(target));
        QVERIFY(result.finished);
        if (accepted) {
            QVERIFY(result.succeeded());
            // A byte answer must hold all `bytes` bytes. A JSON answer must hold a "pad" string 10
            // bytes shorter than the body, leaving 10 bytes for the object around it.
            if (result.value->is_object() && result.value->contains("bytes"))
                QCOMPARE(bytesOf(result.value->at("bytes")).size(), bytes);
            else
                QCOMPARE(qsizetype(result.value->at("pad").get<std::string>().size()), qsizetype(bytes - 10));
        } else {
            // An over-cap answer is refused locally as a NativeFailure with status 0, and the
            // session survives it.
            const auto failure = result.failure<NativeFailure>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("Response exceeds the safe limit."));
            QCOMPARE(failure->status(), 0);
        }
        QVERIFY(m_api->signedIn());
    }

    // Every GET redirect and POST 303 must give the redirect failure. POST 302 and 307 and DELETE
    // 301 come back as a non-success answer whose body does not decode, hence a parse_error.
    void redirectsAreNeverFollowed_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("redirectFailure");  // otherwise an undecodable non-success answer
        for (int status : {301, 302, 303, 307, 308}) QTest::addRow("GET %d", status) << "GET" << status << true;
        QTest::newRow("POST 303") << "POST" << 303 << true;
        QTest::newRow("POST 302") << "POST" << 302 << false;
        QTest::newRow("POST 307") << "POST" << 307 << false;
        QTest::newRow("DELETE 301") << "DELETE" << 301 << false;
    }
    void redirectsAreNeverFollowed() {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(bool, redirectFailure);
        // Pointing at a route that would succeed shows that nothing follows the redirect.
        const QString location = m_academy->origin().toString() + "/api/native/me";
        m_academy->setFault(fault(QStringLiteral("redirect"), QStringLiteral("/api/native/moved"),
                                  {{"status", status}, {"location", location}}));
        CallOptions call;
        call.method = method;
        // POST rows carry a body so the redirect is met with data in flight.
        if (method == "POST") call.data = Json{{"a", 1}};
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/moved"), call));
        QVERIFY(result.finished);
        QVERIFY(!result.succeeded());
        const auto failure = result.failure<NativeFailure>();
        if (redirectFailure) {
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("Unexpected service redirect."));
            QCOMPARE(failure->status(), 0);
        } else {
            QVERIFY(!failure);
            QVERIFY(result.failedWith<Json::parse_error>());
        }
    }

    // An empty message means a decoding failure is expected; an empty code means no code is
    // expected.
    void onlyStatus200IsSuccess_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");  // empty: a decoding failure
        QTest::addColumn<QString>("code");
        // Rows show that 201 is still a failure, that only a text "error" becomes the message,
        // that a non-text error or non-object answer gives the generic message, and that an empty
        // or HTML body fails decoding.
        QTest::newRow("201 with an object") << 201 << R"({"id":"x"})"
                                            << "Service unavailable."
                                            << "";
        QTest::newRow("201 with error text") << 201 << R"({"error":"Created elsewhere."})"
                                             << "Created elsewhere."
                                             << "";
        QTest::newRow("204 empty") << 204 << ""
                                   << ""
                                   << "";
        QTest::newRow("403 with code") << 403 << R"({"error":"Not in this academy.","code":"access_denied"})"
                                       << "Not in this academy."
                                       << "access_denied";
        QTest::newRow("409 non-text error") << 409 << R"({"error":5,"code":["x"]})"
                                            << "Service unavailable."
                                            << "";
        QTest::newRow("500 list") << 500 << R"(["x"])"
                                  << "Service unavailable."
                                  << "";
        QTest::newRow("502 HTML") << 502 << "<html>bad gateway</html>"
                                  << ""
                                  << "";
    }
    void onlyStatus200IsSuccess() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        m_academy->setFault(fault(QStringLiteral("answer"), QStringLiteral("/api/native/status"),
                                  {{"status", status}, {"body", body}, {"contentType", "application/json"}}));
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/status")));
        QVERIFY(result.finished);
        QVERIFY(!result.succeeded());
        // Decoding failures surface as parse_error, not as a NativeFailure.
        if (message.isEmpty()) {
            QVERIFY(result.failedWith<Json::parse_error>());
        } else {
            const auto failure = result.failure<NativeFailure>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), message);
            // The HTTP status is kept on the failure, for example 403 for the access-denied row.
            QCOMPARE(failure->status(), status);
            QCOMPARE(failure->code().value_or(QString()), code);
        }
        QVERIFY(m_api->signedIn());
    }

    // The parser copes with any depth, but the first copy of a value nested 100,000 deep overflows the
    // stack. Too deep is refused as a malformed answer, whatever the status.
    void deepAnswersAreRefused_data() {
        // The limit sits between 128 and 129 levels. Brackets inside a string do not count toward
        // depth, and a deep error answer is refused even though its status is 409.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("accepted");
        // For example, nested(3, "[", "]") gives "[[[]]]".
        const auto nested = [](int depth, const QString& open, const QString& close) {
            return open.repeated(depth) + close.repeated(depth);
        };
        QTest::newRow("arrays 128 deep") << 200 << nested(128, "[", "]") << true;
        // 127 wrappers of {"a": around an inner {} make 128 levels of objects, matching the
        // 128-level array row.
        QTest::newRow("objects 128 deep") << 200 << (QString(R"({"a":)").repeated(127) + "{}" + QString("}").repeated(127)) << true;
        QTest::newRow("brackets inside text") << 200 << (R"({"text":")" + nested(5000, "[", "]") + R"("})") << true;
        QTest::newRow("arrays 129 deep") << 200 << nested(129, "[", "]") << false;
        QTest::newRow("objects 129 deep") << 200 << (QString(R"({"a":)").repeated(128) + "{}" + QString("}").repeated(128)) << false;
        QTest::newRow("100,000 deep") << 200 << nested(100000, "[", "]") << false;
        QTest::newRow("deep error answer") << 409 << (R"({"error":"x","more":)" + nested(1000, "[", "]") + "}") << false;
    }
    void deepAnswersAreRefused() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, accepted);
        m_academy->setFault(fault(QStringLiteral("answer"), QStringLiteral("/api/native/deep"),
                                  {{"status", status}, {"body", body}, {"contentType", "application/json"}}));
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/deep")));
        QVERIFY(result.finished);
        if (accepted) {
            QVERIFY(result.succeeded());
            // A copy of a value at the accepted depth must complete and compare equal.
            const Json copy = *result.value;  // what every screen does with an answer
            QVERIFY(copy == *result.value);
        } else {
            // A body that is too deep fails as ServiceDataError whatever the status, never as a
            // NativeFailure.
            QVERIFY(result.failedWith<ServiceDataError>());
        }
        QVERIFY(m_api->signedIn());
    }

    // A service that refuses a large body answers before reading it and closes the connection while
    // the body is still being sent. Its answer arrived: the user reads it, not a connection error.
    void refusalBeforeTheBodyIsRead() {
        // answerEarly makes the academy answer 413 on this path without waiting for the body.
        m_academy->setFault(fault(QStringLiteral("answerEarly"), QStringLiteral("/api/native/upload"), {{"status", 413}}));
        CallOptions call;
        call.method = QStringLiteral("POST");
        // The body is 8 << 20, which is 8 MiB of 'a', large enough to still be sending when the
        // answer arrives.
        call.data = Json{{"bytes", std::string(8 << 20, 'a')}};
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/upload"), std::move(call)), 60s);
        QVERIFY(result.finished);
        const auto failure = result.failure<NativeFailure>();
        // If the failure is missing, the message says whether a connection error came back
        // instead.
        QVERIFY2(failure, result.failedWith<ConnectionError>() ? "a connection error" : "no NativeFailure");
        QCOMPARE(failure->status(), 413);
        QCOMPARE(failure->message(), QStringLiteral("The request is too large."));
    }

    // Qt names some statuses with transfer-error numbers (400 and 418 as a protocol error, 407 as a
    // proxy one); the service's words must still reach the user.
    void errorStatusesKeepTheServiceWords_data() {
        QTest::addColumn<int>("status");
        // Each status becomes one row; text and code are derived from it below.
        for (int status : {400, 402, 405, 407, 408, 418, 422, 451, 500}) QTest::addRow("%d", status) << status;
    }
    void errorStatusesKeepTheServiceWords() {
        QFETCH(int, status);
        // For example, status 418 gives "Answer 418 from the academy." and code "status_418".
        const QString text = QStringLiteral("Answer %1 from the academy.").arg(status);
        const QString code = QStringLiteral("status_%1").arg(status);
        m_academy->setFault(fault(QStringLiteral("error"), QStringLiteral("/api/native/status"),
                                  {{"status", status}, {"error", text}, {"code", code}}));
        const auto result = outcomeOf(m_api->call(QStringLiteral("/api/native/status")));
        QVERIFY(result.finished);
        const auto failure = result.failure<NativeFailure>();
        QVERIFY2(failure, result.failedWith<ConnectionError>() ? "a connection error" : "no NativeFailure");
        QCOMPARE(failure->message(), text);
        QCOMPARE(failure->status(), status);
        QCOMPARE(failure->code().value_or(QString()), code);
        QVERIFY(m_api->signedIn());
    }

    // The sign-in exchange is unsigned: its 401 leaves the session already held alone, while every
    // signed call's 401 still ends it.
    void failedExchangeKeepsTheCurrentToken() {
        // Uses its own client because the second half of this test ends its session.
        auto api = signedIn();
        const QString before = *api->token();
        ScriptedBrowser browser(m_academy->caCertificates(), QStringLiteral("Lena Ortiz"));
        m_host->onLaunch = [&browser](const QString& url) { browser.open(QUrl(url)); };
        // The 401 fault applies only to POST on the session route, which is the sign-in exchange.
        m_academy->setFault(fault(QStringLiteral("error"), QStringLiteral("/api/native/session"),
                                  {{"method", "POST"}, {"status", 401}, {"error", "The verifier does not match."}}));
        const auto result = outcomeOf(api->signIn(), 60s);
        m_host->onLaunch = nullptr;
        const auto failure = result.failure<NativeFailure>();
        QVERIFY(failure);
        QCOMPARE(failure->status(), 401);
        // After the failed exchange, the earlier token is still held, unchanged, and still works
        // for /me.
        QVERIFY(api->signedIn());
        QCOMPARE(*api->token(), before);
        QVERIFY(me(*api).is_object());

        // A 401 on a signed call to /me must instead end the session.
        m_academy->setFault(fault(QStringLiteral("error"), QStringLiteral("/api/native/me"), {{"status", 401}}));
        const auto signedCall = outcomeOf(api->call(QStringLiteral("/api/native/me")));
        QVERIFY(signedCall.failure<NativeFailure>());
        QVERIFY(!api->signedIn());
    }

    // An empty message means a decoding failure is expected; the code column is compared only when
    // there is a message.
    void unauthorizedForgetsTheToken_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::newRow("no error text") << "{}"
                                       << "Service unavailable."
                                       << "";
        QTest::newRow("with error and code") << R"({"error":"Session ended.","code":"session_revoked"})"
                                             << "Session ended."
                                             << "session_revoked";
        QTest::newRow("not JSON") << "denied"
                                  << ""
                                  << "";
    }
    // Uses its own client, since every row ends its session.
    void unauthorizedForgetsTheToken() {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        auto api = signedIn();
        m_academy->setFault(fault(QStringLiteral("answer"), QStringLiteral("/api/native/me"),
                                  {{"status", 401}, {"body", body}, {"contentType", "application/json"}}));
        const auto result = outcomeOf(api->call(QStringLiteral("/api/native/me")));
        if (message.isEmpty()) {
            QVERIFY(result.failedWith<Json::parse_error>());
        } else {
            const auto failure = result.failure<NativeFailure>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), message);
            QCOMPARE(failure->status(), 401);
            QCOMPARE(failure->code().value_or(QString()), code);
        }
        // The session is dropped whether or not the 401 body decoded.
        QVERIFY(!api->signedIn());
        // With no token, the next call fails locally with "Sign in to continue." and asks the host
        // for no signature.
        const int signatures = m_host->count(QStringLiteral("sign"));
        const auto next = outcomeOf(api->call(QStringLiteral("/api/native/me")));
        const auto again = next.failure<NativeFailure>();
        QVERIFY(again);
        QCOMPARE(again->message(), QStringLiteral("Sign in to continue."));
        QCOMPARE(m_host->count(QStringLiteral("sign")), signatures);
    }

    // The two fault kinds delay either the answer's head or a chunk of its body.
    void slowAnswersTimeOut_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("head") << "slowHead";
        QTest::newRow("body chunk") << "stallBody";
    }
    void slowAnswersTimeOut() {
        QFETCH(QString, kind);
        // A 400 ms head and chunk limit against a 5000 ms delay in the fault.
        NativeApi api(m_messenger.get(), m_academy->origin(), options(400ms));
        m_academy->setFault(fault(kind, QStringLiteral("/api/native/session"),
                                  {{"delayMs", 5000}, {"bytes", 200000}, {"sendBytes", 100000}}));
        CallOptions call;
        call.method = QStringLiteral("POST");
        // Unsigned, so this client needs no session.
        call.sign = false;
        call.data = Json{{"id", "x"}};
        // The outer 10 s wait only bounds the test; the client's own timeout must fire first and
        // surface as TimeoutError, not as a NativeFailure.
        const auto result = outcomeOf(api.call(QStringLiteral("/api/native/session"), call), 10s);
        QVERIFY(result.finished);
        QVERIFY(result.failedWith<TimeoutError>());
        QVERIFY(!result.failedWith<NativeFailure>());
    }

    // A body that takes longer to send than the head limit still gets its answer: the wait for the head
    // starts once the body is out. Wiping the body afterwards changes nothing that was sent.
    void slowUploadsAreNotCutOff_data() {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("kept") << false;
        QTest::newRow("wiped") << true;
    }
    void slowUploadsAreNotCutOff() {
        QFETCH(bool, wipe);
        // Head and chunk limits are 3 s; the sign-in timeout stays at 30 s.
        auto api = signedIn(QStringLiteral("Lena Ortiz"), 3s);
        const QString path = QStringLiteral("/api/native/upload");
        // About 6 s at 2 MB/s: twice the head limit. The body is well beyond what the loopback's socket
        // buffers take in at once (4 MiB), so most of it leaves only as the academy reads.
        m_academy->setFault(fault(QStringLiteral("slowUpload"), path, {{"bytesPerSecond", 2000000}}));
        // The two faults on the same path combine: the academy reads slowly, then echoes what it
        // received.
        m_academy->setFault(fault(QStringLiteral("echo"), path));
        Json data = Json::object();
        data["part"] = std::string(12000000, 'r');
        // sent is dumped before data is moved into the call, so the digest below is of the bytes
        // sent even when wipeBody clears the body afterwards.
        const QByteArray sent = QByteArray::fromStdString(data.dump());
        CallOptions post;
        post.method = QStringLiteral("POST");
        post.data = std::move(data);
        post.wipeBody = wipe;
        const auto result = outcomeOf(api->call(path, std::move(post)), 30s);
        QVERIFY2(result.succeeded(), result.failedWith<TimeoutError>() ? "timed out" : "failed");
        QVERIFY(result.value->at("verified").get<bool>());
        // The academy's body digest must match the bytes dumped here, in both the wiped and kept
        // rows.
        QCOMPARE(QString::fromStdString(result.value->at("bodyDigest").get<std::string>()), digest(sent));
    }

    // A body that stops moving is still limited.
    void stalledUploadTimesOut() {
        // A 1 s limit.
        auto api = signedIn(QStringLiteral("Lena Ortiz"), 1s);
        const QString path = QStringLiteral("/api/native/upload");
        // At 1 byte per second the 3,000,000-byte body would take about 35 days, so only the
        // client's timeout can end the call within the 30 s wait.
        m_academy->setFault(fault(QStringLiteral("slowUpload"), path, {{"bytesPerSecond", 1}}));
        CallOptions post;
        post.method = QStringLiteral("POST");
        post.data = Json{{"part", std::string(3000000, 's')}};
        const auto result = outcomeOf(api->call(path, std::move(post)), 30s);
        QVERIFY(result.failedWith<TimeoutError>());
    }

    void callbackBeforeLaunchReturnsStillCompletes() {
        // A fresh client, so this sign-in is independent of m_api.
        NativeApi api(m_messenger.get(), m_academy->origin(), options());
        ScriptedBrowser browser(m_academy->caCertificates(), QStringLiteral("Ravi Menon"));
        ScriptedBrowser::Result seen;
        // The whole approval, callback included, happens before the host answers "launch".
        m_host->onLaunch = [&](const QString& url) { seen = browser.run(QUrl(url)); };
        const auto result = outcomeOf(api.signIn(), 60s);
        m_host->onLaunch = nullptr;
        // If the browser failed, its error text is printed.
        QVERIFY2(seen.ok(), qPrintable(seen.error));
        QCOMPARE(seen.callbackBody, QByteArray("Connected. Return to Corvalix."));
        QVERIFY(result.succeeded());
        QVERIFY(api.signedIn());
        // /me must name the account chosen here, showing the new session belongs to it.
        QCOMPARE(me(api).at("account").at("name").get<std::string>(), std::string("Ravi Menon"));
    }

    // The forged callbacks are a wrong state, a path with a trailing slash, and a POST with the
    // correct path and state.
    void forgedCallbacksAreRefusedAndTheAttemptKeepsWaiting_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("shape");
        QTest::newRow("wrong state") << QByteArray("GET") << "wrong-state";
        QTest::newRow("wrong path") << QByteArray("GET") << "wrong-path";
        QTest::newRow("POST") << QByteArray("POST") << "right";
    }
    void forgedCallbacksAreRefusedAndTheAttemptKeepsWaiting() {
        QFETCH(QByteArray, method);
        QFETCH(QString, shape);
        NativeApi api(m_messenger.get(), m_academy->origin(), options());
        ScriptedBrowser browser(m_academy->caCertificates(), QStringLiteral("Lena Ortiz"));
        int forgedStatus = 0;
        // Before the real browser opens the address, a forged request is sent to the listener's
        // loopback port taken from it. rawExchange serves the event loop so the listener on this
        // thread can answer.
        m_host->onLaunch = [&](const QString& url) {
            const QUrlQuery query{QUrl(url)};
            const QString id = query.queryItemValue(QStringLiteral("id"));
            const QString state = query.queryItemValue(QStringLiteral("state"));
            const QString path =
                shape == "wrong-path" ? QStringLiteral("/brivan/callback/") : QStringLiteral("/brivan/callback");
            // Appending "x" gives a state that differs from the real one by a single character.
            const QString forgedState = shape == "wrong-state" ? state + "x" : state;
            forgedStatus = rawExchange(portOf(url),
                                       callbackRequest(method, (path + "?id=" + id + "&state=" + forgedState).toUtf8()))
                               .status();
            browser.open(QUrl(url));
        };
        const auto result = outcomeOf(api.signIn(), 60s);
        m_host->onLaunch = nullptr;
        // Each forgery must be answered 400, and the real approval that follows must still
        // complete the sign-in.
        QCOMPARE(forgedStatus, 400);
        QVERIFY(result.succeeded());
        QVERIFY(browser.result().ok());
        QVERIFY(api.signedIn());
    }

    void failedExchangeClosesTheListener() {
        NativeApi api(m_messenger.get(), m_academy->origin(), options());
        ScriptedBrowser browser(m_academy->caCertificates(), QStringLiteral("Lena Ortiz"));
        QString address;
        // The address is kept so that the listener's port can be probed after sign-in ends.
        m_host->onLaunch = [&](const QString& url) {
            address = url;
            browser.open(QUrl(url));
        };
        // The exchange fails with 401 and a code, while the browser side still completes.
        m_academy->setFault(fault(QStringLiteral("error"), QStringLiteral("/api/native/session"),
                                  {{"method", "POST"},
                                   {"status", 401},
                                   {"error", "The verifier does not match."},
                                   {"code", "verifier_mismatch"}}));
        const auto result = outcomeOf(api.signIn(), 60s);
        m_host->onLaunch = nullptr;
        const auto failure = result.failure<NativeFailure>();
        QVERIFY(failure);
        QCOMPARE(failure->status(), 401);
        QCOMPARE(failure->code().value_or(QString()), QStringLiteral("verifier_mismatch"));
        // The client is not signed in, and the failure keeps both the status and the code.
        QVERIFY(!api.signedIn());
        QVERIFY(browser.result().ok());
        // After the failed exchange the listener's port refuses connections, so connected stays
        // false.
        QVERIFY(!rawExchange(portOf(address), callbackRequest("GET", "/brivan/callback")).connected);
    }

    void signOutEndsTheSession() {
        auto api = signedIn();
        // The token is copied before sign-out so it can be replayed afterwards.
        const QString token = *api->token();
        QVERIFY(outcomeOf(api->signOut()).succeeded());
        QVERIFY(!api->signedIn());
        // The academy no longer honours the old token, even correctly signed.
        const auto after = m_academy->send("GET", "/api/native/me", {},
                                           signedHeaders(m_messenger.get(), token, {"GET", "/api/native/me", {}}));
        QCOMPARE(after.status, 401);
    }

    // A 503 on DELETE of the session fails the sign-out, yet the client still forgets its token.
    void failedSignOutStillForgetsTheToken() {
        auto api = signedIn();
        m_academy->setFault(fault(QStringLiteral("error"), QStringLiteral("/api/native/session"),
                                  {{"method", "DELETE"}, {"status", 503}, {"error", "Try later."}}));
        const auto result = outcomeOf(api->signOut());
        const auto failure = result.failure<NativeFailure>();
        QVERIFY(failure);
        QCOMPARE(failure->status(), 503);
        QVERIFY(!api->signedIn());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ServiceAcademy)
#include "test_service_academy.moc"
