#pragma once

#include "embedding/json.h"
#include "security_config.h"

#include <QByteArray>
#include <QString>

namespace corvalix::host {

// The recovery directory and the sealing of draft records under the TPM-held recovery key.
// Every failure is a SecurityFailure or another exception; the channel answers them all alike.
class DraftSealing {
public:
    explicit DraftSealing(SecurityConfig config);

    // Absolute path, created with mode 0700 where missing, no trailing slash.
    QString recoveryDirectory() const;
    // argument: {"scope": 64 lower-case hex digits, "data": 1 to 2 MiB of bytes}
    QByteArray seal(const Json& argument) const;
    QByteArray open(const Json& argument) const;

private:
    SecurityConfig m_config;
};

}  // namespace corvalix::host
