/*
 * Tracks draft records written through a shared ScreenWork, holding each scope's latest record in
 * m_unsaved until its write finishes so unsaved() can return it meanwhile. The coroutines call
 * shared_from_this, so instances come from create(), which returns a shared_ptr.
 */
#include "draft_chain.h"

#include "staff_json.h"

namespace corvalix::app::staff {

std::shared_ptr<DraftChain> DraftChain::create(std::shared_ptr<ScreenWork> work) {
    return std::shared_ptr<DraftChain>(new DraftChain(std::move(work)));
}

Json DraftChain::record(qint64 version, Json answers) {
    Json record = Json::object();
    record["baseVersion"] = 0;
    record["version"] = version;
    record["answers"] = std::move(answers);
    return record;
}

// The copy in m_unsaved is erased only when it still carries this version, since a later write for
// the same scope replaces it; if the write throws, the record stays reported as unsaved.
QCoro::Task<> DraftChain::write(QString scope, Json record) {
    auto self = shared_from_this();
    const auto version = integerOf(record, "version");
    self->m_unsaved[scope] = record;
    auto task = self->m_work->write(scope, std::move(record));
    co_await std::move(task);
    const auto it = self->m_unsaved.find(scope);
    if (it != self->m_unsaved.end() && integerOf(it->second, "version") == version) self->m_unsaved.erase(it);
}

// Every failure of the ScreenWork drain is swallowed here.
QCoro::Task<> DraftChain::drain() {
    auto self = shared_from_this();
    try {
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

}  // namespace corvalix::app::staff
