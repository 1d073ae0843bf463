// Median latencies come from single-write repetitions (the "median" aggregate rows); throughput rows
// report bytes per second. Every figure is measured in the same run as its baseline.
#include "app/recovery/attempt_draft_store.h"
#include "host/draft_sealing.h"
#include "host/recovery_key.h"
#include "support/await_task.h"
#include "support/security_harness.h"
#include "support/swtpm_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

using namespace corvalix;

namespace {

const QString kScope = QString(64, QLatin1Char('b'));
constexpr int kRepetitions = 41;

testing::SwtpmProcess* g_tpm = nullptr;

// A temporary folder on the same disk as the build, not a RAM-backed /tmp.
QString benchRoot() {
    return QDir::current().filePath(QStringLiteral("recovery-bench"));
}

Json recordOfSize(qint64 encodedBytes) {
    Json record{{"scope", kScope.toStdString()}, {"baseVersion", 1}, {"version", 2}, {"answers", {{"text", ""}}}};
    const auto base = static_cast<qint64>(record.dump().size());
    record["answers"]["text"] = std::string(static_cast<size_t>(encodedBytes - base), 'w');
    return record;
}

void storeWrite(benchmark::State& state) {
    QDir().mkpath(benchRoot());
    QTemporaryDir root(benchRoot() + QStringLiteral("/store-XXXXXX"));
    testing::SecurityHarness host(g_tpm->tcti());
    app::AttemptDraftStore store(host.messenger(), root.filePath(QStringLiteral("answer-recovery")));
    const Json record = recordOfSize(state.range(0));
    testing::awaitTask(store.write(kScope, record));  // creates the key and the folder outside the timing
    for (auto _ : state) testing::awaitTask(store.write(kScope, record));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same number of bytes as the sealed record, written with no sealing, no channel and no thread;
// with syncDirectory also the directory fsync the store does after its rename.
template <bool syncDirectory>
void plainWrite(benchmark::State& state) {
    QDir().mkpath(benchRoot());
    QTemporaryDir root(benchRoot() + QStringLiteral("/plain-XXXXXX"));
    const QByteArray bytes(state.range(0) + 29, 'p');
    const QByteArray pending = QFile::encodeName(root.filePath(QStringLiteral("r.pending")));
    const QByteArray target = QFile::encodeName(root.filePath(QStringLiteral("r")));
    for (auto _ : state) {
        const int fd = ::open(pending.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size() ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(pending.constData(), target.constData()) != 0) {
            state.SkipWithError("plain write failed");
            break;
        }
        if constexpr (syncDirectory) {
            const int dir = ::open(QFile::encodeName(root.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0 || ::fsync(dir) != 0) state.SkipWithError("directory sync failed");
            if (dir >= 0) ::close(dir);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <host::RecoveryKey::Caching caching>
void sealThroughput(benchmark::State& state) {
    QTemporaryDir data;
    host::DraftSealing sealing({g_tpm->tcti(), data.filePath(QStringLiteral("Corvalix"))}, caching);
    const Json argument{{"scope", kScope.toStdString()}, {"data", bytesValue(QByteArray(state.range(0), 's'))}};
    sealing.seal(argument);  // the key exists before timing starts
    for (auto _ : state) benchmark::DoNotOptimize(sealing.seal(argument));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <host::RecoveryKey::Caching caching>
void openThroughput(benchmark::State& state) {
    QTemporaryDir data;
    host::DraftSealing sealing({g_tpm->tcti(), data.filePath(QStringLiteral("Corvalix"))}, caching);
    const QByteArray record =
        sealing.seal(Json{{"scope", kScope.toStdString()}, {"data", bytesValue(QByteArray(state.range(0), 'o'))}});
    const Json argument{{"scope", kScope.toStdString()}, {"data", bytesValue(record)}};
    for (auto _ : state) benchmark::DoNotOptimize(sealing.open(argument));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr auto kKeep = host::RecoveryKey::Caching::KeepUnsealed;
constexpr auto kEveryCall = host::RecoveryKey::Caching::UnsealEveryCall;

}  // namespace

BENCHMARK(storeWrite)
    ->Arg(4096)
    ->Arg(1048576)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(plainWrite<false>)
    ->Arg(4096)
    ->Arg(1048576)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(plainWrite<true>)
    ->Arg(4096)
    ->Arg(1048576)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(sealThroughput<kKeep>)->Arg(4096)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(sealThroughput<kEveryCall>)->Arg(4096)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(openThroughput<kKeep>)->Arg(4096)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(openThroughput<kEveryCall>)->Arg(4096)->Arg(1048576)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::SwtpmProcess tpm;
    g_tpm = &tpm;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
