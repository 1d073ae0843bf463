#pragma once

#include "security_config.h"

#include <QByteArray>

namespace corvalix::host {

// The device's P-256 signing key, held by the TPM. Looked up on every call (nothing cached), created
// on first use, never deleted or replaced: a blob that does not load is an error.
class DeviceKey {
public:
    explicit DeviceKey(SecurityConfig config);

    // DER SubjectPublicKeyInfo, 91 bytes.
    QByteArray publicKey() const;
    // r | s over a 32-byte digest, 64 bytes.
    QByteArray sign(const QByteArray& digest) const;

    static constexpr const char* kBlobName = "device-key.v1";

private:
    SecurityConfig m_config;
};

}  // namespace corvalix::host
