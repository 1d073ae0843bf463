/*
 * Each append links a new completion behind the tail and awaits the previous link, so work runs in
 * append order; its link completes even when the work throws.
 */
#include "work_chain.h"

#include "app/common/completion.h"

namespace corvalix::app {

class WorkChain::Link : public Completion {};

WorkChain::WorkChain() = default;
WorkChain::~WorkChain() = default;

bool WorkChain::idle() const {
    return !m_tail || m_tail->isDone();
}

QCoro::Task<> WorkChain::append(std::function<QCoro::Task<>()> work) {
    auto previous = m_tail;
    auto mine = std::make_shared<Link>();
    // Set before awaiting, so a later append queues behind this one.
    m_tail = mine;
    if (previous) co_await previous->wait();
    try {
        co_await work();
    } catch (...) {
        mine->complete();
        throw;
    }
    mine->complete();
}

QCoro::Task<> WorkChain::drain() {
    if (auto tail = m_tail) co_await tail->wait();
}

}  // namespace corvalix::app
