#include "recovery_key.h"

#include "security_failure.h"
#include "tpm.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <new>

#include "draft_format.h"

namespace corvalix::host {

SecretKey::SecretKey() {
    m_pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* page = ::mmap(nullptr, m_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::bad_alloc();
    m_page = static_cast<unsigned char*>(page);
    // Both are best effort: an mlock limit of zero must not make sealing unavailable.
    (void)::mlock(m_page, m_pageSize);
    (void)::madvise(m_page, m_pageSize, MADV_DONTDUMP);
}

SecretKey::~SecretKey() {
    OPENSSL_cleanse(m_page, m_pageSize);
    ::munlock(m_page, m_pageSize);
    ::munmap(m_page, m_pageSize);
}

QByteArray SecretKey::view() const {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(m_page), kRecoveryKeyBytes);
}

void SecretKey::assign(const QByteArray& bytes) {
    if (bytes.size() != kRecoveryKeyBytes) throw SecurityFailure::security();
    std::memcpy(m_page, bytes.constData(), kRecoveryKeyBytes);
}

namespace {

// Wipes a temporary copy of key bytes on every path.
struct Wiped {
    QByteArray bytes;
    ~Wiped() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

}  // namespace

RecoveryKey::RecoveryKey(SecurityConfig config, Caching caching) : m_config(std::move(config)), m_caching(caching) {}

RecoveryKey::~RecoveryKey() = default;

std::shared_ptr<const SecretKey> RecoveryKey::obtain(bool allowCreate) {
    if (m_cached) return m_cached;
    auto key = fetch(allowCreate);
    if (m_caching == Caching::KeepUnsealed) m_cached = key;
    return key;
}

std::shared_ptr<const SecretKey> RecoveryKey::fetch(bool allowCreate) const {
    try {
        const BlobStore store(m_config.keyDirectory());
        auto blob = store.read(kBlobName);
        if (!blob && !allowCreate) throw SecurityFailure::security();
        // The blob is looked up before waiting for the TPM, so two first seals both create a key and the
        // exclusive creation below picks the one that is kept.
        TpmContext tpm(m_config.tcti, m_config.keyDirectory());
        const TransientHandle primary = createStoragePrimary(tpm);
        if (!blob) {
            Wiped fresh{QByteArray(kRecoveryKeyBytes, '\0')};
            if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.bytes.data()), kRecoveryKeyBytes) != 1)
                throw SecurityFailure::security();
            const ObjectBlob created = createSealedObject(tpm, primary.get(), fresh.bytes);
            // A lost race means another process's key is the recovery key: read theirs, never ours.
            blob = store.createExclusive(kBlobName, created.bytes) ? created.bytes : store.read(kBlobName);
            if (!blob) throw SecurityFailure::security();
        }
        const TransientHandle object = loadObject(tpm, primary.get(), ObjectBlob{*blob});
        const Wiped secret{unseal(tpm, object.get())};
        auto key = std::make_shared<SecretKey>();
        key->assign(secret.bytes);
        return key;
    } catch (const TpmError&) {
        throw SecurityFailure::security();
    }
}

}  // namespace corvalix::host
