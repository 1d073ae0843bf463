#include "native_api.h"

#include "app/common/wakeup.h"
#include "app/common/with_timeout.h"
#include "json_depth.h"
#include "native_api_state.h"
#include "native_platform.h"
#include "proof_label.h"

#include <corvalix/build_settings.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>
#include <coroutine>
#include <stdexcept>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace corvalix {

namespace {

constexpr auto kSecurityChannel = "com.corvalix/security";

QByteArray sha256(const QByteArray& bytes) {
    QByteArray out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Overwrites every string inside a value (the caller's copy of a wiped body).
void wipeStrings(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        OPENSSL_cleanse(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& item : value) wipeStrings(item);
    }
}

// Answer bodies may be protected bytes: they are overwritten before their memory is given back.
void wipeBuffer(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.isDetached()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

QByteArray randomBytes(int count) {
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("The secure random source failed.");
    return out;
}

bool bareHttpsOrigin(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.authority().contains(QLatin1Char('@')) && url.query().isEmpty() &&
           url.fragment().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/"));
}

QSslConfiguration tlsWith(const QByteArray& extraPem) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Setting the list turns off on-demand loading of the system store, so it is added explicitly.
    auto anchors = QSslConfiguration::systemCaCertificates();
    if (!extraPem.trimmed().isEmpty()) {
        const auto extra = QSslCertificate::fromData(extraPem, QSsl::Pem);
        if (extra.isEmpty()) throw std::invalid_argument("The trusted CA is not a PEM certificate.");
        anchors += extra;
    }
    tls.setCaCertificates(anchors);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

const QRegularExpression& mediaPartRoute() {
    static const QRegularExpression re(
        QStringLiteral("^/api/native/academies/[^/]+/lessons/[^/]+/media/parts/[0-9]+\\?"));
    return re;
}
const QRegularExpression& lessonFileRoute() {
    static const QRegularExpression re(
        QStringLiteral("^/api/native/academies/[^/]+/lessons/[^/]+/(document|assignment-files/[0-9a-f-]+)\\?"));
    return re;
}
// The file types the document routes answer with as raw bytes.
bool documentType(const std::optional<QString>& type) {
    return type == QLatin1String("application/pdf") || type == QLatin1String("image/png") ||
           type == QLatin1String("image/jpeg") || type == QLatin1String("image/webp");
}

const QRegularExpression& reviewFileRoute() {
    static const QRegularExpression re(
        QStringLiteral("^/api/native/academies/[^/]+/staff/reviews/[0-9a-f-]+/files/[0-9a-f-]+\\?"));
    return re;
}

// The URL whose request target is byte for byte `path`, or nothing when Qt would send anything
// else (re-encoded characters, dropped dot segments, a fragment cut off): the proof covers `path`.
std::optional<QUrl> exactTarget(const QString& originText, const QString& path) {
    const QByteArray wanted = path.toUtf8();
    for (const char c : wanted) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '#') return std::nullopt;
    }
    QUrl url = QUrl::fromEncoded(originText.toUtf8() + wanted, QUrl::StrictMode);
    if (!url.isValid() || url.hasFragment()) return std::nullopt;
    // What the HTTP layer writes on the request line.
    const QByteArray sent = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveUserInfo |
                                          QUrl::RemoveFragment | QUrl::FullyEncoded | QUrl::NormalizePathSegments);
    if (sent != wanted) return std::nullopt;
    return url;
}

bool isRedirect(const QByteArray& method, int status) {
    if (method == "GET") return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (method == "POST") return status == 303;
    return false;
}

// Network-layer errors: the connection broke, even if a head had already arrived. Every other error
// number that comes with an HTTP status is only Qt's name for that status (400 and 418 arrive as
// ProtocolInvalidOperationError, 407 as ProxyAuthenticationRequiredError), and the status decides.
bool transferBroke(QNetworkReply::NetworkError error) {
    const int e = static_cast<int>(error);
    return e >= 1 && e < 100;
}

