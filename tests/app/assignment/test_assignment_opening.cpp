// The assignment page as a learner reaches it: from the lesson's "Open assignment" button in the real
// App, against the dev academy; and closing it keeps the draft for the next opening.
#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/learner/assignment_page.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "app/workspace/lesson_panel.h"
#include "app/workspace/workspace.h"
#include "app_harness.h"
#include "await_task.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {
// Sixty seconds, in milliseconds, for every QTRY wait in this file. A wait ends as soon as its
// condition holds, so only a step that is stuck uses up the whole bound.
constexpr int kSettle = 60000;
}

// Drives one CorvalixApp through its workspace against a single dev academy. QtTest runs the
// private slots in declaration order, and they all share the app, harness and recovery folder that
// initTestCase builds.
class AssignmentOpeningTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    std::unique_ptr<AppHarness> m_harness;
    std::unique_ptr<QTemporaryDir> m_recovery;
    std::unique_ptr<CorvalixApp> m_app;

    // Each call goes through m_app, so it is only valid between initTestCase and cleanupTestCase.
    Workspace* ws() { return m_app->workspace(); }

    // Opens the lesson item, clicks its "Open assignment" button, then waits until an
    // AssignmentPage is the navigator's top screen, idle and saved. It returns nullptr when the
    // lesson panel or the button is missing.
    AssignmentPage* openFromLesson(const char* lesson) {
        ws()->openItem(Json{{"id", lesson}, {"kind", "assignment"}});
        // QTRY_VERIFY returns from the function it sits in, which a function returning a pointer
        // cannot do, so the wait runs in a void lambda. If it fails, the findChild check below
        // turns the failure into nullptr.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy && ws()->findChild<LessonPanel*>(), kSettle); }();
        auto* panel = ws()->findChild<LessonPanel*>();
        if (!panel) return nullptr;
        QPushButton* open = panel->action(QStringLiteral("Open assignment"));
        if (!open) return nullptr;
        open->click();
        AssignmentPage* page = nullptr;
        // The second wait dereferences page, so it runs only when the first wait succeeded; a
        // failed first wait leaves the lambda early and page stays null.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                (page = qobject_cast<AssignmentPage*>(m_app->navigator()->topScreen())) != nullptr, kSettle);
            QTRY_VERIFY_WITH_TIMEOUT(!page->state().busy && page->state().saved, kSettle);
        }();
        return page;
    }

private slots:
    // Builds in dependency order: the harness is made from the academy, the app's API factory
    // calls the harness, and the recovery folder is set on the host before platform recovery is
    // initialized, so drafts land in the temporary folder.
    void initTestCase() {
        setTextScale(1.0);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy);
        m_recovery = std::make_unique<QTemporaryDir>();
        m_harness->host().setRecoveryDirectory(m_recovery->path());
        awaitTask(AttemptDraftStore::initializePlatformRecovery(m_harness->messenger()));
        QVERIFY(AttemptDraftStore::recoveryAvailable());
        // The lifecycle starts as Resumed so the assignment page is not opened already locked as
        // away.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        Workspace::Options options;
        // An hour between checks keeps periodic workspace checks out of a test that ends far
        // sooner. readyToExit always agrees, so exiting never waits on a prompt.
        options.checkInterval = std::chrono::hours(1);
        options.readyToExit = []() -> QCoro::Task<bool> { co_return true; };
        options.probeLimit = std::chrono::seconds(60);  // only a hang reaches it, however loaded the machine
        m_app = std::make_unique<CorvalixApp>([this] { return m_harness->makeApi(); }, std::move(options));
        m_app->resize(1280, 800);
        m_app->show();
        // Awaited, so the profile read on the next line is already loaded.
        awaitTask(ws()->run([w = ws()] { return w->reconnect(); }));
        QVERIFY(ws()->state().profile);
        // Picks the academy whose id is "harbor-academy". If the profile lists none, nothing is
        // chosen and the later lesson opens fail their waits.
        for (const Json& m : ws()->state().profile->at("academies"))
            if (m.at("id") == "harbor-academy") ws()->chooseAcademy(m);
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, kSettle);
    }
    // Tears down in the reverse order of construction: the app goes first because its API factory
    // refers to the harness, and the harness goes before the academy it was built from.
    void cleanupTestCase() {
        m_app.reset();
        m_harness.reset();
        m_academy.reset();
    }

    // Types into the draft, goes back to the lesson, waits for the draft lock to be released, then
    // opens the same item again and expects the typed text to be offered for restore.
    void opensFromTheLessonAndKeepsTheDraft() {
        AssignmentPage* page = openFromLesson("proj-cycling-share");
        QVERIFY(page);
        QCOMPARE(m_app->navigator()->topTitle(), QStringLiteral("Assignment"));
        QVERIFY2(page->state().assignment, qPrintable(page->state().error));
        page->editor()->setFocus();
        page->editor()->insertPlainText(QStringLiteral("Started in the first window."));
        QTRY_VERIFY_WITH_TIMEOUT(page->state().saved, kSettle);
        // Back closes the page; its store lets go once the write has landed.
        QVERIFY(m_app->navigator()->pop());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->navigator()->depth(), 0, kSettle);
        // Back returns to the lesson the assignment was opened from, not to the Learning list.
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy && ws()->state().resource, kSettle);
        QCOMPARE(ws()->state().view, QStringLiteral("Lesson"));
        QCOMPARE(ws()->state().resource->value("id", std::string()), "proj-cycling-share");
        QVERIFY(ws()->findChild<LessonPanel*>());

        // Builds the key the page's draft store uses for this item from the academy's origin, the
        // account, the academy id and the "assignment:" item name.
        const QString scope = AttemptDraftStore::scope(m_academy->origin().toString(), QStringLiteral("lena-ortiz"),
                                                       QStringLiteral("harbor-academy"),
                                                       QStringLiteral("assignment:proj-cycling-share"));
        // A probe store on the same recovery folder can acquire the scope only once the page's
        // store has let go. An exception from acquire counts as still held, so the QTRY below
        // retries until the release lands.
        auto released = [&] {
            AttemptDraftStore probe(m_harness->messenger(), m_recovery->path());
            try {
                probe.acquire(scope);
            } catch (...) {
                return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(released(), kSettle);

        // Opened again, the same item's draft is offered back.
        AssignmentPage* again = openFromLesson("proj-cycling-share");
        QVERIFY(again);
        // draftLoaded says the recovery record was read. savedDraft carries the offered record,
        // and the page error is printed if it is missing.
        QVERIFY(again->state().draftLoaded);
        QVERIFY2(again->state().savedDraft, qPrintable(again->state().error));
        // Restoring copies the offered record into state().draft, which the comparison below
        // checks against the earlier text.
        again->restore();
        QCOMPARE(again->state().draft, QStringLiteral("Started in the first window."));
    }
};

QTEST_MAIN(AssignmentOpeningTest)
#include "test_assignment_opening.moc"
