#pragma once

#include "app/common/work_chain.h"
#include "app/recovery/attempt_draft_store.h"
#include "embedding/json.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// The part of an activity screen that must outlive its widget: the draft store with its item lock,
// the ordered chain of sealed writes, and whatever later writes depend on (focus records, upload
// state). The screen holds it through a shared pointer and calls retire() when it closes; the work
// then stays alive until every pending write (and the optional closing work) has run, and only
// then releases the store's lock. Detached tasks that write hold their own shared pointer.
class ScreenWork : public std::enable_shared_from_this<ScreenWork> {
public:
    static constexpr const char* kUnavailableText = AttemptDraftStore::kUnavailableText;

    // Opens a store in the platform's recovery directory. Never throws: without a recovery
    // directory store() is null and failure() gives the text the screen locks with.
    static std::shared_ptr<ScreenWork> create(BinaryMessenger* messenger);
    // The same over a given directory and file layer (tests).
    static std::shared_ptr<ScreenWork> create(BinaryMessenger* messenger, const QString& directory,
                                              DurableFiles& files = DurableFiles::system());

    ~ScreenWork();
    ScreenWork(const ScreenWork&) = delete;
    ScreenWork& operator=(const ScreenWork&) = delete;

    bool available() const { return m_store != nullptr; }
    // "Local answer recovery is unavailable." when the store could not be created.
    std::optional<QString> failure() const { return m_failure; }
    AttemptDraftStore* store() const { return m_store.get(); }
    WorkChain& chain() { return m_chain; }

    // Seals the record after every write appended before it; the failure reaches this caller.
    // Throws NativeFailure(kUnavailableText) without a store.
    QCoro::Task<> write(QString scope, Json record);
    QCoro::Task<> writeFocus(QString scope, Json event);
    // Completes when every write appended so far has landed.
    QCoro::Task<> drain();

    // Keeps an object alive as long as this work (for closing work that needs it).
    void keep(std::shared_ptr<void> object) { m_kept.push_back(std::move(object)); }

    // The screen is closing: after pending writes, runs `closing` (may be empty), waits for writes it
    // appended, then releases the item lock and lets go. Safe to call more than once; later calls are
    // ignored. The screen must not touch the work's store after this.
    void retire(std::function<QCoro::Task<>()> closing = {});
    bool retired() const { return m_retired; }

private:
    ScreenWork() = default;
    static QCoro::Task<> finish(std::shared_ptr<ScreenWork> self, std::function<QCoro::Task<>()> closing);

    std::unique_ptr<AttemptDraftStore> m_store;
    std::optional<QString> m_failure;
    WorkChain m_chain;
    std::vector<std::shared_ptr<void>> m_kept;
    bool m_retired = false;
};

}  // namespace corvalix::app
