/*
 * Exercises DraftFlushGuard, a singleton that tracks draft writes by key and answers readyToExit,
 * and WorkChain, which runs queued work one item at a time. ControlledWrite sends a write through
 * track and holds it open on a Completion until the test releases it, optionally making it throw.
 * ExitQuestion starts readyToExit with a time limit and records the answer when it arrives. Each
 * test resets the singleton first, then drives the event loop with qWait and QTRY so coroutines
 * advance between checks. The cases cover an idle exit, writes started before or during the wait,
 * the limit running out, and failed keys blocking exit until the same key succeeds.
 */
#include "app/recovery/draft_flush_guard.h"
#include "app/common/completion.h"
#include "app/common/work_chain.h"
#include "support/await_task.h"

#include <QtTest>
#include <stdexcept>

#include <qcoro/qcorotask.h>

using namespace corvalix::app;
using namespace std::chrono_literals;

namespace {

// Declared ahead because runWrite takes a pointer to it before its members are known.
struct ControlledWrite;
QCoro::Task<> runWrite(QString key, std::shared_ptr<Completion> release, ControlledWrite* self);

// A write that finishes (or fails) when the test says so.
struct ControlledWrite {
    // The tracked lambda copies this pointer, so the Completion lives until the write ends;
    // calling complete on it lets the write finish.
    std::shared_ptr<Completion> release = std::make_shared<Completion>();
    // Read only after the release fires, so a test can set it at any point before completing.
    bool fail = false;
    // Keeps the coroutine alive as long as the ControlledWrite; runWrite's self pointer relies on
    // the object outliving the write.
    std::optional<QCoro::Task<>> task;
    bool finished = false;
    bool failed = false;

    void start(const QString& key) { task.emplace(runWrite(key, release, this)); }
};

// Named coroutines, not lambdas: GCC 12 destroys by-value parameters of coroutine lambdas twice.
QCoro::Task<> runWrite(QString key, std::shared_ptr<Completion> release, ControlledWrite* self) {
    try {
        // Tests expect the key to count as pending as soon as start returns, before the release is
        // completed.
        auto tracked = DraftFlushGuard::instance().track(key, [release, self]() -> QCoro::Task<> {
            co_await release->wait();
            // Thrown after the wait, so the failure comes out of the tracked task into the catch
            // below and the guard records the key as failed.
            if (self->fail) throw std::runtime_error("write failed");
        });
        co_await std::move(tracked);
    } catch (const std::runtime_error&) {
        self->failed = true;
    }
    // Set on success and on failure alike, so tests wait on this flag and then read failed.
    self->finished = true;
}

struct ExitQuestion;
QCoro::Task<> ask(ExitQuestion* self, std::chrono::milliseconds limit);

// Starts readyToExit and records its answer when it comes.
struct ExitQuestion {
    std::optional<bool> answer;
    std::optional<QCoro::Task<>> task;
    // Starts asking as soon as the object exists; tests that expect true rely on the three-second
    // default not running out.
    explicit ExitQuestion(std::chrono::milliseconds limit = 3s) { task.emplace(ask(this, limit)); }
};

QCoro::Task<> ask(ExitQuestion* self, std::chrono::milliseconds limit) {
    self->answer = co_await DraftFlushGuard::instance().readyToExit(limit);
}

// Queues work whose failure is expected, recording the exception in failed instead of letting it
// escape.
QCoro::Task<> appendNoting(WorkChain& chain, std::function<QCoro::Task<>()> work, bool& failed) {
    try {
        auto appended = chain.append(std::move(work));
        co_await std::move(appended);
    } catch (const std::runtime_error&) {
        failed = true;
    }
}

}  // namespace

class DraftFlushGuardTest : public QObject {
    Q_OBJECT
private slots:
    // The guard is process-wide, so pending writes and failed keys would otherwise carry over from
    // one test to the next.
    void init() { DraftFlushGuard::instance().resetForTesting(); }

