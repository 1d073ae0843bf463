#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace corvalix::app {

// A failure whose message the user must read. Everything else (time-outs, channel errors, decoding,
// argument and state errors) is another type, so screens show their own generic text for those.
class NativeFailure : public std::runtime_error {
public:
    explicit NativeFailure(const QString& message, int status = 0, std::optional<QString> code = std::nullopt)
        : std::runtime_error(message.toStdString()), m_message(message), m_status(status), m_code(std::move(code)) {}

    const QString& message() const { return m_message; }
    int status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }

private:
    QString m_message;
    int m_status;
    std::optional<QString> m_code;
};

}  // namespace corvalix::app
