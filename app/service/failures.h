#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace corvalix {

// A failure the user must read: the service's own words, or one of the client's fixed texts.
class NativeFailure : public std::runtime_error {
public:
    explicit NativeFailure(QString message, int status = 0, std::optional<QString> code = std::nullopt);

    const QString& message() const { return m_message; }
    int status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }

private:
    QString m_message;
    int m_status;
    std::optional<QString> m_code;
};

// The service could not be reached or the transfer broke off. Not a NativeFailure, so screens show
// their generic texts; carries no URL or payload.
class ConnectionError : public std::runtime_error {
public:
    explicit ConnectionError(int networkError)
        : std::runtime_error("The service could not be reached."), m_networkError(networkError) {}
    int networkError() const { return m_networkError; }

private:
    int m_networkError;
};

// A service answer that decoded but does not have the shape the client relies on.
class ServiceDataError : public std::runtime_error {
public:
    explicit ServiceDataError(const char* what) : std::runtime_error(what) {}
};

// The operation does not exist for this kind of device.
class UnsupportedOperation : public std::logic_error {
public:
    explicit UnsupportedOperation(const char* what) : std::logic_error(what) {}
};

}  // namespace corvalix
