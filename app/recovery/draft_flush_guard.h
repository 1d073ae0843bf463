#pragma once

#include "app/common/completion.h"

#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// The register of sealed writes in flight and of keys whose latest write failed, so the application
// can refuse to quit while local recovery is not safely on disk. Process-wide; main thread only.
class DraftFlushGuard {
public:
    static DraftFlushGuard& instance();

    // Registers the write, starts it, and records its outcome under `key`; the failure itself is
    // passed on unchanged.
    template <typename Action>
    auto track(QString key, Action action) -> decltype(action()) {
        auto signal = std::make_shared<Completion>();
        m_pending.insert(signal);
        Settle settle{this, signal};
        try {
            if constexpr (std::is_void_v<typename decltype(action())::value_type>) {
                co_await action();
                m_failed.remove(key);
            } else {
                auto result = co_await action();
                m_failed.remove(key);
                co_return result;
            }
        } catch (...) {
            m_failed.insert(key);
            throw;
        }
    }

    // True once every write in flight has finished and no key's latest write failed; false when that
    // is not so within `limit`.
    QCoro::Task<bool> readyToExit(std::chrono::milliseconds limit = std::chrono::seconds(3));

    int pendingCount() const { return static_cast<int>(m_pending.size()); }
    bool hasFailed(const QString& key) const { return m_failed.contains(key); }
    // Only for tests that share one process-wide guard.
    void resetForTesting();

private:
    struct Settle {
        DraftFlushGuard* guard;
        std::shared_ptr<Completion> signal;
        ~Settle() {
            guard->m_pending.erase(signal);
            signal->complete();
        }
    };
    QCoro::Task<bool> drain();

    std::set<std::shared_ptr<Completion>> m_pending;
    QSet<QString> m_failed;
};

}  // namespace corvalix::app
