// What every activity screen shares: the navigator's leave veto, titles and bar actions, and the
// screen's work (draft store, write chain, item lock) outliving its closed widget until the last
// sealed write has landed.
#include "app/common/detached.h"
#include "app/kit/heading.h"
#include "app/kit/navigator.h"
#include "app/kit/screen_work.h"
#include "app/kit/theme.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/failures.h"
#include "await_task.h"
#include "fake_host.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

const QString kSaving = QStringLiteral("Saving your answers. Stay on this screen until it finishes.");

// A screen the way activity screens are built: one ScreenWork for its life, saves started detached
// (holding the work), refusal to leave while a save runs, and retire() when it closes.
class ActivityScreen : public QWidget, public NavigatorScreen {
public:
    ActivityScreen(std::shared_ptr<ScreenWork> work, QString title = {}) : m_work(std::move(work)) {
        if (!title.isEmpty()) setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        m_message = new QLabel(this);
        m_message->setTextFormat(Qt::PlainText);
        layout->addWidget(m_message);
        if (m_work && !m_work->available()) m_message->setText(*m_work->failure());
    }
    ~ActivityScreen() override {
        if (m_work) m_work->retire();
    }

    bool busy = false;
    QWidget* barActions = nullptr;
    int asked = 0;
    QString message() const { return m_message->text(); }

    bool mayLeave() override {
        ++asked;
        if (busy) m_message->setText(kSaving);
        return !busy;
    }
    QWidget* takeBarActions() override { return std::exchange(barActions, nullptr); }

    void save(QString scope, Json record) {
        startDetached([](std::shared_ptr<ScreenWork> work, QString s, Json r) -> QCoro::Task<> {
            try {
                co_await work->write(std::move(s), std::move(r));
            } catch (...) {
            }
        }(m_work, std::move(scope), std::move(record)));
    }

private:
    std::shared_ptr<ScreenWork> m_work;
    QLabel* m_message;
};

Json draft(int version) {
    return Json{{"baseVersion", 1}, {"version", version}, {"answers", {{"q1", "answer " + std::to_string(version)}}}};
}

bool lockFree(AttemptDraftStore& probe, const QString& scope) {
    try {
        probe.acquire(scope);
        probe.release();
        return true;
    } catch (const NativeFailure&) {
        return false;
    }
}

}  // namespace

class SharedGroundTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        setTextScale(1.0);
        installHeadingAccessibility();
    }

    // A screen busy with a save refuses every way back, and says why; once done, each way closes it.
    void busyScreenRefusesBack_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("back button") << "button";
        QTest::newRow("Back shortcut") << "shortcut";
        QTest::newRow("programmatic pop") << "pop";
    }
    void busyScreenRefusesBack() {
        QFETCH(QString, way);
        QWidget window;
        window.resize(800, 600);
        auto* layout = new QVBoxLayout(&window);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        navigator->setRoot(new QLabel(QStringLiteral("Home")));
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        auto* screen = new ActivityScreen(nullptr, QStringLiteral("Practice quiz"));
        QPointer<ActivityScreen> alive(screen);
        int closed = 0;
        navigator->push(screen, QStringLiteral("Ignored"), [&closed] { ++closed; });
        QSignalSpy refused(navigator, &Navigator::leaveRefused);
        const auto goBack = [&] {
            if (way == QLatin1String("button")) {
                auto* back = navigator->findChild<QPushButton*>(QStringLiteral("navigatorBack"));
                QVERIFY(back && back->isVisible());
                QCOMPARE(back->accessibleName(), QStringLiteral("Back"));
                QTest::mouseClick(back, Qt::LeftButton);
            } else if (way == QLatin1String("shortcut")) {
                QTest::keySequence(&window, QKeySequence(QKeySequence::Back));
            } else {
                navigator->pop();
            }
        };

        screen->busy = true;
        goBack();
        QCOMPARE(screen->asked, 1);
        QCOMPARE(refused.count(), 1);
        QVERIFY(alive);
        QCOMPARE(navigator->depth(), 1);
        QCOMPARE(navigator->topScreen(), screen);
        QCOMPARE(closed, 0);
        QCOMPARE(screen->message(), kSaving);

        screen->busy = false;
        goBack();
        QCOMPARE(refused.count(), 1);
        QCOMPARE(navigator->depth(), 0);
        QVERIFY(!alive);
        QCOMPARE(closed, 1);
        // With only the home screen left, going back does nothing and asks nobody.
        QVERIFY(!navigator->pop());
        QCOMPARE(closed, 1);
    }

    // The bar shows the screen's own title and follows it; the given title stands in when it has
    // none. Trailing actions sit in the bar.
    void barTitleAndActions() {
        Navigator navigator;
        navigator.resize(800, 600);
        navigator.setRoot(new QLabel(QStringLiteral("Home")));
        navigator.show();

        auto* titled = new ActivityScreen(nullptr, QStringLiteral("Your recording"));
        auto* action = new QPushButton(QStringLiteral("Save"));
        titled->barActions = action;
        navigator.push(titled, QStringLiteral("Recordings"));
        QCOMPARE(navigator.topTitle(), QStringLiteral("Your recording"));
        auto* heading = navigator.findChild<Heading*>(QStringLiteral("navigatorTitle"));
        QVERIFY(heading);
        QCOMPARE(QAccessible::queryAccessibleInterface(heading)->role(), QAccessible::Heading);
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QVERIFY(navigator.findChild<QWidget*>(QStringLiteral("navigatorBar"))->isAncestorOf(action));
        titled->setWindowTitle(QStringLiteral("Practice quiz"));
        QCOMPARE(navigator.topTitle(), QStringLiteral("Practice quiz"));
        titled->setWindowTitle(QString());
        QCOMPARE(navigator.topTitle(), QStringLiteral("Recordings"));

        navigator.push(new ActivityScreen(nullptr), QStringLiteral("Academy workspace"));
        QCOMPARE(navigator.topTitle(), QStringLiteral("Academy workspace"));
        navigator.closeAll();
        QCOMPARE(navigator.depth(), 0);
    }

    // A long title is cut to one line and leaves room for the actions; the whole title stays
    // readable to assistive technology.
    void longTitleKeepsActionsInView() {
        Navigator navigator;
        navigator.resize(420, 300);
        navigator.setRoot(new QLabel(QStringLiteral("Home")));
        navigator.show();
        const QString title = QStringLiteral("Statistics Foundations: estimating proportions from survey samples");
        auto* screen = new ActivityScreen(nullptr, title);
        auto* action = new QPushButton(QStringLiteral("Workspace home"));
        screen->barActions = action;
        navigator.push(screen);
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));
        auto* bar = navigator.findChild<QWidget*>(QStringLiteral("navigatorBar"));
        const QRect inBar(action->mapTo(bar, QPoint(0, 0)), action->size());
        QVERIFY2(bar->rect().contains(inBar), "the action is pushed out of the bar");
        QVERIFY(action->width() >= action->sizeHint().width());
        auto* heading = navigator.findChild<Heading*>(QStringLiteral("navigatorTitle"));
        QCOMPARE(QAccessible::queryAccessibleInterface(heading)->text(QAccessible::Name), title);
        QCOMPARE(heading->height(), bar->height());
    }

    // Staff screens' bars grow with the text scale within bounds; other screens keep 56 units.
    void barHeightFollowsTextScale_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("height");
        QTest::newRow("default text") << 1.0 << 56;
        QTest::newRow("larger text") << 1.5 << 60;
        QTest::newRow("largest text") << 2.0 << 72;
        QTest::newRow("beyond the upper bound") << 5.0 << 120;
    }
    void barHeightFollowsTextScale() {
        QFETCH(double, scale);
        QFETCH(int, height);
        QCOMPARE(titleBarHeight(scale), height);
    }

    // A save started just before the screen closes still lands, and the item stays locked until it
    // has: another window cannot take the item over a write in flight.
    void closedScreensWritesLandBeforeTheLockGoes_data() {
        QTest::addColumn<int>("writes");
        QTest::newRow("one save in flight") << 1;
        QTest::newRow("two saves queued") << 2;
    }
    void closedScreensWritesLandBeforeTheLockGoes() {
        QFETCH(int, writes);
        QTemporaryDir dir;
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        // Seals answer late enough that the checks right after the pop run first on a loaded machine.
        host.setSealDelay(2000ms);
        const QString scope =
            AttemptDraftStore::scope(QStringLiteral("https://academy.test"), QStringLiteral("account-1"),
                                     QStringLiteral("harbor-academy"), QStringLiteral("assessment-1"));
        auto work = ScreenWork::create(&messenger, dir.path());
        QVERIFY(work->available());
        QVERIFY(!work->failure());
        work->store()->acquire(scope);
        std::weak_ptr<ScreenWork> watched = work;

        Navigator navigator;
        navigator.setRoot(new QLabel(QStringLiteral("Home")));
        auto* screen = new ActivityScreen(std::move(work));
        navigator.push(screen, QStringLiteral("Practice quiz"));
        for (int i = 1; i <= writes; ++i) screen->save(scope, draft(i));
        QVERIFY(navigator.pop());  // the widget is gone at once

        AttemptDraftStore probe(&messenger, dir.path());
        QVERIFY(!watched.expired());
        QCOMPARE(host.sealsAnswered(), 0);
        QVERIFY(!lockFree(probe, scope));

        // The moment the lock is free, every write is on disk: the last one is what reads back.
        QTRY_VERIFY_WITH_TIMEOUT(lockFree(probe, scope), corvalix::testing::kTryLimit);
        QCOMPARE(host.sealsAnswered(), writes);
        const std::optional<Json> stored = awaitTask(probe.read(scope));
        QVERIFY(stored.has_value());
        QVERIFY(stored->at("answers") == draft(writes).at("answers"));
        QCOMPARE(stored->at("version").get<int>(), writes);
        QTRY_VERIFY(watched.expired());
    }

    // Without a recovery folder a screen still opens: its work has no store and the text it locks
    // with; a save is refused with that text instead of throwing out of the screen.
    void noRecoveryFolderLocksTheScreen_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("host error") << "error";
        QTest::newRow("not implemented") << "missing";
        QTest::newRow("relative path") << "relative";
    }
    void noRecoveryFolderLocksTheScreen() {
        QFETCH(QString, answer);
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.overrideMethod("recoveryDirectory", [answer](const MethodCall&, const Reply& reply) {
            if (answer == QLatin1String("error")) reply.error("native_security_unavailable", "unavailable");
            else if (answer == QLatin1String("missing")) reply.notImplemented();
            else reply.success("answer-recovery");
        });
        awaitTask(AttemptDraftStore::initializePlatformRecovery(&messenger));
        QVERIFY(!AttemptDraftStore::recoveryAvailable());

        std::shared_ptr<ScreenWork> work;
        std::unique_ptr<ActivityScreen> screen;
        try {
            work = ScreenWork::create(&messenger);
            screen = std::make_unique<ActivityScreen>(work);
        } catch (...) {
            QFAIL("creating the screen threw");
        }
        QVERIFY(!work->available());
        QVERIFY(work->store() == nullptr);
        QCOMPARE(work->failure().value_or(QString()), QStringLiteral("Local answer recovery is unavailable."));
        QCOMPARE(screen->message(), QStringLiteral("Local answer recovery is unavailable."));
        try {
            awaitTask(work->write(QStringLiteral("0").repeated(64), draft(1)));
            QFAIL("a save without a store was accepted");
        } catch (const NativeFailure& failure) {
            QCOMPARE(failure.message(), QStringLiteral("Local answer recovery is unavailable."));
        }
        screen.reset();  // retiring a work without a store is harmless
        QCOMPARE(host.count(QStringLiteral("sealDraft")), 0);
    }
};

QTEST_MAIN(SharedGroundTest)
#include "test_shared_ground.moc"
