#pragma once

#include "dev_academy.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <memory>

namespace corvalix::testing {

QByteArray base64url(const QByteArray& bytes);
QByteArray sha256(const QByteArray& bytes);

// A device key for tests: an in-memory P-256 key, signing the way the host's "sign" does.
class TestDevice {
public:
    TestDevice();
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    QByteArray publicKeyDer() const;          // 91-byte SubjectPublicKeyInfo
    QByteArray signDigest(const QByteArray& digest) const;  // 64 bytes, r then s

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray proofText(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                     const QByteArray& time, const QByteArray& nonce);
QByteArray newNonce();
QByteArray nowText(qint64 offsetSeconds = 0);

// The four headers of a signed request.
Headers signedHeaders(const TestDevice& device, const QByteArray& token, const QByteArray& method,
                      const QByteArray& target, const QByteArray& body, const QByteArray& time,
                      const QByteArray& nonce);
DevAcademy::Response signedSend(const DevAcademy& academy, const TestDevice& device, const QByteArray& token,
                                const QByteArray& method, const QByteArray& target, const QByteArray& body = {});

// The application's loopback side of sign-in: records each request and answers 200.
class LoopbackListener : public QObject {
public:
    LoopbackListener();
    quint16 port() const { return m_server.serverPort(); }
    struct Request {
        QByteArray method, target;
    };
    const QList<Request>& requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QList<Request> m_requests;
};

// The values one sign-in attempt makes, and the page address built from them.
struct SignInAttempt {
    SignInAttempt();
    QByteArray id, state, verifier, challenge;
    QUrl pageUrl(const DevAcademy& academy, const TestDevice& device, quint16 port,
                 const QString& name = QStringLiteral("Corvalix Linux")) const;
};

// The whole desktop hand-shake with the scripted browser; answers the token or throws.
QByteArray signIn(const DevAcademy& academy, const TestDevice& device, const QString& account);

}  // namespace corvalix::testing
