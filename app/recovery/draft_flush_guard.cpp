/*
 * Lets the application wait, on the main thread, until every tracked write has settled, and tells
 * whether any key's latest write failed. drain() yields, snapshots the pending completions and
 * awaits each, then yields again and answers only when nothing is pending. readyToExit bounds
 * drain with withTimeout and turns a timeout into false.
 */
#include "draft_flush_guard.h"

#include "app/common/with_timeout.h"

#include <qcoro/qcorotimer.h>
#include <vector>

namespace corvalix::app {

DraftFlushGuard& DraftFlushGuard::instance() {
    static DraftFlushGuard guard;
    return guard;
}

void DraftFlushGuard::resetForTesting() {
    m_pending.clear();
    m_failed.clear();
}

QCoro::Task<bool> DraftFlushGuard::drain() {
    using namespace std::chrono_literals;
    for (;;) {
        // Writes started in this same turn register before the snapshot.
        co_await QCoro::sleepFor(0ms);
        if (!m_pending.empty()) {
            // Copied first because each finishing write erases itself from m_pending, which would
            // break iteration over the set itself.
            const std::vector<std::shared_ptr<Completion>> snapshot(m_pending.begin(), m_pending.end());
            for (const auto& signal : snapshot) co_await signal->wait();
        }
        co_await QCoro::sleepFor(0ms);
        // A write registered during the wait keeps the loop going instead of answering early.
        if (m_pending.empty()) co_return m_failed.isEmpty();
    }
}

QCoro::Task<bool> DraftFlushGuard::readyToExit(std::chrono::milliseconds limit) {
    try {
        auto bounded = withTimeout(drain(), limit);
        const bool ready = co_await std::move(bounded);
        co_return ready;
    } catch (const TimeoutError&) {
        co_return false;
    }
}

}  // namespace corvalix::app
