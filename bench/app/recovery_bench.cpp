// Median latencies come from single-write repetitions (the "median" aggregate rows); throughput rows
// report bytes per second. Every figure is measured in the same run as its baseline. The last two lines
// give the store's write over the plain durable write (write, fsync, rename, directory fsync) of the
// same size, from alternating pairs.
#include "app/recovery/attempt_draft_store.h"
#include "host/draft_sealing.h"
#include "host/recovery_key.h"
#include "support/await_task.h"
#include "support/security_harness.h"
#include "support/swtpm_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>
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

// The same number of bytes as the sealed record (random, like ciphertext), written with no sealing, no channel and no thread;
// with syncDirectory also the directory fsync the store does after its rename.
template <bool syncDirectory>
void plainWrite(benchmark::State& state) {
    QDir().mkpath(benchRoot());
    QTemporaryDir root(benchRoot() + QStringLiteral("/plain-XXXXXX"));
    // As many random bytes as the sealed record: ciphertext does not compress, and neither may this.
    QByteArray bytes(state.range(0) + 29, '\0');
    for (char& b : bytes) b = static_cast<char>(QRandomGenerator::global()->generate());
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

namespace {

// The store's write and the plain durable write of the same size, measured in alternating pairs so
// both see the same disk and the same machine load; the order inside a pair alternates too. Returns
// the two medians in microseconds.
std::pair<double, double> pairedMedians(qint64 size) {
    QDir().mkpath(benchRoot());
    QTemporaryDir storeRoot(benchRoot() + QStringLiteral("/paired-store-XXXXXX"));
    QTemporaryDir plainRoot(benchRoot() + QStringLiteral("/paired-plain-XXXXXX"));
    testing::SecurityHarness host(g_tpm->tcti());
    app::AttemptDraftStore store(host.messenger(), storeRoot.filePath(QStringLiteral("answer-recovery")));
    const Json record = recordOfSize(size);
    testing::awaitTask(store.write(kScope, record));
    // The very bytes the store put on disk, so both sides write the same (incompressible) content.
    QFile sealed(storeRoot.filePath(QStringLiteral("answer-recovery/")) + kScope + QStringLiteral(".draft"));
    if (!sealed.open(QIODevice::ReadOnly)) throw std::runtime_error("no sealed record");
    const QByteArray bytes = sealed.readAll();
    const QByteArray pending = QFile::encodeName(plainRoot.filePath(QStringLiteral("r.pending")));
    const QByteArray target = QFile::encodeName(plainRoot.filePath(QStringLiteral("r")));
    const QByteArray folder = QFile::encodeName(plainRoot.path());
    const auto plainWriteOnce = [&] {
        const int fd = ::open(pending.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size() ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(pending.constData(), target.constData()) != 0)
            throw std::runtime_error("plain write failed");
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0) throw std::runtime_error("directory sync failed");
        ::close(dir);
    };
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> storeTimes, plainTimes;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto timeStore = [&] {
            const auto start = Clock::now();
            testing::awaitTask(store.write(kScope, record));
            storeTimes.push_back(micros(Clock::now() - start));
        };
        const auto timePlain = [&] {
            const auto start = Clock::now();
            plainWriteOnce();
            plainTimes.push_back(micros(Clock::now() - start));
        };
        if (i % 2 == 0) {
            timeStore();
            timePlain();
        } else {
            timePlain();
            timeStore();
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(storeTimes), median(plainTimes)};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::SwtpmProcess tpm;
    g_tpm = &tpm;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout << std::flush;
    // The overhead of the store's write over the same durable steps done plainly, as the last lines.
    const auto [store4k, plain4k] = pairedMedians(4096);
    const auto [store1m, plain1m] = pairedMedians(1048576);
    std::printf("draft write medians, paired (us): 4 KiB store %.0f plain %.0f; 1 MiB store %.0f plain %.0f\n",
                store4k, plain4k, store1m, plain1m);
    std::printf("draft write 4 KiB: %.2f x\n", store4k / plain4k);
    std::printf("draft write 1 MiB: %.2f x\n", store1m / plain1m);
    return 0;
}
