#include "device_key.h"

#include "security_failure.h"

#include <optional>

namespace corvalix::host {

namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes, no unused bits) }
constexpr unsigned char kSpkiPrefix[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

}  // namespace

template <typename Use>
auto DeviceKey::withDeviceKey(Use use) const {
    try {
        TpmContext tpm(m_config.tcti, m_config.keyDirectory());
        if (m_loaded.context) {
            std::optional<TransientHandle> key;
            try {
                key.emplace(loadContext(tpm, m_loaded));
            } catch (const TpmError& e) {
                // The TPM refused the saved context: it was reset, so the key is loaded from its blob again.
                if (!e.answeredByTpm()) throw;
                m_loaded = {};
            }
            if (key) return use(tpm, key->get());
        }
        const TransientHandle primary = createStoragePrimary(tpm);
        const BlobStore store(m_config.keyDirectory());
        auto blob = store.read(DeviceKey::kBlobName);
        if (!blob) {
            const ObjectBlob created = createSigningKey(tpm, primary.get());
            // Another instance may have created its key meanwhile; then theirs is the device key.
            blob = store.createExclusive(DeviceKey::kBlobName, created.bytes) ? created.bytes
                                                                                : store.read(DeviceKey::kBlobName);
            if (!blob) throw SecurityFailure::security();
        }
        const TransientHandle key = loadObject(tpm, primary.get(), ObjectBlob{*blob});
        SavedContext saved = saveContext(tpm, key.get());
        auto result = use(tpm, key.get());
        m_loaded = std::move(saved);
        return result;
    } catch (const TpmError&) {
        throw SecurityFailure::security();
    }
}

DeviceKey::DeviceKey(SecurityConfig config) : m_config(std::move(config)) {}

QByteArray DeviceKey::publicKey() const {
    // The key is never replaced, so its public half is read from the TPM once.
    if (!m_publicKey.isEmpty()) return m_publicKey;
    const QByteArray point =
        withDeviceKey([](const TpmContext& tpm, ESYS_TR key) { return eccPublicPoint(tpm, key); });
    if (point.size() != 65 || static_cast<unsigned char>(point[0]) != 0x04) throw SecurityFailure::invalid();
    QByteArray der(reinterpret_cast<const char*>(kSpkiPrefix), sizeof kSpkiPrefix);
    der += point;
    m_publicKey = der;
    return der;
}

QByteArray DeviceKey::sign(const QByteArray& digest) const {
    if (digest.size() != 32) throw SecurityFailure::invalid();
    return withDeviceKey([&digest](const TpmContext& tpm, ESYS_TR key) { return signDigest(tpm, key, digest); });
}

}  // namespace corvalix::host
