#include "native_platform.h"

#include "app/common/wakeup.h"
#include "app/common/with_timeout.h"
#include "native_api.h"
#include "native_api_state.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <openssl/crypto.h>
#include <exception>
#include <stdexcept>

namespace corvalix {

namespace {

// The most bytes of a callback request head that are looked at; a connection that sends this many
// without the blank line ending its head is answered 400.
constexpr qint64 kMaxCallbackHead = 16 * 1024;
// Dynamic property set on a socket once it has been answered, so any later bytes from it are
// drained and ignored.
const char* const kAnsweredProperty = "corvalixAnswered";

}  // namespace

QStringList nativeHostKinds() {
    return {QStringLiteral("windows"), QStringLiteral("macos"), QStringLiteral("android"), QStringLiteral("ios"),
            QStringLiteral("linux")};
}

// Returns the kind unchanged when it is listed; any other text, such as "freebsd", throws before
// sign-in touches the security channel.
QString nativeHost(const QString& kind) {
    if (!nativeHostKinds().contains(kind)) throw UnsupportedOperation("This device platform is not supported yet.");
    return kind;
}

QString currentNativeHost() {
    return QStringLiteral("linux");
}

// Kinds not matched above fall through to the Windows name.
QString nativeDeviceName(const QString& kind) {
    if (kind == QLatin1String("linux")) return QStringLiteral("Corvalix Linux");
    if (kind == QLatin1String("macos")) return QStringLiteral("Corvalix macOS");
    if (kind == QLatin1String("android")) return QStringLiteral("Corvalix Android");
    if (kind == QLatin1String("ios")) return QStringLiteral("Corvalix iOS");
    return QStringLiteral("Corvalix Windows");
}

// Encodes the UTF-8 bytes one by one, so multi-byte characters become several escapes: "a b/é"
// gives "a+b%2F%C3%A9".
QString formEncoded(const QString& value) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : value.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
            u == '_' || u == '~') {
            out += QLatin1Char(c);
        } else if (u == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            // High nibble, then low nibble: the byte 0x2F gives '2' then 'F'.
            out += QLatin1Char(hex[u >> 4]);
            out += QLatin1Char(hex[u & 0x0F]);
        }
    }
    return out;
}

QString signInAddress(const QString& originText, const QString& kind, const QString& key, const QString& id,
                      const QString& state, const QString& challenge, const QString& lastName,
                      const QString& lastValue) {
    // The array fixes the parameter order; only the last pair differs between desktop ("port") and
    // iOS ("callback").
    const std::pair<QString, QString> params[] = {
        {QStringLiteral("client"), QStringLiteral("native")},
        {QStringLiteral("platform"), kind},
        {QStringLiteral("name"), nativeDeviceName(kind)},
        {QStringLiteral("key"), key},
        {QStringLiteral("id"), id},
        {QStringLiteral("state"), state},
        {QStringLiteral("challenge"), challenge},
        {lastName, lastValue},
    };
    QStringList query;
    for (const auto& [name, value] : params) query << formEncoded(name) + QLatin1Char('=') + formEncoded(value);
    // Names and values are both encoded, so a desktop address ends
    // "/auth/desktop?client=native&platform=linux&...&port=53124".
    return originText + QStringLiteral("/auth/desktop?") + query.join(QLatin1Char('&'));
}

