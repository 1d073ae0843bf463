// The service client's rules that need no academy: origin and route rules, proof text and encoding,
// the protection question, host kinds, the iOS callback rule, the loopback listener and the sign-in
// steps before the token exchange.
#include "app/common/with_timeout.h"
#include "app/service/native_api.h"
#include "app/service/native_platform.h"
#include "app/service/route.h"
#include "raw_http.h"
#include "support/fake_host.h"
#include "support/task_outcome.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace corvalix;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

// Every test that builds a NativeApi starts from these options, so any timeout case ends within a
// fraction of a second, well inside the 5 s and 10 s waits given to outcomeOf. Tests that need a
// different limit or host kind change one field on the returned copy.
NativeApiOptions shortLimits() {
    NativeApiOptions o;
    o.connectTimeout = 300ms;
    o.headTimeout = 300ms;
    o.chunkTimeout = 300ms;
    o.protectTimeout = 200ms;
    o.signInTimeout = 400ms;
    o.trustedCaPem = QByteArray();
    return o;
}

// This id is lower case, 36 characters long and grouped 8-4-4-4-12. browserPages uses it as the
// one accepted form and builds its rejected rows from it: the same id upper-cased, and the id cut
// to 35 characters.
const QString kCertificate = QStringLiteral("4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47");

}  // namespace

