#pragma once

#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace corvalix::testing {

// Runs a task to completion on a nested event loop and returns its value or rethrows its exception.
// QCoro's own waitFor never returns when the task throws, so tests use this instead.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    auto run = [](std::shared_ptr<State> s, QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            s->value.emplace(co_await std::move(t));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    };
    auto runner = run(state, std::move(task));
    if (!state->done) {
        QTimer::singleShot(limit, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    if (!state->done) throw std::runtime_error("the task did not finish in time");
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->value);
}

inline void awaitTask(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto wrap = [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    awaitTask<bool>(wrap(std::move(task)), limit);
}

}  // namespace corvalix::testing
