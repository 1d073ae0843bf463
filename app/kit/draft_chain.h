#pragma once

#include "screen_work.h"
#include "embedding/json.h"

#include <QString>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// Local drafts of a screen: ordered sealed writes through the screen's ScreenWork, and the
// drafts whose write has not landed yet, by scope. A record stays unsaved until the write of that
// very version completes, so a newer edit keeps its own entry; a failed write leaves it unsaved.
// Shared-owned: the writes it queues finish after the screen is gone.
//
// Writes are coalesced per scope: at most one write of a scope waits to start, and a newer record
// replaces the waiting one, so typing never backs up a queue of seals and fsyncs. The records that
// land are a subsequence, in order, of those asked for, always ending with the newest; every caller
// whose record was replaced completes with the write that carried the newer one.
class DraftChain : public std::enable_shared_from_this<DraftChain> {
public:
    static std::shared_ptr<DraftChain> create(std::shared_ptr<ScreenWork> work);

    ScreenWork& work() const { return *m_work; }
    const std::shared_ptr<ScreenWork>& sharedWork() const { return m_work; }

    // The next version of this screen instance: 1, 2, 3, ...
    qint64 nextVersion() { return ++m_version; }
    // {"baseVersion": 0, "version": version, "answers": answers}
    static Json record(qint64 version, Json answers);

    // Marks the record unsaved at once, then seals it after every earlier write. The failure reaches
    // this caller and the record stays unsaved.
    QCoro::Task<> write(QString scope, Json record);
    QCoro::Task<> drain();

    std::optional<Json> unsaved(const QString& scope) const;
    bool anyUnsaved() const { return !m_unsaved.empty(); }

private:
    struct Outcome;
    struct Queued;
    void enqueue(std::shared_ptr<Queued> queued);

    explicit DraftChain(std::shared_ptr<ScreenWork> work) : m_work(std::move(work)) {}

    std::shared_ptr<ScreenWork> m_work;
    std::map<QString, Json> m_unsaved;
    std::map<QString, std::shared_ptr<Queued>> m_waiting;  // by scope, not started yet
    std::weak_ptr<Queued> m_last;                           // the last write appended to the chain
    qint64 m_version = 0;
};

}  // namespace corvalix::app
