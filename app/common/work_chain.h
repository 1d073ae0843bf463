#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// Runs appended work strictly one after another, for writes that must land in the order they were
// asked for. A failure reaches the caller of that append and does not stop later work.
class WorkChain {
public:
    WorkChain();
    ~WorkChain();
    WorkChain(const WorkChain&) = delete;
    WorkChain& operator=(const WorkChain&) = delete;

    // Completes when `work` has run, after everything appended before it.
    QCoro::Task<> append(std::function<QCoro::Task<>()> work);
    // Completes when everything appended so far has run.
    QCoro::Task<> drain();
    bool idle() const;

    class Link;

private:
    std::shared_ptr<Link> m_tail;
};

}  // namespace corvalix::app
