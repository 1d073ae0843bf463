/*
 * Owns a screen's draft store and sends every write through one ordered chain, so writes land in
 * the order they were appended. create() never throws: without a recovery directory, or when the
 * store's constructor throws, the store stays null and the unavailable text is kept as the
 * failure. Each chained job holds a shared pointer to the work, and retire() starts one detached
 * finish() that drains, runs optional closing work, drains again, then releases the store.
 */
#include "screen_work.h"

#include "app/common/detached.h"
#include "app/service/failures.h"

namespace corvalix::app {

std::shared_ptr<ScreenWork> ScreenWork::create(BinaryMessenger* messenger) {
    // No store is attempted here, but a work is still returned, so callers test available() rather
    // than a null pointer.
    if (!AttemptDraftStore::recoveryAvailable()) {
        std::shared_ptr<ScreenWork> work(new ScreenWork());
        work->m_failure = QString::fromLatin1(kUnavailableText);
        return work;
    }
    return create(messenger, AttemptDraftStore::recoveryDirectory());
}

std::shared_ptr<ScreenWork> ScreenWork::create(BinaryMessenger* messenger, const QString& directory,
                                               DurableFiles& files) {
    std::shared_ptr<ScreenWork> work(new ScreenWork());
    try {
        work->m_store = std::make_unique<AttemptDraftStore>(messenger, directory, files);
    } catch (...) {
        // Any exception from the store's constructor is swallowed; the reset leaves m_store null
        // so available() reports false.
        work->m_store.reset();
        work->m_failure = QString::fromLatin1(kUnavailableText);
    }
    return work;
}

ScreenWork::~ScreenWork() = default;

QCoro::Task<> ScreenWork::write(QString scope, Json record) {
    if (!m_store) throw NativeFailure(QString::fromLatin1(kUnavailableText));
    // The chain runs the write later; it holds this work alive, not the caller.
    auto self = shared_from_this();
    auto task = m_chain.append([self, scope = std::move(scope), record = std::move(record)]() mutable {
        return self->m_store->write(std::move(scope), std::move(record));
    });
    co_await std::move(task);
}

QCoro::Task<> ScreenWork::writeFocus(QString scope, Json event) {
    if (!m_store) throw NativeFailure(QString::fromLatin1(kUnavailableText));
    auto self = shared_from_this();
    auto task = m_chain.append([self, scope = std::move(scope), event = std::move(event)]() mutable {
        return self->m_store->writeFocus(std::move(scope), std::move(event));
    });
    co_await std::move(task);
}

QCoro::Task<> ScreenWork::drain() {
    auto task = m_chain.drain();
    co_await std::move(task);
}

void ScreenWork::retire(std::function<QCoro::Task<>()> closing) {
    if (m_retired) return;
    m_retired = true;
    // The detached task owns a shared pointer, so the work outlives the screen's last reference
    // until finish() ends.
    startDetached(finish(shared_from_this(), std::move(closing)));
}

QCoro::Task<> ScreenWork::finish(std::shared_ptr<ScreenWork> self, std::function<QCoro::Task<>()> closing) {
    // Failures of earlier writes were reported to their callers (and the flush guard); closing still
    // goes on so the lock is released.
    try {
        auto drained = self->m_chain.drain();
        co_await std::move(drained);
    } catch (...) {
    }
    if (closing) {
        try {
            auto work = closing();
            co_await std::move(work);
        } catch (...) {
        }
        // Closing work may append writes of its own; this second drain waits for them before the
        // lock is released.
        try {
            auto drained = self->m_chain.drain();
            co_await std::move(drained);
        } catch (...) {
        }
    }
    if (self->m_store) self->m_store->release();
    self->m_kept.clear();
}

}  // namespace corvalix::app
