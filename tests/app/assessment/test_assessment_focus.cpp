// The academy's focus rules as the attempt screen applies them: what is sealed, reported and
// settled for a rule that is off, immediate (0 seconds) or a 30-second presence rule.
#include "attempt_fixture.h"

#include <QLineEdit>
#include <QRegularExpression>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

// Each slot gets a fixture reset by init() and ends with the app lifecycle set back to Resumed by
// cleanup(), so a test that leaves the app Inactive does not carry that state into the next slot;
// one fixture instance serves the whole run.
class AssessmentFocusTest : public QObject {
    Q_OBJECT
    std::unique_ptr<AttemptFixture> f;

    // Polls until the page stops being busy, failing the current test if kSettle passes first.
    static void waitIdle(AssessmentAttemptPage& page) { QTRY_VERIFY_WITH_TIMEOUT(!page.busy(), kSettle); }
    // `options` carries a test's own request limit; the fixture otherwise sets one only a hang reaches.
    std::unique_ptr<AssessmentAttemptPage> begun(const char* id, AssessmentAttemptOptions options = {}) {
        auto page = f->open(QString::fromLatin1(id), std::move(options));
        // The checks run in an immediately called lambda because the QTRY/QVERIFY macros expand to
        // a bare return on failure, which cannot compile inside a function that returns a
        // unique_ptr.
        [&] {
            // Order matters: the open must settle and leave the page unlocked before begin(), and
            // begin() must settle into a question view before the caller acts.
            QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
            QVERIFY2(!page->locked(), qPrintable(page->message()));
            page->begin();
            QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
            QVERIFY2(page->questionView(), qPrintable(page->message()));
        }();
        return page;
    }
    // Switching the app lifecycle to Inactive is how these tests simulate leaving the window; the
    // tests expect the page to lock at once on this call.
    void away() { AppLifecycle::instance()->setState(AppLifecycleState::Inactive); }
    void back() { AppLifecycle::instance()->setState(AppLifecycleState::Resumed); }
    // Waits until the held event's report has gone out and been recorded as acknowledged.
    void waitAcknowledged(AssessmentAttemptPage& page) {
        // The value() default of false means an event without an acknowledged key keeps the wait
        // going; the focus object must also exist and no leave may still be in flight.
        QTRY_VERIFY_WITH_TIMEOUT(page.focus() && !page.focus()->leaving() && page.focus()->event() &&
                                     page.focus()->event()->value("acknowledged", false),
                                 kSettle);
    }

private slots:
    // Created once per run; init() and cleanupTestCase() depend on this object existing.
    void initTestCase() { f = std::make_unique<AttemptFixture>(); }
    void init() { f->reset(); }
    void cleanup() { back(); }
    void cleanupTestCase() { f.reset(); }

    // The pattern accepts only lowercase hex, requires the version digit 4 at the start of the
    // third group and one of 8, 9, a or b at the start of the fourth.
    void eventIdIsAVersion4Uuid() {
        auto page = begun(kIntervals);
        const QString id = QString::fromStdString(page->focus()->event()->at("id").get<std::string>());
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
    }

    void ruleOffWritesAndReportsNothing() {
        // The page is only opened, never begun, so no question is fetched before the lifecycle
        // change.
        auto page = f->open(QString::fromLatin1(kStatistics));
        waitIdle(*page);
        QVERIFY(!page->locked());
        away();
        back();
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        // With the rule off, none of these produce anything: no armed event, no stored record, and
        // no request to either report endpoint.
        QVERIFY(!page->focus()->event());
        QVERIFY(!f->storedFocus(page->scope()));
        QCOMPARE(f->requestsTo("POST", "/focus"), 0);
        QCOMPARE(f->requestsTo("POST", "/presence"), 0);
    }

