/*
 * Builds the production SecurityConfig from the compiled-in TCTI string and a "Corvalix" folder
 * under the user's writable data location, and derives the key and answer-recovery directories
 * from that folder.
 */
#include "security_config.h"

#include <corvalix/build_settings.h>

#include <QDir>
#include <QStandardPaths>

namespace corvalix::host {

SecurityConfig SecurityConfig::fromBuildSettings() {
    // GenericDataLocation follows $XDG_DATA_HOME and falls back to ~/.local/share.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return SecurityConfig{settings::kTpmTcti, QDir(base).filePath(QStringLiteral("Corvalix"))};
}

// Both directory helpers only join paths onto dataDirectory; nothing here creates or checks them.
QString SecurityConfig::keyDirectory() const { return QDir(dataDirectory).filePath(QStringLiteral("keys")); }

QString SecurityConfig::recoveryDirectory() const {
    return QDir(dataDirectory).filePath(QStringLiteral("answer-recovery"));
}

}  // namespace corvalix::host
