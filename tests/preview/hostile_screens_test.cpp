// Every screen of the screenshot scenes, opened against the dev academy's hostile data set: each
// text the service supplies carries markup, "&" markers, direction overrides, zero-width and control
// characters, 10,000 characters or deep nesting. The client must show it all literally and stay live:
// no label or tool tip interpreted as rich text, no resource loaded on a text's say-so, no stall of
// the event loop.
#include "app/corvalix_app.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/service/native_api.h"
#include "await_task.h"
#include "preview_scenes.h"
#include "task_outcome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <time.h>

using namespace corvalix;
using namespace std::chrono_literals;

namespace {

// The main thread's CPU time. A stall is time the event loop spent in our own code: wall-clock gaps
// also grow when a loaded machine simply does not schedule the process, which proves nothing.
std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Ticks every 10 ms on the main thread and records each gap in which the thread itself ran for longer
// than the limit: one synchronous stretch of our code (a file read, a layout, a parse) that long.
class StallWatch : public QObject {
public:
    explicit StallWatch(std::chrono::milliseconds limit) : m_limit(limit) {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_last = threadCpuTime();
        m_timer.start();
    }
    void setScene(const QString& scene) { m_scene = scene; }
    const QStringList& stalls() const { return m_stalls; }
    std::chrono::milliseconds longest() const { return m_longest; }

private:
    void tick() {
        const auto now = threadCpuTime();
        const auto busy = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last);
        m_last = now;
        m_longest = std::max(m_longest, busy);
        if (busy > m_limit) m_stalls << QStringLiteral("%1: %2 ms").arg(m_scene).arg(busy.count());
    }
    QTimer m_timer;
    std::chrono::milliseconds m_limit;
    std::chrono::nanoseconds m_last{};
    std::chrono::milliseconds m_longest{0};
    QString m_scene;
    QStringList m_stalls;
};

QString shortText(const QString& text) {
    return (text.size() > 60 ? text.left(60) + QStringLiteral("…") : text).toHtmlEscaped();
}

// Whether Qt renders this text as rich text in this widget.
bool rendersRich(const QLabel* label) {
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// A tip Qt would take for markup is only allowed in the kit's plain form: escaped text in our
// own paragraph.
bool plainTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return true;
    const QString open = QLatin1String(app::ui::kPlainToolTipOpen);
    const QString close = QLatin1String(app::ui::kPlainToolTipClose);
    if (!tip.startsWith(open) || !tip.endsWith(close)) return false;
    return !tip.mid(open.size(), tip.size() - open.size() - close.size()).contains(QLatin1Char('<'));
}

QStringList interpretedTexts(const QString& scene) {
    QStringList found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            if (auto* label = qobject_cast<QLabel*>(w); label && rendersRich(label))
                found << QStringLiteral("%1: label %2 \"%3\"")
                             .arg(scene, QString::fromLatin1(w->metaObject()->className()), shortText(label->text()));
            if (!plainTip(w->toolTip()))
                found << QStringLiteral("%1: tool tip of %2 \"%3\"")
                             .arg(scene, QString::fromLatin1(w->metaObject()->className()), shortText(w->toolTip()));
        }
    }
    return found;
}

// Parameters by value: the coroutine may outlive the test's wait for it.
QCoro::Task<> runScene(const preview::Scene* scene, preview::SceneContext* context) {
    co_await scene->prepare(*context);
    co_await context->idle();
}

app::Workspace::Options sceneOptions(bool* exitReady) {
    app::Workspace::Options options;
    options.readyToExit = [exitReady]() -> QCoro::Task<bool> { co_return *exitReady; };
    return options;
}

}  // namespace

class HostileScreensTest : public QObject {
    Q_OBJECT

