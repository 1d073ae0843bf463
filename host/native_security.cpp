#include "native_security.h"

#include "security_failure.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace corvalix::host {

namespace {

void answerMedia(const MethodCall& call, const Reply& reply) {
    if (call.method == "close") {
        reply.success(nullptr);
        return;
    }
    reply.error("protection_unavailable", "Protected playback is unavailable on this Linux device.");
}

// By code point, so format characters outside the basic plane (the tag characters) are seen too.
bool hasControlCharacter(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

}  // namespace

NativeSecurity::NativeSecurity(BinaryMessenger* messenger, SecurityConfig config, QWidget* dialogParent,
                               QObject* parent)
    : QObject(parent),
      m_security(messenger, kSecurityChannel),
      m_media(messenger, kMediaChannel),
      m_deviceKey(std::make_unique<DeviceKey>(config)),
      m_tpmWorker(std::make_unique<QObject>()),
      m_drafts(config),
      m_pickers(dialogParent),
      m_developmentProtection(config.developmentProtection) {
    m_tpmThread.setObjectName(QStringLiteral("tpm"));
    m_tpmWorker->moveToThread(&m_tpmThread);
    m_tpmThread.start();
    QPointer<NativeSecurity> weak(this);
    m_security.setMethodCallHandler([weak](MethodCall& call, const Reply& reply) {
        if (!weak) {
            reply.error("unavailable", "Device security is unavailable.");
            return;
        }
        weak->handle(call, reply);
    });
    m_media.setMethodCallHandler(answerMedia);
}

NativeSecurity::~NativeSecurity() {
    // The TPM thread finishes the batch it is in (milliseconds) and drops the rest; nothing it posts
    // afterwards can reach this object. Every call still waiting gets its one answer.
    m_tpmThread.quit();
    m_tpmThread.wait();
    m_tpmWorker.reset();
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [job, reply] : pending) reply.error("unavailable", "Device security is unavailable.");
}

void NativeSecurity::withDeviceKey(const Reply& reply, std::function<Json(const DeviceKey&)> work) {
    const std::uint64_t job = ++m_nextJob;
    m_pending.emplace(job, reply);
    const DeviceKey* key = m_deviceKey.get();
    QMetaObject::invokeMethod(
        m_tpmWorker.get(),
        [this, job, key, work = std::move(work)] {
            std::optional<Json> result;
            try {
                result = work(*key);
            } catch (...) {
                // Answered as the one security error on the main thread.
            }
            QMetaObject::invokeMethod(
                this, [this, job, result = std::move(result)]() mutable { finish(job, std::move(result)); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void NativeSecurity::finish(std::uint64_t job, std::optional<Json> result) {
    const auto found = m_pending.find(job);
    if (found == m_pending.end()) return;
    const Reply reply = std::move(found->second);
    m_pending.erase(found);
    if (result)
        reply.success(std::move(*result));
    else
        reply.error(kSecurityErrorCode, kSecurityErrorMessage);
}

void NativeSecurity::handle(MethodCall& call, const Reply& reply) {
    try {
        answer(call, reply);
    } catch (...) {
        // One answer for every failure: nothing about keys, files or arguments leaks to the caller.
        if (!reply.answered()) reply.error(kSecurityErrorCode, kSecurityErrorMessage);
    }
}

void NativeSecurity::answer(MethodCall& call, const Reply& reply) {
    const std::string& method = call.method;
    Json& argument = call.arguments;
    if (method == "protect") {
        // No capture exclusion exists for X11/Wayland clients, so protection is never claimed, except
        // by the development build, whose window says so.
        reply.success(m_developmentProtection);
    } else if (method == "publicKey") {
        withDeviceKey(reply, [](const DeviceKey& key) { return bytesValue(key.publicKey()); });
    } else if (method == "sign") {
        if (!argument.is_binary() || argument.get_binary().size() != 32) throw SecurityFailure::invalid();
        withDeviceKey(reply, [digest = bytesOf(argument)](const DeviceKey& key) {
            return bytesValue(key.sign(digest));
        });
    } else if (method == "sealDraft") {
        // Sealed in the record's own buffer, which goes back to the caller.
        reply.success(m_drafts.sealValue(argument));
    } else if (method == "openDraft") {
        reply.success(bytesValue(m_drafts.open(argument)));
    } else if (method == "recoveryDirectory") {
        reply.success(m_drafts.recoveryDirectory().toStdString());
    } else if (method == "launch") {
        reply.success(launchUrl(argument));
    } else if (method == "pickAssignmentFile") {
        m_pickers.pick(PickerKind::Assignment, reply);
    } else if (method == "pickDocumentFile") {
        m_pickers.pick(PickerKind::Document, reply);
    } else if (method == "pickMediaFile") {
        m_pickers.pick(PickerKind::Media, reply);
    } else {
        reply.notImplemented();
    }
}

bool launchUrl(const Json& argument) {
    if (!argument.is_string()) throw SecurityFailure::invalid();
    const QString text = QString::fromStdString(argument.get<std::string>());
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) throw SecurityFailure::invalid();
    // QUrl folds the scheme to lower case, so the text itself must start with it.
    if (url.scheme() != QLatin1String("https") || !text.startsWith(QLatin1String("https:")))
        throw SecurityFailure::invalid();
    if (url.host().isEmpty()) throw SecurityFailure::invalid();
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority().contains(QLatin1Char('@')))
        throw SecurityFailure::invalid();
    if (hasControlCharacter(text)) throw SecurityFailure::invalid();
    return QDesktopServices::openUrl(url);
}

}  // namespace corvalix::host