    void ruleOffOnlyClearsAStaleRecord() {
        // A record left from when the academy still had a rule: cleared, never reported.
        const QString scope = f->scopeOf(kLenaAttempt);
        {
            // The store lives in its own block so it is destroyed, and the record written through
            // it is finished, before the page opens and reads the same directory.
            AttemptDraftStore store(f->api().messenger(), f->directory());
            awaitTask(store.writeFocus(scope, Json{{"id", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                                                   {"timingVersion", 2},
                                                   {"version", 0},
                                                   {"seconds", 0},
                                                   {"acknowledged", false}}));
        }
        // Opening alone is enough: the stale record is removed during the open while nothing is
        // posted.
        auto page = f->open(QString::fromLatin1(kStatistics));
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QVERIFY(!f->storedFocus(scope));
        QCOMPARE(f->requestsTo("POST", "/focus"), 0);
        QCOMPARE(f->requestsTo("POST", "/presence"), 0);
    }

    void immediateRuleReportsFocusOnce() {
        auto page = begun(kIntervals);
        const QString attempt = page->attemptId();
        // Sealed before the question was fetched.
        const auto armed = f->storedFocus(page->scope());
        QVERIFY(armed);
        // The value() default of true makes a missing key fail the check, so the record must
        // explicitly say it is not yet acknowledged.
        QCOMPARE(armed->value("acknowledged", true), false);
        away();
        // The lock is checked right after away(), before any report completes.
        QVERIFY(page->locked());
        waitAcknowledged(*page);
        // Each report is recorded as its kind, a bar, then the field names it carried.
        QCOMPARE(f->reports(attempt), QStringList{"focus|eventId,timingVersion"});
        // A second loss in the same timing version is not reported again.
        back();
        away();
        back();
        // Waits for the second leave to finish before counting, so a late second report would be
        // caught.
        QTRY_VERIFY(!page->focus()->leaving());
        QCOMPARE(f->reports(attempt).size(), 1);
        // The academy's own count of focus losses agrees with the single report.
        QCOMPARE(f->inspect(attempt).value("focusCount").toInt(), 1);
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QCOMPARE(f->reports(attempt).size(), 1);  // reopening sends nothing further
        // After reopening, the screen shows the academy's count and the immediate rule's wording.
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("Recorded focus events: 1")));
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("Every loss of focus is recorded at once.")));
        // The next question fetch armed a fresh event for the same timing version.
        QVERIFY(page->focus()->event());
        QVERIFY(f->storedFocus(page->scope()));
    }

    void concurrentLeavesShareOneReport() {
        auto page = begun(kIntervals);
        auto focus = page->focus();
        // Both leaves start before either is awaited, so they overlap; the assertion requires them
        // to produce one report between them.
        auto one = focus->leave();
        auto two = focus->leave();
        awaitTask(std::move(one));
        awaitTask(std::move(two));
        QCOMPARE(f->reports(page->attemptId()).size(), 1);
    }

    void presenceRuleLeavesAndReturns() {
        auto page = begun(kSampling);
        const QString attempt = page->attemptId();
        away();
        waitAcknowledged(*page);
        // A presence leave carries phase and expectedVersion in addition to the event id and
        // timing version.
        QCOMPARE(f->reports(attempt), QStringList{"presence:leave|eventId,timingVersion,phase,expectedVersion"});
        // The academy holds a pending presence state between the leave and the return.
        QVERIFY(!f->inspect(attempt).value("pending").isNull());
        back();
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        // Reopening sends the matching return, which clears the pending state.
        QCOMPARE(f->reports(attempt).last(), QStringLiteral("presence:return|eventId,timingVersion,expectedVersion,phase"));
        QVERIFY(f->inspect(attempt).value("pending").isNull());
        QCOMPARE(f->inspect(attempt).value("focusCount").toInt(), 0);  // away for less than 30 seconds
    }

    void killedWhileAwayReportsLeaveThenCheck() {
        auto page = begun(kSampling);
        const QString attempt = page->attemptId();
        const QString scope = page->scope();
        // The report cannot get out while away, nor when the window closes: the event stays sealed.
        f->academy().setFault(QJsonObject{{"kind", "error"},
                                          {"path", QStringLiteral("/api/native/academies/harbor-academy/attempts/") + attempt + "/presence"},
                                          {"status", 503},
                                          {"times", 2},
                                          {"error", "Unavailable"}});
        away();
        QTRY_VERIFY_WITH_TIMEOUT(!page->focus()->leaving(), kSettle);
        // The page's background work can outlive the page; the weak pointer lets the test wait
        // until that work has finished.
        std::weak_ptr<ScreenWork> work = page->work();
        page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
        back();
        // After both failed sends the record is still stored and still unacknowledged, and no
        // report is recorded.
        const auto left = f->storedFocus(scope);
        QVERIFY(left);
        QCOMPARE(left->value("acknowledged", true), false);
        QVERIFY(f->reports(attempt).isEmpty());
        // A fresh open, without begin(), finds the sealed record and sends the leave followed by a
        // check.
        auto reopened = f->open(QString::fromLatin1(kSampling));
        waitIdle(*reopened);
        QVERIFY2(!reopened->locked(), qPrintable(reopened->message()));
        QCOMPARE(f->reports(attempt), (QStringList{"presence:leave|eventId,timingVersion,phase,expectedVersion",
                                                   "presence:check|eventId,timingVersion,expectedVersion,phase"}));
    }

    void pendingCheckKeepsTheTestLocked() {
        auto page = begun(kSampling);
        const QString attempt = page->attemptId();
        // A test-only academy endpoint that holds the focus check unresolved.
        f->post("/_academy/attempts/" + attempt.toUtf8() + "/hold-focus", QJsonObject{{"hold", true}});
        away();
        waitAcknowledged(*page);
        back();
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        // While the check is held, reopening keeps the content locked and shows the connection
        // message.
        QVERIFY(page->locked());
        QCOMPARE(page->message(),
                 QStringLiteral("The connection interrupted your focus check. Content remains locked while the server "
                                "confirms the 30-second rule. Reopen shortly; saved answers are retained."));
        // The event stays sealed, so the next open asks again, and gets through once the academy settles.
        QVERIFY(f->storedFocus(page->scope()));
        // Releasing the hold lets the next reopen resolve the check and unlock.
        f->post("/_academy/attempts/" + attempt.toUtf8() + "/hold-focus", QJsonObject{{"hold", false}});
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
    }

    void anOrdinaryLockReportsNothing() {
        auto page = begun(kIntervals);
        // A failure lock (here: protection lost) is not a focus loss.
        f->host().setProtect(FakeHost::Protect::Refused);
        page->move(1);
        waitIdle(*page);
        QVERIFY(page->locked());
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kProtectionText));
        QVERIFY(f->reports(page->attemptId()).isEmpty());
        QCOMPARE(f->inspect(page->attemptId()).value("focusCount").toInt(), 0);
    }

    // The event armed for a question is reported only for leaving while that question is shown:
    // never after a lock, a pause, the end of time or a submission, whatever the rule.
    void nothingShownNothingReported_data() {
        // Three rules times five scenarios make fifteen rows, each named like "30 s, pause then
        // away".
        QTest::addColumn<QString>("test");
        QTest::addColumn<QString>("scenario");
        const QStringList scenarios{"lock then reopen", "pause then away", "pause then close", "time ended then away",
                                    "submitted then close"};
        const QList<QPair<QString, const char*>> rules{
            {"rule off", kWarmup}, {"0 s", kBreakDrill}, {"30 s", kBreakSampling}};
        for (const auto& [rule, test] : rules)
            for (const QString& scenario : scenarios)
                QTest::newRow(qPrintable(rule + QStringLiteral(", ") + scenario)) << QString::fromLatin1(test) << scenario;
    }
    void nothingShownNothingReported() {
        QFETCH(QString, test);
        QFETCH(QString, scenario);
        auto page = begun(test.toLatin1().constData());
        QVERIFY(page);
        const QString attempt = page->attemptId();
        const QString scope = page->scope();
        // Returns to Resumed and reopens; the page must come back unlocked.
        const auto reopen = [&] {
            back();
            buttonOf(page.get(), "Reopen attempt")->click();
            waitIdle(*page);
            QVERIFY2(!page->locked(), qPrintable(page->message()));
        };
        // Destroys the page, waits for its work to finish, then opens the same test without
        // begin(), so no question is shown.
        const auto closeAndReopen = [&] {
            std::weak_ptr<ScreenWork> work = page->work();
            page.reset();
            QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
            // The next open settles whatever the closed screen left sealed.
            page = f->open(test);
            waitIdle(*page);
        };
        // Leaving is expected to lock even when no question is shown; the leave must finish before
        // reopening.
        const auto awayAndBack = [&] {
            away();
            QVERIFY(page->locked());
            QTRY_VERIFY_WITH_TIMEOUT(!page->focus()->leaving(), kSettle);
            reopen();
        };
        const auto pauseTest = [&] {
            buttonOf(page.get(), "Pause test")->click();
            waitIdle(*page);
            // Confirms the academy marked the attempt paused before the scenario continues.
            QVERIFY2(page->attempt() && page->attempt()->value("paused", false), qPrintable(page->message()));
        };
        if (scenario == QLatin1String("lock then reopen")) {
            // Protection is refused only for the revalidation, then confirmed again so that
            // reopen() can succeed and show a question.
            f->host().setProtect(FakeHost::Protect::Refused);
            page->revalidate();
            QTRY_VERIFY_WITH_TIMEOUT(page->locked(), kSettle);
            QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
            f->host().setProtect(FakeHost::Protect::Confirmed);
            reopen();
            QVERIFY(page->questionView());
        } else if (scenario == QLatin1String("pause then away")) {
            pauseTest();
            awayAndBack();
        } else if (scenario == QLatin1String("pause then close")) {
            pauseTest();
            closeAndReopen();
        } else if (scenario == QLatin1String("time ended then away")) {
            // A test-only endpoint sets the remaining time to zero; revalidation picks it up and
            // the question view goes away.
            f->post("/_academy/attempts/" + attempt.toUtf8() + "/remaining", QJsonObject{{"seconds", 0}});
            page->revalidate();
            QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
            QCOMPARE(page->remaining(), 0);
            QVERIFY(!page->questionView());
            awayAndBack();
        } else {
            // Submission goes through the confirmation dialog; the attempt's status must read
            // submitted before the screen closes.
            page->submit();
            QTRY_VERIFY(page->submitDialog());
            buttonOf(page->submitDialog(), "Submit attempt")->click();
            waitIdle(*page);
            QVERIFY2(page->attempt() && page->attempt()->value("status", std::string()) == "submitted",
                     qPrintable(page->message()));
            closeAndReopen();
        }
        // The page may have no focus object at this point, so the wait accepts that as well as a
        // finished leave.
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && (!page->focus() || !page->focus()->leaving()), kSettle);
        QCOMPARE(f->reports(attempt), QStringList());
        QCOMPARE(f->inspect(attempt).value("focusCount").toInt(), 0);
        // Nothing unreported is left sealed for a later open either, but the event of a question
        // shown again.
        const auto left = f->storedFocus(scope);
        // A leftover record passes if it is acknowledged or is the event armed for a question
        // shown now, as after lock then reopen.
        const bool current = left && page->focus() && page->focus()->event() &&
                             left->value("id", std::string()) == page->focus()->event()->value("id", std::string());
        QVERIFY(!left || left->value("acknowledged", false) || current);
    }

    // Every kind of ordinary lock, then the learner reopens: still nothing is reported.
    void anOrdinaryLockThenReopenReportsNothing_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message");
        // Four causes, each with the lock message expected for it.
        QTest::newRow("time-out") << "time-out" << QString::fromLatin1(AssessmentAttemptPage::kGenericText);
        QTest::newRow("protection refused") << "protection" << QString::fromLatin1(AssessmentAttemptPage::kProtectionText);
        QTest::newRow("saved answers changed") << "conflict" << QString::fromLatin1(AssessmentAttemptPage::kConflictText);
        QTest::newRow("calculator 500") << "calculator" << QStringLiteral("The academy is unavailable.");
    }
    void anOrdinaryLockThenReopenReportsNothing() {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        // Only the time-out row needs a limit the academy's delay can beat: several times over.
        AssessmentAttemptOptions options;
        // A 1500 ms limit against the 8000 ms delay set below lets the delay exceed the limit
        // about five times over.
        if (cause == QLatin1String("time-out")) options.requestLimit = std::chrono::milliseconds(1500);
        auto page = begun(kIntervals, std::move(options));
        QVERIFY(page);
        const QString attempt = page->attemptId();
        const QString base = QStringLiteral("/api/native/academies/harbor-academy/attempts/") + attempt;
        if (cause == QLatin1String("time-out")) {
            // The slowHead fault delays responses on the attempt's base path by 8000 ms.
            f->academy().setFault(QJsonObject{{"kind", "slowHead"}, {"path", base}, {"delayMs", 8000}});
            page->revalidate();
        } else if (cause == QLatin1String("protection")) {
            f->host().setProtect(FakeHost::Protect::Refused);
            page->revalidate();
        } else if (cause == QLatin1String("conflict")) {
            // A test-only endpoint changes the saved draft on the academy side, so revalidation
            // finds a conflict.
            f->post("/_academy/attempts/" + attempt.toUtf8() + "/bump-draft");
            page->revalidate();
        } else {
            // The lock message for this row is the error text returned by the failing calculate
            // request.
            f->academy().setFault(QJsonObject{{"kind", "error"}, {"path", base + "/calculate"}, {"status", 500},
                                              {"error", "The academy is unavailable."}, {"code", "internal_error"}});
            QVERIFY(page->calculator());
            page->expressionField()->setText(QStringLiteral("1 + 1"));
            page->calculator()->calculate();
        }
        QTRY_VERIFY_WITH_TIMEOUT(page->locked(), kSettle);
        QCOMPARE(page->message(), message);
        QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
        // Faults are cleared and protection is restored before reopening, so the reopen itself
        // cannot lock again.
        f->academy().clearFaults();
        f->host().setProtect(FakeHost::Protect::Confirmed);
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QVERIFY(page->questionView());
        QCOMPARE(f->reports(attempt), QStringList());
        // The question shown after reopening has its own event, and leaving now is a real loss.
        away();
        waitAcknowledged(*page);
        QCOMPARE(f->reports(attempt), QStringList{"focus|eventId,timingVersion"});
    }

    // Real losses are still reported, exactly once.
    void aRealLossIsReportedOnce_data() {
        QTest::addColumn<QString>("test");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<QString>("loss");
        // The loss column is a report prefix; immediate rules report focus, presence rules report
        // a presence leave.
        QTest::newRow("0 s, away while a question is shown") << QString::fromLatin1(kBreakDrill) << false << "focus|";
        QTest::newRow("0 s, killed while away") << QString::fromLatin1(kBreakDrill) << true << "focus|";
        QTest::newRow("30 s, away while a question is shown") << QString::fromLatin1(kBreakSampling) << false
                                                              << "presence:leave|";
        QTest::newRow("30 s, killed while away") << QString::fromLatin1(kBreakSampling) << true << "presence:leave|";
    }
    void aRealLossIsReportedOnce() {
        QFETCH(QString, test);
        QFETCH(bool, killed);
        QFETCH(QString, loss);
        auto page = begun(test.toLatin1().constData());
        QVERIFY(page);
        const QString attempt = page->attemptId();
        // Killed rows block both sends with a 503 fault and close the screen while away, so
        // reporting is left to the next open.
        if (killed) {
            // The report cannot get out while away, and the program ends: the event stays sealed.
            f->academy().setFault(QJsonObject{{"kind", "error"},
                                              {"path", QStringLiteral("/api/native/academies/harbor-academy/attempts/") +
                                                           attempt + (loss.startsWith("focus") ? "/focus" : "/presence")},
                                              {"status", 503},
                                              {"times", 2},
                                              {"error", "Unavailable"}});
            away();
            QTRY_VERIFY_WITH_TIMEOUT(!page->focus()->leaving(), kSettle);
            std::weak_ptr<ScreenWork> work = page->work();
            page.reset();
            QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
            back();
            // Opened without begin(); the open itself has to settle the sealed event.
            page = f->open(test);
        } else {
            away();
            waitAcknowledged(*page);
            back();
            buttonOf(page.get(), "Reopen attempt")->click();
        }
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        int losses = 0;
        // Counts reports that start with the loss prefix; exactly one must exist, whatever else
        // was sent.
        for (const QString& report : f->reports(attempt))
            if (report.startsWith(loss)) ++losses;
        QCOMPARE(losses, 1);
        // Only the immediate rule is expected to raise the academy's focus count, here to 1.
        if (loss.startsWith(QLatin1String("focus"))) QCOMPARE(f->inspect(attempt).value("focusCount").toInt(), 1);
    }

    void closingTheScreenReports() {
        auto page = begun(kIntervals);
        const QString attempt = page->attemptId();
        // Destroying the page while a question is shown counts as a loss under the immediate rule;
        // the wait lets that report finish.
        std::weak_ptr<ScreenWork> work = page->work();
        page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
        QCOMPARE(f->reports(attempt), QStringList{"focus|eventId,timingVersion"});
    }
};

// Generates main(), which runs every private slot and each data row in turn.
QTEST_MAIN(AssessmentFocusTest)
#include "test_assessment_focus.moc"
