/*
 * Reads a file the user picked, either through host calls on the security channel for content
 * references or through a descriptor opened on a small private pool with each step bounded by
 * kFileStepLimit. SelectedSource answers existence, length and name and opens a SelectedReader,
 * which counts delivered bytes against its limit, wipes and closes on overflow or failure, and
 * closes its handle or descriptor once. openRead drives a reader chunk by chunk and backs both
 * length() and readAsBytes().
 */
#include "selected_source.h"

#include "app/common/with_timeout.h"
#include "app/service/failures.h"
#include "durable_files.h"
#include "embedding/regular_file.h"
#include "embedding/unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>
#include <cerrno>
#include <stdexcept>

namespace corvalix::app {

// Holds the descriptor together with the errno of the open that produced it, so a failed open
// reaches the caller as a value rather than as an exception thrown on the worker.
struct SelectedFile {
    explicit SelectedFile(int descriptor, int openError) : fd(descriptor), error(openError) {}
    UniqueFd fd;
    int error;
};

namespace {

// Its own threads, so a read stuck on a dead mount never takes one from the shared pool.
QThreadPool& selectedFileThreads() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // lives for the process: a stuck read may never return
        // At most four stuck reads can hold threads here; further work waits behind them.
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

template <typename T, typename F>
QCoro::Task<T> offThread(F work) {
    auto future = QtConcurrent::run(&selectedFileThreads(), std::move(work));
    auto waiting = [](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future);
    // A timeout ends only the wait; the worker keeps running, so whatever it captured must stay
    // valid by itself.
    co_return co_await withTimeout(std::move(waiting), SelectedSource::kFileStepLimit);
}

struct ChunkRead {
    QByteArray bytes;
    int error = 0;
};

// What a path names, found without opening it for reading (stat of a FIFO does not block).
struct PathFacts {
    bool exists = false;
    bool regular = false;
    qint64 size = 0;
};

PathFacts factsOf(const QString& path) {
    struct stat st {};
    // Any stat failure, not only ENOENT, reads as a path that does not exist.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, S_ISREG(st.st_mode), static_cast<qint64>(st.st_size)};
}

constexpr const char* kSecurityChannel = "com.corvalix/security";

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) bytes.fill('\0');
}

QString validName(const Json& value) {
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\\\x00-\\x1f]"));
    if (!value.is_string()) throw NativeFailure(QString::fromLatin1(SelectedSource::kInvalidNameText));
    const QString name = QString::fromStdString(value.get<std::string>());
    // Refuses empty names, names over 255 UTF-16 units, and any slash, backslash or control
    // character, none of which fits a single path component.
    if (name.isEmpty() || name.size() > 255 || forbidden.match(name).hasMatch())
        throw NativeFailure(QString::fromLatin1(SelectedSource::kInvalidNameText));
    return name;
}

}  // namespace

SelectedReader::SelectedReader(MethodChannel security, qint64 limit)
    : m_security(std::move(security)), m_limit(limit) {}

SelectedReader::~SelectedReader() {
    closeQuietly();
}

void SelectedReader::closeQuietly() {
    if (m_closed) return;
    // Marked first so a second call, or the destructor after close(), does nothing.
    m_closed = true;
    m_file.reset();
    // The host's handle is finished without waiting for its answer.
    if (m_handle) m_security.invokeMethod("closeSelectedFile", Json{{"handle", m_handle->toStdString()}}, nullptr);
}

QCoro::Task<> SelectedReader::close() {
    if (m_closed) co_return;
    m_closed = true;
    m_file.reset();
    if (!m_handle) co_return;
    const Json arguments{{"handle", m_handle->toStdString()}};
    auto call = m_security.invoke("closeSelectedFile", arguments);
    co_await std::move(call);
}

