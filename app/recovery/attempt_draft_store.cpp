#include "attempt_draft_store.h"

#include "app/common/with_timeout.h"
#include "app/service/failures.h"
#include "draft_flush_guard.h"
#include "record_encoding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>
#include <vector>
#include <stdexcept>

namespace corvalix::app {

namespace {

constexpr const char* kSecurityChannel = "com.corvalix/security";

std::optional<QString>& platformDirectory() {
    static std::optional<QString> directory;
    return directory;
}

void requireScope(const QString& scope) {
    if (!AttemptDraftStore::validScope(scope)) throw std::invalid_argument("Invalid scope");
}

QString originText(const QString& origin) {
    const QUrl url(origin);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return origin;
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = url.port();
    const int standard = url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1;
    QString text = url.scheme() + QStringLiteral("://") + host;
    if (port != -1 && port != standard) text += QLatin1Char(':') + QString::number(port);
    return text;
}

using Bytes = Json::binary_t::container_type;

// Spare record buffers. A fresh megabyte buffer per write costs hundreds of page faults (and unmapping it
// a TLB flush on every core running this process), several times what encoding and sealing cost. A
// buffer comes back only after its record is on disk, holding the sealed bytes, never plaintext.
class RecordBuffers {
public:
    static Bytes take() {
        const std::lock_guard lock(mutex());
        auto& spare = buffers();
        if (spare.empty()) return {};
        Bytes buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }
    static void give(Bytes buffer) {
        if (buffer.capacity() > kLargest) return;
        buffer.clear();
        const std::lock_guard lock(mutex());
        if (buffers().size() < kKept) buffers().push_back(std::move(buffer));
    }

private:
    static constexpr size_t kKept = 2;
    static constexpr size_t kLargest = 4 * 1024 * 1024;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Bytes>& buffers() {
        static std::vector<Bytes> b;
        return b;
    }
};

// Capacity left after the record's text so the host can seal it in the same buffer (format byte, nonce
// and tag).
constexpr size_t kSealingHeadroom = 64;

// The plaintext moves into the channel's binary value and the sealed bytes move out of the answer:
// records of up to 1 MiB are never copied on the way.
QCoro::Task<Bytes> sealThroughHost(MethodChannel security, QString scope, Bytes plaintext) {
    Json arguments{{"scope", scope.toStdString()}, {"data", Json::binary(std::move(plaintext))}};
    auto call = security.invoke("sealDraft", std::move(arguments));
    Json answer = co_await std::move(call);
    if (answer.is_null()) throw NativeFailure(QString::fromLatin1(AttemptDraftStore::kSealUnavailableText));
    co_return std::move(answer.get_binary());  // a decoding error when it is not bytes
}

QCoro::Task<QByteArray> openThroughHost(MethodChannel security, QString scope, QByteArray record) {
    const Json arguments{{"scope", scope.toStdString()}, {"data", bytesValue(record)}};
    auto call = security.invoke("openDraft", arguments);
    const Json answer = co_await std::move(call);
    if (answer.is_null()) throw NativeFailure(QString::fromLatin1(AttemptDraftStore::kSealUnavailableText));
    co_return bytesOf(answer);
}

// A decoded record must name the scope it was opened under.
bool namesScope(const Json& record, const QString& scope) {
    return record.is_object() && record.contains("scope") && record["scope"].is_string() &&
           record["scope"].get<std::string>() == scope.toStdString();
}

// Opens the sealed file that `reading` brings, as JSON; absent when there is no file. The channel is a
// copy because the store may go away while this waits. Invalid UTF-8 or JSON is a decoding error and
// reaches the caller as it is.
QCoro::Task<std::optional<Json>> openSealed(MethodChannel security, QString scope,
                                            QCoro::Task<DurableFiles::ReadResult> reading, const char* tooLargeText) {
    const auto file = co_await std::move(reading);
    if (file.state == DurableFiles::ReadResult::State::Missing) co_return std::nullopt;
    if (file.state == DurableFiles::ReadResult::State::TooLarge) throw NativeFailure(QString::fromLatin1(tooLargeText));
    auto opening = openThroughHost(security, scope, file.bytes);
    const QByteArray plaintext = co_await std::move(opening);
    co_return Json::parse(plaintext.constData(), plaintext.constData() + plaintext.size());
}

}  // namespace

QCoro::Task<> AttemptDraftStore::initializePlatformRecovery(BinaryMessenger* messenger,
                                                            std::chrono::milliseconds limit) {
    platformDirectory().reset();
    Json answer;
    try {
        auto call = withTimeout(MethodChannel(messenger, kSecurityChannel).invoke("recoveryDirectory"), limit);
        Json answered = co_await std::move(call);
        answer = std::move(answered);
    } catch (const MissingPlatformMethod&) {
        co_return;
    } catch (const ChannelError&) {
        co_return;
    } catch (const TimeoutError&) {
        co_return;
    }
    if (answer.is_string()) {
        const QString path = QString::fromStdString(answer.get<std::string>());
        if (path.startsWith(QLatin1Char('/'))) platformDirectory() = path;
    }
}

bool AttemptDraftStore::recoveryAvailable() {
    return platformDirectory().has_value();
}

QString AttemptDraftStore::recoveryDirectory() {
    if (!platformDirectory()) throw NativeFailure(QString::fromLatin1(kUnavailableText));
    return *platformDirectory();
}

QString AttemptDraftStore::scope(const QString& origin, const QString& account, const QString& academy,
                                 const QString& item) {
    const Json parts = Json::array(
        {originText(origin).toStdString(), account.toStdString(), academy.toStdString(), item.toStdString()});
    const std::string compact = parts.dump();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(compact), QCryptographicHash::Sha256).toHex());
}

