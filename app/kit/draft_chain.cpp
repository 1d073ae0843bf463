/*
 * Queues sealed draft writes on the screen's ScreenWork chain, coalescing them per scope, and
 * tracks which records have not landed. write marks the record unsaved, then either refreshes a
 * not-yet-started write of the same scope or enqueues a new Queued entry. Each enqueued step skips
 * itself if replaced, writes through the store, clears the unsaved entry when the versions match,
 * and completes the Outcome that every coalesced caller awaits. m_waiting and m_last decide
 * coalescing; m_unsaved answers unsaved().
 */
#include "draft_chain.h"

#include "app/common/completion.h"
#include "app/common/detached.h"
#include "app/service/failures.h"

namespace corvalix::app {

namespace {

// Yields nullopt when there is no integer "version", so two such records count as the same version
// when clearing an unsaved entry.
std::optional<qint64> versionOf(const Json& record) {
    const auto it = record.find("version");
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

}  // namespace

std::shared_ptr<DraftChain> DraftChain::create(std::shared_ptr<ScreenWork> work) {
    // The constructor is private, so the object is built with new; it must be shared-owned before
    // shared_from_this is called.
    return std::shared_ptr<DraftChain>(new DraftChain(std::move(work)));
}

Json DraftChain::record(qint64 version, Json answers) {
    Json record = Json::object();
    record["baseVersion"] = 0;
    record["version"] = version;
    record["answers"] = std::move(answers);
    return record;
}

struct DraftChain::Outcome {
    // One Outcome is shared by every entry that carried a coalesced caller's record; done
    // completes once, by the entry that finally runs.
    Completion done;
    std::exception_ptr failure;
};

struct DraftChain::Queued {
    QString scope;
    Json record;
    bool started = false;
    bool replaced = false;  // its record travels in a later write; it does nothing
    std::shared_ptr<Outcome> outcome;
};

QCoro::Task<> DraftChain::write(QString scope, Json record) {
    auto self = shared_from_this();
    // The record is marked before the availability check, so even a refused write leaves it
    // unsaved.
    self->m_unsaved[scope] = record;
    if (!self->m_work->available()) throw NativeFailure(QString::fromLatin1(ScreenWork::kUnavailableText));
    std::shared_ptr<Outcome> outcome;
    const auto waiting = self->m_waiting.find(scope);
    // Only a write the chain has not reached may be coalesced; a started one already sends its own
    // record.
    if (waiting != self->m_waiting.end() && !waiting->second->started) {
        std::shared_ptr<Queued> queued = waiting->second;
        outcome = queued->outcome;
        if (self->m_last.lock() == queued) {
            // Nothing was appended after it: the newer record takes its place.
            queued->record = std::move(record);
        } else {
            // Later writes of other scopes must still land first: the newer record goes last.
            queued->replaced = true;
            auto next = std::make_shared<Queued>();
            next->scope = scope;
            next->record = std::move(record);
            // Sharing the outcome makes the earlier caller resume, or see the failure, with this
            // write; the replaced entry never completes it.
            next->outcome = outcome;
            self->enqueue(std::move(next));
        }
    } else {
        auto queued = std::make_shared<Queued>();
        queued->scope = scope;
        queued->record = std::move(record);
        queued->outcome = std::make_shared<Outcome>();
        outcome = queued->outcome;
        self->enqueue(std::move(queued));
    }
    // Example: A1 (scope a) and B1 (scope b) are queued, then A2 (scope a) arrives before anything
    // starts. A1 is replaced and A2 is appended after B1. The chain skips A1, then runs B1 and A2,
    // and the callers of A1 and A2 both resume after A2.
    co_await outcome->done.wait();
    if (outcome->failure) std::rethrow_exception(outcome->failure);
}

void DraftChain::enqueue(std::shared_ptr<Queued> queued) {
    // This overwrites any earlier waiting entry of the scope, which by now is either started or
    // replaced.
    m_waiting[queued->scope] = queued;
    m_last = queued;
    // self and queued are passed as arguments, not captures, so the coroutine frame keeps both
    // alive after the screen is gone.
    startDetached([](std::shared_ptr<DraftChain> self, std::shared_ptr<Queued> queued) -> QCoro::Task<> {
        auto run = self->m_work->chain().append([self, queued]() -> QCoro::Task<> {
            // Checked when the step runs, since replacement can happen at any time before it
            // starts.
            if (queued->replaced) co_return;
            queued->started = true;
            const auto it = self->m_waiting.find(queued->scope);
            // Only this entry's own slot is removed; a newer waiting entry of the scope stays open
            // to coalescing.
            if (it != self->m_waiting.end() && it->second == queued) self->m_waiting.erase(it);
            auto sealed = self->m_work->store()->write(queued->scope, queued->record);
            co_await std::move(sealed);
        });
        try {
            co_await std::move(run);
            // At once, not when the callers resume: whoever drains the chain next must find the
            // record saved.
            if (!queued->replaced) {
                const auto version = versionOf(queued->record);
                const auto it = self->m_unsaved.find(queued->scope);
                // Example: version 3 is being sealed while version 4 is typed. When 3 lands the
                // versions differ, so 4 stays unsaved.
                if (it != self->m_unsaved.end() && versionOf(it->second) == version)
                    self->m_unsaved.erase(it);
            }
        } catch (...) {
            // On failure m_unsaved is left alone, so the record stays unsaved and the failure goes
            // to every waiting caller.
            queued->outcome->failure = std::current_exception();
        }
        if (!queued->replaced) queued->outcome->done.complete();
    }(shared_from_this(), std::move(queued)));
}

QCoro::Task<> DraftChain::drain() {
    auto self = shared_from_this();
    try {
        // Failures are swallowed here; each one already reached the write callers through their
        // Outcome.
        auto task = self->m_work->drain();
        co_await std::move(task);
    } catch (...) {
    }
}

std::optional<Json> DraftChain::unsaved(const QString& scope) const {
    const auto it = m_unsaved.find(scope);
    if (it == m_unsaved.end()) return std::nullopt;
    return it->second;
}

}  // namespace corvalix::app