QCoro::Task<QByteArray> SelectedReader::read(qint64 count) {
    if (m_closed) throw std::logic_error("Source reader is closed");
    if (count < 1 || count > kMaxReadSize) throw std::invalid_argument("Invalid read size");
    // One byte past the allowance, so that a source longer than the limit shows itself.
    const qint64 n = std::clamp<qint64>(count, 1, m_limit - m_delivered + 1);
    QByteArray chunk;
    if (m_handle) {
        const Json arguments{{"handle", m_handle->toStdString()}, {"count", n}};
        auto call = m_security.invoke("readSelectedFile", arguments);
        const Json answer = co_await std::move(call);
        // An answer that is not binary, or is longer than asked for, is refused before its bytes
        // are counted.
        if (!answer.is_binary() || static_cast<qint64>(answer.get_binary().size()) > n)
            throw NativeFailure(QString::fromLatin1(SelectedSource::kInvalidResponseText));
        chunk = bytesOf(answer);
    } else {
        // Failures come back as errno: an exception thrown on the worker would reach us wrapped.
        auto reading = offThread<ChunkRead>([file = m_file, n] {
            ChunkRead result{QByteArray(static_cast<qsizetype>(n), '\0'), 0};
            qint64 done = 0;
            while (done < n) {
                const ssize_t got = ::read(file->fd.get(), result.bytes.data() + done, static_cast<size_t>(n - done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    result.error = errno;
                    break;
                }
                if (got == 0) break;
                done += got;
            }
            result.bytes.truncate(static_cast<qsizetype>(done));
            return result;
        });
        ChunkRead got;
        try {
            got = co_await std::move(reading);
        } catch (...) {
            // A timeout or other failure while waiting closes the reader; the worker keeps its own
            // share of the file until its read returns.
            closeQuietly();
            throw;
        }
        if (got.error != 0) {
            wipe(got.bytes);
            closeQuietly();
            throw FileSystemError("read selected file", got.error);
        }
        chunk = std::move(got.bytes);
    }
    m_delivered += chunk.size();
    if (m_delivered > m_limit) {
        wipe(chunk);
        closeQuietly();
        throw NativeFailure(QString::fromLatin1(SelectedSource::kTooLargeText));
    }
    co_return chunk;
}

SelectedSource::SelectedSource(BinaryMessenger* messenger, QString reference)
    : m_security(messenger, kSecurityChannel), m_reference(std::move(reference)) {}

bool SelectedSource::isContentReference() const {
    // Any other reference is treated as a plain path.
    return m_reference.startsWith(QLatin1String("content://")) || m_reference.startsWith(QLatin1String("bookmark:"));
}

QCoro::Task<Json> SelectedSource::info() const {
    const Json arguments{{"uri", m_reference.toStdString()}};
    auto call = m_security.invoke("selectedFileInfo", arguments);
    Json answer = co_await std::move(call);
    // A host that answers nothing here has broken its own protocol.
    if (!answer.is_object()) throw std::runtime_error("The host gave no information on the selected file.");
    co_return answer;
}

QCoro::Task<bool> SelectedSource::exists() const {
    if (isContentReference()) {
        // For a content reference, existence means the host answered with an object; a failure of
        // that call reaches the caller instead of false.
        co_await info();
        co_return true;
    }
    auto looking = offThread<PathFacts>([path = m_reference] { return factsOf(path); });
    co_return (co_await std::move(looking)).exists;
}

QCoro::Task<qint64> SelectedSource::length() const {
    std::optional<qint64> size;
    if (isContentReference()) {
        const Json details = co_await info();
        // Only a non-negative integer size is trusted; otherwise the length is counted below.
        if (details.contains("size") && details["size"].is_number_integer() && details["size"].get<qint64>() >= 0)
            size = details["size"].get<qint64>();
    } else {
        auto looking = offThread<PathFacts>([path = m_reference] { return factsOf(path); });
        const PathFacts facts = co_await std::move(looking);
        // A missing or non-regular path has no size to trust, so it falls through to counting.
        if (facts.exists && facts.regular) size = facts.size;
    }
    if (size) co_return *size;
    qint64 total = 0;
    // Counts by reading the whole source with the default limit, so a longer source fails as too
    // large; total is captured by reference and stays valid because the read is awaited before
    // returning.
    auto counting = openRead([&total](const QByteArray& chunk) {
        total += chunk.size();
        return true;
    });
    co_await std::move(counting);
    co_return total;
}

QCoro::Task<QString> SelectedSource::name() const {
    if (isContentReference()) {
        const Json details = co_await info();
        // A missing name becomes null, which validName refuses.
        co_return validName(details.contains("name") ? details["name"] : Json());
    }
    // The part after the last '/'; a path ending in '/' gives an empty name and is refused.
    co_return validName(m_reference.section(QLatin1Char('/'), -1).toStdString());
}

QCoro::Task<std::unique_ptr<SelectedReader>> SelectedSource::open(qint64 limit) const {
    if (limit < 1 || limit > kDefaultLimit) throw std::invalid_argument("Invalid source limit");
    // Created before opening, so a failed open simply destroys it; with neither handle nor file,
    // its destructor only marks it closed.
    std::unique_ptr<SelectedReader> reader(new SelectedReader(m_security, limit));
    if (isContentReference()) {
        const Json arguments{{"uri", m_reference.toStdString()}};
        auto call = m_security.invoke("openSelectedFile", arguments);
        const Json handle = co_await std::move(call);
        // An empty or non-string handle counts as an open failure.
        if (!handle.is_string() || handle.get<std::string>().empty())
            throw NativeFailure(QString::fromLatin1(kOpenFailedText));
        reader->m_handle = QString::fromStdString(handle.get<std::string>());
    } else {
        auto opening = offThread<std::shared_ptr<SelectedFile>>([path = m_reference] {
            const int fd = openRegularFileForReading(QFile::encodeName(path).constData());
            return std::make_shared<SelectedFile>(fd, fd < 0 ? errno : 0);
        });
        auto file = co_await std::move(opening);
        // A FIFO, device or folder is not a file the user could have meant to send.
        if (file->fd.get() < 0 && file->error == EINVAL) throw NativeFailure(QString::fromLatin1(kOpenFailedText));
        if (file->fd.get() < 0) throw FileSystemError("open selected file", file->error);
        reader->m_file = std::move(file);
    }
    co_return reader;
}

QCoro::Task<> SelectedSource::openRead(std::function<bool(const QByteArray&)> onChunk, qint64 limit) const {
    auto reader = co_await open(limit);
    try {
        for (;;) {
            // kChunkSize equals kMaxReadSize, the most one read accepts.
            QByteArray chunk = co_await reader->read(kChunkSize);
            if (chunk.isEmpty() || !onChunk(chunk)) break;
        }
    } catch (...) {
        // On failure the reader is closed without waiting for the host, and the failure is
        // rethrown.
        reader->closeQuietly();
        throw;
    }
    // A normal end waits for the host to finish its handle.
    co_await reader->close();
}

QCoro::Task<QByteArray> SelectedSource::readAsBytes() const {
    QByteArray all;
    auto collecting = openRead(
        [&all](const QByteArray& chunk) {
            all += chunk;
            return true;
        },
        kReadAsBytesLimit);
    co_await std::move(collecting);
    co_return all;
}

}  // namespace corvalix::app
