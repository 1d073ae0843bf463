#pragma once

// The real host service (device key on a private swtpm, behind its TPM thread) answering "publicKey"
// and "sign" in place of FakeHost's in-memory key, so a benchmark signs as the program does. Chosen
// with --tpm on the command line.
#include "host/native_security.h"
#include "support/fake_host.h"
#include "support/swtpm_process.h"

#include <QTemporaryDir>
#include <cstring>
#include <memory>

namespace corvalix::testing {

class TpmSigningHost {
public:
    explicit TpmSigningHost(FakeHost& fake)
        : m_service(&m_messenger, host::SecurityConfig{m_tpm.tcti(), m_data.filePath(QStringLiteral("Corvalix"))}) {
        for (const char* method : {"publicKey", "sign"}) {
            fake.overrideMethod(method, [this](const MethodCall& call, const Reply& reply) {
                MethodChannel(&m_messenger, host::kSecurityChannel)
                    .invokeMethod(call.method, call.arguments, [reply](MethodResponse r) {
                        if (r.kind == MethodResponse::Kind::Success)
                            reply.success(std::move(r.result));
                        else if (r.kind == MethodResponse::Kind::Error)
                            reply.error(std::move(r.code), std::move(r.message), std::move(r.details));
                        else
                            reply.notImplemented();
                    });
            });
        }
    }

    // Takes --tpm out of the arguments; true when it was there.
    static bool requested(int& argc, char** argv) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--tpm") != 0) continue;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return true;
        }
        return false;
    }

private:
    SwtpmProcess m_tpm;
    QTemporaryDir m_data;
    BinaryMessenger m_messenger;
    host::NativeSecurity m_service;
};

}  // namespace corvalix::testing
