#pragma once

#include "embedding/method_channel.h"
#include "host/native_security.h"
#include "swtpm_process.h"

#include <QTemporaryDir>
#include <memory>

namespace corvalix::testing {

// The real NativeSecurity on a test messenger, with its data in a temporary folder and a TPM of the
// caller's choice. The messenger outlives the service, as in the window, so calls after the service
// is gone can be observed.
class SecurityHarness {
public:
    // developmentProtection: the development build's service, which confirms capture protection.
    explicit SecurityHarness(std::string tcti, bool developmentProtection = false);

    MethodResponse call(const std::string& method, Json arguments = nullptr,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    host::SecurityConfig config() const { return m_config; }
    QString dataDirectory() const { return m_data.path(); }
    void destroyService() { m_service.reset(); }
    host::NativeSecurity* service() const { return m_service.get(); }
    BinaryMessenger* messenger() { return &m_messenger; }

private:
    QTemporaryDir m_data;
    host::SecurityConfig m_config;
    BinaryMessenger m_messenger;
    std::unique_ptr<host::NativeSecurity> m_service;
};

// Waits on the event loop for one channel answer.
MethodResponse callChannel(BinaryMessenger* messenger, const std::string& channel, const std::string& method,
                           Json arguments = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace corvalix::testing
