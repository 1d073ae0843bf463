#pragma once

#include <QString>
#include <exception>
#include <optional>

namespace corvalix::app {

// What a screen may read of any failure: only a NativeFailure carries a user-facing message, a
// status and a code; every other error is `native == false` and gets the screen's generic text.
struct FailureInfo {
    bool native = false;
    QString message;
    int status = 0;
    std::optional<QString> code;
};

FailureInfo describeFailure(std::exception_ptr failure);

// Raises the NativeFailure the service client uses, for failures the screens make themselves.
[[noreturn]] void raiseNativeFailure(const QString& message, int status, std::optional<QString> code = std::nullopt);

// The failure's message when it is a NativeFailure, otherwise the fallback.
QString messageFor(std::exception_ptr failure, const QString& fallback);

}  // namespace corvalix::app
