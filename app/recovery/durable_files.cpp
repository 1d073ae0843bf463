#include "durable_files.h"

#include "embedding/private_directories.h"
#include "embedding/regular_file.h"
#include "embedding/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <qcoro/qcorofuture.h>

namespace corvalix::app {

namespace {

using Fd = UniqueFd;

QThreadPool& fileThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // lives for the process: outstanding work must never be cut off
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

template <typename T, typename Work>
QFuture<T> onFileThread(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    fileThread().start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace

FileSystemError::FileSystemError(const char* step, int error)
    : std::runtime_error(std::string("Recovery file operation failed: ") + step), m_error(error) {}

DurableFiles::~DurableFiles() = default;

DurableFiles& DurableFiles::system() {
    static DurableFiles files;
    return files;
}

int DurableFiles::syncFile(int fd) {
    return ::fsync(fd);
}
int DurableFiles::syncDirectory(int fd) {
    return ::fsync(fd);
}

void DurableFiles::makeDirectories(const QString& path) {
    const DirectoryFailure failure = createPrivateDirectories(path, [this](int fd) { return syncDirectory(fd); });
    if (failure.step) throw FileSystemError(failure.step, failure.error);
}

QCoro::Task<DurableFiles::ReadResult> DurableFiles::read(QString path, qint64 limit) {
    auto future = onFileThread<ReadResult>([this, path, limit] { return readNow(path, limit); });
    ReadResult result = co_await future;
    co_return result;
}

QCoro::Task<> DurableFiles::replace(QString path, QByteArray bytes) {
    auto future = onFileThread<void>([this, path, bytes] { replaceNow(path, bytes.constData(), bytes.size()); });
    co_await future;
}

QCoro::Task<std::vector<std::uint8_t>> DurableFiles::replace(QString path, std::vector<std::uint8_t> bytes) {
    // Shared rather than passed through the future, whose result would be a copy. The file thread is
    // done with it once the future finishes.
    auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    auto future = onFileThread<void>([this, path, held] {
        replaceNow(path, reinterpret_cast<const char*>(held->data()), static_cast<qsizetype>(held->size()));
    });
    co_await future;
    co_return std::move(*held);
}

DurableFiles::ReadResult DurableFiles::readNow(const QString& path, qint64 limit) {
    // Without blocking and without following links: a FIFO or a device planted at a record path must
    // fail this read, not hold the one file thread (and with it every write and exit) for good.
    const Fd fd(openRegularFileForReading(QFile::encodeName(path).constData()));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        throw FileSystemError("open", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw FileSystemError("stat", errno);
    if (st.st_size > limit) return {ReadResult::State::TooLarge, {}};
    // Read at most one byte past the limit so a file that grew meanwhile is still refused.
    QByteArray bytes(static_cast<qsizetype>(st.st_size) + 1, '\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileSystemError("read", errno);
        if (n == 0) break;
        done += n;
    }
    bytes.truncate(done);
    if (bytes.size() > limit) return {ReadResult::State::TooLarge, {}};
    return {ReadResult::State::Read, bytes};
}

void DurableFiles::replaceNow(const QString& path, const char* data, qsizetype size) {
    const QString directory = QFileInfo(path).absolutePath();
    const QByteArray pending = QFile::encodeName(path + QStringLiteral(".pending"));
    {
        const auto openPending = [&pending] {
            return ::open(pending.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          0600);
        };
        int opened = openPending();
        // The folder is created only when it is missing, not checked component by component every time.
        if (opened < 0 && errno == ENOENT) {
            makeDirectories(directory);
            opened = openPending();
        }
        Fd fd(opened);
        if (fd.get() < 0) throw FileSystemError("open pending", errno);
        // Truncated only once it is known to be a plain file.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw FileSystemError("stat pending", errno);
        if (!S_ISREG(st.st_mode)) throw FileSystemError("open pending", EINVAL);
        if (::ftruncate(fd.get(), 0) != 0) throw FileSystemError("truncate pending", errno);
        qsizetype done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd.get(), data + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw FileSystemError("write pending", n < 0 ? errno : EIO);
            done += n;
        }
        // Only a synced pending file may replace the record; otherwise a crash could publish a hole.
        if (syncFile(fd.get()) != 0) throw FileSystemError("sync pending", errno);
        if (fd.close() != 0) throw FileSystemError("close pending", errno);
    }
    if (::rename(pending.constData(), QFile::encodeName(path).constData()) != 0) throw FileSystemError("rename", errno);
    Fd dir(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw FileSystemError("open directory", errno);
    if (syncDirectory(dir.get()) != 0) throw FileSystemError("sync directory", errno);
}

}  // namespace corvalix::app
