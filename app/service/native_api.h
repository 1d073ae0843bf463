#pragma once

#include "app/service/failures.h"
#include "embedding/json.h"
#include "embedding/method_channel.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix {

namespace detail {
struct NativeApiState;
}

// Largest answer body held in memory; exactly this many bytes is still accepted.
inline constexpr qsizetype kMaxAnswerBytes = 4194304;

struct NativeApiOptions {
    std::chrono::milliseconds connectTimeout{20000};  // TCP and TLS until the request can be sent
    std::chrono::milliseconds headTimeout{30000};     // from connection to the answer's head
    std::chrono::milliseconds chunkTimeout{30000};    // longest gap between body chunks
    std::chrono::milliseconds protectTimeout{2000};
    std::chrono::milliseconds signInTimeout{180000};  // waiting for the browser's callback or the host's
    // Extra trust anchors (PEM) besides the system store; absent means the CA compiled into the build.
    std::optional<QByteArray> trustedCaPem;
    // Host kind to act as; empty means this build's kind.
    QString hostKind;
};

// Lets the owner of a call stop it once nobody waits for its answer: the request is aborted and its
// connection closed at once instead of lingering until the call's own limits end it.
class CallCancel {
public:
    void cancel() {
        m_cancelled = true;
        if (m_abort) m_abort();
    }
    bool cancelled() const { return m_cancelled; }

private:
    friend struct CallCancelHook;
    bool m_cancelled = false;
    std::function<void()> m_abort;
};

struct CallOptions {
    QString method = QStringLiteral("GET");
    std::optional<Json> data;
    bool sign = true;
    std::shared_ptr<CallCancel> cancel;  // optional
    // Overwrite the encoded request body with zeros once the call has ended (recording parts).
    bool wipeBody = false;
    // Called on the main thread whenever body bytes have left (a caller's limit may count from the last).
    std::function<void()> onUploadProgress;
};

// The application's one client of the academy service: signed requests, bounded answers, failures
// as NativeFailure, and the device session.
class NativeApi {
public:
    // Throws std::invalid_argument unless `origin` is a bare HTTPS origin.
    explicit NativeApi(BinaryMessenger* messenger, const QUrl& origin = serviceOrigin(), NativeApiOptions options = {});
    ~NativeApi();
    NativeApi(const NativeApi&) = delete;
    NativeApi& operator=(const NativeApi&) = delete;

    // The origin of this build's service.
    static QUrl serviceOrigin();

    const QUrl& origin() const;
    // The host connection this client signs through; screens open their draft stores on it.
    BinaryMessenger* messenger() const;
    bool signedIn() const;
    // The device session token; absent before sign-in, after sign-out and after any 401 answer.
    std::optional<QString> token() const;

    // One HTTPS request to a route under "/api/native/". Returns the decoded JSON, or for the three
    // byte routes a record {"bytes" (binary), "sha256"|"mime", "watermarkId", "revision"} with null
    // for a missing header. Throws NativeFailure, TimeoutError, ConnectionError,
    // std::invalid_argument (route), ChannelError (signing) or a JSON decoding error.
    QCoro::Task<Json> call(QString path, CallOptions options = {});

    // Whether the host confirms that the window is kept out of screen capture.
    QCoro::Task<bool> protect();

    // Session and browser pages.
    QCoro::Task<> signIn();
    QCoro::Task<> signOut();
    QCoro::Task<> openAccount();
    QCoro::Task<> openCertificateVerification(QString id);
    QCoro::Task<bool> _launch(QString url);

private:
    std::shared_ptr<detail::NativeApiState> m_state;
};

// base64url without "=".
QString encoded(const QByteArray& bytes);
// encoded(SHA-256(bytes)): 43 characters.
QString digest(const QByteArray& bytes);
// The six-line text whose SHA-256 the device key signs.
QString proofMessage(const QString& method, const QString& path, const QByteArray& body, const QString& time,
                     const QString& nonce);
// A random version 4 UUID in lower case.
QString requestId();
// 32 random bytes, encoded.
QString randomToken();

}  // namespace corvalix
