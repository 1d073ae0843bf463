/*
 * Builds request headers as the signing client would. signedHeaders() hashes the proof text from
 * SignedParts with SHA-256 and has the host sign that digest over callChannel. It then returns the
 * headers the service checks.
 */
#pragma once

// Hand-made signed requests, for checking what the service refuses: the proof is built with the
// client's own routines and signed by whatever answers the security channel on `messenger`.
#include "app/service/native_api.h"
#include "security_harness.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <stdexcept>

namespace corvalix::testing {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct SignedParts {
    QByteArray method;
    QByteArray target;
    QByteArray body;
    // Time and nonce default to now and a fresh id. Either can be overwritten, for example with an
    // old time or a nonce already used.
    qint64 time = QDateTime::currentSecsSinceEpoch();
    QString nonce = requestId();
};

inline Headers signedHeaders(BinaryMessenger* messenger, const QString& token, const SignedParts& parts) {
    const QString proof = proofMessage(QString::fromLatin1(parts.method), QString::fromUtf8(parts.target), parts.body,
                                       QString::number(parts.time), parts.nonce);
    const QByteArray hash = QCryptographicHash::hash(proof.toUtf8(), QCryptographicHash::Sha256);
    const MethodResponse signature = callChannel(messenger, "com.corvalix/security", "sign", bytesValue(hash));
    // An error reply, or a result that is not raw bytes, throws rather than producing headers
    // without a proof.
    if (signature.kind != MethodResponse::Kind::Success || !signature.result.is_binary())
        throw std::runtime_error("the host did not sign");
    Headers headers = {{"Authorization", "Native " + token.toUtf8()},
                       {"x-native-time", QByteArray::number(parts.time)},
                       {"x-native-nonce", parts.nonce.toLatin1()},
                       {"x-native-proof", encoded(bytesOf(signature.result)).toLatin1()}};
    // Content-Type is added only when there is a body.
    if (!parts.body.isEmpty())
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return headers;
}

}  // namespace corvalix::testing
