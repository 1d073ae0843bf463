#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <utility>

namespace corvalix {

// Lets one coroutine wait, with a limit, until something reports. Reports made while nobody waits
// are kept and fold into one; resumption is always posted through the event loop, so the waiter
// never runs inside the reporter's own call stack and a report and the limit can never both resume
// it. Awaiting yields true for a report and false when the limit passed first.
class Wakeup : public QObject {
public:
    Wakeup() {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { wake(false); });
    }

    void notify() {
        if (m_waiter)
            wake(true);
        else
            m_pending = true;
    }

    auto wait(std::chrono::milliseconds limit) {
        struct Awaiter {
            Wakeup* self;
            std::chrono::milliseconds limit;
            bool await_ready() {
                if (!self->m_pending) return false;
                self->m_pending = false;
                self->m_result = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> handle) {
                self->m_waiter = handle;
                self->m_timer.start(limit);
            }
            bool await_resume() const { return self->m_result; }
        };
        return Awaiter{this, limit};
    }

private:
    void wake(bool reported) {
        if (!m_waiter) return;
        const std::coroutine_handle<> handle = std::exchange(m_waiter, {});
        m_timer.stop();
        m_result = reported;
        m_pending = false;
        // Posted to this object: dropped if it is gone, never delivered twice.
        QMetaObject::invokeMethod(
            this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_pending = false;
    bool m_result = false;
};

}  // namespace corvalix
