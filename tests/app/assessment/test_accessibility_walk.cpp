// The App as a screen reader reads it: the whole accessibility tree is walked (children, parents,
// names, states, roles) in a tight loop while timed tests are opened through their buttons' own
// "Press" action and closed again, and every accessibility event is read as it arrives. Run under
// AddressSanitizer, a read of an interface or object that is already gone fails the test.
#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/learner/assessment_attempt.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "app/workspace/workspace.h"
#include "app_harness.h"
#include "await_task.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {

// Upper bound in milliseconds for each QTRY wait in this file. A wait returns as soon as its
// condition holds, so this only matters when something hangs.
constexpr int kSettle = 30000;

// What a reader asks of every element it meets.
struct Walk {
    // Counts the valid interfaces visited in one walk. Null and invalid ones are not counted.
    int elements = 0;
    // Non-empty Name texts in visiting order. The test searches them for the text a page must show
    // and for text that must never be read.
    QStringList names;
};

// Depth-first over the whole subtree. Each answer is thrown away because only the call itself
// matters. Past depth 64 the walk stops, so a cycle or a runaway tree cannot recurse without end.
void walk(QAccessibleInterface* iface, Walk& seen, int depth = 0) {
    // A null or invalid interface is skipped along with everything below it. An example is a child
    // whose widget is on its way out.
    if (!iface || !iface->isValid() || depth > 64) return;
    ++seen.elements;
    const QString name = iface->text(QAccessible::Name);
    if (!name.isEmpty()) seen.names << name;
    (void)iface->text(QAccessible::Description);
    (void)iface->role();
    (void)iface->state();
    (void)iface->rect();
    (void)iface->focusChild();
    // A relation may point to nothing, so only non-null related interfaces are read.
    for (const auto& [related, relation] : iface->relations()) {
        (void)relation;
        if (related) (void)related->text(QAccessible::Name);
    }
    // Asks the parent for this element's index, which exercises the link back up as well as the
    // link down.
    if (QAccessibleInterface* parent = iface->parent()) (void)parent->indexOfChild(iface);
    if (QAccessibleActionInterface* actions = iface->actionInterface()) (void)actions->actionNames();
    // The child count is read once. If the tree changes during the loop, `child(i)` may return
    // null, and the next call skips it at its first check.
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i) walk(iface->child(i), seen, depth + 1);
}

// Every event is read the way the AT-SPI bridge reads it: its element, name, state and parent.
void readEvent(QAccessibleEvent* event) {
    // This is installed as the update handler, so it runs for every accessibility event Qt raises
    // while accessibility is active.
    QAccessibleInterface* iface = event->accessibleInterface();
    if (!iface || !iface->isValid()) return;
    (void)iface->text(QAccessible::Name);
    (void)iface->state();
    if (QAccessibleInterface* parent = iface->parent()) (void)parent->text(QAccessible::Name);
}

// Returns the first element met depth-first whose Name equals `name` exactly and which is not
// marked invisible. A hidden button with the same label is never chosen. Returns null when nothing
// matches.
QAccessibleInterface* findByName(QAccessibleInterface* iface, const QString& name, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 64) return nullptr;
    if (iface->text(QAccessible::Name) == name && !iface->state().invisible) return iface;
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* found = findByName(iface->child(i), name, depth + 1)) return found;
    return nullptr;
}

}  // namespace

class AccessibilityWalkTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Built on the dev academy. It supplies the host, the messenger and the factory the app uses
    // for its API.
    std::unique_ptr<AppHarness> m_harness;
    // The recovery folder of this test case. It is given to the host before platform recovery is
    // set up.
    std::unique_ptr<QTemporaryDir> m_recovery;
    std::unique_ptr<CorvalixApp> m_app;

    Workspace* ws() { return m_app->workspace(); }

