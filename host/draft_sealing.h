#pragma once

#include "embedding/json.h"
#include "recovery_key.h"
#include "security_config.h"

#include <QByteArray>
#include <QString>

namespace corvalix::host {

// The recovery directory and the sealing of draft records under the TPM-held recovery key.
// Every failure is a SecurityFailure or another exception; the channel answers them all alike.
class DraftSealing {
public:
    // The unsealed key stays in (locked, undumpable) host memory after first use by default: one TPM
    // round trip per seal would stall the main thread for every keystroke checkpoint, and any process of
    // this user can unseal the blob anyway, so forgetting the key buys no protection.
    explicit DraftSealing(SecurityConfig config, RecoveryKey::Caching caching = RecoveryKey::Caching::KeepUnsealed);

    // Absolute path, created with mode 0700 where missing, no trailing slash.
    QString recoveryDirectory() const;
    // argument: {"scope": 64 lower-case hex digits, "data": 1 to 2 MiB of bytes}
    QByteArray seal(const Json& argument);
    // seal's record as a channel binary value, sealed in the buffer of the argument's "data", which it
    // takes (the argument keeps empty bytes); an argument that fails the checks is left as it was.
    Json sealValue(Json& argument);
    QByteArray open(const Json& argument);

private:
    SecurityConfig m_config;
    RecoveryKey m_key;
};

}  // namespace corvalix::host
