#pragma once

#include <QString>
#include <string>

namespace corvalix::host {

// Where the host keeps its TPM connection and files. Production takes the build settings and the
// user's data directory; tests point it at a private swtpm and a temporary folder.
struct SecurityConfig {
    std::string tcti;
    QString dataDirectory;  // the "Corvalix" folder under $XDG_DATA_HOME
    // The development build confirms capture protection (which Linux cannot give) so every screen can
    // be reached; the window then says so in a permanent strip. Never set in a release build.
    bool developmentProtection = false;

    static SecurityConfig fromBuildSettings();
    QString keyDirectory() const;
    QString recoveryDirectory() const;
};

}  // namespace corvalix::host
