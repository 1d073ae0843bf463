// The academy's focus rules as the attempt screen applies them: what is sealed, reported and
// settled for a rule that is off, immediate (0 seconds) or a 30-second presence rule.
#include "attempt_fixture.h"

#include <QRegularExpression>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

class AssessmentFocusTest : public QObject {
    Q_OBJECT
    std::unique_ptr<AttemptFixture> f;

    static void waitIdle(AssessmentAttemptPage& page) { QTRY_VERIFY_WITH_TIMEOUT(!page.busy(), kSettle); }
    std::unique_ptr<AssessmentAttemptPage> begun(const char* id) {
        auto page = f->open(QString::fromLatin1(id));
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
            QVERIFY2(!page->locked(), qPrintable(page->message()));
            page->begin();
            QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
            QVERIFY2(page->questionView(), qPrintable(page->message()));
        }();
        return page;
    }
    void away() { AppLifecycle::instance()->setState(AppLifecycleState::Inactive); }
    void back() { AppLifecycle::instance()->setState(AppLifecycleState::Resumed); }
    // Waits until the held event's report has gone out and been recorded as acknowledged.
    void waitAcknowledged(AssessmentAttemptPage& page) {
        QTRY_VERIFY_WITH_TIMEOUT(page.focus() && !page.focus()->leaving() && page.focus()->event() &&
                                     page.focus()->event()->value("acknowledged", false),
                                 kSettle);
    }

private slots:
    void initTestCase() { f = std::make_unique<AttemptFixture>(); }
    void init() { f->reset(); }
    void cleanup() { back(); }
    void cleanupTestCase() { f.reset(); }

    void eventIdIsAVersion4Uuid() {
        auto page = begun(kIntervals);
        const QString id = QString::fromStdString(page->focus()->event()->at("id").get<std::string>());
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
    }

    void ruleOffWritesAndReportsNothing() {
        auto page = f->open(QString::fromLatin1(kStatistics));
        waitIdle(*page);
        QVERIFY(!page->locked());
        away();
        back();
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY(!page->focus()->event());
        QVERIFY(!f->storedFocus(page->scope()));
        QCOMPARE(f->requestsTo("POST", "/focus"), 0);
        QCOMPARE(f->requestsTo("POST", "/presence"), 0);
    }

    void ruleOffOnlyClearsAStaleRecord() {
        // A record left from when the academy still had a rule: cleared, never reported.
        const QString scope = f->scopeOf(kLenaAttempt);
        {
            AttemptDraftStore store(f->api().messenger(), f->directory());
            awaitTask(store.writeFocus(scope, Json{{"id", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                                                   {"timingVersion", 2},
                                                   {"version", 0},
                                                   {"seconds", 0},
                                                   {"acknowledged", false}}));
        }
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
        QCOMPARE(armed->value("acknowledged", true), false);
        away();
        QVERIFY(page->locked());
        waitAcknowledged(*page);
        QCOMPARE(f->reports(attempt), QStringList{"focus|eventId,timingVersion"});
        // A second loss in the same timing version is not reported again.
        back();
        away();
        back();
        QTRY_VERIFY(!page->focus()->leaving());
        QCOMPARE(f->reports(attempt).size(), 1);
        QCOMPARE(f->inspect(attempt).value("focusCount").toInt(), 1);
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QCOMPARE(f->reports(attempt).size(), 1);  // reopening sends nothing further
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("Recorded focus events: 1")));
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("Every loss of focus is recorded at once.")));
        // The next question fetch armed a fresh event for the same timing version.
        QVERIFY(page->focus()->event());
        QVERIFY(f->storedFocus(page->scope()));
    }

    void concurrentLeavesShareOneReport() {
        auto page = begun(kIntervals);
        auto focus = page->focus();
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
        QCOMPARE(f->reports(attempt), QStringList{"presence:leave|eventId,timingVersion,phase,expectedVersion"});
        QVERIFY(!f->inspect(attempt).value("pending").isNull());
        back();
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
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
        std::weak_ptr<ScreenWork> work = page->work();
        page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
        back();
        const auto left = f->storedFocus(scope);
        QVERIFY(left);
        QCOMPARE(left->value("acknowledged", true), false);
        QVERIFY(f->reports(attempt).isEmpty());
        auto reopened = f->open(QString::fromLatin1(kSampling));
        waitIdle(*reopened);
        QVERIFY2(!reopened->locked(), qPrintable(reopened->message()));
        QCOMPARE(f->reports(attempt), (QStringList{"presence:leave|eventId,timingVersion,phase,expectedVersion",
                                                   "presence:check|eventId,timingVersion,expectedVersion,phase"}));
    }

    void pendingCheckKeepsTheTestLocked() {
        auto page = begun(kSampling);
        const QString attempt = page->attemptId();
        f->post("/_academy/attempts/" + attempt.toUtf8() + "/hold-focus", QJsonObject{{"hold", true}});
        away();
        waitAcknowledged(*page);
        back();
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY(page->locked());
        QCOMPARE(page->message(),
                 QStringLiteral("The connection interrupted your focus check. Content remains locked while the server "
                                "confirms the 30-second rule. Reopen shortly; saved answers are retained."));
        // The event stays sealed, so the next open asks again, and gets through once the academy settles.
        QVERIFY(f->storedFocus(page->scope()));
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

    void closingTheScreenReports() {
        auto page = begun(kIntervals);
        const QString attempt = page->attemptId();
        std::weak_ptr<ScreenWork> work = page->work();
        page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
        QCOMPARE(f->reports(attempt), QStringList{"focus|eventId,timingVersion"});
    }
};

QTEST_MAIN(AssessmentFocusTest)
#include "test_assessment_focus.moc"
