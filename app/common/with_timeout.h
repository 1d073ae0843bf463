#pragma once

#include "wakeup.h"

#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace corvalix {

// An operation did not finish within its limit. Deliberately not a service failure, so screens show
// their generic texts for it.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("The operation timed out.") {}
};

namespace detail {

template <typename T>
struct RaceState {
    Wakeup settled;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> runRace(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->settled.notify();
}

}  // namespace detail

// Races `task` against a timer. QCoro tasks cannot be cancelled, so on expiry the task keeps running
// and its late result is dropped; `onExpiry` lets the owner abort the underlying work (a network
// reply) before TimeoutError is thrown.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, std::function<void()> onExpiry = {}) {
    auto state = std::make_shared<detail::RaceState<T>>();
    // Discarded on purpose: the runner frees itself when the task ends.
    [[maybe_unused]] auto runner = detail::runRace<T>(std::move(task), state);
    if (!state->done) {
        co_await state->settled.wait(limit);
        if (!state->done) {
            if (onExpiry) onExpiry();
            throw TimeoutError();
        }
    }
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

}  // namespace corvalix
