#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>
#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// A file-system failure of the recovery store; it carries the failing step and errno, never content.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const char* step, int error);
    int error() const { return m_error; }

private:
    int m_error;
};

// The store's file layer: bounded reads and durable replacement of one file. All file work of the
// process runs in order on one worker thread, so the main thread never waits on the disk and two
// replacements of the same file never interleave.
class DurableFiles {
public:
    virtual ~DurableFiles();

    struct ReadResult {
        enum class State { Missing, TooLarge, Read } state = State::Missing;
        QByteArray bytes;
    };

    // Missing when `path` does not exist; TooLarge when it is longer than `limit` (nothing read).
    QCoro::Task<ReadResult> read(QString path, qint64 limit);
    // Writes `bytes` to `path` + ".pending", syncs it, renames it over `path` and syncs the directory
    // (created 0700 with parents where missing). Any failure leaves `path` as it was.
    QCoro::Task<> replace(QString path, QByteArray bytes);
    // The same for bytes handed over whole (a sealed record moved out of a channel answer); gives the
    // buffer back once written so the caller can use it for the next record.
    QCoro::Task<std::vector<std::uint8_t>> replace(QString path, std::vector<std::uint8_t> bytes);

    // Creates `path` and its missing parents 0700 now, syncing the parent of each level it creates.
    void makeDirectories(const QString& path);

    // The process's default layer.
    static DurableFiles& system();

protected:
    // Seams for fault injection; the default is the system call.
    virtual int syncFile(int fd);
    virtual int syncDirectory(int fd);

private:
    ReadResult readNow(const QString& path, qint64 limit);
    void replaceNow(const QString& path, const char* data, qsizetype size);
};

}  // namespace corvalix::app
