/*
 * Test helpers that sign in to a development academy as a native client and send signed requests
 * to it. TestDevice holds an OpenSSL P-256 key and signs in the same raw r||s form the host's TPM
 * signDigest returns. signIn opens a loopback listener and creates a SignInAttempt with its id,
 * state, verifier and challenge. It drives a ScriptedBrowser through the sign-in page, then trades
 * the id and verifier for a token. signedSend attaches that token along with a time, a nonce and a
 * signature over a newline-joined proof text.
 */
#include "academy_client.h"

#include "scripted_browser.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace corvalix::testing {

// URL-safe alphabet with trailing '=' removed.
QByteArray base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// Frees the EVP_PKEY with EVP_PKEY_free when the TestDevice is destroyed.
struct TestDevice::Key {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, &EVP_PKEY_free};
};

// Each TestDevice generates a fresh key, so two instances are two unrelated devices.
TestDevice::TestDevice() : m_key(std::make_unique<Key>()) {
    m_key->pkey.reset(EVP_EC_gen("P-256"));
    if (!m_key->pkey) throw std::runtime_error("no P-256 key");
}

TestDevice::~TestDevice() = default;

// DER SubjectPublicKeyInfo from i2d_PUBKEY; the OpenSSL buffer is copied and then freed.
QByteArray TestDevice::publicKeyDer() const {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(m_key->pkey.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return out;
}

// Uses two EVP_PKEY_sign calls: the first with a null output only learns the length, the second
// signs. The digest is signed as given. OpenSSL's DER ECDSA-Sig is then re-encoded as 64 bytes,
// with BN_bn2binpad left-padding r and s to 32 bytes each, so a 31-byte r gets one leading zero.
QByteArray TestDevice::signDigest(const QByteArray& digest) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(m_key->pkey.get(), nullptr),
                                                                     &EVP_PKEY_CTX_free);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(digest.data()),
                      static_cast<std::size_t>(digest.size())) != 1) {
        throw std::runtime_error("signing failed");
    }
    QByteArray der(static_cast<qsizetype>(length), '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                      reinterpret_cast<const unsigned char*>(digest.data()), static_cast<std::size_t>(digest.size())) != 1) {
        throw std::runtime_error("signing failed");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)),
                                                              &ECDSA_SIG_free);
    QByteArray raw(64, '\0');
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) != 32) {
        throw std::runtime_error("signature conversion failed");
    }
    return raw;
}

// Fields in fixed order joined by '\n', with the body reduced to base64url(SHA-256(body)); an
// empty body still contributes the hash of the empty string. A verifier has to rebuild exactly
// this text for the proof to match.
QByteArray proofText(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                     const QByteArray& time, const QByteArray& nonce) {
    return QByteArray("brivan-native-v1") + '\n' + method + '\n' + target + '\n' + base64url(sha256(body)) + '\n' +
           time + '\n' + nonce;
}

// A random UUID as 36 characters of text without braces.
QByteArray newNonce() { return QUuid::createUuid().toByteArray(QUuid::WithoutBraces); }

// The offset lets a test send a time off the clock, for example -600 for ten minutes ago.
QByteArray nowText(qint64 offsetSeconds) {
    return QByteArray::number(QDateTime::currentSecsSinceEpoch() + offsetSeconds);
}

// The proof text is hashed with SHA-256 before signing, because signDigest signs a digest as
// given.
Headers signedHeaders(const TestDevice& device, const QByteArray& token, const QByteArray& method,
                      const QByteArray& target, const QByteArray& body, const QByteArray& time,
                      const QByteArray& nonce) {
    const QByteArray proof = proofText(method, target, body, time, nonce);
    return {{"Authorization", "Native " + token},
            {"x-native-time", time},
            {"x-native-nonce", nonce},
            {"x-native-proof", base64url(device.signDigest(sha256(proof)))}};
}

// Every call gets the current time and a fresh nonce; Content-Type is added only when there is a
// body.
DevAcademy::Response signedSend(const DevAcademy& academy, const TestDevice& device, const QByteArray& token,
                                const QByteArray& method, const QByteArray& target, const QByteArray& body) {
    Headers headers = signedHeaders(device, token, method, target, body, nowText(), newNonce());
    if (!body.isEmpty()) headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return academy.send(method, target, body, headers);
}

// Port 0 lets the system pick a free loopback port. Each connection waits until the end of the
// headers shows up in its first 64 KiB, records the request line, answers a fixed 200 "Connected."
// with Connection: close, and is deleted once it disconnects. Any request body is drained by
// readAll but never looked at.
LoopbackListener::LoopbackListener() {
    if (!m_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no loopback port");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray head = socket->peek(64 * 1024);
                if (!head.contains("\r\n\r\n")) return;
                socket->readAll();
                // "GET /done?x=1 HTTP/1.1" gives method "GET" and target "/done?x=1"; value()
                // yields an empty array for a missing part.
                const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
                m_requests.append({line.value(0), line.value(1)});
                const QByteArray text = "Connected.";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(text.size()) + "\r\n\r\n" + text);
                socket->disconnectFromHost();
            });
        }
    });
}

// state and verifier are base64url of two UUIDs' 16-byte forms, 32 bytes each, so 43 characters.
// The challenge is base64url(SHA-256(verifier)), which only the holder of the verifier can later
// match.
SignInAttempt::SignInAttempt()
    : id(QUuid::createUuid().toByteArray(QUuid::WithoutBraces)),
      state(base64url(QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122())),
      verifier(base64url(QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122())),
      challenge(base64url(sha256(verifier))) {}

// Carries the device's DER public key as base64url together with the attempt's id, state,
// challenge and the listener port the browser is sent back to.
QUrl SignInAttempt::pageUrl(const DevAcademy& academy, const TestDevice& device, quint16 port,
                            const QString& name) const {
    QUrl url = academy.origin();
    url.setPath(QStringLiteral("/auth/desktop"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("native"));
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("name"), QString::fromUtf8(QUrl::toPercentEncoding(name)));
    query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(base64url(device.publicKeyDer())));
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(id));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(state));
    query.addQueryItem(QStringLiteral("challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("port"), QString::number(port));
    url.setQuery(query);
    return url;
}

// The listener must stay alive through the browser run, since its port is in the page URL. The
// token exchange then posts the attempt's id and verifier; a non-200 status or an empty token
// throws.
QByteArray signIn(const DevAcademy& academy, const TestDevice& device, const QString& account) {
    LoopbackListener listener;
    const SignInAttempt attempt;
    ScriptedBrowser browser(academy.caCertificates(), account);
    const auto result = browser.run(attempt.pageUrl(academy, device, listener.port()));
    if (!result.ok()) throw std::runtime_error("sign-in in the browser failed: " + result.error.toStdString());
    const auto answer =
        academy.send("POST", "/api/native/session",
                     QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(attempt.id)},
                                               {QStringLiteral("verifier"), QString::fromLatin1(attempt.verifier)}})
                         .toJson(QJsonDocument::Compact),
                     {{"Content-Type", "application/json; charset=utf-8"}});
    const QString token = answer.json().value(QStringLiteral("token")).toString();
    if (answer.status != 200 || token.isEmpty()) throw std::runtime_error("token exchange failed");
    return token.toLatin1();
}

}  // namespace corvalix::testing
