// The shared time limit: results and failures pass through, the limit wins over a late task, and
// the owner is told so it can abort the work underneath.
#include "app/common/with_timeout.h"
#include "support/task_outcome.h"

#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>
#include <stdexcept>

using namespace corvalix;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

// Finishes with `value` once `delay` has passed on the Qt timer. The other helpers await it, so
// every task here completes from a resumed coroutine and never before `withTimeout` has started
// its own limit.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value) {
    co_await QCoro::sleepFor(delay);
    co_return value;
}

// Throws only after the delay, so the exception leaves a task that has already been suspended. It
// does not fail at the call.
QCoro::Task<> failAfter(std::chrono::milliseconds delay) {
    co_await valueAfter(delay, 0);
    throw std::domain_error("inner failure");
}

// Sets `*done` only after the delay, which lets a test see a task keep running after its limit.
// The flag must outlive the task, which `voidTasks` ensures by waiting on it.
QCoro::Task<> doneAfter(std::chrono::milliseconds delay, bool* done) {
    co_await valueAfter(delay, 0);
    *done = true;
}

}  // namespace

class WithTimeout : public QObject {
    Q_OBJECT

private slots:
    // Margins are wide on purpose (20 ms against 1000 ms, 1000 ms against 50 ms) so a slow machine
    // cannot flip a row.
    void valueOrTimeout_data() {
        QTest::addColumn<int>("taskMs");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("inTime");
        QTest::newRow("immediate") << 0 << 200 << true;
        QTest::newRow("within the limit") << 20 << 1000 << true;
        QTest::newRow("past the limit") << 1000 << 50 << false;
    }
    void valueOrTimeout() {
        QFETCH(int, taskMs);
        QFETCH(int, limitMs);
        QFETCH(bool, inTime);
        int expired = 0;
        // `outcomeOf` bounds the whole wait at 5 s. The callback counts how often the limit fires,
        // and the test expects exactly one call on a timeout and none otherwise.
        const auto result = outcomeOf(withTimeout(valueAfter(std::chrono::milliseconds(taskMs), 42),
                                                  std::chrono::milliseconds(limitMs), [&expired] { ++expired; }),
                                      5s);
        QVERIFY(result.finished);
        if (inTime) {
            QVERIFY(result.succeeded());
            QCOMPARE(*result.value, 42);
            QCOMPARE(expired, 0);
        } else {
            QVERIFY(result.failedWith<TimeoutError>());
            QCOMPARE(expired, 1);
        }
    }

    void failurePassesThroughUnchanged() {
        // No expiry callback is given. The inner `std::domain_error` must come out as-is rather
        // than wrapped.
        const auto result = outcomeOf(withTimeout(failAfter(10ms), 1000ms), 5s);
        const auto failure = result.failure<std::domain_error>();
        QVERIFY(failure);
        QCOMPARE(QString::fromUtf8(failure->what()), QStringLiteral("inner failure"));
    }

    void voidTasks() {
        bool done = false;
        QVERIFY(outcomeOf(withTimeout(doneAfter(10ms, &done), 1000ms), 5s).succeeded());
        QVERIFY(done);
        bool late = false;
        // A 300 ms task under a 20 ms limit must report `TimeoutError`. The `late` flag is checked
        // afterwards.
        QVERIFY(outcomeOf(withTimeout(doneAfter(300ms, &late), 20ms), 5s).failedWith<TimeoutError>());
        // The late task still runs to its end; only its result is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(late, corvalix::testing::kTryLimit);
    }
};

// The GUI-less main is used because only the event loop is needed, to drive the timers.
QTEST_GUILESS_MAIN(WithTimeout)
#include "test_with_timeout.moc"
