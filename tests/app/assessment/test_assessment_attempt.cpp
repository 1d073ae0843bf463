// The timed test screen against the dev academy: resume, answer, save order, recovery, conflicts,
// second windows, the foreground rule, the clock, the calculator and submission.
#include "app/learner/assessment_calculator.h"
#include "app/workspace/assessment_catalogue.h"
#include "app/content/native_math_text.h"
#include "attempt_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QJsonArray>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {

// Parses the raw JSON literals used for recovery records.
Json parsed(const char* text) { return Json::parse(text); }

// Finds a choice box by object name. N starts at 1. The result is null when no question is shown,
// and callers use it without checking.
QCheckBox* option(QWidget* page, int n) {
    return page->findChild<QCheckBox*>(QStringLiteral("option %1").arg(n));
}

// Returns an empty list when the key is absent. Every entry must be a JSON string.
QStringList listOf(const Json& answers, const char* key) {
    QStringList list;
    if (answers.contains(key))
        for (const auto& v : answers.at(key)) list << QString::fromStdString(v.get<std::string>());
    return list;
}

}  // namespace

class AssessmentAttemptTest : public QObject {
    Q_OBJECT
    std::unique_ptr<AttemptFixture> f;

    // QTRY macros return from the function they are in, and they return void. Wrapping the wait in
    // a lambda lets this function still return the page. A timeout is recorded as a failure and
    // the page is returned anyway.
    std::unique_ptr<AssessmentAttemptPage> openSettled(const char* id, AssessmentAttemptOptions options = {}) {
        auto page = f->open(QString::fromLatin1(id), std::move(options));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle); }();
        return page;
    }
    static void waitIdle(AssessmentAttemptPage& page) { QTRY_VERIFY_WITH_TIMEOUT(!page.busy(), kSettle); }
    // Begins the attempt, waits for the page to settle, and then requires the academy's attempt to
    // say it has begun.
    void beginTest(AssessmentAttemptPage& page) {
        page.begin();
        waitIdle(page);
        QVERIFY2(!page.locked(), qPrintable(page.message()));
        QVERIFY(page.attempt()->value("begun", false));
    }
    // The dialog appears asynchronously. Its confirming button is found by its visible text.
    void submitThroughDialog(AssessmentAttemptPage& page) {
        page.submit();
        QTRY_VERIFY(page.submitDialog());
        QPushButton* yes = buttonOf(page.submitDialog(), QStringLiteral("Submit attempt"));
        QVERIFY(yes);
        yes->click();
        waitIdle(page);
    }

