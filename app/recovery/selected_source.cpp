#include "selected_source.h"

#include "app/service/failures.h"
#include "durable_files.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <stdexcept>

namespace corvalix::app {

namespace {

constexpr const char* kSecurityChannel = "com.corvalix/security";

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) bytes.fill('\0');
}

QString validName(const Json& value) {
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\\\x00-\\x1f]"));
    if (!value.is_string()) throw NativeFailure(QString::fromLatin1(SelectedSource::kInvalidNameText));
    const QString name = QString::fromStdString(value.get<std::string>());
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
    m_closed = true;
    if (m_file) m_file->close();
    // The host's handle is finished without waiting for its answer.
    if (m_handle) m_security.invokeMethod("closeSelectedFile", Json{{"handle", m_handle->toStdString()}}, nullptr);
}

QCoro::Task<> SelectedReader::close() {
    if (m_closed) co_return;
    m_closed = true;
    if (m_file) m_file->close();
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
        if (!answer.is_binary() || static_cast<qint64>(answer.get_binary().size()) > n)
            throw NativeFailure(QString::fromLatin1(SelectedSource::kInvalidResponseText));
        chunk = bytesOf(answer);
    } else {
        chunk.resize(static_cast<qsizetype>(n));
        qint64 done = 0;
        while (done < n) {
            const qint64 got = m_file->read(chunk.data() + done, n - done);
            if (got < 0) throw FileSystemError("read selected file", EIO);
            if (got == 0) break;
            done += got;
        }
        chunk.truncate(static_cast<qsizetype>(done));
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
        co_await info();
        co_return true;
    }
    co_return QFileInfo::exists(m_reference);
}

QCoro::Task<qint64> SelectedSource::length() const {
    std::optional<qint64> size;
    if (isContentReference()) {
        const Json details = co_await info();
        if (details.contains("size") && details["size"].is_number_integer() && details["size"].get<qint64>() >= 0)
            size = details["size"].get<qint64>();
    } else {
        const QFileInfo file(m_reference);
        if (file.exists() && file.isFile()) size = file.size();
    }
    if (size) co_return *size;
    qint64 total = 0;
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
        co_return validName(details.contains("name") ? details["name"] : Json());
    }
    co_return validName(m_reference.section(QLatin1Char('/'), -1).toStdString());
}

QCoro::Task<std::unique_ptr<SelectedReader>> SelectedSource::open(qint64 limit) const {
    if (limit < 1 || limit > kDefaultLimit) throw std::invalid_argument("Invalid source limit");
    std::unique_ptr<SelectedReader> reader(new SelectedReader(m_security, limit));
    if (isContentReference()) {
        const Json arguments{{"uri", m_reference.toStdString()}};
        auto call = m_security.invoke("openSelectedFile", arguments);
        const Json handle = co_await std::move(call);
        if (!handle.is_string() || handle.get<std::string>().empty())
            throw NativeFailure(QString::fromLatin1(kOpenFailedText));
        reader->m_handle = QString::fromStdString(handle.get<std::string>());
    } else {
        auto file = std::make_unique<QFile>(m_reference);
        if (!file->open(QIODevice::ReadOnly)) throw FileSystemError("open selected file", ENOENT);
        reader->m_file = std::move(file);
    }
    co_return reader;
}

QCoro::Task<> SelectedSource::openRead(std::function<bool(const QByteArray&)> onChunk, qint64 limit) const {
    auto reader = co_await open(limit);
    try {
        for (;;) {
            QByteArray chunk = co_await reader->read(kChunkSize);
            if (chunk.isEmpty() || !onChunk(chunk)) break;
        }
    } catch (...) {
        reader->closeQuietly();
        throw;
    }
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
