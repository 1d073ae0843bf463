#include "detached.h"

#include <QtGlobal>
#include <exception>

namespace corvalix::app {

namespace {

QCoro::Task<> guarded(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        Q_ASSERT_X(false, "startDetached", "a detached task let a failure escape");
    }
}

}  // namespace

void startDetached(QCoro::Task<> task) {
    // The returned task is dropped on purpose: a QCoro task runs on to its end without its handle.
    [[maybe_unused]] auto runner = guarded(std::move(task));
}

}  // namespace corvalix::app
