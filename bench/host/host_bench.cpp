// Device-key signing latency on a private swtpm (key lookup included, as on every real call), and
// the time from process start to the App's first painted frame.
#include "host/device_key.h"
#include "support/swtpm_process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Point at objects on main's stack. main sets them before any benchmark runs, so they are valid
// for the whole run.
corvalix::testing::SwtpmProcess* g_tpm = nullptr;
QTemporaryDir* g_data = nullptr;
// Every timed sign from every repetition lands here (5 repetitions × 50 iterations = 250 samples).
// main turns them into percentiles after all benchmarks finish.
std::vector<double> g_signMillis;

// Sorts a copy and picks index floor(q·n), clamped to n−1. For 250 samples, q = 0.5 gives index
// 125 and q = 0.9 gives index 225. An empty set gives 0.
double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

void SignOnSwtpm(benchmark::State& state) {
    // Each repetition opens the key afresh over the same TPM and folder, so every repetition pays
    // the key lookup that a real call pays.
    const corvalix::host::DeviceKey key({g_tpm->tcti(), g_data->path()});
    key.publicKey();  // the first call creates the key; creation is not what is measured
    // A fixed 32-byte value, the length of a SHA-256 digest. The same digest is used every time,
    // so only the signing varies.
    const QByteArray digest(32, '\x5a');
    for (auto _ : state) {
        // Timed here as well as by the library, so each single sign is kept for the p50 and p90
        // lines.
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(key.sign(digest));
        g_signMillis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(SignOnSwtpm)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true);

void PublicKeyOnSwtpm(benchmark::State& state) {
    // Uses the same folder as SignOnSwtpm, which runs first in registration order, so the key
    // normally exists already and each call only looks it up.
    const corvalix::host::DeviceKey key({g_tpm->tcti(), g_data->path()});
    for (auto _ : state) benchmark::DoNotOptimize(key.publicKey());
}
BENCHMARK(PublicKeyOnSwtpm)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true);

void StartToFirstFrame(benchmark::State& state) {
    // The probe executable is expected in the same directory as this benchmark.
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/corvalix-first-frame-probe");
    for (auto _ : state) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the probe paint without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        const auto start = std::chrono::steady_clock::now();
        process.start(probe, {});
        // The probe prints one line only after its first paint, so the first readable output marks
        // the frame. No output within 30 s counts as a failure.
        if (!process.waitForReadyRead(30000)) {
            state.SkipWithError("the probe did not paint");
            break;
        }
        const auto painted = std::chrono::steady_clock::now();
        // Waiting for exit keeps the next launch from overlapping this one. The time spent exiting
        // is left out of the figure.
        process.waitForFinished(10000);
        state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
    }
}
BENCHMARK(StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    corvalix::testing::SwtpmProcess tpm;
    QTemporaryDir data;
    g_tpm = &tpm;
    g_data = &data;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Empty when SignOnSwtpm was filtered out, and then nothing is printed.
    if (!g_signMillis.empty()) {
        std::printf("tpm_sign_p50_ms: %.3f\n", percentile(g_signMillis, 0.5));
        std::printf("tpm_sign_p90_ms: %.3f\n", percentile(g_signMillis, 0.9));
    }
    return 0;
}
