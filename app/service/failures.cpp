/*
 * Builds a NativeFailure whose std::runtime_error text is the message, keeping the status and
 * optional code.
 */
#include "failures.h"

namespace corvalix {

NativeFailure::NativeFailure(QString message, int status, std::optional<QString> code)
    : std::runtime_error(message.toStdString()),
      m_message(std::move(message)),
      m_status(status),
      m_code(std::move(code)) {}

}  // namespace corvalix