private slots:
    // The handler is installed and accessibility is activated before the app exists, so events
    // raised while the app is built are read too.
    void initTestCase() {
        setTextScale(1.0);
        QAccessible::installUpdateHandler(readEvent);
        QAccessible::setActive(true);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy);
        m_recovery = std::make_unique<QTemporaryDir>();
        m_harness->host().setRecoveryDirectory(m_recovery->path());
        // This runs only after the host knows the recovery folder, and before the app opens any
        // attempt.
        awaitTask(AttemptDraftStore::initializePlatformRecovery(m_harness->messenger()));
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        Workspace::Options options;
        // Checks come an hour apart, so no periodic check falls inside a run.
        options.checkInterval = std::chrono::hours(1);
        options.readyToExit = []() -> QCoro::Task<bool> { co_return true; };
        // The app gets a factory instead of an API object, and it calls the factory each time it
        // needs an API.
        m_app = std::make_unique<CorvalixApp>([this] { return m_harness->makeApi(); }, std::move(options));
        m_app->resize(1280, 800);
        m_app->show();
        // Connects and waits for it to finish. Without a profile there is no academy list to
        // choose from.
        awaitTask(ws()->run([w = ws()] { return w->reconnect(); }));
        QVERIFY(ws()->state().profile);
        // Chooses the academy whose id matches from the profile's list. If none matches, none is
        // chosen, and the waits below time out.
        for (const Json& m : ws()->state().profile->at("academies"))
            if (m.at("id") == "harbor-academy") ws()->chooseAcademy(m);
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, kSettle);
    }
    // Objects are destroyed in the reverse of the order they were built. The handler is removed
    // only after the app is gone, so events raised during destruction are still read.
    void cleanupTestCase() {
        m_app.reset();
        m_harness.reset();
        m_academy.reset();
        QAccessible::installUpdateHandler(nullptr);
    }

    // `opening` is the button prefix for the first round only, and `title` names the test. `shown`
    // is a name that must appear in a walk once the page is up. It is "Begin test" for tests not
    // yet begun, and the title itself for the attempt already under way.
    void walkingWhileTestsOpenAndClose_data() {
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("resume the attempt in progress")
            << "Resume attempt" << "Statistics checkpoint 1" << "Statistics checkpoint 1";
        QTest::newRow("open a test with a focus rule") << "Open test" << "Confidence intervals drill" << "Begin test";
        QTest::newRow("open a test that may pause") << "Open test" << "Estimation break drill" << "Begin test";
    }
    void walkingWhileTestsOpenAndClose() {
        QFETCH(QString, opening);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // Used only to find buttons. The reader queries the window's interface again on every
        // walk.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_app.get());
        QVERIFY(window);
        // A copy of the most recent complete walk. It is read by the checks and by the failure
        // message.
        Walk last;
        int walks = 0;
        // The reader: one whole walk per turn of the event loop, for as long as the test runs.
        QTimer reader;
        // An interval of 0 fires on every turn of the event loop, so walks run between the steps
        // of opening and closing.
        reader.setInterval(0);
        // The slot captures by reference. `reader` is declared after `last` and `walks`, so it is
        // destroyed first and its slot never outlives them.
        connect(&reader, &QTimer::timeout, this, [&] {
            Walk seen;
            walk(QAccessible::queryAccessibleInterface(m_app.get()), seen);
            last = seen;
            ++walks;
        });
        reader.start();
        // The first round opens the test and the next two resume it. Each round goes through open
        // and close once more.
        for (int round = 0; round < 3; ++round) {
            // Opened once, the test is resumed from then on.
            const QString button = (round == 0 ? opening : QStringLiteral("Resume attempt")) + QStringLiteral(": ") + title;
            ws()->selectEntry(QStringLiteral("Assessments"));
            // On timeout, the message lists every name from the last walk that contains the title,
            // which shows what label the button carries instead.
            QTRY_VERIFY2_WITH_TIMEOUT(!ws()->state().busy && findByName(window, button),
                                      qPrintable(last.names.filter(title).join(QStringLiteral(" | "))), kSettle);
            QAccessibleInterface* open = findByName(window, button);
            QVERIFY(open && open->actionInterface());
            // Pressed through its accessibility action, the way a screen reader would press it,
            // not with a mouse click.
            open->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            // Opening is asynchronous, so this waits until the navigator's top screen is an
            // attempt page.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<AssessmentAttemptPage*>(m_app->navigator()->topScreen()), kSettle);
            auto* page = qobject_cast<AssessmentAttemptPage*>(m_app->navigator()->topScreen());
            QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), kSettle);
            QVERIFY2(!page->locked(), qPrintable(page->message()));
            // Needs at least three whole walks after the page settles, so the tree of the finished
            // page is walked, not only the tree of the page while it was loading.
            const int before = walks;
            QTRY_VERIFY_WITH_TIMEOUT(walks > before + 2 && last.names.contains(shown), kSettle);
            // The moving watermark is never read out.
            QVERIFY(!last.names.join(QLatin1Char('\n')).contains(QStringLiteral("PRIVATE LEARNING")));
            // Pops the page, which must succeed.
            QVERIFY(m_app->navigator()->pop());
            // Three more walks over the tree while and after the page goes away. This is where an
            // interface left behind by a deleted widget would be read.
            const int after = walks;
            QTRY_VERIFY_WITH_TIMEOUT(walks > after + 2, kSettle);
        }
        // Stopped explicitly before the next data row builds a new timer.
        reader.stop();
    }
};

QTEST_MAIN(AccessibilityWalkTest)
#include "test_accessibility_walk.moc"
