#include "draft_sealing.h"

#include "security_failure.h"

namespace corvalix::host {

DraftSealing::DraftSealing(SecurityConfig config) : m_config(std::move(config)) {}

QString DraftSealing::recoveryDirectory() const { throw SecurityFailure::security(); }

QByteArray DraftSealing::seal(const Json&) const { throw SecurityFailure::security(); }

QByteArray DraftSealing::open(const Json&) const { throw SecurityFailure::security(); }

}  // namespace corvalix::host
