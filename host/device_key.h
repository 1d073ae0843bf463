#pragma once

#include "security_config.h"
#include "tpm.h"

#include <QByteArray>

namespace corvalix::host {

// The device's P-256 signing key, held by the TPM. Created on first use, never deleted or replaced: a
// blob that does not load is an error. After the first use the key's TPM context is kept, so a call
// costs one short connection and two commands; the blob is loaded again only when the TPM no longer
// accepts that context (after a TPM reset). Not thread-safe: one thread uses an instance.
class DeviceKey {
public:
    explicit DeviceKey(SecurityConfig config);

    // DER SubjectPublicKeyInfo, 91 bytes.
    QByteArray publicKey() const;
    // r | s over a 32-byte digest, 64 bytes.
    QByteArray sign(const QByteArray& digest) const;

    static constexpr const char* kBlobName = "device-key.v1";

private:
    template <typename Use>
    auto withDeviceKey(Use use) const;

    SecurityConfig m_config;
    mutable SavedContext m_loaded;
    mutable QByteArray m_publicKey;
};

}  // namespace corvalix::host
