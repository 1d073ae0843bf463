#include "host/app_delegate.h"
#include "host/main_window.h"
#include "support/swtpm_process.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvalix;
using namespace corvalix::host;

namespace {

// A stand-in App: a root view that would like to be much larger than the window, and an exit handler
// whose answer the test decides.
int g_exitRequests = 0;
std::optional<AppExitResponse> g_answer;
Engine::ExitDecision g_pending;
std::vector<AppLifecycleState> g_states;

class LargeView : public QWidget {
public:
    QSize sizeHint() const override { return {2400, 1600}; }
};

void testApp(Engine* engine) {
    QObject::connect(engine, &Engine::lifecycleStateChanged, engine,
                     [](AppLifecycleState s) { g_states.push_back(s); });
    engine->setExitRequestHandler([](Engine::ExitDecision decide) {
        ++g_exitRequests;
        if (g_answer) decide(*g_answer);
        else g_pending = std::move(decide);
    });
    engine->setRootWidget(new LargeView);
}

SecurityConfig offlineConfig(const QTemporaryDir& dir, bool developmentProtection = false) {
    return SecurityConfig{testing::SwtpmProcess::unreachableTcti(), dir.path(), developmentProtection};
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_data;

private slots:
    void init() {
        g_exitRequests = 0;
        g_answer.reset();
        g_pending = nullptr;
        g_states.clear();
    }

    void windowKeepsItsFrameTitleAndMinimum() {
        MainWindow window(offlineConfig(m_data), testApp);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Corvalix"));
        QVERIFY(window.centralWidget() != nullptr);
        // Installing the App's view did not grow the window to the view's preferred size.
        QCOMPARE(window.size(), MainWindow::kInitialSize);
        QCOMPARE(window.minimumSize(), QSize(390, 560));
        window.resize(200, 300);
        QTRY_COMPARE(window.size(), QSize(390, 560));
        window.resize(1000, 700);
        QTRY_COMPARE(window.size(), QSize(1000, 700));
    }

    // The strip belongs to the window, above whatever root the App installs, and cannot be dismissed.
    void developmentStripStaysAboveEveryScreen_data() {
        QTest::addColumn<bool>("development");
        QTest::newRow("release") << false;
        QTest::newRow("development") << true;
    }
    void developmentStripStaysAboveEveryScreen() {
        QFETCH(bool, development);
        MainWindow window(offlineConfig(m_data, development), testApp);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString text = QStringLiteral("Development build: screen capture is not blocked on this device.");
        const auto shownStrips = [&] {
            int shown = 0;
            for (auto* label : window.findChildren<QLabel*>())
                if (label->isVisible() && label->text() == text) ++shown;
            return shown;
        };
        if (!development) {
            QVERIFY(window.developmentStrip() == nullptr);
            QCOMPARE(shownStrips(), 0);
            return;
        }
        QLabel* strip = window.developmentStrip();
        QVERIFY(strip);
        for (int screen = 0; screen < 3; ++screen) {
            if (screen > 0) window.engine()->setRootWidget(new LargeView);
            QWidget* root = window.engine()->rootWidget();
            QTRY_VERIFY(root->isVisible());
            QCOMPARE(shownStrips(), 1);
            QVERIFY(strip->isVisible());
            QCOMPARE(strip->textFormat(), Qt::PlainText);
            QCOMPARE(strip->text(), text);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(strip);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), text);
            QVERIFY(!accessible->state().invisible);
            // Above the App, full width, and the App's root is below it.
            QCOMPARE(strip->mapTo(&window, QPoint(0, 0)).y(), window.centralWidget()->y());
            QCOMPARE(strip->width(), window.centralWidget()->width());
            QVERIFY(root->mapTo(&window, QPoint(0, 0)).y() >= strip->mapTo(&window, QPoint(0, strip->height())).y());
            QVERIFY(!strip->isAncestorOf(root) && !root->isAncestorOf(strip));
        }
        // Nothing to close it with.
        QVERIFY(strip->findChildren<QAbstractButton*>().isEmpty());
        QCOMPARE(window.size(), MainWindow::kInitialSize);
    }

    void closeAsksTheApp_data() {
        QTest::addColumn<bool>("exit");
        QTest::newRow("cancel keeps the window") << false;
        QTest::newRow("exit closes and quits") << true;
    }
    void closeAsksTheApp() {
        QFETCH(bool, exit);
        MainWindow window(offlineConfig(m_data), testApp);
        QSignalSpy approved(&window, &MainWindow::exitApproved);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.close());  // the App decides later
        QCOMPARE(g_exitRequests, 1);
        QVERIFY(window.isVisible());
        // A second close while the App is still deciding asks nothing new.
        window.close();
        QCOMPARE(g_exitRequests, 1);
        QVERIFY(g_pending);
        g_pending(exit ? AppExitResponse::Exit : AppExitResponse::Cancel);
        QCOMPARE(window.isVisible(), !exit);
        QCOMPARE(approved.size(), exit ? 1 : 0);
        if (!exit) {
            g_answer = AppExitResponse::Cancel;
            window.close();
            QCOMPARE(g_exitRequests, 2);
            QVERIFY(window.isVisible());
        }
    }

    void quitShortcutAsksTheApp() {
        MainWindow window(offlineConfig(m_data), testApp);
        g_answer = AppExitResponse::Cancel;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(g_exitRequests, 1);
        QVERIFY(window.isVisible());
    }

    void minimisingHidesTheApp() {
        MainWindow window(offlineConfig(m_data), testApp);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QTRY_VERIFY(!g_states.empty() && g_states.back() == AppLifecycleState::Hidden);
    }

    void lifecycleMapping_data() {
        QTest::addColumn<int>("qt");
        QTest::addColumn<int>("app");
        QTest::newRow("active") << int(Qt::ApplicationActive) << int(AppLifecycleState::Resumed);
        QTest::newRow("inactive") << int(Qt::ApplicationInactive) << int(AppLifecycleState::Inactive);
        QTest::newRow("hidden") << int(Qt::ApplicationHidden) << int(AppLifecycleState::Hidden);
        QTest::newRow("suspended") << int(Qt::ApplicationSuspended) << int(AppLifecycleState::Paused);
    }
    void lifecycleMapping() {
        QFETCH(int, qt);
        QFETCH(int, app);
        QCOMPARE(int(lifecycleFor(Qt::ApplicationState(qt))), app);
    }

    void realAppLibraryStartsInTheWindow() {
        // The shipped library, loaded the way the program loads it.
        Engine engine;
        QVERIFY2(engine.run(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/libcorvalix_app.so")),
                 qPrintable(engine.errorString()));
        QTRY_VERIFY(engine.rootWidget() != nullptr);
        delete engine.rootWidget();
    }

    void missingAppLibraryIsReported() {
        Engine engine;
        QVERIFY(!engine.run(QStringLiteral("/nonexistent/libcorvalix_app.so")));
        QVERIFY(!engine.errorString().isEmpty());
        QVERIFY(engine.rootWidget() == nullptr);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
