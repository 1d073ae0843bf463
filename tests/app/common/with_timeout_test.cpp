/*
 * Tests withTimeout, which wraps a task so that it either passes on the inner result or exception,
 * or throws TimeoutError once a time limit passes and calls a callback. A Completion gate holds
 * the inner task until the test opens it. bounded wraps valueWhen and counts expiries through a
 * pointer. awaitTask drives the coroutine to its end, so results and exceptions reach the test
 * body.
 */
#include "app/common/with_timeout.h"
#include "app/common/completion.h"
#include "support/await_task.h"

#include <QtTest>
#include <stdexcept>

using namespace corvalix;
using namespace corvalix::app;
using namespace std::chrono_literals;

namespace {

// Named coroutines, not lambdas: GCC 12 destroys by-value parameters of coroutine lambdas twice.
QCoro::Task<int> valueWhen(std::shared_ptr<Completion> gate, int value, bool fail) {
    // Stays suspended until complete is called on the gate; fail then throws instead of returning
    // the value.
    co_await gate->wait();
    if (fail) throw std::runtime_error("inner failure");
    co_return value;
}

QCoro::Task<int> bounded(std::shared_ptr<Completion> gate, int value, bool fail, std::chrono::milliseconds limit,
                         int* expired) {
    // The rows expect this callback to run once when the limit passes, and never when the task
    // finishes first.
    auto task = withTimeout(valueWhen(gate, value, fail), limit, [expired] { ++*expired; });
    const int result = co_await std::move(task);
    co_return result;
}

}  // namespace

class WithTimeoutTest : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data() {
        QTest::addColumn<bool>("openFirst");  // the task finishes before the limit
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expiries");
        QTest::newRow("value in time") << true << false << "7" << 0;
        QTest::newRow("failure in time passes through") << true << true << "inner failure" << 0;
        QTest::newRow("no answer in time") << false << false << "timeout" << 1;
        QTest::newRow("failure after the limit is dropped") << false << true << "timeout" << 1;
    }
    void outcomes() {
        QFETCH(bool, openFirst);
        QFETCH(bool, fail);
        QFETCH(QString, expected);
        QFETCH(int, expiries);
        auto gate = std::make_shared<Completion>();
        int expired = 0;
        // A 0 ms timer opens the gate on the next event-loop turn, well inside the 5 s limit.
        // Otherwise the 30 ms limit passes with the gate still shut.
        if (openFirst) QTimer::singleShot(0, gate.get(), [gate] { gate->complete(); });
        QString got;
        try {
            got =
                QString::number(corvalix::testing::awaitTask(bounded(gate, 7, fail, openFirst ? 5s : 30ms, &expired)));
        } catch (const TimeoutError&) {
            got = QStringLiteral("timeout");
        } catch (const std::runtime_error& e) {
            got = QString::fromUtf8(e.what());
        }
        QCOMPARE(got, expected);
        QCOMPARE(expired, expiries);
        // A late finish of the inner task is harmless and changes nothing.
        gate->complete();
        // Spinning the loop once lets any late completion run, and the expiry count must stay as
        // it was.
        QTest::qWait(0);
        QCOMPARE(expired, expiries);
    }

    void alreadyFinishedTaskNeedsNoTimer() {
        auto gate = std::make_shared<Completion>();
        gate->complete();
        int expired = 0;
        // The gate is already open, so even a 0 ms limit yields 3 and records no expiry.
        QCOMPARE(corvalix::testing::awaitTask(bounded(gate, 3, false, 0ms, &expired)), 3);
        QCOMPARE(expired, 0);
    }
};

QTEST_GUILESS_MAIN(WithTimeoutTest)
#include "with_timeout_test.moc"