// Parses strictly, then rejects any address whose scheme, host or path differ, or that carries
// user info, a port, a fragment or extra query keys.
bool validIOSCallback(const QString& callback, const QString& id, const QString& state) {
    const QUrl url(callback, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("corvalix-native") || url.host() != QLatin1String("auth") ||
        url.path() != QLatin1String("/callback"))
        return false;
    // The '@' check on the authority catches user info even when QUrl reports it empty.
    if (!url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@')) || url.port() != -1 ||
        url.hasFragment())
        return false;
    // An explicit but empty port ("auth:") still names a port.
    const int authorityStart = callback.indexOf(QLatin1String("//"));
    // QUrl reports port -1 for "auth:", so the raw text from just after "//" to the next "/" must
    // not contain a colon.
    if (authorityStart < 0) return false;
    const QString afterSlashes = callback.mid(authorityStart + 2);
    if (afterSlashes.section(QLatin1Char('/'), 0, 0).contains(QLatin1Char(':'))) return false;
    // Values are compared fully decoded, so "%41" in the callback matches an id containing "A".
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    QStringList keys;
    int ids = 0;
    int states = 0;
    bool matches = true;
    // Distinct keys and the counts for id and state are tracked separately: "?id=a&state=b&x=1"
    // fails on three keys, and "?id=a&id=a&state=b" fails on two ids.
    for (const auto& [key, value] : items) {
        if (!keys.contains(key)) keys << key;
        if (key == QLatin1String("id")) {
            ++ids;
            matches = matches && value == id;
        } else if (key == QLatin1String("state")) {
            ++states;
            matches = matches && value == state;
        }
    }
    return keys.size() == 2 && ids == 1 && states == 1 && matches;
}

// The id and state kept here are the only values a callback is accepted with.
LoopbackListener::LoopbackListener(QString id, QString state, QObject* parent)
    : QObject(parent), m_id(std::move(id)), m_state(std::move(state)) {}

// Closing here aborts open sockets and frees the server, so a listener left in any coroutine frame
// releases its port.
LoopbackListener::~LoopbackListener() {
    close();
}

// Port 0 lets the system pick a free port; port() reports which one was chosen.
void LoopbackListener::listen() {
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::newConnection, this, &LoopbackListener::onConnection);
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        // The server is dropped on failure, so port() then returns 0 and close() does nothing.
        m_server.reset();
        throw std::runtime_error("The sign-in listener could not start.");
    }
}

// 0 before listen() and after close().
quint16 LoopbackListener::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QHostAddress LoopbackListener::address() const {
    return m_server ? m_server->serverAddress() : QHostAddress();
}

// Can be called more than once; after the first call m_server is null and the call returns at
// once.
void LoopbackListener::close() {
    if (!m_server) return;
    m_server->close();
    // Sockets are the server's children; abort first so nothing lingers half-closed.
    for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>()) {
        // Disconnecting first stops the readyRead lambdas from calling onData on a socket that is
        // being aborted.
        socket->disconnect(this);
        socket->abort();
    }
    // Destroying the server also deletes any child sockets still pending deletion.
    m_server.reset();
}

void LoopbackListener::onConnection() {
    // m_server is rechecked each round, because handling data can emit accepted and a receiver may
    // close the listener.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        // Sockets delete themselves once closed, whether by the peer or by answer().
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may already be buffered before readyRead is connected, and no further signal would
        // report them.
        if (socket->bytesAvailable() > 0) onData(socket);
    }
}

void LoopbackListener::onData(QTcpSocket* socket) {
    if (socket->property(kAnsweredProperty).toBool()) {
        socket->readAll();
        return;
    }
    // peek leaves the bytes in the buffer, so a head arriving in pieces builds up over several
    // readyRead calls until the blank line shows up.
    const QByteArray pending = socket->peek(kMaxCallbackHead);
    const qsizetype end = pending.indexOf("\r\n\r\n");
    if (end < 0) {
        // Only a head that reaches the limit without ending is refused; a shorter incomplete one
        // waits for more data.
        if (socket->bytesAvailable() >= kMaxCallbackHead) answer(socket, false);
        return;
    }
    // end + 4 takes the head with its blank line; anything after it is drained later because the
    // socket is then marked answered.
    const QByteArray head = socket->read(end + 4);
    const bool ok = acceptable(head);
    answer(socket, ok);
    // m_completed keeps accepted to one emission; a second valid callback still gets 200 but no
    // signal.
    if (ok && !m_completed) {
        m_completed = true;
        emit accepted();
    }
}

bool LoopbackListener::acceptable(const QByteArray& head) const {
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/1.")) return false;
    const QByteArray& target = parts[1];
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    // A request for the callback path without any query is refused as well.
    if (path != "/brivan/callback" || mark < 0) return false;
    const QUrlQuery query(QString::fromUtf8(target.mid(mark + 1)));
    return query.hasQueryItem(QStringLiteral("id")) && query.hasQueryItem(QStringLiteral("state")) &&
           query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded) == m_id &&
           query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == m_state;
}

