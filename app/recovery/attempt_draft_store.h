#pragma once

#include "durable_files.h"
#include "embedding/method_channel.h"

#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// A screen's work in progress, sealed by the host and kept in the recovery directory, so that it
// survives crashes, closed windows and lost connections; plus the lock that keeps one item open in
// one window. One store per open screen; records are never deleted by the store.
class AttemptDraftStore {
public:
    static constexpr qsizetype kDraftRecordLimit = 1048576;
    static constexpr qint64 kDraftFileLimit = 2097152;
    static constexpr qsizetype kFocusRecordLimit = 8192;
    static constexpr qint64 kFocusFileLimit = 16384;

    static constexpr const char* kUnavailableText = "Local answer recovery is unavailable.";
    static constexpr const char* kAlreadyOpenText =
        "This attempt is already open in another window. Close it there before recovering answers here.";
    static constexpr const char* kNeedsAttentionText = "Stored recovery data needs attention. It has been preserved.";
    static constexpr const char* kLimitText = "The answer recovery limit was reached. Your previous work is preserved.";
    static constexpr const char* kFocusNeedsAttentionText =
        "Assessment focus recovery needs attention. It is preserved.";
    static constexpr const char* kFocusUnverifiedText = "Assessment focus recovery could not be verified.";
    static constexpr const char* kFocusInvalidText = "Invalid focus recovery record.";
    static constexpr const char* kSealUnavailableText = "Secure answer recovery is unavailable.";

    // Asks the host for the recovery directory, once at start. Only an absolute path is taken; a host
    // without the method, a channel error or no answer within `limit` leaves recovery unavailable.
    static QCoro::Task<> initializePlatformRecovery(BinaryMessenger* messenger,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(3));
    // The directory for new stores; NativeFailure "Local answer recovery is unavailable." when absent.
    static QString recoveryDirectory();
    static bool recoveryAvailable();

    // 64 lower-case hex digits naming one item for one account at one academy on one service.
    static QString scope(const QString& origin, const QString& account, const QString& academy, const QString& item);
    static bool validScope(const QString& scope);

    AttemptDraftStore(BinaryMessenger* messenger, QString directory, DurableFiles& files = DurableFiles::system());
    ~AttemptDraftStore();
    AttemptDraftStore(const AttemptDraftStore&) = delete;
    AttemptDraftStore& operator=(const AttemptDraftStore&) = delete;

    const QString& directory() const { return m_directory; }
    bool holdsLock() const { return m_lockFd >= 0; }

    // Takes the item's exclusive lock without waiting; NativeFailure kAlreadyOpenText when another
    // window holds it. Does nothing when this store already holds a lock.
    void acquire(const QString& scope);
    void release();

    QCoro::Task<std::optional<Json>> read(QString scope);
    // `record` is encoded (with its "scope" set) before this first suspends, so a temporary is fine.
    QCoro::Task<> write(QString scope, const Json& record);
    QCoro::Task<std::optional<Json>> readFocus(QString scope);
    QCoro::Task<> writeFocus(QString scope, Json event);

private:
    QString fileFor(const QString& scope, const char* suffix) const;

    MethodChannel m_security;
    QString m_directory;
    DurableFiles* m_files;
    int m_lockFd = -1;
};

}  // namespace corvalix::app
