#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace corvalix::testing {

template <typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool finished = false;
    std::optional<Value> value;
    std::exception_ptr error;

    bool succeeded() const { return finished && !error; }
    // A copy of the failure when it has type E.
    template <typename E>
    std::optional<E> failure() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    template <typename E>
    bool failedWith() const {
        return failure<E>().has_value();
    }
};

namespace detail {
template <typename T>
QCoro::Task<> settleOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out, QPointer<QEventLoop> loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
    if (loop) loop->quit();
}
}  // namespace detail

// Runs the event loop until `task` ends (or `limit` passes: finished stays false), keeping its
// failure instead of losing it, which QCoro::waitFor would.
template <typename T>
TaskOutcome<T> outcomeOf(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto out = std::make_shared<TaskOutcome<T>>();
    QEventLoop loop;
    [[maybe_unused]] auto runner = detail::settleOutcome<T>(std::move(task), out, QPointer<QEventLoop>(&loop));
    if (!out->finished) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *out;
}

}  // namespace corvalix::testing
