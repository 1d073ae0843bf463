#pragma once

#include "embedding/method_channel.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// An open reading position on a selected file, bounded by `limit`: a source longer than the limit is
// refused on the read that crosses it, and that chunk is wiped first.
class SelectedReader {
public:
    static constexpr qint64 kMaxReadSize = 3145728;

    ~SelectedReader();
    SelectedReader(const SelectedReader&) = delete;
    SelectedReader& operator=(const SelectedReader&) = delete;

    // At most `count` bytes (1 to 3 MiB); empty at the end of the source.
    QCoro::Task<QByteArray> read(qint64 count);
    // The first call closes the file or finishes the host's handle; later calls do nothing.
    QCoro::Task<> close();

    bool closed() const { return m_closed; }
    qint64 limit() const { return m_limit; }
    qint64 delivered() const { return m_delivered; }

private:
    friend class SelectedSource;
    SelectedReader(MethodChannel security, qint64 limit);
    void closeQuietly();

    MethodChannel m_security;
    // Shared with the worker that reads it, which may outlive a reader whose read timed out.
    std::shared_ptr<struct SelectedFile> m_file;
    std::optional<QString> m_handle;
    qint64 m_limit;
    qint64 m_delivered = 0;
    bool m_closed = false;
};

// A file the user chose through the host's picker: a plain path, or a content reference ("content://",
// "bookmark:") that only the host can read. Gives its name, length and bytes in bounded chunks.
class SelectedSource {
public:
    static constexpr qint64 kDefaultLimit = 134217728;
    static constexpr qint64 kChunkSize = 3145728;
    static constexpr qint64 kReadAsBytesLimit = 3145728;

    static constexpr const char* kInvalidNameText = "The selected file name is invalid. Select another file.";
    static constexpr const char* kOpenFailedText = "The selected file could not be opened.";
    static constexpr const char* kInvalidResponseText = "Invalid selected file response.";
    static constexpr const char* kTooLargeText =
        "The selected file exceeds the upload limit. Your original is unchanged.";

    // A path is opened, examined and read on a worker thread: it may name a FIFO or sit on a hung
    // network mount by the time it comes back from a sealed draft. Each step is given up after this.
    static constexpr std::chrono::milliseconds kFileStepLimit{20000};

    SelectedSource(BinaryMessenger* messenger, QString reference);

    const QString& reference() const { return m_reference; }
    bool isContentReference() const;

    QCoro::Task<bool> exists() const;
    QCoro::Task<qint64> length() const;
    QCoro::Task<QString> name() const;
    QCoro::Task<std::unique_ptr<SelectedReader>> open(qint64 limit = kDefaultLimit) const;
    // Reads chunk after chunk and hands each to `onChunk` until the end, or until `onChunk` answers
    // false. The reader is closed in every case; a failed read reaches the caller.
    QCoro::Task<> openRead(std::function<bool(const QByteArray&)> onChunk, qint64 limit = kDefaultLimit) const;
    // The whole file, which may be at most 3 MiB.
    QCoro::Task<QByteArray> readAsBytes() const;

private:
    QCoro::Task<Json> info() const;

    MethodChannel m_security;
    QString m_reference;
};

}  // namespace corvalix::app
