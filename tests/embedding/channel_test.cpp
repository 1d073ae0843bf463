/*
 * Checks how a MethodChannel call reaches a handler and how its answer returns to the caller, plus
 * how Engine handles exit requests and lifecycle changes. Two MethodChannel objects on the same
 * BinaryMessenger and name act as host and app: the host sets the handler and the app invokes.
 * invokeNow waits on the returned task, so an answer arrives as a value or as a thrown
 * ChannelError or MissingPlatformMethod. The asynchronous tests instead pass a callback to
 * invokeMethod and let QTRY_VERIFY run the event loop until that callback fires.
 */
#include "embedding/engine.h"
#include "embedding/method_channel.h"

#include "support/await_task.h"

#include <QTest>

using namespace corvalix;

namespace {

// Waits for the task from invoke, so the caller gets the result or the exception its answer maps
// to; args defaults to a null Json.
Json invokeNow(const MethodChannel& channel, std::string method, Json args = nullptr) {
    return testing::awaitTask(channel.invoke(std::move(method), std::move(args)));
}

}  // namespace

class ChannelTest : public QObject {
    Q_OBJECT

private slots:
    void answersReachTheCaller_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");  // "value", "error" or "missing"
        QTest::newRow("success") << "success" << "value";
        QTest::newRow("error") << "error" << "error";
        QTest::newRow("not implemented") << "notImplemented" << "missing";
        // After success, a second answer on the same Reply is ignored and the caller still gets
        // the first value.
        QTest::newRow("answered twice: first wins") << "twice" << "value";
        // The handler returns without answering and keeps no copy of the Reply, so the caller
        // receives a ChannelError with code "reply_dropped".
        QTest::newRow("dropped unanswered") << "drop" << "error";
    }
    void answersReachTheCaller() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        BinaryMessenger messenger;
        // The handler is set here, yet the call is made through a second MethodChannel object on
        // the same name, so delivery depends on the messenger and the name, not on which object
        // holds the handler.
        MethodChannel host(&messenger, "test/channel");
        const QByteArray bytes("\x00\x01\xff", 3);
        host.setMethodCallHandler([&](const MethodCall& call, const Reply& reply) {
            QCOMPARE(QString::fromStdString(call.method), QStringLiteral("echo"));
            if (answer == "success") reply.success(call.arguments);
            else if (answer == "error") reply.error("some_code", "Some message.", Json{{"k", 1}});
            else if (answer == "notImplemented") reply.notImplemented();
            else if (answer == "twice") {
                reply.success(call.arguments);
                reply.error("late", "Too late.");
            }
            // "drop": the reply goes away unanswered
        });
        MethodChannel app(&messenger, "test/channel");
        try {
            // The binary Json built from the three bytes must come back as binary and unchanged
            // when the handler echoes the arguments.
            const Json result = invokeNow(app, "echo", bytesValue(bytes));
            QCOMPARE(expected, QStringLiteral("value"));
            QVERIFY(result.is_binary());
            QCOMPARE(bytesOf(result), bytes);
        } catch (const ChannelError& e) {
            // Reaching either catch branch on a "value" row fails the test, just as the QCOMPARE
            // at the top of the try block fails when an error row returns normally.
            QCOMPARE(expected, QStringLiteral("error"));
            if (answer == "error") {
                QCOMPARE(e.code(), std::string("some_code"));
                QCOMPARE(e.message(), std::string("Some message."));
                QVERIFY(e.details() == (Json{{"k", 1}}));
            } else {
                // Only the "drop" row gets here with an error.
                QCOMPARE(e.code(), std::string("reply_dropped"));
            }
        } catch (const MissingPlatformMethod&) {
            QCOMPARE(expected, QStringLiteral("missing"));
        }
    }

    void channelWithoutHandlerIsMissing() {
        BinaryMessenger messenger;
        MethodChannel app(&messenger, "nobody/listens");
        // With no handler on the name, the caller sees MissingPlatformMethod, the same exception
        // that notImplemented produces.
        QVERIFY_THROWS_EXCEPTION(MissingPlatformMethod, invokeNow(app, "anything"));
    }

    void callsAndAnswersComeFromTheEventLoop() {
        // Neither the handler nor the answer runs inside the caller's own statement, so callers never
        // see their state change under them.
        BinaryMessenger messenger;
        MethodChannel channel(&messenger, "test/async");
        bool handled = false;
        bool answered = false;
        channel.setMethodCallHandler([&](const MethodCall&, const Reply& reply) {
            handled = true;
            reply.success(1);
        });
        channel.invokeMethod("m", nullptr, [&](MethodResponse) { answered = true; });
        // Both flags are still false right after invokeMethod returns, so the handler did not run
        // inside the call.
        QVERIFY(!handled);
        QVERIFY(!answered);
        // QTRY_VERIFY spins the event loop until the answer arrives; the handler must have run by
        // then.
        QTRY_VERIFY(answered);
        QVERIFY(handled);
    }

    void deferredAnswersArriveLater() {
        BinaryMessenger messenger;
        MethodChannel channel(&messenger, "test/deferred");
        // Copying the Reply keeps the call open after the handler returns.
        std::optional<Reply> kept;
        channel.setMethodCallHandler([&](const MethodCall&, const Reply& reply) { kept = reply; });
        std::optional<MethodResponse> response;
        channel.invokeMethod("m", nullptr, [&](MethodResponse r) { response = std::move(r); });
        QTRY_VERIFY(kept.has_value());
        // Twenty milliseconds of event-loop time pass with the copy alive, and still no answer
        // comes. This is unlike the "drop" row, where the Reply goes away.
        QTest::qWait(20);
        QVERIFY(!response);
        // An answer given later through the kept copy still reaches the caller's callback.
        kept->success("later");
        QTRY_VERIFY(response.has_value());
        QVERIFY(response->result == Json("later"));
    }

    void exitRequestWithoutHandlerExits() {
        Engine engine;
        std::optional<AppExitResponse> decision;
        // With no exit handler, the decision arrives before requestAppExit returns, because it is
        // checked on the next line without running the event loop.
        engine.requestAppExit([&](AppExitResponse r) { decision = r; });
        QVERIFY(decision == AppExitResponse::Exit);
        // The handler is given a decide callback and answers through it, so it could also answer
        // later.
        engine.setExitRequestHandler([](Engine::ExitDecision decide) { decide(AppExitResponse::Cancel); });
        engine.requestAppExit([&](AppExitResponse r) { decision = r; });
        QVERIFY(decision == AppExitResponse::Cancel);
    }

    void lifecycleIsDeliveredOnChangeOnly() {
        Engine engine;
        std::vector<AppLifecycleState> seen;
        connect(&engine, &Engine::lifecycleStateChanged, this, [&](AppLifecycleState s) { seen.push_back(s); });
        engine.setLifecycleState(AppLifecycleState::Resumed);
        engine.setLifecycleState(AppLifecycleState::Inactive);
        // The repeated Inactive emits no signal. The first Resumed emits none either, which is why
        // expected starts at Inactive and why a fresh Engine already counts as Resumed.
        engine.setLifecycleState(AppLifecycleState::Inactive);
        engine.setLifecycleState(AppLifecycleState::Hidden);
        engine.setLifecycleState(AppLifecycleState::Paused);
        engine.setLifecycleState(AppLifecycleState::Resumed);
        const std::vector<AppLifecycleState> expected{AppLifecycleState::Inactive, AppLifecycleState::Hidden,
                                                      AppLifecycleState::Paused, AppLifecycleState::Resumed};
        QVERIFY(seen == expected);
    }
};

// QTEST_MAIN provides the application object whose event loop the QTRY macros run.
QTEST_MAIN(ChannelTest)
#include "channel_test.moc"
