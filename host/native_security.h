#pragma once

#include "device_key.h"
#include "draft_sealing.h"
#include "embedding/method_channel.h"
#include "file_pickers.h"
#include "security_config.h"

#include <QObject>
#include <QWidget>

namespace corvalix::host {

inline constexpr const char* kSecurityChannel = "com.corvalix/security";
inline constexpr const char* kMediaChannel = "com.corvalix/media";
inline constexpr const char* kSecurityErrorCode = "native_security_unavailable";
inline constexpr const char* kSecurityErrorMessage =
    "Secure device storage or signing is unavailable. Existing recovery data has been preserved.";

// The host's security service: answers the security channel (device key, sealing, browser launch,
// pickers) and the media channel. Owned by the main window; the channel handler holds it weakly, so
// calls that arrive after it is gone are answered "unavailable".
class NativeSecurity : public QObject {
    Q_OBJECT
public:
    NativeSecurity(BinaryMessenger* messenger, SecurityConfig config, QWidget* dialogParent = nullptr,
                   QObject* parent = nullptr);

    void handle(MethodCall& call, const Reply& reply);

private:
    void answer(MethodCall& call, const Reply& reply);

    MethodChannel m_security;
    MethodChannel m_media;
    DeviceKey m_deviceKey;
    DraftSealing m_drafts;
    FilePickers m_pickers;
    bool m_developmentProtection;
};

// Opens `text` in the default browser if it is a plain https URL with a host and no user
// information or control characters; throws SecurityFailure otherwise.
bool launchUrl(const Json& argument);

}  // namespace corvalix::host