// Each slot builds its own BinaryMessenger and, where it needs them, a FakeHost and a
// SilentServer, so no state passes from one test to the next. FakeHost records the host methods it
// was asked for and the addresses it launched. SilentServer counts the TCP connections it accepts.
class ServiceUnit : public QObject {
    Q_OBJECT

private slots:
    // An origin is accepted only when it is https with a host and nothing after the authority
    // except one optional slash. User information, a path, a query, a fragment, a missing host,
    // another scheme and a relative reference are each refused.
    void originRule_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("host and port") << "https://127.0.0.1:8443" << true;
        QTest::newRow("trailing slash") << "https://academy.example/" << true;
        QTest::newRow("plain http") << "http://academy.example" << false;
        QTest::newRow("user information") << "https://user@academy.example" << false;
        QTest::newRow("user and password") << "https://user:pw@academy.example" << false;
        QTest::newRow("a path") << "https://academy.example/api" << false;
        QTest::newRow("a query") << "https://academy.example/?x=1" << false;
        QTest::newRow("a fragment") << "https://academy.example/#top" << false;
        QTest::newRow("no host") << "https:" << false;
        QTest::newRow("other scheme") << "ftp://academy.example" << false;
        QTest::newRow("relative") << "/api/native/" << false;
    }
    // The constructor either returns or throws std::invalid_argument. The QVERIFY in each branch
    // fails the row when that outcome disagrees with the expected flag, and the refusal message is
    // pinned word for word. Any other exception type escapes, and QTest reports it as a failure.
    void originRule() {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        BinaryMessenger messenger;
        try {
            NativeApi api(&messenger, QUrl(origin), shortLimits());
            QVERIFY(accepted);
        } catch (const std::invalid_argument& e) {
            QVERIFY(!accepted);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("A trusted HTTPS origin is required."));
        }
    }

    // Each row pairs input bytes with the unpadded url-safe encoded text and with the digest text.
    // The digests for the empty input and for "abc" appear again inside the proof texts in
    // proofText_data.
    void encodingHelpers_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encodedText");
        QTest::addColumn<QString>("digestText");
        QTest::newRow("empty") << QByteArray() << ""
                               << "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";
        // Three bytes are 24 bits, which fill exactly four 6-bit characters, so there is no
        // padding to drop.
        QTest::newRow("abc") << QByteArray("abc") << "YWJj"
                             << "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
        // Two padding characters dropped, and both url-safe letters.
        QTest::newRow("url alphabet") << QByteArray("\xfb\xff", 2) << "-_8"
                                      << "24_tVBWa_kCs5bSdcCJZ_YjJxACTBxgYJEh7qrXGveo";
        // The byte 0x66 fills one character and leaves two bits that start a second one. Standard
        // padding would add "==", and it is left off here, which gives "Zg".
        QTest::newRow("one byte") << QByteArray("f") << "Zg"
                                  << "JS8QyDYQ68oaBZwLroJV66L5W-TR17z6idckioLZ8RE";
    }
    // The digest length is checked for every row, the empty input included. Forty-three unpadded
    // url-safe characters hold 258 bits, which matches a 32-byte digest: 32 × 8 / 6 rounded up is
    // 43.
    void encodingHelpers() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encodedText);
        QFETCH(QString, digestText);
        QCOMPARE(encoded(bytes), encodedText);
        QCOMPARE(digest(bytes), digestText);
        QCOMPARE(digest(bytes).size(), 43);
    }

    // The expected proof is six fields joined by single newlines with no newline at the end. In
    // order they are the version tag, the method, the path with its query kept as given, the body
    // digest, and the two last arguments, copied unchanged. The lower-case "delete" row shows that
    // the method is upper-cased before it is joined.
    void proofText_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("GET, empty body") << "GET"
                                         << "/api/native/me?view=learner" << QByteArray()
                                         << "brivan-native-v1\nGET\n/api/native/me?view=learner\n"
                                            "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU\n1700000000\nn-1";
        QTest::newRow("POST, exact body bytes") << "POST"
                                                << "/api/native/session" << QByteArray("abc")
                                                << "brivan-native-v1\nPOST\n/api/native/session\n"
                                                   "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0\n1700000000\nn-1";
        QTest::newRow("method upper-cased") << "delete"
                                            << "/api/native/session" << QByteArray()
                                            << "brivan-native-v1\nDELETE\n/api/native/session\n"
                                               "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU\n1700000000\nn-1";
    }
    // The last two arguments are fixed literals so that the expected text is stable across runs.
    // Only the method, path and body vary between rows.
    void proofText() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(proofMessage(method, path, body, QStringLiteral("1700000000"), QStringLiteral("n-1")), expected);
    }

    // The pattern pins lower-case hex, the digit 4 at index 14 and a variant character from 8, 9,
    // a or b at index 19.
    void requestIdsAreVersion4() {
        static const QRegularExpression shape(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        QSet<QChar> variants;
        // After 400 ids, the set size of 400 shows that no id repeated within the run.
        for (int i = 0; i < 400; ++i) {
            const QString id = requestId();
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            // Index 19 is the first character of the fourth group, because 8 + 1 + 4 + 1 + 4 + 1 =
            // 19.
            variants.insert(id.at(19));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 400);
        // The variant nibble keeps two random bits: all four values turn up.
        QCOMPARE(variants.size(), 4);
        // randomToken is checked the same way: exactly 43 url-safe characters with no padding. A
        // second call must return a different value.
        const QString token = randomToken();
        QCOMPARE(token.size(), 43);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch());
        QVERIFY(randomToken() != token);
    }

    // A plain segment is 1 to 128 characters from A–Z, a–z, 0–9 and the marks . _ ~ -. The only
    // exclusions beyond that are the exact texts "." and "..". That is why "..." passes. The 128
    // and 129 rows pin the upper bound, and percent signs are refused outright rather than
    // decoded.
    void routeSegments_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("plain");
        QTest::newRow("uuid") << "4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47" << true;
        QTest::newRow("all unreserved") << "Az09._~-" << true;
        QTest::newRow("one character") << "a" << true;
        QTest::newRow("128 characters") << QString(128, QLatin1Char('x')) << true;
        QTest::newRow("129 characters") << QString(129, QLatin1Char('x')) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot-dot") << ".." << false;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("percent") << "a%2Fb" << false;
        QTest::newRow("query") << "a?b=1" << false;
        QTest::newRow("fragment") << "a#b" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("non-ASCII") << "é" << false;
        QTest::newRow("NUL") << QString(QChar(0)) << false;
    }
    // plainSegment and nativeRoute must agree on every row. nativeRoute joins its segments with
    // slashes under /api/native/. It throws invalid_argument with a fixed message as soon as any
    // segment is not plain; here only the middle segment varies.
    void routeSegments() {
        QFETCH(QString, id);
        QFETCH(bool, plain);
        QCOMPARE(plainSegment(id), plain);
        try {
            const QString route = nativeRoute({QStringLiteral("academies"), id, QStringLiteral("courses")});
            QVERIFY(plain);
            QCOMPARE(route, QStringLiteral("/api/native/academies/") + id + QStringLiteral("/courses"));
        } catch (const std::invalid_argument& e) {
            QVERIFY(!plain);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid native route"));
        }
    }

    // queryValue percent-encodes every byte of the UTF-8 form except the unreserved A–Z, a–z, 0–9,
    // - . _ ~, and it uses upper-case hex. A space becomes %20, not '+'. The last non-empty row is
    // a character outside the basic plane, held in QString as a surrogate pair, and it comes out
    // as its four UTF-8 bytes.
    void queryEncoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::newRow("unreserved kept") << "Az09-._~" << "Az09-._~";
        QTest::newRow("space") << "a b" << "a%20b";
        QTest::newRow("plus and ampersand") << "1+1&x=2" << "1%2B1%26x%3D2";
        QTest::newRow("slash, hash, percent") << "/#%" << "%2F%23%25";
        QTest::newRow("UTF-8, upper-case hex") << "é✓" << "%C3%A9%E2%9C%93";
        QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9D\x9C\x8B") << "%F0%9D%9C%8B";
        QTest::newRow("empty") << "" << "";
    }
    void queryEncoding() {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QCOMPARE(queryValue(text), value);
    }

    // An empty list gives a null QString rather than a lone "?". Pairs keep their order and are
    // joined with & after one leading ?. A key whose value is a null QString appears with no '='.
    // Values are passed through queryValue, so "a b" becomes a%20b.
    void queryStrings() {
        QCOMPARE(queryString({}), QString());
        QCOMPARE(queryString({{QStringLiteral("view"), QStringLiteral("learner")}}), QStringLiteral("?view=learner"));
        QCOMPARE(queryString({{QStringLiteral("q"), QStringLiteral("a b")},
                              {QStringLiteral("all"), QString()},
                              {QStringLiteral("page"), QStringLiteral("2")}}),
                 QStringLiteral("?q=a%20b&all&page=2"));
    }

    // Nothing may leave the process for a route outside the native area: no signature, no connection.
    void routeRuleRefusesBeforeAnyNetworkActivity_data() {
        // The bare prefix appears both signed and unsigned, so the refusal happens whatever the
        // sign flag is. The "sibling prefix" row shows that the accepted prefix includes its
        // trailing slash, so a longer word that starts with "native" does not match.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sign");
        QTest::newRow("no trailing slash") << "/api/native" << true;
        QTest::newRow("no trailing slash, unsigned") << "/api/native" << false;
        QTest::newRow("sibling prefix") << "/api/nativeX/me" << true;
        QTest::newRow("other area") << "/auth/desktop" << false;
        QTest::newRow("relative") << "api/native/me" << true;
        QTest::newRow("absolute URL") << "https://elsewhere.example/api/native/me" << false;
        QTest::newRow("empty") << "" << false;
    }
    // Three checks together show the call stopped before any network activity. finished shows the
    // future settled, an empty host.calls shows no host method was asked for (no signing), and
    // zero connections show no socket reached the server.
    void routeRuleRefusesBeforeAnyNetworkActivity() {
        QFETCH(QString, path);
        QFETCH(bool, sign);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        SilentServer service;
        NativeApi api(&messenger, service.origin(), shortLimits());
        CallOptions options;
        options.sign = sign;
        const auto result = outcomeOf(api.call(path, options));
        QVERIFY(result.finished);
        const auto error = result.failure<std::invalid_argument>();
        QVERIFY(error);
        QCOMPARE(QString::fromUtf8(error->what()), QStringLiteral("Invalid native route"));
        QTest::qWait(50);  // long enough for a connection attempt to be noticed
        QCOMPARE(service.connections, 0);
        QVERIFY(host.calls.isEmpty());
    }

    void signedCallWithoutTokenNeverReachesTheService_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("GET") << "GET";
        QTest::newRow("POST") << "POST";
        QTest::newRow("DELETE") << "DELETE";
    }
    // options.sign is left at its default, and a JSON body is set. With no token held, each method
    // ends with a 401 NativeFailure that has no code. No host "sign" call is made and no
    // connection is opened.
    void signedCallWithoutTokenNeverReachesTheService() {
        QFETCH(QString, method);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        SilentServer service;
        NativeApi api(&messenger, service.origin(), shortLimits());
        CallOptions options;
        options.method = method;
        options.data = Json{{"a", 1}};
        const auto result = outcomeOf(api.call(QStringLiteral("/api/native/me"), options));
        const auto failure = result.failure<NativeFailure>();
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("Sign in to continue."));
        QCOMPARE(failure->status(), 401);
        QVERIFY(!failure->code());
        QTest::qWait(50);
        QCOMPARE(service.connections, 0);
        QCOMPARE(host.count(QStringLiteral("sign")), 0);
    }

    // With signing off, the call does open a socket, which is why connections is 1. SilentServer
    // never completes the handshake, so the call ends as TimeoutError under the 300 ms limits, not
    // as a NativeFailure.
    void unsignedCallTimesOutWhenNoConnectionIsMade() {
        BinaryMessenger messenger;
        SilentServer service;  // takes the TCP connection, never starts TLS
        NativeApi api(&messenger, service.origin(), shortLimits());
        CallOptions options;
        options.sign = false;
        const auto result = outcomeOf(api.call(QStringLiteral("/api/native/session"), options), 10s);
        QVERIFY(result.finished);
        QVERIFY(result.failedWith<TimeoutError>());
        QVERIFY(!result.failedWith<NativeFailure>());
        QCOMPARE(service.connections, 1);
    }

    // The server lives only in the inner scope, long enough to take a free local port. Once it is
    // destroyed, connecting to that port is refused, and the call must report that as a
    // ConnectionError rather than a NativeFailure.
    void refusedConnectionIsAConnectionError() {
        quint16 port = 0;
        {
            SilentServer gone;
            port = static_cast<quint16>(gone.origin().port());
        }
        BinaryMessenger messenger;
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)), shortLimits());
        CallOptions options;
        options.sign = false;
        const auto result = outcomeOf(api.call(QStringLiteral("/api/native/session"), options), 10s);
        QVERIFY(result.failedWith<ConnectionError>());
        QVERIFY(!result.failedWith<NativeFailure>());
    }

    // Only a confirmed answer, or a slow answer that arrives inside the limit, yields true. A
    // refusal, a platform error, a missing method and an answer after the limit all yield false.
    // The delays are set against the 400 ms limit in protectAnswer: 20 ms falls inside it and 1500
    // ms falls past it.
    void protectAnswer_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("expected");
        QTest::newRow("confirmed") << int(FakeHost::Protect::Confirmed) << 0 << true;
        QTest::newRow("refused") << int(FakeHost::Protect::Refused) << 0 << false;
        QTest::newRow("platform error") << int(FakeHost::Protect::Error) << 0 << false;
        QTest::newRow("not implemented") << int(FakeHost::Protect::Missing) << 0 << false;
        QTest::newRow("answer after the limit") << int(FakeHost::Protect::Slow) << 1500 << false;
        QTest::newRow("slow answer within the limit") << int(FakeHost::Protect::Slow) << 20 << true;
    }
    // In every row the future succeeds, and each kind of failure is folded into the value false.
    // The origin here only has to pass the origin rule.
    void protectAnswer() {
        QFETCH(int, mode);
        QFETCH(int, delayMs);
        QFETCH(bool, expected);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.setProtect(static_cast<FakeHost::Protect>(mode), std::chrono::milliseconds(delayMs));
        auto options = shortLimits();
        // Raised from 200 ms so that the 20 ms row sits well inside the limit while the 1500 ms
        // row stays past it.
        options.protectTimeout = 400ms;
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:1")), options);
        const auto result = outcomeOf(api.protect(), 5s);
        QVERIFY(result.succeeded());
        QCOMPARE(*result.value, expected);
    }

    // No FakeHost is attached, so no handler exists on the channel. protect still resolves
    // successfully with false rather than failing.
    void protectWithoutAnyHandlerIsFalse() {
        BinaryMessenger messenger;  // nobody answers the security channel
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:1")), shortLimits());
        const auto result = outcomeOf(api.protect(), 5s);
        QVERIFY(result.succeeded());
        QCOMPARE(*result.value, false);
    }

    // Only the JSON boolean true counts. A string "true", the number 1, null and an object holding
    // a true field each give false.
    void protectNeedsTheValueTrue_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("text") << "\"true\"";
        QTest::newRow("number") << "1";
        QTest::newRow("null") << "null";
        QTest::newRow("object") << "{\"protected\":true}";
    }
    void protectNeedsTheValueTrue() {
        QFETCH(QString, answer);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        const Json value = Json::parse(answer.toStdString());
        // The replacement handler replies to protect with the parsed JSON value exactly as given.
        host.overrideMethod("protect", [value](const MethodCall&, const Reply& reply) { reply.success(value); });
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:1")), shortLimits());
        const auto result = outcomeOf(api.protect(), 5s);
        QVERIFY(result.succeeded());
        QCOMPARE(*result.value, false);
    }

    // Five lower-case kinds are accepted, and each maps to its own device name. The match is
    // case-sensitive, so "Linux" is refused like an unknown kind.
    void hostKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("deviceName");
        QTest::newRow("linux") << "linux" << true << "Corvalix Linux";
        QTest::newRow("macos") << "macos" << true << "Corvalix macOS";
        QTest::newRow("android") << "android" << true << "Corvalix Android";
        QTest::newRow("ios") << "ios" << true << "Corvalix iOS";
        QTest::newRow("windows") << "windows" << true << "Corvalix Windows";
        QTest::newRow("unknown") << "beos" << false << "";
        QTest::newRow("case matters") << "Linux" << false << "";
    }
    // The test expects currentNativeHost() to report linux, so it only passes on a Linux build.
    // When the kind is supported, nativeHost returns its argument unchanged. Otherwise it throws
    // UnsupportedOperation, and nativeDeviceName is only checked for supported kinds.
    void hostKinds() {
        QFETCH(QString, kind);
        QFETCH(bool, supported);
        QFETCH(QString, deviceName);
        QCOMPARE(currentNativeHost(), QStringLiteral("linux"));
        try {
            QCOMPARE(nativeHost(kind), kind);
            QVERIFY(supported);
            QCOMPARE(nativeDeviceName(kind), deviceName);
        } catch (const UnsupportedOperation& e) {
            QVERIFY(!supported);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("This device platform is not supported yet."));
        }
    }

    // Form encoding differs from queryValue. A space becomes '+', a literal '+' becomes %2B, and
    // '*' and '\'' are percent-encoded too. Unreserved characters pass through, and hex is upper
    // case.
    void formEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("space") << "Corvalix Linux"
                               << "Corvalix+Linux";
        QTest::newRow("unreserved kept") << "aZ09-._~"
                                         << "aZ09-._~";
        QTest::newRow("delimiters") << "a/b?c=d&e+f"
                                    << "a%2Fb%3Fc%3Dd%26e%2Bf";
        QTest::newRow("star and quote") << "*'"
                                        << "%2A%27";
        QTest::newRow("utf-8") << QString::fromUtf8("é") << "%C3%A9";
    }
    void formEncoding() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(formEncoded(value), expected);
    }

    // A callback is valid only with the expected scheme, the host auth and the path exactly
    // /callback. It must have no port (even an empty one), no user information and no fragment
    // (even a bare '#'). Its query must hold exactly one id and one state, in either order, each
    // equal to the expected value. A trailing slash after the path, an unparsable host or an empty
    // string are refused.
    void iosCallbackRule_data() {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("valid");
        const QString id = QStringLiteral("0d6f2b0e-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
        const QString st = QStringLiteral("s_TATE-abc");
        const QString base = QStringLiteral("corvalix-native://auth/callback");
        QTest::newRow("exact") << base + "?id=" + id + "&state=" + st << true;
        QTest::newRow("keys in other order") << base + "?state=" + st + "&id=" + id << true;
        QTest::newRow("extra key") << base + "?id=" + id + "&state=" + st + "&x=1" << false;
        QTest::newRow("repeated state") << base + "?id=" + id + "&state=" + st + "&state=" + st << false;
        QTest::newRow("repeated id") << base + "?id=" + id + "&id=" + id + "&state=" + st << false;
        QTest::newRow("wrong state") << base + "?id=" + id + "&state=other" << false;
        QTest::newRow("wrong id") << base + "?id=x&state=" + st << false;
        QTest::newRow("missing state") << base + "?id=" + id << false;
        QTest::newRow("port") << "corvalix-native://auth:443/callback?id=" + id + "&state=" + st << false;
        QTest::newRow("empty port") << "corvalix-native://auth:/callback?id=" + id + "&state=" + st << false;
        QTest::newRow("fragment") << base + "?id=" + id + "&state=" + st + "#x" << false;
        QTest::newRow("empty fragment") << base + "?id=" + id + "&state=" + st + "#" << false;
        QTest::newRow("user information") << "corvalix-native://me@auth/callback?id=" + id + "&state=" + st << false;
        QTest::newRow("other scheme") << "https://auth/callback?id=" + id + "&state=" + st << false;
        QTest::newRow("other host") << "corvalix-native://login/callback?id=" + id + "&state=" + st << false;
        QTest::newRow("other path") << "corvalix-native://auth/callback/?id=" + id + "&state=" + st << false;
        QTest::newRow("not a URL") << "corvalix-native://au th/callback?id=" + id + "&state=" + st << false;
        QTest::newRow("empty") << "" << false;
    }
    // validIOSCallback returns a plain bool rather than throwing. The expected id and state passed
    // here are the same values used to build the rows.
    void iosCallbackRule() {
        QFETCH(QString, callback);
        QFETCH(bool, valid);
        QCOMPARE(validIOSCallback(callback, QStringLiteral("0d6f2b0e-1c2d-4e3f-8a9b-0c1d2e3f4a5b"),
                                  QStringLiteral("s_TATE-abc")),
                 valid);
    }

    // Only a GET to the exact callback path, carrying exactly matching id and state, gets 200. A
    // different state or id, a missing key, a longer path, the root path, POST, HEAD, a line that
    // is not HTTP, and a head of more than 20000 bytes with no line ending all get 400.
    void loopbackCallbackRule_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray good = "/brivan/callback?id=the-id&state=the-state";
        QTest::newRow("accepted") << callbackRequest("GET", good) << 200;
        QTest::newRow("keys in other order")
            << callbackRequest("GET", "/brivan/callback?state=the-state&id=the-id") << 200;
        QTest::newRow("wrong state") << callbackRequest("GET", "/brivan/callback?id=the-id&state=other") << 400;
        QTest::newRow("wrong id") << callbackRequest("GET", "/brivan/callback?id=other&state=the-state") << 400;
        QTest::newRow("no state") << callbackRequest("GET", "/brivan/callback?id=the-id") << 400;
        QTest::newRow("wrong path") << callbackRequest("GET", "/brivan/callbackx?id=the-id&state=the-state") << 400;
        QTest::newRow("root path") << callbackRequest("GET", "/?id=the-id&state=the-state") << 400;
        QTest::newRow("POST") << callbackRequest("POST", good) << 400;
        QTest::newRow("HEAD") << callbackRequest("HEAD", good) << 400;
        QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << 400;
        QTest::newRow("oversized head") << QByteArray("GET /" + QByteArray(20000, 'a')) << 400;
    }
    // Every answer, accepted or not, carries Cache-Control: no-store and one of two fixed bodies.
    // completed() turns true, and accepted is emitted exactly once, only for the 200 case.
    void loopbackCallbackRule() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        LoopbackListener listener(QStringLiteral("the-id"), QStringLiteral("the-state"));
        QSignalSpy accepted(&listener, &LoopbackListener::accepted);
        listener.listen();
        QVERIFY(listener.port() != 0);
        const RawAnswer answer = rawExchange(listener.port(), request);
        QVERIFY(answer.connected);
        QCOMPARE(answer.status(), status);
        QVERIFY(answer.hasHeader("Cache-Control: no-store"));
        QCOMPARE(answer.body(),
                 status == 200 ? QByteArray("Connected. Return to Corvalix.") : QByteArray("Request rejected."));
        QCOMPARE(listener.completed(), status == 200);
        QCOMPARE(accepted.count(), status == 200 ? 1 : 0);
    }

    // A rejected request first leaves the listener incomplete. After the good request, a repeat of
    // it still gets 200 and a later bad request still gets 400, yet accepted stays at one
    // emission. Completion therefore happens once, and the listener keeps answering afterwards.
    void listenerCompletesOnceAndKeepsAnswering() {
        LoopbackListener listener(QStringLiteral("the-id"), QStringLiteral("the-state"));
        QSignalSpy accepted(&listener, &LoopbackListener::accepted);
        listener.listen();
        const QByteArray good = callbackRequest("GET", "/brivan/callback?id=the-id&state=the-state");
        QCOMPARE(rawExchange(listener.port(), callbackRequest("GET", "/brivan/callback?id=the-id&state=x")).status(),
                 400);
        QVERIFY(!listener.completed());
        QCOMPARE(rawExchange(listener.port(), good).status(), 200);
        QCOMPARE(rawExchange(listener.port(), good).status(), 200);
        QCOMPARE(rawExchange(listener.port(), callbackRequest("POST", "/brivan/callback")).status(), 400);
        QCOMPARE(accepted.count(), 1);
    }

    // Held in a unique_ptr so the listener can be destroyed in the middle of the test while a
    // client socket is still connected.
    void closedListenerNoLongerAnswers() {
        auto listener = std::make_unique<LoopbackListener>(QStringLiteral("the-id"), QStringLiteral("the-state"));
        listener->listen();
        const quint16 port = listener->port();
        // A connection left open by a browser is dropped with the listener.
        QTcpSocket lingering;
        lingering.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        // QTRY_COMPARE spins the event loop until the socket connects, so the listener has
        // accepted it before being destroyed.
        QTRY_COMPARE(lingering.state(), QAbstractSocket::ConnectedState);
        listener.reset();
        QTRY_COMPARE(lingering.state(), QAbstractSocket::UnconnectedState);
        // Once the listener is gone, nothing accepts on its old port any more.
        const RawAnswer after = rawExchange(port, callbackRequest("GET", "/brivan/callback?id=the-id&state=the-state"));
        QVERIFY(!after.connected);
    }

    // QHostAddress::LocalHost is the IPv4 loopback address. The loop tries each non-loopback IPv4
    // address of the machine against the listener's port and expects a refusal. On a machine with
    // no such address the loop does nothing, and only the address check applies.
    void listenerBindsLoopbackOnly() {
        LoopbackListener listener(QStringLiteral("a"), QStringLiteral("b"));
        listener.listen();
        QCOMPARE(listener.address(), QHostAddress(QHostAddress::LocalHost));
        // Reaching it through another local address must fail when one exists.
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) continue;
            QTcpSocket socket;
            socket.connectToHost(address, listener.port());
            QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
            QVERIFY(socket.error() == QAbstractSocket::ConnectionRefusedError);
        }
    }

    // With launchResult false the host reports that the browser did not open. Sign-in therefore
    // ends right after the address is built, which lets the test inspect that address and check
    // the cleanup.
    void signInAsksTheBrowserWithEveryParameterInOrder() {
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.launchResult = false;
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443")), shortLimits());
        const auto result = outcomeOf(api.signIn(), 5s);
        QCOMPARE(host.launched.size(), 1);
        // The scheme, authority and path are rebuilt without the query, so the base can be
        // compared on its own.
        const QUrl address(host.launched.first());
        QCOMPARE(address.scheme() + "://" + address.authority() + address.path(),
                 QStringLiteral("https://127.0.0.1:8443/auth/desktop"));
        const auto items = QUrlQuery(address).queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto& item : items) names << item.first;
        // Query keys must appear in exactly this order; the values are checked one by one below.
        QCOMPARE(names, (QStringList{"client", "platform", "name", "key", "id", "state", "challenge", "port"}));
        const QUrlQuery query(address);
        QCOMPARE(query.queryItemValue("client"), QStringLiteral("native"));
        QCOMPARE(query.queryItemValue("platform"), QStringLiteral("linux"));
        // QUrlQuery leaves '+' undecoded, so the form-encoded device name is matched in the raw
        // address instead.
        QVERIFY(host.launched.first().contains(QStringLiteral("name=Corvalix+Linux&")));
        QCOMPARE(query.queryItemValue("key"), encoded(host.publicKey()));
        // The id must be 36 characters of hex and hyphens. state and challenge are 43 characters
        // each, the same length as randomToken and digest, and they must differ from each other.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$")).match(query.queryItemValue("id")).hasMatch());
        QCOMPARE(query.queryItemValue("state").size(), 43);
        QCOMPARE(query.queryItemValue("challenge").size(), 43);
        QVERIFY(query.queryItemValue("challenge") != query.queryItemValue("state"));
        QVERIFY(portOf(host.launched.first()) != 0);
        // Declined by the host: the failure names the browser and the listener is gone.
        const auto failure = result.failure<NativeFailure>();
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("Could not open your browser."));
        QCOMPARE(failure->status(), 0);
        // Nothing answers on the advertised port any more, which shows the loopback listener is
        // closed on this failure path.
        QVERIFY(!rawExchange(portOf(host.launched.first()), callbackRequest("GET", "/")).connected);
        QVERIFY(!api.signedIn());
    }

    // The test ends in TimeoutError once signInTimeout (400 ms) passes, and afterwards the
    // listener's port no longer accepts connections.
    void signInTimesOutAndClosesTheListener() {
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        int forged = 0;
        // A forged callback while waiting is refused and does not end the wait.
        host.onLaunch = [&](const QString& address) {
            // Runs when the address is launched. The forged id and state are answered with 400,
            // and the sign-in keeps waiting.
            forged = rawExchange(portOf(address), callbackRequest("GET", "/brivan/callback?id=x&state=y")).status();
        };
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443")), shortLimits());
        const auto result = outcomeOf(api.signIn(), 10s);
        QVERIFY(result.finished);
        QCOMPARE(forged, 400);
        QVERIFY(result.failedWith<TimeoutError>());
        QVERIFY(!rawExchange(portOf(host.launched.first()), callbackRequest("GET", "/")).connected);
    }

    void signInNeedsTheDeviceKey_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("null") << "null";
        QTest::newRow("text") << "\"key\"";
    }
    // The publicKey handler is replaced so it answers null or a bare string. Neither is accepted
    // as the device key: sign-in fails with status 0 before any browser launch.
    void signInNeedsTheDeviceKey() {
        QFETCH(QString, answer);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        const Json value = Json::parse(answer.toStdString());
        host.overrideMethod("publicKey", [value](const MethodCall&, const Reply& reply) { reply.success(value); });
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443")), shortLimits());
        const auto failure = outcomeOf(api.signIn(), 5s).failure<NativeFailure>();
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("Device security is unavailable."));
        QCOMPARE(failure->status(), 0);
        QVERIFY(host.launched.isEmpty());
    }

    // An unknown hostKind is refused before any host method is asked for, not even the public key,
    // as the empty host.calls shows.
    void signInRefusesAnUnknownHostKind() {
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        auto options = shortLimits();
        options.hostKind = QStringLiteral("beos");
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443")), options);
        const auto failure = outcomeOf(api.signIn(), 5s).failure<UnsupportedOperation>();
        QVERIFY(failure);
        QCOMPARE(QString::fromUtf8(failure->what()), QStringLiteral("This device platform is not supported yet."));
        QVERIFY(host.calls.isEmpty());
    }

    // The iOS host answers "authenticate" with the URL the service returned through.
    void iosSignInChecksTheCallbackAndAlwaysClosesTheSession_data() {
        // "null" makes the host answer null, as a cancelled session would. "wrong-state" adds 'x'
        // to the state value, and "extra" adds a third key. "valid" echoes back the id and state
        // taken from the address the client asked to open.
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("reachesExchange");
        QTest::newRow("cancelled") << "null" << false;
        QTest::newRow("wrong state") << "wrong-state" << false;
        QTest::newRow("extra key") << "extra" << false;
        QTest::newRow("valid") << "valid" << true;
    }
    void iosSignInChecksTheCallbackAndAlwaysClosesTheSession() {
        QFETCH(QString, shape);
        QFETCH(bool, reachesExchange);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        SilentServer service;
        QString address;
        // Stores the address for the checks after sign-in, and builds the return URL from that
        // address's own id and state.
        host.overrideMethod("authenticate", [&](const MethodCall& call, const Reply& reply) {
            address = QString::fromStdString(call.arguments.get<std::string>());
            const QUrlQuery query{QUrl(address)};
            const QString back = QStringLiteral("corvalix-native://auth/callback?id=%1&state=%2")
                                     .arg(query.queryItemValue("id"), query.queryItemValue("state"));
            if (shape == "null")
                reply.success(nullptr);
            else if (shape == "wrong-state")
                reply.success((back + "x").toStdString());
            else if (shape == "extra")
                reply.success((back + "&x=1").toStdString());
            else
                reply.success(back.toStdString());
        });
        // Counted below: cancelAuthentication must be asked for exactly once in every row, the
        // valid one included.
        host.overrideMethod("cancelAuthentication", [](const MethodCall&, const Reply& reply) { reply.success(); });
        auto options = shortLimits();
        options.hostKind = QStringLiteral("ios");
        NativeApi api(&messenger, service.origin(), options);
        const auto result = outcomeOf(api.signIn(), 10s);
        QVERIFY(result.finished);
        const QUrlQuery query{QUrl(address)};
        QCOMPARE(query.queryItemValue("platform"), QStringLiteral("ios"));
        // The device name is form-encoded, so '+' has to be turned back into a space before it is
        // compared.
        QCOMPARE(query.queryItemValue("name", QUrl::FullyDecoded).replace('+', ' '), QStringLiteral("Corvalix iOS"));
        // On iOS the address carries callback=ios and no port. The session comes back through
        // authenticate instead of a loopback listener, and no browser launch is made.
        QCOMPARE(query.queryItemValue("callback"), QStringLiteral("ios"));
        QVERIFY(!query.hasQueryItem("port"));
        QCOMPARE(host.count("cancelAuthentication"), 1);
        QVERIFY(host.launched.isEmpty());
        // Only the valid callback reaches the token exchange. That exchange opens one connection
        // and then times out, because the handshake never starts.
        if (reachesExchange) {
            // The exchange went to the service (which never answers TLS here).
            QVERIFY(result.failedWith<TimeoutError>());
            QCOMPARE(service.connections, 1);
        } else {
            const auto failure = result.failure<NativeFailure>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("Sign-in was cancelled or could not be verified."));
            QCOMPARE(service.connections, 0);
        }
        QVERIFY(!api.signedIn());
    }

    // Signing out while holding no token succeeds without opening a connection or asking the host
    // for anything.
    void signOutWithoutTokenSendsNothing() {
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        SilentServer service;
        NativeApi api(&messenger, service.origin(), shortLimits());
        const auto result = outcomeOf(api.signOut(), 5s);
        QVERIFY(result.succeeded());
        QTest::qWait(50);
        QCOMPARE(service.connections, 0);
        QVERIFY(host.calls.isEmpty());
    }

    // account opens /workspace on the origin. certificate opens /certificates/verify/<id>, but
    // only for the lower-case 36-character form. The upper-cased id, the 35-character id and
    // path-like text are refused. The origin has a trailing slash, yet the launched addresses
    // contain no double slash.
    void browserPages_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("launched");
        QTest::newRow("account") << "account"
                                 << ""
                                 << "https://127.0.0.1:8443/workspace";
        QTest::newRow("certificate") << "certificate" << kCertificate
                                     << "https://127.0.0.1:8443/certificates/verify/" + kCertificate;
        QTest::newRow("certificate in upper case") << "certificate" << kCertificate.toUpper() << "";
        QTest::newRow("certificate too short") << "certificate" << kCertificate.left(35) << "";
        QTest::newRow("certificate with a path") << "certificate"
                                                 << "../../workspace/aaaaaaaaaaaaaaaaaaaaaaa"
                                                 << "";
    }
    // Refused ids fail with a NativeFailure before any launch. Accepted pages succeed even though
    // the host answers false.
    void browserPages() {
        QFETCH(QString, page);
        QFETCH(QString, argument);
        QFETCH(QString, launched);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.launchResult = false;  // the result is not checked
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443/")), shortLimits());
        const auto result =
            outcomeOf(page == "account" ? api.openAccount() : api.openCertificateVerification(argument), 5s);
        if (launched.isEmpty()) {
            const auto failure = result.failure<NativeFailure>();
            QVERIFY(failure);
            QCOMPARE(failure->message(), QStringLiteral("Invalid certificate."));
            QCOMPARE(failure->status(), 0);
            QVERIFY(host.launched.isEmpty());
        } else {
            QVERIFY(result.succeeded());
            QCOMPARE(host.launched, QStringList{launched});
        }
    }

    void launchIsTrueOnlyWhenTheHostSaysSo_data() {
        QTest::addColumn<bool>("hostAnswer");
        QTest::newRow("opened") << true;
        QTest::newRow("not opened") << false;
    }
    // _launch resolves to exactly the bool the host answers, whichever value that is.
    void launchIsTrueOnlyWhenTheHostSaysSo() {
        QFETCH(bool, hostAnswer);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.launchResult = hostAnswer;
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443")), shortLimits());
        const auto result = outcomeOf(api._launch(QStringLiteral("https://127.0.0.1:8443/workspace")), 5s);
        QVERIFY(result.succeeded());
        QCOMPARE(*result.value, hostAnswer);
    }

    // A browser address is never longer than 8 KiB: anything longer is refused without asking the host.
    void longAddressesAreNotLaunched_data() {
        // The rows straddle the limit: exactly 8192 characters is launched, and one character more
        // is refused.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("launched");
        QTest::newRow("8 KiB") << 8192 << true;
        QTest::newRow("8 KiB + 1") << 8193 << false;
        QTest::newRow("1 MiB") << (1 << 20) << false;
    }
    void longAddressesAreNotLaunched() {
        QFETCH(int, length);
        QFETCH(bool, launched);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.launchResult = true;
        NativeApi api(&messenger, QUrl(QStringLiteral("https://127.0.0.1:8443")), shortLimits());
        // The prefix is 35 characters long, and the padding makes the whole address exactly
        // `length`; the 8192 row, for example, appends 8157 'a'.
        QString url = QStringLiteral("https://127.0.0.1:8443/workspace?q=");
        url += QString(length - url.size(), QLatin1Char('a'));
        const auto result = outcomeOf(api._launch(url), 5s);
        // A refused address is still a successful result, with the value false and no call
        // recorded by the host.
        QVERIFY(result.succeeded());
        QCOMPARE(*result.value, launched);
        QCOMPARE(host.launched.size(), launched ? 1 : 0);
    }
};

// The GUI-less main still runs an event loop, which the sockets, timers and signal spies above
// depend on.
QTEST_GUILESS_MAIN(ServiceUnit)
#include "test_service_unit.moc"
