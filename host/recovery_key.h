#pragma once

#include "security_config.h"

#include <QByteArray>
#include <memory>

namespace corvalix::host {

// The 32 key bytes in one page that is locked out of swap and left out of core dumps, wiped when
// released.
class SecretKey {
public:
    SecretKey();
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // A view without a copy; valid while this object lives.
    QByteArray view() const;
    void assign(const QByteArray& bytes);

private:
    unsigned char* m_page = nullptr;
    size_t m_pageSize = 0;
};

// The draft recovery key: 32 random bytes sealed in a TPM keyed-hash object under the storage primary,
// its blob beside the device key. Created only when the caller allows it; when two processes create it
// at once the blob that lands first wins and the other adopts it. Never rotated, replaced or deleted.
class RecoveryKey {
public:
    enum class Caching { KeepUnsealed, UnsealEveryCall };
    static constexpr const char* kBlobName = "recovery-key.v1";

    RecoveryKey(SecurityConfig config, Caching caching);
    ~RecoveryKey();

    // Throws SecurityFailure::security when the key is missing (and creation not allowed) or the TPM
    // fails. The returned key lives as long as the shared pointer.
    std::shared_ptr<const SecretKey> obtain(bool allowCreate);

private:
    std::shared_ptr<const SecretKey> fetch(bool allowCreate) const;

    SecurityConfig m_config;
    Caching m_caching;
    std::shared_ptr<const SecretKey> m_cached;
};

}  // namespace corvalix::host
