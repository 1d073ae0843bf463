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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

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

// Every measured save, in milliseconds, for the median and 90th percentile over all repetitions.
std::vector<double> g_samples;

void chooseToSealed(benchmark::State& state) {
    // On the same disk as the build, not a RAM-backed /tmp.
    QDir().mkpath(QDir::current().filePath(QStringLiteral("assessment-bench")));
    QTemporaryDir root(QDir::current().filePath(QStringLiteral("assessment-bench/run-XXXXXX")));
    const QString recovery = root.filePath(QStringLiteral("answer-recovery"));
    testing::SecurityHarness host(g_tpm->tcti());
    app::AssessmentAttemptOptions options;
    options.work = app::ScreenWork::create(host.messenger(), recovery);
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
    // A second store on the same folder reads back what the page sealed, outside the timing.
    app::AttemptDraftStore reader(host.messenger(), recovery);
    const QString savedLocally = QString::fromUtf8(app::AssessmentAttemptPage::kSavedLocally);
    QElapsedTimer timer;
    std::optional<qint64> sealedAt;
    // The page announces every state change as the view shows it; the first one carrying the local
    // save text is the moment the sealed record is on disk (the text is set only after that write).
    QObject::connect(&page, &app::AssessmentAttemptPage::changed, &page, [&] {
        if (!sealedAt && timer.isValid() && page.message() == savedLocally) sealedAt = timer.nsecsElapsed();
    });
    int pick = 0;
    for (auto _ : state) {
        pick = pick % 4 + 1;
        auto* option = page.findChild<QCheckBox*>(QStringLiteral("option %1").arg(pick));
        if (!option) {
            state.SkipWithError("no option to choose");
            break;
        }
        sealedAt.reset();
        timer.start();
        option->click();
        if (!spinUntil([&] { return sealedAt.has_value() || page.locked(); }) || !sealedAt) {
            state.SkipWithError("the answer was not sealed");
            break;
        }
        state.SetIterationTime(static_cast<double>(*sealedAt) / 1e9);
        g_samples.push_back(static_cast<double>(*sealedAt) / 1e6);
        // The academy's confirmation and the read-back are outside the measured span.
        if (!spinUntil([&] { return !page.busy(); }) || page.locked()) {
            state.SkipWithError(qPrintable(page.message()));
            break;
        }
        const std::optional<Json> stored = testing::awaitTask(reader.read(page.scope()));
        if (!stored || !stored->is_object() || stored->value("answers", Json()) != page.answers()) {
            state.SkipWithError("the sealed record does not hold the chosen answer");
            break;
        }
    }
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size()))) - 1;
    return samples[std::min(i, samples.size() - 1)];
}

}  // namespace

BENCHMARK(chooseToSealed)->UseManualTime()->Iterations(15)->Repetitions(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("CORVALIX_BINARY_DIR")) qputenv("CORVALIX_BINARY_DIR", CORVALIX_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::SwtpmProcess tpm;
    g_tpm = &tpm;
    testing::SignedInAcademy academy;
    g_academy = &academy;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_samples.empty()) return 1;
    std::printf("choose to sealed on disk: %zu saves, median %.2f ms, p90 %.2f ms\n", g_samples.size(),
                percentile(g_samples, 0.5), percentile(g_samples, 0.9));
    return 0;
}