// Marks the socket before writing, so data that arrives after the reply is discarded instead of
// parsed as a new request.
void LoopbackListener::answer(QTcpSocket* socket, bool accepted) {
    socket->setProperty(kAnsweredProperty, true);
    const QByteArray text =
        accepted ? QByteArrayLiteral("Connected. Return to Corvalix.") : QByteArrayLiteral("Request rejected.");
    QByteArray out =
        accepted ? QByteArrayLiteral("HTTP/1.1 200 OK\r\n") : QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n");
    out += "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    // Content-Length is the body's byte count: 30 for the accepted text and 17 for the rejected
    // one.
    out += "Content-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text;
    socket->write(out);
    // disconnectFromHost waits for the written reply to be sent before closing, which triggers
    // deleteLater.
    socket->disconnectFromHost();
}

namespace detail {

// Yields true only when the host answers with the boolean true; any other answer counts as a
// failed launch.
QCoro::Task<bool> launchUrl(StatePtr state, QString url) {
    // No page of ours needs a longer address; a longer one is refused, not handed to a browser.
    constexpr qsizetype kMaxLaunchLength = 8192;
    if (url.size() > kMaxLaunchLength) co_return false;
    const Json answer = co_await state->security.invoke("launch", url.toStdString());
    co_return answer.is_boolean() && answer.get<bool>();
}

namespace {

// Overwrites the text's characters when this copy is the only one, then empties it.
void wipeText(QString& text) {
    // isDetached is checked because data() on a shared string would detach and cleanse a fresh
    // copy, leaving the shared one untouched.
    if (!text.isEmpty() && text.isDetached()) OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// The sign-in verifier's digest; the verifier's UTF-8 copy made for it is wiped.
QString verifierDigest(const QString& verifier) {
    // The hashed UTF-8 copy is cleansed before returning; only the digest leaves this function.
    QByteArray raw = verifier.toUtf8();
    const QString result = digest(raw);
    OPENSSL_cleanse(raw.data(), static_cast<size_t>(raw.size()));
    return result;
}

// Takes the only copy of the verifier and wipes it, and the request body that carried it, once sent.
QCoro::Task<> exchange(StatePtr state, QString id, QString verifier) {
    CallOptions options;
    options.method = QStringLiteral("POST");
    Json data = Json::object();
    data["id"] = id.toStdString();
    // The verifier now lives in the JSON body; wipeBody asks the call to wipe that body once it
    // has been sent.
    data["verifier"] = verifier.toStdString();
    wipeText(verifier);
    options.data = std::move(data);
    options.sign = false;
    options.wipeBody = true;
    const Json answer = co_await callService(state, QStringLiteral("/api/native/session"), std::move(options));
    // The answer must be an object with a string "token"; otherwise ServiceDataError is thrown and
    // the stored token is left as it was.
    const auto token = answer.is_object() ? answer.find("token") : answer.end();
    if (!answer.is_object() || token == answer.end() || !token->is_string())
        throw ServiceDataError("The session answer carries no token.");
    state->token = QString::fromStdString(token->get<std::string>());
}

QCoro::Task<> signInDesktop(StatePtr state, QString kind, QByteArray key) {
    // The id and state go out in the address and must come back in the callback, while the
    // verifier stays here and only its digest is sent.
    const QString id = requestId();
    const QString st = randomToken();
    QString verifier = randomToken();
    // Closed when this frame ends, on success and on every failure.
    LoopbackListener listener(id, st);
    // Listening must come first because the chosen port is part of the address; a bind failure
    // throws before the browser is opened.
    listener.listen();
    const QString address = signInAddress(state->originText, kind, encoded(key), id, st, verifierDigest(verifier),
                                          QStringLiteral("port"), QString::number(listener.port()));
    if (!co_await launchUrl(state, address)) throw NativeFailure(QStringLiteral("Could not open your browser."));
    // The browser may already have called back while the host was still answering "launch".
    if (!listener.completed()) {
        Wakeup callback;
        // Connected before waiting, so an acceptance during the wait wakes it; completed() then
        // decides whether the wait ended by callback or by timeout.
        QObject::connect(&listener, &LoopbackListener::accepted, &callback, &Wakeup::notify);
        co_await callback.wait(state->options.signInTimeout);
        if (!listener.completed()) throw TimeoutError();
    }
    // Moving the verifier leaves exchange holding the only copy, which it wipes.
    co_await exchange(state, id, std::move(verifier));
    listener.close();
}

QCoro::Task<> signInIOS(StatePtr state, QByteArray key) {
    const QString id = requestId();
    const QString st = randomToken();
    QString verifier = randomToken();
    const QString address = signInAddress(state->originText, QStringLiteral("ios"), encoded(key), id, st,
                                          verifierDigest(verifier), QStringLiteral("callback"), QStringLiteral("ios"));
    std::exception_ptr failure;
    try {
        // withTimeout bounds the host's authentication session by the same sign-in timeout that
        // desktop sign-in uses.
        const Json callback = co_await withTimeout(state->security.invoke("authenticate", address.toStdString()),
                                                   state->options.signInTimeout);
        // A non-string answer or a callback that fails validIOSCallback is reported as cancelled
        // or unverified, and no session is requested.
        if (!callback.is_string() || !validIOSCallback(QString::fromStdString(callback.get<std::string>()), id, st))
            throw NativeFailure(QStringLiteral("Sign-in was cancelled or could not be verified."));
        co_await exchange(state, id, std::move(verifier));
    } catch (...) {
        failure = std::current_exception();
    }
    // Best effort: the host's session must close, but its failure must not hide the attempt's outcome.
    try {
        co_await state->security.invoke("cancelAuthentication");
    } catch (...) {
    }
    // Rethrown only after the host session has been cancelled, so callers see the original
    // failure.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace
}  // namespace detail

QCoro::Task<> NativeApi::signIn() {
    const detail::StatePtr state = m_state;
    // The kind is checked before any host call, so an unknown host kind never reaches the security
    // channel.
    const QString kind = nativeHost(state->options.hostKind);
    const Json key = co_await state->security.invoke("publicKey");
    // An empty key is refused like a missing one.
    if (!key.is_binary() || key.get_binary().empty())
        throw NativeFailure(QStringLiteral("Device security is unavailable."));
    if (kind == QLatin1String("ios")) {
        co_await detail::signInIOS(state, bytesOf(key));
    } else {
        co_await detail::signInDesktop(state, kind, bytesOf(key));
    }
}

QCoro::Task<> NativeApi::signOut() {
    const detail::StatePtr state = m_state;
    // Without a token there is no session to delete, so nothing is sent.
    if (!state->token) co_return;
    std::exception_ptr failure;
    try {
        CallOptions options;
        options.method = QStringLiteral("DELETE");
        co_await detail::callService(state, QStringLiteral("/api/native/session"), std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    // The token is dropped even when the DELETE fails; the failure is rethrown afterwards, so the
    // app always ends up signed out locally.
    state->token.reset();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> NativeApi::openAccount() {
    // Whether the browser actually opened is not reported to the caller.
    co_await detail::launchUrl(m_state, m_state->originText + QStringLiteral("/workspace"));
}

QCoro::Task<> NativeApi::openCertificateVerification(QString id) {
    // Exactly 36 characters, each a lowercase hex digit or '-', so the id cannot add path, query
    // or fragment parts to the address.
    static const QRegularExpression certificateId(QStringLiteral("^[0-9a-f-]{36}$"));
    if (!certificateId.match(id).hasMatch()) throw NativeFailure(QStringLiteral("Invalid certificate."));
    co_await detail::launchUrl(m_state, m_state->originText + QStringLiteral("/certificates/verify/") + id);
}

QCoro::Task<bool> NativeApi::_launch(QString url) {
    return detail::launchUrl(m_state, std::move(url));
}

}  // namespace corvalix