private slots:
    // One fixture serves the whole test case. `init` resets it before every test function, so each
    // one starts with the demo data reset and a new recovery folder.
    void initTestCase() { f = std::make_unique<AttemptFixture>(); }
    void init() { f->reset(); }
    void cleanupTestCase() { f.reset(); }

    void resumesTheInProgressAttempt() {
        auto page = openSettled(kStatistics);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QCOMPARE(page->attemptId(), QString::fromLatin1(kLenaAttempt));
        // The demo attempt starts at draft version 3. Each save the academy accepts adds 1, and
        // later tests count from this number.
        QCOMPARE(page->draftVersion(), 3);
        QVERIFY(page->statusLine().endsWith(QStringLiteral(" remaining · 2 answered")));
        const QStringList texts = visibleTexts(page.get());
        QVERIFY(texts.contains(QStringLiteral("Question 1 of 5 · 4 marks · 1 negative marks")));
        QVERIFY(texts.contains(QStringLiteral("Statistics checkpoint 1")));
        QVERIFY(option(page.get(), 2)->isChecked());  // the saved answer "5"
        QVERIFY(!option(page.get(), 1)->isChecked());
        QVERIFY(buttonOf(page.get(), QStringLiteral("Pause test")));
        QVERIFY(buttonOf(page.get(), QStringLiteral("Review submission")));
        QVERIFY(page->calculator());
        QCOMPARE(page->windowTitle(), QStringLiteral("Assessment"));
        // The first page is destroyed before opening again. While it is open, a second page is
        // locked, as `secondWindowLeavesTheFirstAlone` shows.
        page.reset();
        // Opening again resumes the same attempt; no second one is made.
        auto again = openSettled(kStatistics);
        QCOMPARE(again->attemptId(), QString::fromLatin1(kLenaAttempt));
    }

    // An option's box sits beside its text, and a click anywhere on its row, text included, ticks it.
    void optionRowIsTheTarget() {
        auto page = openSettled(kStatistics);
        // A larger window, so the option row is laid out at full width before its geometry is
        // compared.
        page->resize(1280, 800);
        page->show();
        QCheckBox* box = option(page.get(), 1);
        QTRY_VERIFY(box->isVisible());
        QVERIFY(!box->isChecked());
        QWidget* row = box->parentWidget();
        auto* text = row->findChild<NativeMathText*>();
        QVERIFY(text);
        const QRect boxArea = box->geometry(), textArea = text->geometry();
        // The text starts at or to the right of the box's right edge, and the box's vertical
        // centre falls within the text's height.
        QVERIFY(textArea.left() >= boxArea.right());
        QVERIFY(textArea.top() <= boxArea.center().y() && boxArea.center().y() <= textArea.bottom());
        // The click lands on the centre of the text, not on the box.
        QTest::mouseClick(text, Qt::LeftButton, {}, text->rect().center());
        waitIdle(*page);
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(4\\)")});
        QVERIFY(option(page.get(), 1)->isChecked());
    }

    void singleAnswerReplacesAndMultipleAccumulates() {
        auto page = openSettled(kStatistics);
        // Option 1 replaces the saved "5" with "4".
        option(page.get(), 1)->click();  // "4" replaces "5"
        waitIdle(*page);
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(4\\)")});
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kSavedRemotely));
        // Draft version is now 4, which is 3 plus this one save.
        QCOMPARE(page->draftVersion(), 4);
        // Indexes start at 0, so this is question 3. It takes several answers and already has
        // Range and Interquartile range saved.
        page->move(2);
        waitIdle(*page);
        QCOMPARE(page->index(), 2);
        option(page.get(), 2)->click();  // standard deviation joins range and IQR
        waitIdle(*page);
        QCOMPARE(listOf(page->answers(), "q-spread"),
                 (QStringList{"Range", "Interquartile range", "Standard deviation \\(s\\)"}));
        // Option 1 is Range, so unticking it leaves the other two in their order.
        option(page.get(), 1)->click();  // unticking removes
        waitIdle(*page);
        QCOMPARE(listOf(page->answers(), "q-spread"), (QStringList{"Interquartile range", "Standard deviation \\(s\\)"}));
        const QJsonObject server = f->inspect(kLenaAttempt);
        // Version 6 is 3 plus the three saves above.
        QCOMPARE(server.value("draftVersion").toInt(), 6);
        QCOMPARE(server.value("answers").toObject().value("q-mean").toArray().first().toString(), QStringLiteral("\\(4\\)"));
        // The device copy matches what the academy confirmed.
        const auto stored = f->storedDraft(page->scope());
        QVERIFY(stored);
        // `version` equal to `baseVersion` means the device copy has nothing the academy has not
        // confirmed.
        QCOMPARE(stored->at("version").get<int>(), 6);
        QCOMPARE(stored->at("baseVersion").get<int>(), 6);
    }

    // A choice made with the keyboard leaves the keyboard on that option once the save is done.
    void keyboardChoiceKeepsFocus() {
        auto page = openSettled(kStatistics);
        // Focus can only move to the box once the window is active.
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        QCheckBox* box = option(page.get(), 3);
        box->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), box);
        // Space toggles the focused box, just as a click would.
        QTest::keyClick(box, Qt::Key_Space);
        waitIdle(*page);
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kSavedRemotely));
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(6\\)")});
        QVERIFY(option(page.get(), 3)->isChecked());
        QVERIFY(!option(page.get(), 2)->isChecked());
        QVERIFY(QApplication::focusWidget());
        // Compared by object name, not by pointer, so this holds whether the save kept this widget
        // or rebuilt the row.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("option 3"));
    }

    // A screen reader ticks a box through its own "Toggle" action: the page follows the box, so the
    // option is chosen and saved as a click would, and a later Space unticks what really is chosen.
    void theCheckBoxOwnToggleActionChoosesAndSaves() {
        auto page = openSettled(kStatistics);
        QCheckBox* box = option(page.get(), 1);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        QVERIFY(iface && iface->actionInterface());
        // The toggle action must be offered at all, or `doAction` below would test nothing.
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        waitIdle(*page);
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kSavedRemotely));
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(4\\)")});
        // The academy holds the same single answer that the page shows.
        QCOMPARE(f->inspect(kLenaAttempt).value("answers").toObject().value("q-mean").toArray(),
                 QJsonArray{QStringLiteral("\\(4\\)")});
        // One option of a single-answer question: the one chosen before is unticked on screen too.
        QVERIFY(option(page.get(), 1)->isChecked());
        // Option 2, the previously saved "5", is no longer ticked.
        QVERIFY(!option(page.get(), 2)->isChecked());
        QAccessibleInterface* after = QAccessible::queryAccessibleInterface(option(page.get(), 1));
        // The checked state is read through accessibility too, which is what a screen reader would
        // announce.
        QVERIFY(after->state().checked);
        // Space now unticks the option that is really chosen, and saves that.
        option(page.get(), 1)->setFocus();
        // After the toggle, Space must untick the option that really is chosen.
        QTest::keyClick(option(page.get(), 1), Qt::Key_Space);
        waitIdle(*page);
        QVERIFY(listOf(page->answers(), "q-mean").isEmpty());
        QVERIFY(!option(page.get(), 1)->isChecked());
    }

    // A toggle while an action is already running is refused: the box goes back to the answer.
    void aRefusedToggleLeavesTheBoxAsTheAnswer() {
        auto page = openSettled(kStatistics);
        option(page.get(), 3)->click();
        // The save started by the click is still running, so the page is busy right away.
        QVERIFY(page->busy());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(option(page.get(), 1));
        // Disabled while busy, so the action does nothing; toggling the box directly is refused too.
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        // A direct toggle while busy is also refused, and the box is put back.
        option(page.get(), 1)->toggle();
        QVERIFY(!option(page.get(), 1)->isChecked());
        waitIdle(*page);
        // Once the save finishes, the answer is only option 3's value, "6".
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(6\\)")});
        QVERIFY(!option(page.get(), 1)->isChecked());
        QVERIFY(option(page.get(), 3)->isChecked());
    }

    // The five-second revalidation updates the shown view in place: an option pressed but not yet
    // released is the same widget afterwards, and its release still chooses.
    void aPressedOptionSurvivesARevalidation() {
        auto page = openSettled(kStatistics);
        // `QPointer` becomes null if the widget is deleted, which detects a view that was rebuilt
        // instead of updated.
        QPointer<QCheckBox> box = option(page.get(), 1);
        QPointer<QLabel> status = page->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(box && status);
        // Pressed and held without a release, so the click is still pending during the
        // revalidation.
        QTest::mousePress(box.data(), Qt::LeftButton);
        QVERIFY(box->isDown());
        // Sets 600 seconds remaining on the academy, so the revalidation visibly changes the
        // clock.
        f->post(QByteArray("/_academy/attempts/") + kLenaAttempt + "/remaining", QJsonObject{{"seconds", 600}});
        page->revalidate();
        QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        // Runs pending `deleteLater` calls, so a widget replaced during revalidation is really
        // gone and its `QPointer` is null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(box);
        QVERIFY(box->isDown());
        // The clock and status changed where they are.
        QVERIFY(status);
        // The clock may tick between the academy's reading and this check, so either "10:00" or
        // "9:5x" is accepted.
        QVERIFY2(status->text().startsWith(QStringLiteral("10:00") ) || status->text().startsWith(QStringLiteral("9:5")),
                 qPrintable(status->text()));
        // The release completes the click that started before the revalidation.
        QTest::mouseRelease(box.data(), Qt::LeftButton);
        waitIdle(*page);
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(4\\)")});
        QVERIFY(box);
        QVERIFY(box->isChecked());
        // Another question is another view.
        page->move(1);
        waitIdle(*page);
        QVERIFY(option(page.get(), 1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!box);
    }

    // Paused, the academy lists no questions; the status still counts the saved answers.
    void pausedStatusCountsTheSavedAnswers() {
        auto page = openSettled(kStatistics);
        QVERIFY(page->statusLine().endsWith(QStringLiteral(" remaining · 2 answered")));
        // Pauses the attempt.
        page->pause(true);
        waitIdle(*page);
        QVERIFY2(page->attempt()->value("paused", false), qPrintable(page->message()));
        QVERIFY2(page->statusLine().endsWith(QStringLiteral(" remaining · 2 answered")), qPrintable(page->statusLine()));
        auto* status = page->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status);
        // The on-screen status label counts the answers too, not only `statusLine()`.
        QVERIFY(status->text().endsWith(QStringLiteral("2 answered")));
    }

    void previousAndNextAtTheEnds() {
        auto page = openSettled(kStatistics);
        // On the first question Previous is disabled and Next is enabled.
        QVERIFY(!buttonOf(page.get(), "Previous")->isEnabled());
        QVERIFY(buttonOf(page.get(), "Next")->isEnabled());
        page->move(4);
        waitIdle(*page);
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("Question 5 of 5 · 4 marks · 1 negative marks")));
        QVERIFY(!buttonOf(page.get(), "Next")->isEnabled());
        QVERIFY(buttonOf(page.get(), "Previous")->isEnabled());
        // Out of range is clamped to the last question.
        page->move(9);
        waitIdle(*page);
        QCOMPARE(page->index(), 4);
    }

    // `draftPosts` is how many draft POSTs the click may send. `deviceCopy` says whether a sealed
    // record must remain on the device afterwards.
    void saveOrder_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("lockText");
        QTest::addColumn<int>("draftPosts");
        QTest::addColumn<bool>("deviceCopy");
        // When sealing fails, no request is sent and no device copy is left. The seal comes before
        // the request.
        QTest::newRow("seal refused sends nothing") << "seal" << QString::fromLatin1(AssessmentAttemptPage::kGenericText) << 0 << false;
        QTest::newRow("version conflict keeps the device copy")
            << "conflict" << "Saved answers changed in another session. Reopen to review recovery before editing." << 1
            << true;
        QTest::newRow("time-out keeps the device copy")
            << "timeout" << QString::fromLatin1(AssessmentAttemptPage::kGenericText) << 1 << true;
    }
    void saveOrder() {
        QFETCH(QString, failure);
        QFETCH(QString, lockText);
        QFETCH(int, draftPosts);
        QFETCH(bool, deviceCopy);
        AssessmentAttemptOptions options;
        // A short limit only where it is what is tested, with the answer held well past it.
        if (failure == "timeout") options.requestLimit = std::chrono::milliseconds(1500);
        auto page = openSettled(kStatistics, options);
        QVERIFY(!page->locked());
        if (failure == "seal") f->host().setSealFails(true);
        if (failure == "conflict") f->post(QByteArray("/_academy/attempts/") + kLenaAttempt + "/bump-draft");
        if (failure == "timeout")
            f->academy().setFault(QJsonObject{{"kind", "slowHead"}, {"path", QStringLiteral("/api/native/academies/harbor-academy/attempts/") + kLenaAttempt + "/draft"}, {"delayMs", 6000}});
        // Only requests made by the click below are counted.
        f->academy().clearRequests();
        option(page.get(), 3)->click();
        waitIdle(*page);
        // Each kind of failure ends in a lock, but with a different message.
        QVERIFY(page->locked());
        QCOMPARE(page->message(), lockText);
        QCOMPARE(f->requestsTo("POST", "/draft"), draftPosts);
        // The question view is gone while the page is locked.
        QVERIFY(!page->questionView());
        f->host().setSealFails(false);
        // The scope is computed from the attempt id, independently of the page.
        const auto stored = f->storedDraft(f->scopeOf(kLenaAttempt));
        QCOMPARE(bool(stored), deviceCopy);
        if (deviceCopy) {
            // Sealed before the request: the new answer with the next version on the old base.
            QCOMPARE(stored->at("baseVersion").get<int>(), 3);
            QCOMPARE(stored->at("version").get<int>(), 4);
            QCOMPARE(listOf(stored->at("answers"), "q-mean"), QStringList{QStringLiteral("\\(6\\)")});
        }
        if (failure == "timeout") {
            // The academy still applies the save it held after the screen gave up on it; wait for it
            // here, or it lands in a later test's freshly reset attempt.
            QTRY_COMPARE_WITH_TIMEOUT(f->inspect(kLenaAttempt).value("draftVersion").toInt(), 4, corvalix::testing::kTryLimit);
        }
    }

    void recoveryAfterKilledProcess_data() {
        QTest::addColumn<bool>("academyMovedOn");
        QTest::newRow("versions match: restore and sync") << false;
        QTest::newRow("academy moved on: discard only") << true;
    }
    void recoveryAfterKilledProcess() {
        QFETCH(bool, academyMovedOn);
        // What a process killed between sealing and sending leaves behind.
        const Json local = parsed(R"J({"baseVersion": 3, "version": 4,
            "answers": {"q-mean": ["\\(6\\)"], "q-spread": ["Range", "Interquartile range"]}})J");
        // Written through the same store and scope the page reads from when it opens.
        f->writeDraft(f->scopeOf(kLenaAttempt), local);
        // Moves the academy to version 4, so the local record's base of 3 no longer matches.
        if (academyMovedOn) f->post(QByteArray("/_academy/attempts/") + kLenaAttempt + "/bump-draft");
        auto page = openSettled(kStatistics);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        // While a recovery is pending, the page hides the question, the calculator and Pause, and
        // disables Review submission.
        QVERIFY(page->localDraft());
        const QStringList texts = visibleTexts(page.get());
        QVERIFY(texts.contains(QStringLiteral("Unsynced answers found on this device")));
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("question")));
        QVERIFY(!page->calculator());
        QVERIFY(!buttonOf(page.get(), "Pause test"));
        QVERIFY(!buttonOf(page.get(), "Review submission")->isEnabled());
        QPushButton* restore = buttonOf(page.get(), "Restore and sync local answers");
        if (!academyMovedOn) {
            QVERIFY(texts.contains(QStringLiteral("Review by restoring your saved local choices, then sync them to your academy.")));
            QVERIFY(restore);
            restore->click();
            waitIdle(*page);
            QVERIFY(!page->localDraft());
            // Restoring makes the local version 4 the confirmed one.
            QCOMPARE(page->draftVersion(), 4);
            QCOMPARE(f->inspect(kLenaAttempt).value("answers").toObject().value("q-mean").toArray().first().toString(),
                     QStringLiteral("\\(6\\)"));
        } else {
            QVERIFY(texts.contains(QStringLiteral("The academy has a different saved version. Local recovery is preserved; "
                                                  "automatic overwrite is blocked.")));
            QVERIFY(!restore);
            // Discarding keeps the academy's answers.
            buttonOf(page.get(), "Discard local recovery and keep academy answers")->click();
            waitIdle(*page);
            QVERIFY(!page->localDraft());
            const auto stored = f->storedDraft(page->scope());
            // The device copy now mirrors the academy: base and version are both 4, and the answer
            // is the academy's "5", not the local "6".
            QCOMPARE(stored->at("baseVersion").get<int>(), 4);
            QCOMPARE(stored->at("version").get<int>(), 4);
            QCOMPARE(listOf(stored->at("answers"), "q-mean"), QStringList{QStringLiteral("\\(5\\)")});
            // The academy's answers were never overwritten.
            QCOMPARE(f->inspect(kLenaAttempt).value("draftVersion").toInt(), 4);
        }
        // Both paths end with the question shown again.
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("question")));
    }

    void sameAnswers_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << R"({"a": ["x"]})" << R"({"a": ["x"]})" << true;
        // A missing key, null and an empty list all count as no answer. A choice only on the
        // server counts as a difference.
        QTest::newRow("missing equals empty") << R"({"a": ["x"], "b": []})" << R"({"a": ["x"]})" << true;
        QTest::newRow("null equals empty") << R"({"a": null})" << R"({"a": []})" << true;
        QTest::newRow("missing on the local side") << R"({})" << R"({"b": []})" << true;
        // Lists are compared in order. A top-level value that is not an object never matches.
        QTest::newRow("order matters") << R"({"a": ["x", "y"]})" << R"({"a": ["y", "x"]})" << false;
        QTest::newRow("different choice") << R"({"a": ["x"]})" << R"({"a": ["y"]})" << false;
        QTest::newRow("answer only on the server") << R"({})" << R"({"a": ["x"]})" << false;
        QTest::newRow("not an object") << R"([])" << R"({})" << false;
    }
    void sameAnswers() {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(bool, same);
        QCOMPARE(AssessmentAttemptPage::sameAnswers(Json::parse(local.toStdString()), Json::parse(server.toStdString())),
                 same);
    }

    void idleRevalidationSeesAnotherSession() {
        auto page = openSettled(kStatistics);
        // The first revalidation confirms that nothing differs, so a later lock can only come from
        // the bump.
        page->revalidate();
        QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
        QVERIFY(!page->locked());
        f->post(QByteArray("/_academy/attempts/") + kLenaAttempt + "/bump-draft");
        page->revalidate();
        // The idle revalidation sees version 4 from elsewhere and locks.
        QTRY_VERIFY_WITH_TIMEOUT(page->locked(), kSettle);
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kConflictText));
    }

    void revalidationOverlappingAnActionDropsItsResult_data() {
        QTest::addColumn<bool>("revalidateFirst");
        QTest::newRow("revalidation, then an action") << true;
        QTest::newRow("an action, then a revalidation") << false;
    }
    void revalidationOverlappingAnActionDropsItsResult() {
        QFETCH(bool, revalidateFirst);
        // Ample time for every request: this is about order, not speed.
        AssessmentAttemptOptions options;
        options.requestLimit = std::chrono::seconds(60);
        auto page = openSettled(kStatistics, options);
        for (int round = 0; round < 4; ++round) {
            // Picks alternate 1, 2, 1, 2, so each round changes the answer. Round 0 replaces the
            // saved "5".
            const int pick = round % 2 == 0 ? 1 : 2;
            if (revalidateFirst) page->revalidate();
            option(page.get(), pick)->click();
            if (!revalidateFirst) page->revalidate();
            // Both the save and the revalidation must have finished before the page is checked.
            QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && !page->revalidating(), kSettle);
            QVERIFY2(!page->locked(), qPrintable(page->message()));
            QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kSavedRemotely));
        }
        // 3 plus four saves gives 7. No revalidation result undid a save or locked the page, in
        // either order.
        QCOMPARE(page->draftVersion(), 7);
    }

    // A revalidation that fails while a save is on its way is as stale as one that succeeds: it
    // neither locks the test nor leaves the page behind the academy's saved version.
    void failedRevalidationOverlappingASaveIsDropped_data() {
        QTest::addColumn<bool>("revalidateFirst");
        QTest::newRow("revalidation, then a save") << true;
        QTest::newRow("a save, then a revalidation") << false;
    }
    void failedRevalidationOverlappingASaveIsDropped() {
        QFETCH(bool, revalidateFirst);
        AssessmentAttemptOptions options;
        options.requestLimit = std::chrono::seconds(60);
        auto page = openSettled(kStatistics, options);
        // The attempt's own path. It is the prefix of the draft path and the target of the
        // revalidation's reading.
        const QString attempt = QStringLiteral("/api/native/academies/harbor-academy/attempts/") + kLenaAttempt;
        // The save is still waiting for the academy when the revalidation's reading fails (held long
        // enough for a loaded machine to get the failing reading through first).
        f->academy().setFault(QJsonObject{{"kind", "slowHead"}, {"path", attempt + "/draft"}, {"delayMs", 5000}});
        // Only GETs of the attempt fail with 500. The draft POST is not a GET, so it is only held
        // back by the first fault.
        f->academy().setFault(QJsonObject{
            {"kind", "error"}, {"path", attempt}, {"method", "GET"}, {"status", 500}, {"error", "Broken."}, {"code", "broken"}});
        // Only the requests of this race are counted.
        f->academy().clearRequests();
        if (revalidateFirst) page->revalidate();
        option(page.get(), 1)->click();
        if (!revalidateFirst) page->revalidate();
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && !page->revalidating(), kSettle);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kSavedRemotely));
        // The failed reading did not move the page back behind version 4.
        QCOMPARE(page->draftVersion(), 4);
        // Exactly one reading was made while the save was pending, so the revalidation did run and
        // was not retried.
        QCOMPARE(f->requestsTo("GET", QString::fromLatin1(kLenaAttempt) + QStringLiteral("?view")), 1);  // the failed reading
        // The next, idle revalidation agrees with the academy.
        page->revalidate();
        QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
    }

    // A save the academy accepted after the screen locked still moves the page's known version.
    void knownVersionFollowsASaveAnsweredAfterALock() {
        AssessmentAttemptOptions options;
        options.requestLimit = std::chrono::seconds(60);
        auto page = openSettled(kStatistics, options);
        // Held long enough that the lock below lands first even on a loaded machine.
        f->academy().setFault(QJsonObject{{"kind", "slowHead"},
                                          {"path", QStringLiteral("/api/native/academies/harbor-academy/attempts/") +
                                                       kLenaAttempt + "/draft"},
                                          {"delayMs", 5000}});
        f->academy().clearRequests();
        option(page.get(), 1)->click();
        // Waits until the save has reached the academy, so the lock below happens while the save
        // is still pending.
        QTRY_VERIFY_WITH_TIMEOUT(f->requestsTo("POST", "/draft") == 1, kSettle);
        // Leaving the foreground locks at once, and coming back does not unlock.
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        QVERIFY(page->locked());
        waitIdle(*page);
        // The academy applied the held save after the lock.
        QCOMPARE(f->inspect(kLenaAttempt).value("draftVersion").toInt(), 4);
        // The page learned of that save even though it was locked.
        QCOMPARE(page->draftVersion(), 4);
        // Reopening finds no conflict, because the page already knows version 4, and shows the
        // answer "4".
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QCOMPARE(listOf(page->answers(), "q-mean"), QStringList{QStringLiteral("\\(4\\)")});
    }

    void secondWindowLeavesTheFirstAlone() {
        auto first = openSettled(kStatistics);
        option(first.get(), 3)->click();
        waitIdle(*first);
        // The names, sizes and modification times of the recovery files after one confirmed save.
        const QStringList before = f->snapshot();
        QVERIFY(!before.isEmpty());
        {
            auto second = openSettled(kStatistics);
            // A second page on the same attempt opens locked.
            QVERIFY(second->locked());
            QCOMPARE(second->message(), QString::fromLatin1(AttemptDraftStore::kAlreadyOpenText));
        }
        // Once the second page is destroyed, the folder is as it was. The second page wrote, moved
        // or removed nothing.
        QTRY_COMPARE(f->snapshot(), before);
        // The first window keeps its lock and goes on saving.
        option(first.get(), 4)->click();
        waitIdle(*first);
        QVERIFY2(!first->locked(), qPrintable(first->message()));
        // 3 plus the first page's two saves.
        QCOMPARE(first->draftVersion(), 5);
    }

    void leavingTheForegroundHidesTheQuestionAtOnce() {
        auto page = openSettled(kStatistics);
        QVERIFY(page->questionView());
        // The lock takes effect inside `setState` itself, so no wait is needed.
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        // At once, without waiting for anything.
        QVERIFY(page->locked());
        QVERIFY(!page->questionView());
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kAwayText));
        // The question widget is either gone or hidden, so nothing from it stays visible.
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("question")) ||
                !page->findChild<QWidget*>(QStringLiteral("question"))->isVisibleTo(page.get()));
        // Returning to the foreground does not unlock by itself. Only Reopen does.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        QVERIFY(page->locked());
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("Your saved work is retained")));
        buttonOf(page.get(), "Reopen attempt")->click();
        waitIdle(*page);
        QVERIFY(!page->locked());
        QVERIFY(page->questionView());
    }

    void protectionRefusedLocks() {
        // Before the page opens, the host reports that protection was refused.
        f->host().setProtect(FakeHost::Protect::Refused);
        auto page = openSettled(kStatistics);
        QVERIFY(page->locked());
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kProtectionText));
        // With protection refused, no question is ever fetched.
        QCOMPARE(f->requestsTo("GET", "/questions/"), 0);
    }

    void clockText_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("4:05") << 245 << "4:05";
        QTest::newRow("zero") << 0 << "0:00";
        QTest::newRow("under a minute") << 59 << "0:59";
        QTest::newRow("ten minutes") << 600 << "10:00";
        // Minutes are not folded into hours: 7205 seconds is 120 minutes and 5 seconds.
        QTest::newRow("no hours") << 7205 << "120:05";
    }
    void clockText() {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(AssessmentAttemptPage::clockText(seconds), text);
    }

    void countsDownBetweenReadingsAndNotWhilePaused() {
        // The academy's clock stands still (the fixture's reset lets it run again), so the page reads
        // exactly the 245 seconds set here however long the machine takes to ask.
        f->post("/_academy/clock", QJsonObject{{"hold", true}});
        f->post(QByteArray("/_academy/attempts/") + kLenaAttempt + "/remaining", QJsonObject{{"seconds", 245}});
        // Shared between the test and the clock callback. It is read as milliseconds, judging by
        // the steps below.
        auto now = std::make_shared<qint64>(1000000);
        AssessmentAttemptOptions options;
        options.clock = [now] { return *now; };
        // With ticks an hour apart, the page only ticks when the test calls `tick()`.
        options.tickInterval = std::chrono::hours(1);
        auto page = openSettled(kStatistics, options);
        QCOMPARE(page->statusLine(), QStringLiteral("4:05 remaining · 2 answered"));
        *now += 1999;
        // 245 minus the one whole second in 1999 ms gives 244. Part-seconds are dropped.
        QCOMPARE(page->remaining(), 244);
        page->pause(true);
        waitIdle(*page);
        QVERIFY2(page->attempt()->value("paused", false), qPrintable(page->message()));
        QVERIFY(visibleTexts(page.get()).contains(
            QStringLiteral("Your attempt is paused. The server has preserved your remaining time and saved answers.")));
        QVERIFY(!page->questionView());
        QVERIFY(!page->calculator());
        QVERIFY(!buttonOf(page.get(), "Review submission")->isEnabled());
        const int frozen = page->remaining();
        *now += 60000;
        // The remaining time stays fixed while paused, although 60 s have passed.
        QCOMPARE(page->remaining(), frozen);
        buttonOf(page.get(), "Resume test")->click();
        waitIdle(*page);
        QVERIFY(!page->attempt()->value("paused", true));
        QVERIFY(page->questionView());
        *now += 3600 * 1000;
        QCOMPARE(page->remaining(), 0);  // never below zero
        // The tick applies the ended time: the question goes and the end text appears.
        page->tick();
        QVERIFY(!page->questionView());
        QVERIFY(visibleTexts(page.get()).contains(
            QStringLiteral("Time has ended. Submit to receive the result of your server-saved answers.")));
    }

    void testWithoutQuestionsStillSubmits() {
        auto page = openSettled(kCheckIn);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QVERIFY(visibleTexts(page.get()).contains(
            QStringLiteral("5 minutes. The timer starts when you select Begin test and continues when this window is "
                           "closed or loses focus.")));
        beginTest(*page);
        QVERIFY(!page->questionView());
        // With no questions, the count is 0.
        QVERIFY(page->statusLine().endsWith(QStringLiteral("remaining · 0 answered")));
        submitThroughDialog(*page);
        QVERIFY2(!page->locked(), qPrintable(page->message()));
        QCOMPARE(page->message(), QString::fromLatin1(AssessmentAttemptPage::kSubmitted));
        QVERIFY(visibleTexts(page.get()).contains(
            QStringLiteral("Your submission is saved. This test has no graded questions.")));
        QVERIFY(buttonOf(page.get(), "Back to assessments"));
    }

    // The Assessments catalogue speaks of the attempts the academy really holds: its resume line names
    // the attempt that opening resumes, and it moves on as attempts begin and are submitted.
    void catalogueFollowsTheAttemptRecords() {
        // Fetches the learner catalogue through the API. Returns the item with this id, or an
        // empty object when there is none.
        const auto entry = [this](const char* id) {
            const Json list = awaitTask(f->api().call(QStringLiteral("/api/native/academies/harbor-academy/assessments?view=learner")));
            for (const Json& item : list)
                if (item.value("id", std::string()) == id) return item;
            return Json::object();
        };
        // `attemptSummary` gives one or more lines per attempt. A graded attempt adds a line with
        // its result.
        const auto lines = [](const Json& item) {
            QStringList all;
            for (const Json& attempt : item.value("recentAttempts", Json::array()))
                all << AssessmentCatalogue::attemptSummary(attempt);
            return all;
        };
        Json statistics = entry(kStatistics);
        QCOMPARE(AssessmentCatalogue::openLabel(statistics), QStringLiteral("Resume attempt"));
        // The first line belongs to the newest attempt.
        QCOMPARE(lines(statistics).value(0), QStringLiteral("Attempt 2 · In progress"));
        Json warmup = entry(kWarmup);
        QCOMPARE(AssessmentCatalogue::openLabel(warmup), QStringLiteral("Open test"));
        QVERIFY(lines(warmup).isEmpty());

        // A new attempt: first not started, then running.
        {
            auto page = openSettled(kWarmup);
            // Opening creates attempt 1, which is not begun yet.
            QCOMPARE(lines(entry(kWarmup)), QStringList{QStringLiteral("Attempt 1 · Not started")});
            // The page is destroyed at the end of this scope, and the attempt stays in progress.
            beginTest(*page);
        }
        warmup = entry(kWarmup);
        QCOMPARE(AssessmentCatalogue::openLabel(warmup), QStringLiteral("Resume attempt"));
        QVERIFY(AssessmentCatalogue::openable(warmup));
        QCOMPARE(lines(warmup), QStringList{QStringLiteral("Attempt 1 · In progress")});
        // One used and four remaining, so this test allows five attempts.
        QCOMPARE(warmup.value("attemptsUsed", -1), 1);
        QCOMPARE(warmup.value("attemptsRemaining", -1), 4);

        // Submitting ends the resume line; the result is the attempt's own, the earlier history stays.
        QStringList submitted;
        {
            auto page = openSettled(kStatistics);
            // Submits attempt 2, which was in progress.
            submitThroughDialog(*page);
            QVERIFY2(!page->locked(), qPrintable(page->message()));
            // Read before the page is destroyed.
            submitted = AssessmentCatalogue::attemptSummary(*page->attempt());
        }
        QCOMPARE(submitted.value(0), QStringLiteral("Attempt 2 · Submitted"));
        statistics = entry(kStatistics);
        QCOMPARE(AssessmentCatalogue::openLabel(statistics), QStringLiteral("Open test"));
        QCOMPARE(statistics.value("readinessMessage", std::string()), "One attempt left.");
        const QStringList history{QStringLiteral("Attempt 1 · Submitted"), QStringLiteral("14 / 20 marks · 70% · Passed")};
        // The catalogue lists attempt 2's line, then attempt 1's two lines.
        QCOMPARE(lines(statistics), submitted + history);

        // The last allowed attempt used up: nothing left to open.
        {
            auto page = openSettled(kStatistics);
            // Opening now creates attempt 3, the last allowed one.
            QCOMPARE(page->attempt()->value("number", 0), 3);
            beginTest(*page);
            submitThroughDialog(*page);
        }
        statistics = entry(kStatistics);
        QVERIFY(!AssessmentCatalogue::openable(statistics));
        QCOMPARE(statistics.value("attemptsRemaining", -1), 0);
        QCOMPARE(statistics.value("readinessMessage", std::string()), "No attempts remain for this test.");
        QCOMPARE(lines(statistics).value(0), QStringLiteral("Attempt 3 · Submitted"));
    }

    void submitShowsTheGradedResult() {
        auto page = openSettled(kWarmup);
        beginTest(*page);
        // The second question of this test is the one worth marks, so 1 of 2 marks comes from
        // here.
        option(page.get(), 2)->click();  // 10: right
        waitIdle(*page);
        page->move(1);
        waitIdle(*page);
        option(page.get(), 1)->click();  // 1/2: wrong
        waitIdle(*page);
        page->submit();
        QTRY_VERIFY(page->submitDialog());
        QCOMPARE(page->submitDialog()->text(),
                 QStringLiteral("Your saved answers will be graded by your academy. Submission cannot be undone."));
        // "Keep working" closes the dialog without submitting.
        buttonOf(page->submitDialog(), "Keep working")->click();
        QTRY_VERIFY(!page->submitDialog());
        QCOMPARE(page->attempt()->value("status", std::string()), "in_progress");
        submitThroughDialog(*page);
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("1 / 2 marks · 50% · Passed")));
        QCOMPARE(page->attempt()->value("status", std::string()), "submitted");
    }

    void afterTimeEndsOnlyServerSavedAnswersCount() {
        auto page = openSettled(kWarmup);
        beginTest(*page);
        option(page.get(), 2)->click();
        waitIdle(*page);
        // Sets the remaining time on the academy to zero, and the revalidation below reads it.
        f->post("/_academy/attempts/" + page->attemptId().toUtf8() + "/remaining", QJsonObject{{"seconds", 0}});
        page->revalidate();
        QTRY_VERIFY_WITH_TIMEOUT(!page->revalidating(), kSettle);
        QCOMPARE(page->remaining(), 0);
        QVERIFY(!page->questionView());
        // Once time has ended, Pause is gone.
        QVERIFY(!buttonOf(page.get(), "Pause test"));
        page->submit();
        QTRY_VERIFY(page->submitDialog());
        QCOMPARE(page->submitDialog()->text(),
                 QStringLiteral("Time has ended. Only answers already saved to your academy will be graded."));
        buttonOf(page->submitDialog(), "Submit attempt")->click();
        waitIdle(*page);
        QVERIFY(visibleTexts(page.get()).contains(QStringLiteral("1 / 2 marks · 50% · Passed")));
        // Time ran out, so the status is "expired" rather than "submitted". The answer saved
        // before time ran out is still graded.
        QCOMPARE(page->attempt()->value("status", std::string()), "expired");
    }

    void calculatorInsertsAtTheCursorAndOverASelection_data() {
        QTest::addColumn<QString>("text");
        // A `selectFrom` of -1 means no selection, and then `cursor` places the cursor.
        QTest::addColumn<int>("selectFrom");
        QTest::addColumn<int>("selectLength");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("cursorAfter");
        // "sqrt(" goes in at position 4, before "9", and the cursor moves to 4 + 5 = 9.
        QTest::newRow("cursor in the middle") << "2 + 9" << -1 << 0 << 4 << "2 + sqrt(9" << 9;
        // The selection at 4 of length 5 is "9 * 3". It is replaced by "sqrt(", and the cursor
        // ends at 9.
        QTest::newRow("selection replaced") << "2 + 9 * 3" << 4 << 5 << 0 << "2 + sqrt(" << 9;
        QTest::newRow("empty field") << "" << -1 << 0 << 0 << "sqrt(" << 5;
    }
    void calculatorInsertsAtTheCursorAndOverASelection() {
        QFETCH(QString, text);
        QFETCH(int, selectFrom);
        QFETCH(int, selectLength);
        QFETCH(int, cursor);
        QFETCH(QString, expected);
        QFETCH(int, cursorAfter);
        auto page = openSettled(kStatistics);
        QLineEdit* field = page->expressionField();
        field->setText(text);
        if (selectFrom >= 0) field->setSelection(selectFrom, selectLength);
        else field->setCursorPosition(cursor);
        // The button is found by its object name.
        page->findChild<QPushButton*>(QStringLiteral("insert sqrt("))->click();
        QCOMPARE(field->text(), expected);
        QCOMPARE(field->cursorPosition(), cursorAfter);
    }

    void calculatorFailures_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("locks");
        const QString path = QStringLiteral("/api/native/academies/harbor-academy/attempts/") + kLenaAttempt + "/calculate";
        // No fault is set, so the academy itself refuses the expression. Only the panel shows the
        // message.
        QTest::newRow("refused expression keeps the test") << "sqrt(-1)" << QJsonObject{}
                                                           << "The square root of a negative number is not defined." << false;
        QTest::newRow("server error locks")
            << "1 + 1"
            << QJsonObject{{"kind", "error"}, {"path", path}, {"status", 500}, {"error", "The academy is unavailable."}, {"code", "internal_error"}}
            << "The academy is unavailable." << true;
        // `display` arrives as a number instead of text, so the answer is treated as a failed
        // calculation.
        QTest::newRow("malformed answer is a failed calculation")
            << "1 + 1" << QJsonObject{{"kind", "answer"}, {"path", path}, {"json", QJsonObject{{"display", 2}, {"value", "2"}}}}
            << QString::fromLatin1(AssessmentCalculator::kUnavailable) << false;
    }
    void calculatorFailures() {
        QFETCH(QString, expression);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, display);
        QFETCH(bool, locks);
        auto page = openSettled(kStatistics);
        // A known `ans` value, so any change made by a failure shows.
        page->calculatorMemory().ans = 42;
        if (!fault.isEmpty()) f->academy().setFault(fault);
        AssessmentCalculator* calculator = page->calculator();
        QVERIFY(calculator);
        // Tracked with `QPointer` because a lock deletes the panel.
        QPointer<AssessmentCalculator> watched(calculator);
        page->expressionField()->setText(expression);
        calculator->calculate();
        // The wait ends when the panel is either gone or idle.
        QTRY_VERIFY_WITH_TIMEOUT(!watched || !watched->busy(), kSettle);
        QVERIFY2(page->locked() == locks, qPrintable(page->message() + QStringLiteral(" / ") + (watched ? watched->display() : QString())));
        QCOMPARE(page->calculatorMemory().ans, 42.0);  // a failure leaves "ans" alone
        QCOMPARE(page->expressionField()->text(), expression);
        if (locks) {
            QTRY_VERIFY(!watched);  // the panel goes with the test
            QCOMPARE(page->message(), display);
        } else {
            QCOMPARE(watched->display(), display);
            QVERIFY(page->questionView());
        }
    }

    void calculatorMemorySurvivesHidingButTheDisplayDoesNot() {
        auto page = openSettled(kStatistics);
        AssessmentCalculator* calculator = page->calculator();
        // Storing before any calculation leaves memory at 0.
        calculator->findChild<QPushButton*>(QStringLiteral("store result"))->click();
        QCOMPARE(page->calculatorMemory().memory, 0.0);  // nothing calculated yet
        page->expressionField()->setText(QStringLiteral("sqrt(25) + sin(30)"));
        // Return in the expression field runs the calculation.
        QTest::keyClick(page->expressionField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!calculator->busy(), kSettle);
        // sqrt(25) is 5 and sin(30) in degrees is 0.5, giving 5.5, so the mode starts in degrees.
        QCOMPARE(calculator->display(), QStringLiteral("5.5"));
        QCOMPARE(page->calculatorMemory().ans, 5.5);
        calculator->findChild<QPushButton*>(QStringLiteral("store result"))->click();
        for (auto* radio : calculator->findChildren<QRadioButton*>())
            if (radio->text() == QLatin1String("Radians")) radio->click();
        // Pausing removes the panel and resuming builds a new one.
        page->pause(true);
        waitIdle(*page);
        QVERIFY(!page->calculator());
        page->pause(false);
        waitIdle(*page);
        QVERIFY(page->calculator());
        // The new panel's display is empty. The expression, memory and mode carry over.
        QCOMPARE(page->calculator()->display(), QString());
        QCOMPARE(page->expressionField()->text(), QStringLiteral("sqrt(25) + sin(30)"));
        QCOMPARE(page->calculatorMemory().memory, 5.5);
        QCOMPARE(page->calculatorMemory().mode, QStringLiteral("rad"));
        page->expressionField()->setText(QStringLiteral("mem * 2 + ans"));
        page->calculator()->calculate();
        QTRY_VERIFY_WITH_TIMEOUT(!page->calculator()->busy(), kSettle);
        // mem * 2 + ans = 5.5 × 2 + 5.5 = 16.5.
        QCOMPARE(page->calculator()->display(), QStringLiteral("16.5"));
    }
};

QTEST_MAIN(AssessmentAttemptTest)
#include "test_assessment_attempt.moc"
