#pragma once

#include <filesystem>

namespace academy {

struct CertificatePaths {
    std::filesystem::path caCert, caKey, serverCert, serverKey;
};

// Makes the local CA and the loopback server certificate in dir when they are missing, and keeps
// existing ones. Keys are written 0600. Throws std::runtime_error on failure.
CertificatePaths ensureCertificates(const std::filesystem::path& dir);

}  // namespace academy