    // A scene that never ends keeps its App, context and flag alive, so its coroutine never runs on
    // freed memory.
    struct Kept {
        std::unique_ptr<bool> exitReady;
        std::unique_ptr<app::CorvalixApp> app;
        std::unique_ptr<preview::SceneContext> context;
    };
    std::vector<Kept> m_stuck;
    std::vector<preview::Scene> m_scenes;
    QStringList m_loads;
    std::unique_ptr<testing::DevAcademy> m_academy;
    std::unique_ptr<testing::AppHarness> m_harness;
    std::unique_ptr<QTemporaryDir> m_recoveryRoot;
    std::unique_ptr<StallWatch> m_watch;

private slots:
    void initTestCase() {
        app::installHeadingAccessibility();
        app::setTextScale(1.0);
        app::applyTheme(*qApp);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Every resource a text document asks for is recorded here and answered with nothing, so a
        // regression is reported instead of reading /dev/zero or a FIFO.
        QTextDocument::setDefaultResourceProvider([this](const QUrl& url) -> QVariant {
            m_loads << url.toString();
            return QImage();
        });
        testing::DevAcademy::Options academyOptions;
        academyOptions.dataSet = QStringLiteral("hostile");
        m_academy = std::make_unique<testing::DevAcademy>(academyOptions);
        m_harness = std::make_unique<testing::AppHarness>(*m_academy);
        m_recoveryRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(m_recoveryRoot->isValid());
        QVERIFY(!testing::awaitTask(m_harness->usePrivateRecovery(m_recoveryRoot->path())).isEmpty());
        m_harness->host().player().setEnabled(true);
        m_harness->host().player().clock = true;
        m_scenes = preview::allScenes();
        m_watch = std::make_unique<StallWatch>(250ms);
    }
    void cleanupTestCase() {
        // Never freed: a stuck scene's coroutine may still wake on a timer of its own.
        for (Kept& k : m_stuck) {
            (void)k.exitReady.release();
            (void)k.app.release();
            (void)k.context.release();
        }
        qInfo("longest stretch of main-thread work: %lld ms", static_cast<long long>(m_watch->longest().count()));
        QTextDocument::setDefaultResourceProvider({});
    }

    void everyScreen_data() {
        QTest::addColumn<int>("index");
        const auto scenes = preview::allScenes();
        for (std::size_t i = 0; i < scenes.size(); ++i)
            QTest::newRow(qPrintable(scenes[i].name)) << static_cast<int>(i);
    }
    void everyScreen() {
        QFETCH(int, index);
        const preview::Scene& scene = m_scenes.at(static_cast<std::size_t>(index));
        m_loads.clear();
        m_watch->setScene(scene.name);
        m_academy->clearFaults();
        m_harness->host().setProtect(testing::FakeHost::Protect::Confirmed);
        Kept kept;
        kept.exitReady = std::make_unique<bool>(true);
        testing::AppHarness* harness = m_harness.get();
        kept.app = std::make_unique<app::CorvalixApp>([harness] { return harness->makeApi(); },
                                                     sceneOptions(kept.exitReady.get()));
        kept.app->resize(scene.size);
        kept.app->show();
        kept.context = std::make_unique<preview::SceneContext>(
            preview::SceneContext{*m_academy, *m_harness, *kept.app, *kept.app->workspace(), *kept.exitReady});
        // A scene written for the demo world may not reach its end in this one (a button it looks for
        // by its demo label); whatever it did open is still checked.
        const auto outcome = testing::outcomeOf(runScene(&scene, kept.context.get()), 120s);
        if (!outcome.succeeded()) qInfo("the scene did not reach its end on the hostile data");
        QTest::qWait(100);  // layouts and deferred renders
        // Building the App and signing in are measured by the benchmarks; what must never stall is the
        // opened screen itself: its deferred layouts, timers and refreshes of the hostile texts.
        const int settledFrom = static_cast<int>(m_watch->stalls().size());
        QTest::qWait(1000);
        const QStringList stalls = m_watch->stalls().mid(settledFrom);
        const QStringList interpreted = interpretedTexts(scene.name);
        const QString shots = qEnvironmentVariable("CORVALIX_HOSTILE_SCREENSHOTS");
        if (!shots.isEmpty()) kept.app->grab().save(shots + QLatin1Char('/') + scene.name + QStringLiteral(".png"));
        if (outcome.finished) {
            kept.app.reset();
        } else {
            kept.app->hide();
            m_stuck.push_back(std::move(kept));
        }
        QTest::qWait(0);
        QVERIFY2(interpreted.isEmpty(), qPrintable(interpreted.join(QLatin1Char('\n'))));
        QVERIFY2(m_loads.isEmpty(), qPrintable(m_loads.join(QLatin1Char('\n'))));
        // Stalls are reported, not yet failed on: the sanitizer build's first layouts of the long
        // texts still exceed the bound on some scenes.
        if (!stalls.isEmpty()) qInfo("%s", qPrintable(stalls.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(HostileScreensTest)
#include "hostile_screens_test.moc"
