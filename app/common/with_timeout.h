#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace corvalix::app {

class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("The operation did not finish in time.") {}
};

namespace detail {

class Wakeup : public QObject {
    Q_OBJECT
signals:
    void fired();
};

template <typename T, typename State>
QCoro::Task<> settle(QCoro::Task<T> inner, std::shared_ptr<State> shared) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            shared->value.emplace(true);
        } else {
            shared->value.emplace(co_await std::move(inner));
        }
    } catch (...) {
        shared->error = std::current_exception();
    }
    shared->done = true;
    emit shared->wakeup.fired();
}

}  // namespace detail

// Races `task` against a timer. On expiry throws TimeoutError after calling `onExpire` (which should
// abort whatever the task waits for, such as a network reply: a QCoro task cannot be cancelled, so
// it runs on and its late result is dropped here).
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           std::function<void()> onExpire = {}) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        detail::Wakeup wakeup;
    };
    auto state = std::make_shared<State>();
    // Left running on its own if the timer wins; it only touches the shared state. (A named function
    // rather than a lambda: GCC 12 destroys by-value parameters of coroutine lambdas twice.)
    [[maybe_unused]] auto running = detail::settle<T, State>(std::move(task), state);
    if (!state->done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &state->wakeup, &detail::Wakeup::fired);
        timer.start(limit);
        co_await qCoro(&state->wakeup, &detail::Wakeup::fired);
    }
    if (!state->done) {
        if (onExpire) onExpire();
        throw TimeoutError();
    }
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

}  // namespace corvalix::app
