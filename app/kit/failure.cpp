/*
 * Turns an exception_ptr into the FailureInfo that screens read, by rethrowing it and catching
 * only NativeFailure; any other exception leaves the defaults.
 */
#include "failure.h"

#include "app/service/failures.h"

namespace corvalix::app {

FailureInfo describeFailure(std::exception_ptr failure) {
    FailureInfo info;
    // A null pointer yields native false, an empty message, status 0 and no code.
    if (!failure) return info;
    try {
        std::rethrow_exception(failure);
    } catch (const NativeFailure& f) {
        info.native = true;
        info.message = f.message();
        info.status = f.status();
        info.code = f.code();
    } catch (...) {
    }
    return info;
}

void raiseNativeFailure(const QString& message, int status, std::optional<QString> code) {
    throw NativeFailure(message, status, std::move(code));
}

QString messageFor(std::exception_ptr failure, const QString& fallback) {
    const FailureInfo info = describeFailure(std::move(failure));
    return info.native ? info.message : fallback;
}

}  // namespace corvalix::app
