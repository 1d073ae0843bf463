/*
 * Checks each draft argument with parseDraftArgument before touching the key, then seals or opens
 * records under the key RecoveryKey obtains. A TPM failure while creating the recovery directory
 * becomes SecurityFailure::security.
 */
#include "draft_sealing.h"

#include "draft_format.h"
#include "security_failure.h"
#include "tpm.h"

#include <QDir>
#include <QFileInfo>

namespace corvalix::host {

// m_config is declared before m_key, so it copies config before m_key moves from it; swapping the
// two fields would leave m_config holding a moved-from config.
DraftSealing::DraftSealing(SecurityConfig config, RecoveryKey::Caching caching)
    : m_config(config), m_key(std::move(config), caching) {}

QString DraftSealing::recoveryDirectory() const {
    const QString path = QDir::cleanPath(QFileInfo(m_config.recoveryDirectory()).absoluteFilePath());
    try {
        ensurePrivateDirectory(path);
    } catch (const TpmError&) {
        throw SecurityFailure::security();
    }
    return path;
}

QByteArray DraftSealing::seal(const Json& argument) {
    const DraftArgument draft = parseDraftArgument(argument);
    const auto key = m_key.obtain(true);
    return sealRecord(key->view(), draft.scope, draft.data);
}

Json DraftSealing::sealValue(Json& argument) {
    const DraftArgument draft = parseDraftArgument(argument);
    const auto key = m_key.obtain(true);
    auto& data = static_cast<Json::binary_t::container_type&>(argument.find("data")->get_binary());
    return Json::binary(sealInPlace(key->view(), draft.scope, std::move(data)));
}

QByteArray DraftSealing::open(const Json& argument) {
    const DraftArgument draft = parseDraftArgument(argument);
    // With false, opening never creates a recovery key, so a missing key blob fails instead of
    // producing a fresh key.
    const auto key = m_key.obtain(false);
    return openRecord(key->view(), draft.scope, draft.data);
}

}  // namespace corvalix::host
