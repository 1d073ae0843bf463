#pragma once

#include "app/common/with_timeout.h"
#include "native_api.h"

#include <chrono>
#include <memory>

namespace corvalix {

// The slowest uplink a large body is given time for: bytes handed to the system may still sit in its
// send buffers after the last progress report.
inline constexpr qint64 kMinimumUplinkBytesPerSecond = 131072;

// A call that sends a body, with a limit that counts from the last body bytes sent: a large body on a
// slow uplink is not cut off while it is still leaving (and so never tempts a second upload); once
// the body is out, the answer must come within `limit`. A large body also gets the time it needs at
// the slowest uplink sized for. When the limit fires the transfer is aborted, not left running, and
// TimeoutError is thrown.
inline QCoro::Task<Json> callAfterUpload(NativeApi* api, QString route, CallOptions options,
                                         std::chrono::milliseconds limit, qint64 bodyBytes) {
    using Clock = std::chrono::steady_clock;
    const auto floor =
        Clock::now() + limit + std::chrono::milliseconds(bodyBytes * 1000 / kMinimumUplinkBytesPerSecond);
    auto last = std::make_shared<Clock::time_point>(Clock::now());
    auto cancel = std::make_shared<CallCancel>();
    options.cancel = cancel;
    options.onUploadProgress = [last] { *last = Clock::now(); };
    auto state = std::make_shared<detail::RaceState<Json>>();
    auto call = api->call(std::move(route), std::move(options));
    // Discarded on purpose: the runner frees itself when the call ends.
    [[maybe_unused]] auto runner = detail::runRace<Json>(std::move(call), state);
    while (!state->done) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::max(*last + limit, floor) - Clock::now());
        if (remaining.count() <= 0) {
            cancel->cancel();
            throw TimeoutError();
        }
        co_await state->settled.wait(remaining);
    }
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->value);
}

}  // namespace corvalix