bool AttemptDraftStore::validScope(const QString& scope) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(scope).hasMatch();
}

AttemptDraftStore::AttemptDraftStore(BinaryMessenger* messenger, QString directory, DurableFiles& files)
    : m_security(messenger, kSecurityChannel), m_directory(std::move(directory)), m_files(&files) {}

AttemptDraftStore::~AttemptDraftStore() {
    release();
}

QString AttemptDraftStore::fileFor(const QString& scope, const char* suffix) const {
    return QDir(m_directory).filePath(scope + QString::fromLatin1(suffix));
}

void AttemptDraftStore::acquire(const QString& scope) {
    if (holdsLock()) return;
    requireScope(scope);
    m_files->makeDirectories(m_directory);
    const QByteArray path = QFile::encodeName(fileFor(scope, ".draft.lock"));
    // Never blocks the interface on a FIFO planted at the lock path, and never follows a link.
    const int fd =
        ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) throw FileSystemError("open lock", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileSystemError("open lock", EINVAL);
    }
    // flock, not fcntl: two windows in one process must exclude each other as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw NativeFailure(QString::fromLatin1(kAlreadyOpenText));
    }
    m_lockFd = fd;
}

void AttemptDraftStore::release() {
    const int fd = m_lockFd;
    m_lockFd = -1;
    if (fd >= 0) ::close(fd);
}

// The tracked part of a write copies what it needs, so a screen may drop its store while the write
// finishes. Gives back the buffer that held the sealed bytes.
static QCoro::Task<Bytes> sealAndReplace(MethodChannel security, DurableFiles* files, QString scope, QString path,
                                         Bytes plaintext) {
    auto sealing = sealThroughHost(security, scope, std::move(plaintext));
    Bytes sealed = co_await std::move(sealing);
    auto replacing = files->replace(path, std::move(sealed));
    Bytes written = co_await std::move(replacing);
    co_return written;
}

QCoro::Task<> AttemptDraftStore::write(QString scope, const Json& record) {
    requireScope(scope);
    const QString key = m_directory + QLatin1Char('/') + scope;
    // Encoded at once, before the first suspension, so the caller's record is read while it surely
    // exists and is never copied; a failure is raised inside the tracked part like any failed save.
    Bytes encoded = RecordBuffers::take();
    std::exception_ptr encodingFailure;
    try {
        compactRecordInto(encoded, record, scope.toStdString(), kSealingHeadroom);
    } catch (...) {
        encodingFailure = std::current_exception();
    }
    auto action = [security = m_security, files = m_files, path = fileFor(scope, ".draft"), scope,
                   encoded = std::move(encoded), encodingFailure]() mutable -> QCoro::Task<> {
        if (encodingFailure) std::rethrow_exception(encodingFailure);
        // A refused record blocks exit like any failed save, and leaves the previous file alone.
        if (static_cast<qsizetype>(encoded.size()) > kDraftRecordLimit)
            throw NativeFailure(QString::fromLatin1(kLimitText));
        auto work = sealAndReplace(security, files, scope, path, std::move(encoded));
        Bytes written = co_await std::move(work);
        RecordBuffers::give(std::move(written));
    };
    auto tracked = DraftFlushGuard::instance().track(key, std::move(action));
    co_await std::move(tracked);
}

QCoro::Task<> AttemptDraftStore::writeFocus(QString scope, Json event) {
    requireScope(scope);
    const QString key = m_directory + QLatin1Char('/') + scope + QStringLiteral(".focus");
    auto action = [security = m_security, files = m_files, path = fileFor(scope, ".draft.focus"), scope,
                   event = std::move(event)]() -> QCoro::Task<> {
        const Json record{{"scope", scope.toStdString()}, {"kind", "focus"}, {"event", event}};
        const QByteArray text = compactJson(record);
        if (text.size() > kFocusRecordLimit) throw NativeFailure(QString::fromLatin1(kFocusInvalidText));
        auto work = sealAndReplace(security, files, scope, path, Bytes(text.begin(), text.end()));
        co_await std::move(work);
    };
    auto tracked = DraftFlushGuard::instance().track(key, std::move(action));
    co_await std::move(tracked);
}

QCoro::Task<std::optional<Json>> AttemptDraftStore::read(QString scope) {
    requireScope(scope);
    auto opening = openSealed(m_security, scope, m_files->read(fileFor(scope, ".draft"), kDraftFileLimit),
                              kNeedsAttentionText);
    const std::optional<Json> found = co_await std::move(opening);
    if (!found) co_return std::nullopt;
    const Json& record = *found;
    const bool valid = namesScope(record, scope) && record.contains("baseVersion") &&
                       record["baseVersion"].is_number_integer() && record.contains("version") &&
                       record["version"].is_number_integer() && record.contains("answers") &&
                       record["answers"].is_object();
    if (!valid) throw NativeFailure(QString::fromLatin1(kNeedsAttentionText));
    co_return record;
}

QCoro::Task<std::optional<Json>> AttemptDraftStore::readFocus(QString scope) {
    requireScope(scope);
    auto opening = openSealed(m_security, scope, m_files->read(fileFor(scope, ".draft.focus"), kFocusFileLimit),
                              kFocusNeedsAttentionText);
    const std::optional<Json> found = co_await std::move(opening);
    if (!found) co_return std::nullopt;
    const Json& record = *found;
    const bool valid = namesScope(record, scope) && record.contains("kind") &&
                       record["kind"] == "focus" && record.contains("event") &&
                       (record["event"].is_object() || record["event"].is_null());
    if (!valid) throw NativeFailure(QString::fromLatin1(kFocusUnverifiedText));
    if (record["event"].is_null()) co_return std::nullopt;
    co_return record["event"];
}

}  // namespace corvalix::app
