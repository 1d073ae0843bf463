/*
 * Runs the application entry point against a fake host and checks two recovery rules: the first
 * screen appears only after the host reports the recovery directory, and an exit request is
 * granted only when the latest draft write succeeded. Each test builds its own Engine and
 * FakeHost. init clears the process-wide DraftFlushGuard so that a failure recorded by one row
 * cannot refuse exit in the next. askToExit turns the callback-based exit request into a value the
 * test can compare.
 */
#include "app/corvalix_app.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/draft_flush_guard.h"
#include "store_fixture.h"
#include "support/await_task.h"

#include <QtTest>

using namespace corvalix;
using namespace corvalix::app;

namespace {

// A scope of 64 lowercase hex digits, the form the store accepts; its content is otherwise
// irrelevant.
const QString kScope = QString(64, QLatin1Char('e'));

// Returns nullopt if no response arrives within kTryLimit; the wait result is discarded so the
// caller's has_value check reports the timeout.
std::optional<AppExitResponse> askToExit(Engine& engine) {
    std::optional<AppExitResponse> decision;
    engine.requestAppExit([&decision](AppExitResponse response) { decision = response; });
    (void)QTest::qWaitFor([&decision] { return decision.has_value(); }, corvalix::testing::kTryLimit);
    return decision;
}

}  // namespace

class AppEntryRecoveryTest : public QObject {
    Q_OBJECT
private slots:
    // The guard is a singleton shared across tests, so failures left by an earlier row would
    // otherwise decide this row's exit answer.
    void init() { DraftFlushGuard::instance().resetForTesting(); }

    // The first screen appears only once the host has said where recovery lives.
    void firstScreenWaitsForTheRecoveryDirectory() {
        Engine engine;
        testing::FakeHost host(engine.messenger());
        QTemporaryDir root;
        std::optional<Reply> pending;
        // Keeping the reply instead of answering holds the host's response back, so the test can
        // look at the state before and after it arrives.
        host.overrideMethod("recoveryDirectory",
                            [&pending](const MethodCall&, const Reply& reply) { pending = reply; });
        engine.runEntry(&app::main);
        QTRY_VERIFY_WITH_TIMEOUT(pending.has_value(), corvalix::testing::kTryLimit);
        // While the directory is unknown, no root widget may exist yet.
        QVERIFY(!engine.rootWidget());
        pending->success(root.path().toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(engine.rootWidget() != nullptr, corvalix::testing::kTryLimit);
        QCOMPARE(AttemptDraftStore::recoveryDirectory(), root.path());
    }

    void exitWaitsForSavedDrafts_data() {
        QTest::addColumn<bool>("failLastWrite");
        QTest::addColumn<bool>("exits");
        QTest::newRow("saved") << false << true;
        QTest::newRow("last save failed") << true << false;
    }
    void exitWaitsForSavedDrafts() {
        QFETCH(bool, failLastWrite);
        QFETCH(bool, exits);
        Engine engine;
        testing::FakeHost host(engine.messenger());
        QTemporaryDir root;
        host.setRecoveryDirectory(root.path());
        engine.runEntry(&app::main);
        QTRY_VERIFY_WITH_TIMEOUT(engine.rootWidget() != nullptr, corvalix::testing::kTryLimit);
        AttemptDraftStore store(engine.messenger(), AttemptDraftStore::recoveryDirectory());
        const Json record{{"baseVersion", 0}, {"version", 1}, {"answers", Json::object()}};
        testing::awaitTask(store.write(kScope, record));
        // The first write has already succeeded, so the failing row checks that a failure after a
        // success still refuses exit.
        host.setSealFails(failLastWrite);
        // Only a failed seal should throw here; in the "saved" row reaching the catch fails the
        // test through QVERIFY.
        try {
            testing::awaitTask(store.write(kScope, record));
        } catch (const ChannelError&) {
            QVERIFY(failLastWrite);
        }
        const auto decision = askToExit(engine);
        QVERIFY(decision.has_value());
        QCOMPARE(*decision == AppExitResponse::Exit, exits);
    }
};

QTEST_MAIN(AppEntryRecoveryTest)
#include "app_entry_recovery_test.moc"
