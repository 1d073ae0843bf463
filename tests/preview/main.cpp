// corvalix-preview: the App in a window against a private dev academy, with FakeHost confirming
// capture protection and a scripted browser approving sign-ins.
//
//   corvalix-preview [--account "Lena Ortiz"]           interactive window
//   corvalix-preview --screenshots DIR [NAME...]         writes DIR/NAME.png for the named scenes
//   corvalix-preview --list                              names every scene
//   corvalix-preview --scene NAME                        the named scene, left open to use (by a screen reader)
//   corvalix-preview --check-layout [NAME...]            lays out the named scenes (by default every
//                                                        sized scene at each size) and reports clipped
//                                                        or overlapping controls; fails if any
//   corvalix-preview --data-set hostile ...              any of the above against the hostile data set
#include "app/corvalix_app.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "layout_check.h"
#include "app/service/native_api.h"
#include "await_task.h"
#include "preview_scenes.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include <qcoro/qcorotimer.h>

using namespace corvalix;
using namespace std::chrono_literals;

namespace {

app::Workspace::Options previewOptions(bool* exitReady) {
    app::Workspace::Options options;
    options.readyToExit = [exitReady]() -> QCoro::Task<bool> { co_return *exitReady; };
    return options;
}

// With a directory, writes each scene's picture there; without, checks each scene's layout.
QCoro::Task<> renderScenes(testing::DevAcademy* academy, testing::AppHarness* harness, QString dir, QStringList wanted,
                           int* failures) {
    if (!dir.isEmpty()) QDir().mkpath(dir);
    for (const preview::Scene& scene : preview::allScenes()) {
        if (!wanted.isEmpty() && !wanted.contains(scene.name)) continue;
        app::setTextScale(scene.textScale);
        app::applyTheme(*qApp);
        academy->clearFaults();
        harness->host().setProtect(testing::FakeHost::Protect::Confirmed);
        bool exitReady = true;
        auto app =
            std::make_unique<app::CorvalixApp>([harness] { return harness->makeApi(); }, previewOptions(&exitReady));
        app->resize(scene.size);
        app->show();
        preview::SceneContext context{*academy, *harness, *app, *app->workspace(), exitReady};
        co_await scene.prepare(context);
        co_await context.idle();
        co_await QCoro::sleepFor(100ms);  // let layouts settle
        if (dir.isEmpty()) {
            const QStringList problems = preview::layoutProblems(app.get());
            for (const QString& problem : problems)
                std::printf("%s: %s\n", qPrintable(scene.name), qPrintable(problem));
            if (problems.isEmpty()) std::printf("%s: laid out\n", qPrintable(scene.name));
            *failures += static_cast<int>(problems.size());
            continue;
        }
        const QString path = dir + QLatin1Char('/') + scene.name + QStringLiteral(".png");
        if (app->grab().save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++*failures;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--list") {
        for (const auto& scene : preview::allScenes()) std::printf("%s\n", qPrintable(scene.name));
        return 0;
    }
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (qEnvironmentVariableIsEmpty("CORVALIX_BINARY_DIR")) qputenv("CORVALIX_BINARY_DIR", CORVALIX_PREVIEW_BINARY_DIR);
    app::installHeadingAccessibility();
    app::setTextScale(1.0);
    app::applyTheme(application);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // "--data-set NAME" first: the academy's data set (demo or hostile) for whatever follows.
    testing::DevAcademy::Options academyOptions;
    if (args.value(0) == QLatin1String("--data-set") && args.size() > 1) {
        academyOptions.dataSet = args.value(1);
        args = args.mid(2);
    }
    testing::DevAcademy academy(academyOptions);
    QString account = QStringLiteral("Lena Ortiz");
    if (args.value(0) == QLatin1String("--account") && args.size() > 1) account = args.value(1);
    testing::AppHarness harness(academy, account);
    // Screens with local recovery need a recovery folder: a private one of the preview's own, gone
    // when it ends.
    QTemporaryDir recoveryRoot;
    if (!recoveryRoot.isValid() || testing::awaitTask(harness.usePrivateRecovery(recoveryRoot.path())).isEmpty()) {
        std::fprintf(stderr, "could not prepare a private recovery folder\n");
        return 1;
    }
    // Recorded lessons play in FakeHost's player, whose position moves while playing.
    harness.host().player().setEnabled(true);
    harness.host().player().clock = true;

    if (args.value(0) == QLatin1String("--screenshots")) {
        if (args.size() < 2) {
            std::fprintf(stderr, "usage: corvalix-preview --screenshots DIR [NAME...]\n");
            return 2;
        }
        int failures = 0;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await renderScenes(&academy, &harness, args.value(1), args.mid(2), &failures);
            done = true;
            application.quit();
        };
        QTimer::singleShot(0, [&] { [[maybe_unused]] auto task = run(); });
        application.exec();
        return done && failures == 0 ? 0 : 1;
    }

    if (args.value(0) == QLatin1String("--check-layout")) {
        QStringList wanted = args.mid(1);
        if (wanted.isEmpty())
            for (const QString& name : preview::sizedSceneNames())
                wanted << name << name + QStringLiteral("-compact") << name + QStringLiteral("-large-text");
        int failures = 0;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await renderScenes(&academy, &harness, QString(), wanted, &failures);
            done = true;
            application.quit();
        };
        QTimer::singleShot(0, [&] { [[maybe_unused]] auto task = run(); });
        application.exec();
        return done && failures == 0 ? 0 : 1;
    }

    bool exitReady = true;
    app::CorvalixApp window([&harness] { return harness.makeApi(); }, previewOptions(&exitReady));
    window.resize(1280, 800);
    window.show();
    if (args.value(0) == QLatin1String("--scene") && args.size() > 1) {
        // Parameters, not captures: the coroutine outlives the call that starts it.
        auto prepare = [](testing::DevAcademy* academy, testing::AppHarness* harness, app::CorvalixApp* window,
                          bool* ready, QString name) -> QCoro::Task<> {
            harness->host().setProtect(testing::FakeHost::Protect::Confirmed);
            preview::SceneContext context{*academy, *harness, *window, *window->workspace(), *ready};
            for (const preview::Scene& scene : preview::allScenes())
                if (scene.name == name) {
                    window->resize(scene.size);
                    co_await scene.prepare(context);
                    co_await context.idle();
                    std::printf("scene %s ready\n", qPrintable(name));
                    std::fflush(stdout);
                    co_return;
                }
            std::fprintf(stderr, "no scene %s\n", qPrintable(name));
        };
        QTimer::singleShot(0, [&, prepare, name = args.value(1)] {
            [[maybe_unused]] auto task = prepare(&academy, &harness, &window, &exitReady, name);
        });
    }
    return application.exec();
}
