#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace corvalix::app {

// A one-shot signal that never fails: done once, and awaitable before or after that.
class Completion : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    void complete() {
        if (m_done) return;
        m_done = true;
        emit completed();
    }
    QCoro::Task<> wait() {
        if (!m_done) co_await qCoro(this, &Completion::completed);
    }

signals:
    void completed();

private:
    bool m_done = false;
};

}  // namespace corvalix::app
