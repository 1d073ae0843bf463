// From choosing an option in a running timed test to "Saved on this device. Syncing…": the answer
// sealed by the real host security service on a private swtpm and durably on disk. The screen runs
// against the dev academy, signed in through FakeHost; only the draft store uses the real host.
#include "app/learner/assessment_attempt.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "support/await_task.h"
#include "support/security_harness.h"
#include "support/signed_in_academy.h"
#include "support/swtpm_process.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace corvalix;

namespace {

testing::SwtpmProcess* g_tpm = nullptr;
testing::SignedInAcademy* g_academy = nullptr;

// Runs the event loop until `done` holds or 20 seconds pass.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void chooseToSealed(benchmark::State& state) {
    // On the same disk as the build, not a RAM-backed /tmp.
    QDir().mkpath(QDir::current().filePath(QStringLiteral("assessment-bench")));
    QTemporaryDir root(QDir::current().filePath(QStringLiteral("assessment-bench/run-XXXXXX")));
    testing::SecurityHarness host(g_tpm->tcti());
    app::AssessmentAttemptOptions options;
    options.work = app::ScreenWork::create(host.messenger(), root.filePath(QStringLiteral("answer-recovery")));
    options.revalidateInterval = std::chrono::hours(1);
    g_academy->academy().send("POST", "/_academy/assessments/reset");
    app::AssessmentAttemptPage page(g_academy->api(), QStringLiteral("lena-ortiz"), QStringLiteral("harbor-academy"),
                                    QStringLiteral("0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90"), options);
    page.resize(900, 1000);
    page.show();
    if (!spinUntil([&] { return !page.busy(); }) || page.locked()) {
        state.SkipWithError("the attempt did not open");
        return;
    }
    int pick = 0;
    for (auto _ : state) {
        pick = pick % 4 + 1;
        auto* option = page.findChild<QCheckBox*>(QStringLiteral("option %1").arg(pick));
        if (!option) {
            state.SkipWithError("no option to choose");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        option->click();
        const bool sealed =
            spinUntil([&] { return page.message() == QLatin1String(app::AssessmentAttemptPage::kSavedLocally); });
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (!sealed) {
            state.SkipWithError("the answer was not sealed");
            break;
        }
        // The academy's confirmation is outside the measured span.
        if (!spinUntil([&] { return !page.busy(); }) || page.locked()) {
            state.SkipWithError(qPrintable(page.message()));
            break;
        }
    }
}

}  // namespace

BENCHMARK(chooseToSealed)->UseManualTime()->Iterations(15)->Repetitions(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::SwtpmProcess tpm;
    g_tpm = &tpm;
    testing::SignedInAcademy academy;
    g_academy = &academy;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