// Wakes the reading coroutine on anything the reply reports.
class ReplyWatch : public Wakeup {
public:
    explicit ReplyWatch(QNetworkReply* reply) {
        connect(reply, &QNetworkReply::encrypted, this, [this] {
            connected = true;
            notify();
        });
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            connected = true;
            notify();
        });
        // Body bytes leaving on a slow link are progress: the wait for the head starts once they are out.
        connect(reply, &QNetworkReply::uploadProgress, this, [this] {
            uploading = true;
            notify();
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, &Wakeup::notify);
        connect(reply, &QNetworkReply::readyRead, this, &Wakeup::notify);
        connect(reply, &QNetworkReply::finished, this, &Wakeup::notify);
        connect(reply, &QNetworkReply::errorOccurred, this, &Wakeup::notify);
    }
    bool connected = false;
    bool uploading = false;
};

// Overwrites the request body once nothing refers to it any more (after the client is gone).
struct BodyWipe {
    QByteArray& bytes;
    bool wipe;
    ~BodyWipe() {
        if (wipe && !bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

}  // namespace

// Connects a call's reply to its CallCancel for as long as the reply exists.
struct CallCancelHook {
    CallCancelHook(std::shared_ptr<CallCancel> cancel, QNetworkReply* reply) : m_cancel(std::move(cancel)) {
        if (m_cancel) m_cancel->m_abort = [reply] { reply->abort(); };
    }
    ~CallCancelHook() {
        if (m_cancel) m_cancel->m_abort = nullptr;
    }
    CallCancelHook(const CallCancelHook&) = delete;
    CallCancelHook& operator=(const CallCancelHook&) = delete;

private:
    std::shared_ptr<CallCancel> m_cancel;
};

namespace {

// One client per call; torn down on every path, dropping its connections.
struct Client {
    std::unique_ptr<QNetworkAccessManager> manager = std::make_unique<QNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> reply;
    ~Client() {
        if (reply && reply->isRunning()) reply->abort();
        reply.reset();
        manager.reset();
    }
};

std::optional<std::string> headerText(QNetworkReply* reply, const char* name) {
    if (!reply->hasRawHeader(name)) return std::nullopt;
    return reply->rawHeader(name).toStdString();
}

Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

QString encoded(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString digest(const QByteArray& bytes) {
    return encoded(sha256(bytes));
}

QString proofMessage(const QString& method, const QString& path, const QByteArray& body, const QString& time,
                     const QString& nonce) {
    return QStringList{QString::fromLatin1(kProofLabel), method.toUpper(), path, digest(body), time, nonce}.join(
        QLatin1Char('\n'));
}

QString requestId() {
    QByteArray b = randomBytes(16);
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QString randomToken() {
    return encoded(randomBytes(32));
}

QUrl NativeApi::serviceOrigin() {
    return QUrl(QString::fromUtf8(settings::kServiceOrigin));
}

NativeApi::NativeApi(BinaryMessenger* messenger, const QUrl& origin, NativeApiOptions options)
    : m_state(std::make_shared<detail::NativeApiState>(detail::NativeApiState{
          origin, {}, std::move(options), MethodChannel(messenger, kSecurityChannel), {}, std::nullopt})) {
    if (!bareHttpsOrigin(origin)) throw std::invalid_argument("A trusted HTTPS origin is required.");
    m_state->originText =
        origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    m_state->tls = tlsWith(m_state->options.trustedCaPem.value_or(QByteArray(settings::kServiceCaPem)));
    if (m_state->options.hostKind.isEmpty()) m_state->options.hostKind = currentNativeHost();
}

NativeApi::~NativeApi() = default;

BinaryMessenger* NativeApi::messenger() const {
    return m_state->security.messenger();
}

const QUrl& NativeApi::origin() const {
    return m_state->origin;
}
bool NativeApi::signedIn() const {
    return m_state->token.has_value();
}
std::optional<QString> NativeApi::token() const {
    return m_state->token;
}

QCoro::Task<Json> NativeApi::call(QString path, CallOptions options) {
    return detail::callService(m_state, std::move(path), std::move(options));
}

QCoro::Task<Json> detail::callService(StatePtr state, QString path, CallOptions options) {
    if (!path.startsWith(QLatin1String("/api/native/"))) throw std::invalid_argument("Invalid native route");
    const std::optional<QUrl> target = exactTarget(state->originText, path);
    if (!target) throw std::invalid_argument("Invalid native route");
    if (options.sign && !state->token) throw NativeFailure(QStringLiteral("Sign in to continue."), 401);

    const QByteArray method = options.method.toUpper().toLatin1();
    // A null value stands for "no data", as an absent one does.
    QByteArray body;
    if (options.data && !options.data->is_null()) {
        std::string text = options.data->dump();
        body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
        if (options.wipeBody) {
            OPENSSL_cleanse(text.data(), text.size());
            wipeStrings(*options.data);
        }
    }

    QNetworkRequest request(*target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setSslConfiguration(state->tls);

    if (options.sign) {
        const QString time = QString::number(QDateTime::currentSecsSinceEpoch());
        const QString nonce = requestId();
        const QString proof = proofMessage(QString::fromLatin1(method), path, body, time, nonce);
        const Json signature = co_await state->security.invoke("sign", bytesValue(sha256(proof.toUtf8())));
        if (!signature.is_binary() || signature.get_binary().empty())
            throw NativeFailure(QStringLiteral("Device signing is unavailable."));
        // A 401 may have arrived for another call while the host was signing.
        if (!state->token) throw NativeFailure(QStringLiteral("Sign in to continue."), 401);
        request.setRawHeader("Authorization", "Native " + state->token->toUtf8());
        request.setRawHeader("x-native-time", time.toLatin1());
        request.setRawHeader("x-native-nonce", nonce.toLatin1());
        request.setRawHeader("x-native-proof", encoded(bytesOf(signature)).toLatin1());
    }
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    // Given up while the host was signing: nothing is sent.
    if (options.cancel && options.cancel->cancelled()) throw TimeoutError();

    // Declared before the client, so it runs after the client has let go of the body.
    const BodyWipe wipe{body, options.wipeBody};
    Client client;
    client.manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client.manager->setAutoDeleteReplies(false);
    // With wiping, Qt reads the body through a view of this buffer, so no copy of it outlives the call
    // on this side (what Qt's transfer thread buffers meanwhile is its own).
    const QByteArray sent = options.wipeBody ? QByteArray::fromRawData(body.constData(), body.size()) : body;
    client.reply.reset(body.isEmpty() ? client.manager->sendCustomRequest(request, method)
                                      : client.manager->sendCustomRequest(request, method, sent));
    QNetworkReply* reply = client.reply.get();
    ReplyWatch watch(reply);
    const CallCancelHook cancelHook(options.cancel, reply);
    if (options.onUploadProgress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [notify = options.onUploadProgress] { notify(); });

    using Clock = std::chrono::steady_clock;
    auto phaseStart = Clock::now();
    bool connectedSeen = false;
    bool headSeen = false;
    QByteArray buffer;
    // Whatever way the call ends, the received body is overwritten before its memory is freed.
    struct BufferWipe {
        QByteArray& bytes;
        ~BufferWipe() { wipeBuffer(bytes); }
    } bufferWipe{buffer};
    for (;;) {
        if (!connectedSeen &&
            (watch.connected || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())) {
            connectedSeen = true;
            phaseStart = Clock::now();
        }
        if (watch.uploading) {
            watch.uploading = false;
            if (connectedSeen && !headSeen) phaseStart = Clock::now();
        }
        if (!headSeen && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            headSeen = true;
            phaseStart = Clock::now();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (isRedirect(method, status)) throw NativeFailure(QStringLiteral("Unexpected service redirect."));
        }
        if (headSeen) {
            bool grew = false;
            while (reply->bytesAvailable() > 0) {
                QByteArray chunk =
                    reply->read(std::min<qint64>(reply->bytesAvailable(), kMaxAnswerBytes + 1 - buffer.size()));
                if (chunk.isEmpty()) break;
                if (buffer.isEmpty()) {
                    buffer = std::move(chunk);
                } else {
                    buffer.append(chunk);
                    wipeBuffer(chunk);
                }
                grew = true;
                if (buffer.size() > kMaxAnswerBytes)
                    throw NativeFailure(QStringLiteral("Response exceeds the safe limit."));
            }
            if (grew) phaseStart = Clock::now();
        }
        if (reply->isFinished()) break;

        const auto limit = !connectedSeen ? state->options.connectTimeout
                           : !headSeen    ? state->options.headTimeout
                                          : state->options.chunkTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - phaseStart));
        if (left.count() <= 0) throw TimeoutError();
        if (!co_await watch.wait(left)) throw TimeoutError();
    }

    if (options.cancel && options.cancel->cancelled()) throw TimeoutError();
    // Whatever arrived with the end of the transfer.
    while (headSeen && reply->bytesAvailable() > 0 && buffer.size() <= kMaxAnswerBytes) {
        QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), kMaxAnswerBytes + 1 - buffer.size()));
        if (chunk.isEmpty()) break;
        buffer.append(chunk);
        wipeBuffer(chunk);
    }
    if (buffer.size() > kMaxAnswerBytes) throw NativeFailure(QStringLiteral("Response exceeds the safe limit."));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A service may refuse a request (413, say) before reading its body and then close while the body
    // is still being sent: an error answer that arrived whole is the service's answer, not a broken
    // connection.
    bool lengthKnown = false;
    const qint64 declared = reply->rawHeader("Content-Length").toLongLong(&lengthKnown);
    const bool wholeErrorAnswer = headSeen && status >= 400 && lengthKnown && declared == buffer.size();
    if (!headSeen || (transferBroke(reply->error()) && !wholeErrorAnswer))
        throw ConnectionError(static_cast<int>(reply->error()));

    std::optional<QString> mediaType;
    if (reply->hasRawHeader("Content-Type"))
        mediaType =
            QString::fromLatin1(reply->rawHeader("Content-Type")).section(QLatin1Char(';'), 0, 0).trimmed().toLower();

    if (status == 200 && mediaType == QLatin1String("application/octet-stream") &&
        mediaPartRoute().match(path).hasMatch()) {
        Json record{{"bytes", bytesValue(buffer)},
                    {"sha256", optionalText(headerText(reply, "x-native-sha256"))},
                    {"watermarkId", optionalText(headerText(reply, "x-native-watermark"))},
                    {"revision", optionalText(headerText(reply, "x-native-revision"))}};
        co_return record;
    }
    if (status == 200 && documentType(mediaType) &&
        (lessonFileRoute().match(path).hasMatch() || reviewFileRoute().match(path).hasMatch())) {
        Json record{{"bytes", bytesValue(buffer)},
                    {"mime", mediaType->toStdString()},
                    {"watermarkId", optionalText(headerText(reply, "x-native-watermark"))},
                    {"revision", optionalText(headerText(reply, "x-native-revision"))}};
        co_return record;
    }

    // The session is gone whatever the body says. An unsigned call (the sign-in exchange) did not use
    // the session, so its 401 says nothing about it.
    if (status == 401 && options.sign) state->token.reset();
    if (!jsonDepthWithin(buffer.cbegin(), buffer.cend())) throw ServiceDataError("The answer is nested too deeply.");
    Json decoded = Json::parse(buffer.cbegin(), buffer.cend());
    if (status == 200) co_return decoded;

    QString message = QStringLiteral("Service unavailable.");
    std::optional<QString> code;
    if (decoded.is_object()) {
        if (const auto e = decoded.find("error"); e != decoded.end() && e->is_string())
            message = QString::fromStdString(e->get<std::string>());
        if (const auto c = decoded.find("code"); c != decoded.end() && c->is_string())
            code = QString::fromStdString(c->get<std::string>());
    }
    throw NativeFailure(message, status, code);
}

QCoro::Task<bool> NativeApi::protect() {
    const detail::StatePtr state = m_state;
    try {
        const Json answer = co_await withTimeout(state->security.invoke("protect"), state->options.protectTimeout);
        co_return answer.is_boolean() && answer.get<bool>();
    } catch (const ChannelError&) {
        co_return false;
    } catch (const MissingPlatformMethod&) {
        co_return false;
    } catch (const TimeoutError&) {
        co_return false;
    }
}

}  // namespace corvalix