    void noWritesMeansReady() {
        ExitQuestion question;
        QVERIFY(!question.answer);  // it yields before answering
        QTRY_VERIFY_WITH_TIMEOUT(question.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(*question.answer, true);
    }

    void waitsForAWriteInFlight() {
        ControlledWrite write;
        write.start("dir/a");
        QCOMPARE(DraftFlushGuard::instance().pendingCount(), 1);
        ExitQuestion question;
        // One pass of the event loop lets the question start waiting; it must still be unanswered
        // while the write is held.
        QTest::qWait(0);
        QVERIFY(!question.answer);
        write.release->complete();
        QTRY_VERIFY_WITH_TIMEOUT(question.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(*question.answer, true);
        QVERIFY(write.finished);
        QCOMPARE(DraftFlushGuard::instance().pendingCount(), 0);
    }

    // A write that outlasts the limit makes the answer false; the write itself goes on.
    void slowWriteAnswersFalseAtTheLimit() {
        ControlledWrite write;
        write.start("dir/a");
        // A 100 ms limit with the write never released, so the answer must come back false while
        // the write is still pending.
        ExitQuestion question(100ms);
        QTRY_VERIFY_WITH_TIMEOUT(question.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(*question.answer, false);
        QVERIFY(!write.finished);
        write.release->complete();
        QTRY_VERIFY_WITH_TIMEOUT(write.finished, corvalix::testing::kTryLimit);
        QVERIFY(!write.failed);
    }

    void writeStartedWhileWaitingIsWaitedFor() {
        ControlledWrite first, second;
        first.start("dir/a");
        ExitQuestion question;
        // Lets the question begin waiting before the second write exists, so the guard has to
        // notice writes registered after the question was asked.
        QTest::qWait(0);
        second.start("dir/b");
        first.release->complete();
        // Two passes give the guard room to react to the first write ending; it must still wait
        // for the second one.
        QTest::qWait(0);
        QTest::qWait(0);
        QVERIFY(!question.answer);
        second.release->complete();
        QTRY_VERIFY_WITH_TIMEOUT(question.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(*question.answer, true);
    }

    void failuresBlockUntilTheSameKeySucceeds_data() {
        QTest::addColumn<QString>("failedKey");
        QTest::addColumn<QString>("laterKey");
        QTest::addColumn<bool>("ready");
        // A failure is cleared only by a later success on exactly the same key. A different key,
        // even one that extends it with a suffix, leaves exit blocked.
        QTest::newRow("same scope succeeds later") << "dir/a"
                                                   << "dir/a" << true;
        QTest::newRow("other scope succeeds") << "dir/a"
                                              << "dir/b" << false;
        QTest::newRow("draft fails, focus succeeds") << "dir/a"
                                                     << "dir/a.focus" << false;
    }
    void failuresBlockUntilTheSameKeySucceeds() {
        QFETCH(QString, failedKey);
        QFETCH(QString, laterKey);
        QFETCH(bool, ready);
        ControlledWrite failing;
        failing.fail = true;
        failing.start(failedKey);
        failing.release->complete();
        QTRY_VERIFY_WITH_TIMEOUT(failing.finished, corvalix::testing::kTryLimit);
        QVERIFY(failing.failed);  // the failure reached the caller
        QVERIFY(DraftFlushGuard::instance().hasFailed(failedKey));
        ControlledWrite later;
        later.start(laterKey);
        later.release->complete();
        QTRY_VERIFY_WITH_TIMEOUT(later.finished, corvalix::testing::kTryLimit);
        ExitQuestion question;
        QTRY_VERIFY_WITH_TIMEOUT(question.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(*question.answer, ready);
    }

    // Work appended to a chain runs in order, one at a time, and a failure stays with its caller.
    void workChainRunsInOrder() {
        WorkChain chain;
        QStringList log;
        auto gate = std::make_shared<Completion>();
        // Builds a step that logs its start, optionally waits on a Completion, logs its end and
        // optionally throws. Name, wait and fail are copied into each lambda, while log is shared.
        auto step = [&log](QString name, std::shared_ptr<Completion> wait, bool fail) {
            return [&log, name, wait, fail]() -> QCoro::Task<> {
                log << name + ":start";
                if (wait) co_await wait->wait();
                log << name + ":end";
                if (fail) throw std::runtime_error("step failed");
            };
        };
        bool secondFailed = false;
        auto first = chain.append(step("1", gate, false));
        // The failing second step goes through appendNoting so its exception is recorded, and the
        // third step must still run after it.
        auto second = appendNoting(chain, step("2", nullptr, true), secondFailed);
        auto third = chain.append(step("3", nullptr, false));
        QTest::qWait(0);
        // While the first step is held on the gate, the chain must not start the second, so only
        // one entry is logged.
        QCOMPARE(log, QStringList{"1:start"});
        QVERIFY(!chain.idle());
        gate->complete();
        // drain blocks until every queued step has run; the exact log then shows each step
        // starting only after the previous one ended.
        corvalix::testing::awaitTask(chain.drain());
        QCOMPARE(log, (QStringList{"1:start", "1:end", "2:start", "2:end", "3:start", "3:end"}));
        QVERIFY(secondFailed);
        QVERIFY(chain.idle());
    }
};

QTEST_GUILESS_MAIN(DraftFlushGuardTest)
#include "draft_flush_guard_test.moc"
