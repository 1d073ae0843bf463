// Round trip of one GET through NativeApi to the dev academy on loopback, signed and unsigned, in
// the same run. Both go to the same answer (the academy's echo, which checks the proof when one is
// present), each on a fresh client with its own TLS hand-shake, as every call makes. The signing
// host is in-process (in-memory P-256), so the difference is the client's signing work plus the
// academy's verification. With --tpm, "publicKey" and "sign" are answered by the real host service
// (device key on a private swtpm, through its TPM thread), as the program signs.
#include "app/service/native_api.h"
#include "tpm_signing_host.h"
#include "support/dev_academy.h"
#include "support/fake_host.h"
#include "support/scripted_browser.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace corvalix;
using namespace corvalix::testing;

namespace {

struct World {
    std::unique_ptr<DevAcademy> academy;
    std::unique_ptr<BinaryMessenger> messenger;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<NativeApi> api;
};

World* g_world = nullptr;
std::map<std::string, double> g_medianMicros;

constexpr auto kRoute = "/api/native/bench";

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One timed call; false when the academy did not answer as expected.
bool timedCall(bool sign, std::vector<double>& micros) {
    CallOptions options;
    options.sign = sign;
    const auto start = std::chrono::steady_clock::now();
    const auto result = outcomeOf(g_world->api->call(QString::fromLatin1(kRoute), options));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!result.succeeded() || result.value->value("verified", false) != sign) return false;
    micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    return true;
}

void roundTrip(benchmark::State& state, bool sign) {
    std::vector<double> micros;
    for (auto _ : state) {
        if (!timedCall(sign, micros)) {
            state.SkipWithError("the academy did not answer as expected");
            return;
        }
    }
    state.counters["median_us"] = medianOf(micros);
}

// Signed and unsigned calls alternate, so drift in machine load falls on both alike; this is the
// pair whose medians give the ratio.
void BM_SignedAndUnsignedAlternating(benchmark::State& state) {
    std::vector<double> signedMicros;
    std::vector<double> unsignedMicros;
    for (auto _ : state) {
        if (!timedCall(false, unsignedMicros) || !timedCall(true, signedMicros)) {
            state.SkipWithError("the academy did not answer as expected");
            return;
        }
    }
    const double s = medianOf(signedMicros);
    const double u = medianOf(unsignedMicros);
    state.counters["signed_median_us"] = s;
    state.counters["unsigned_median_us"] = u;
    state.counters["ratio"] = u > 0 ? s / u : 0;
    g_medianMicros["signed"] = s;
    g_medianMicros["unsigned"] = u;
}

void BM_UnsignedGet(benchmark::State& state) {
    roundTrip(state, false);
}
void BM_SignedGet(benchmark::State& state) {
    roundTrip(state, true);
}

BENCHMARK(BM_UnsignedGet)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignedGet)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignedAndUnsignedAlternating)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("CORVALIX_BINARY_DIR")) qputenv("CORVALIX_BINARY_DIR", CORVALIX_BINARY_DIR);
    const bool tpmHost = TpmSigningHost::requested(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    World world;
    world.academy = std::make_unique<DevAcademy>();
    world.messenger = std::make_unique<BinaryMessenger>();
    world.host = std::make_unique<FakeHost>(world.messenger.get());
    NativeApiOptions options;
    options.trustedCaPem = world.academy->caPem();
    world.api = std::make_unique<NativeApi>(world.messenger.get(), world.academy->origin(), options);
    ScriptedBrowser browser(world.academy->caCertificates());
    world.host->onLaunch = [&browser](const QString& url) { browser.open(QUrl(url)); };
    const auto tpm = tpmHost ? std::make_unique<TpmSigningHost>(*world.host) : nullptr;
    if (!outcomeOf(world.api->signIn()).succeeded()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Until cleared: every request to the route is echoed.
    world.academy->setFault(QJsonObject{{"kind", "echo"}, {"path", kRoute}, {"times", 0}});
    g_world = &world;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_medianMicros.count("signed") && g_medianMicros.count("unsigned") && g_medianMicros["unsigned"] > 0) {
        std::printf("median signed GET %.3f ms, unsigned GET %.3f ms, ratio %.3f\n", g_medianMicros["signed"] / 1000,
                    g_medianMicros["unsigned"] / 1000, g_medianMicros["signed"] / g_medianMicros["unsigned"]);
        std::printf("%s: %.3f\n", tpmHost ? "signed_get_ratio_tpm" : "signed_get_ratio_memory",
                    g_medianMicros["signed"] / g_medianMicros["unsigned"]);
    }
    g_world = nullptr;
    return 0;
}
