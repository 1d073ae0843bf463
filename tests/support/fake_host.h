#pragma once

#include "embedding/method_channel.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace corvalix::testing {

// Answers the security and media channels in-process, with behaviour a test can set, so App code can
// run with protection confirmed and without a TPM. Signing uses a real in-memory P-256 key and sealing
// a real AES-256-GCM key with the host's record format.
class FakeHost : public QObject {
    Q_OBJECT
public:
    enum class Protect { Confirmed, Refused, Error, Missing, Slow };
    using Override = std::function<void(const MethodCall&, const Reply&)>;

    explicit FakeHost(BinaryMessenger* messenger, QObject* parent = nullptr);
    ~FakeHost() override;

    // "protect": true, false, the channel error, the not-implemented answer, or true after `delay`.
    void setProtect(Protect mode, std::chrono::milliseconds delay = std::chrono::seconds(10));
    Protect protect() const { return m_protect; }

    // Device key.
    QByteArray publicKey() const;                // DER SubjectPublicKeyInfo, 91 bytes
    QByteArray publicKeyPem() const;
    bool verify(const QByteArray& digest, const QByteArray& rawSignature) const;
    void setSignFails(bool fails) { m_signFails = fails; }

    // Sealing and the recovery directory.
    void setRecoveryDirectory(const QString& path) { m_recoveryDirectory = path; }
    void setSealFails(bool fails) { m_sealFails = fails; }
    // Answers "sealDraft" only after `delay` (zero: at once), as a busy TPM would.
    void setSealDelay(std::chrono::milliseconds delay) { m_sealDelay = delay; }
    // Seals answered so far.
    int sealsAnswered() const { return m_sealsAnswered; }
    void setOpenFails(bool fails) { m_openFails = fails; }
    QByteArray recoveryKey() const { return m_recoveryKey; }
    // Shares one sealing key between processes (crash and lock tests run a child with the same key).
    void setRecoveryKey(const QByteArray& key) { m_recoveryKey = key; }

    // Pickers answer from this queue in order; null when it is empty.
    void queuePick(std::optional<QString> path) { m_picks.push_back(std::move(path)); }

    // Browser launch: recorded; answered with `launchResult`.
    QStringList launched;
    bool launchResult = true;
    std::function<void(const QString&)> onLaunch;

    // Replaces the answer of any method on either channel.
    void overrideMethod(const std::string& method, Override handler) { m_overrides[method] = std::move(handler); }
    void clearOverride(const std::string& method) { m_overrides.erase(method); }

    // Method names in the order they were called.
    QStringList calls;
    int count(const QString& method) const { return static_cast<int>(calls.count(method)); }

private:
    void handleSecurity(const MethodCall& call, const Reply& reply);
    void handleMedia(const MethodCall& call, const Reply& reply);

    MethodChannel m_security;
    MethodChannel m_media;
    Protect m_protect = Protect::Confirmed;
    std::chrono::milliseconds m_delay{10000};
    bool m_signFails = false;
    bool m_sealFails = false;
    std::chrono::milliseconds m_sealDelay{0};
    int m_sealsAnswered = 0;
    bool m_openFails = false;
    QString m_recoveryDirectory;
    QByteArray m_recoveryKey;
    std::deque<std::optional<QString>> m_picks;
    std::map<std::string, Override> m_overrides;
    struct Key;
    std::unique_ptr<Key> m_key;
};

}  // namespace corvalix::testing
