#pragma once

#include "device_key.h"
#include "draft_sealing.h"
#include "embedding/method_channel.h"
#include "file_pickers.h"
#include "security_config.h"

#include <QObject>
#include <QThread>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace corvalix::host {

inline constexpr const char* kSecurityChannel = "com.corvalix/security";
inline constexpr const char* kMediaChannel = "com.corvalix/media";
inline constexpr const char* kSecurityErrorCode = "native_security_unavailable";
inline constexpr const char* kSecurityErrorMessage =
    "Secure device storage or signing is unavailable. Existing recovery data has been preserved.";

// The host's security service: answers the security channel (device key, sealing, browser launch,
// pickers) and the media channel. Owned by the main window; the channel handler holds it weakly, so
// calls that arrive after it is gone are answered "unavailable". The device key lives on a worker
// thread: "publicKey" and "sign" are answered later on the main thread, which never waits for the TPM.
class NativeSecurity : public QObject {
    Q_OBJECT
public:
    NativeSecurity(BinaryMessenger* messenger, SecurityConfig config, QWidget* dialogParent = nullptr,
                   QObject* parent = nullptr);
    ~NativeSecurity() override;

    void handle(MethodCall& call, const Reply& reply);

private:
    void answer(MethodCall& call, const Reply& reply);
    // Runs `work` with the device key on the TPM thread and answers `reply` here with its result.
    void withDeviceKey(const Reply& reply, std::function<Json(const DeviceKey&)> work);
    void finish(std::uint64_t job, std::optional<Json> result);

    MethodChannel m_security;
    MethodChannel m_media;
    // Used only on m_tpmThread; m_tpmWorker is the thread's context object for posted work.
    std::unique_ptr<DeviceKey> m_deviceKey;
    QThread m_tpmThread;
    std::unique_ptr<QObject> m_tpmWorker;
    std::unordered_map<std::uint64_t, Reply> m_pending;
    std::uint64_t m_nextJob = 0;
    DraftSealing m_drafts;
    FilePickers m_pickers;
    bool m_developmentProtection;
};

// Opens `text` in the default browser if it is a plain https URL with a host and no user
// information or control characters; throws SecurityFailure otherwise.
bool launchUrl(const Json& argument);

}  // namespace corvalix::host
