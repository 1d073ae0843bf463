// Round trips to the dev academy on loopback, each on a fresh HTTPS connection as the client
// makes them: a signed GET that passes verification next to the same GET unsigned, in one run.
#include "academy_client.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <memory>

using namespace corvalix::testing;

namespace {

struct World {
    DevAcademy academy;
    TestDevice device;
    QByteArray token;
    World() : token(signIn(academy, device, QStringLiteral("Lena Ortiz"))) {}
};

World& world() {
    static World w;
    return w;
}

void SignedGet(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto r = signedSend(w.academy, w.device, w.token, "GET", "/api/native/me");
        if (r.status != 200) state.SkipWithError("signed GET was refused");
    }
}

void UnsignedGet(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto r = w.academy.send("GET", "/api/native/me");
        if (r.status != 401) state.SkipWithError("unsigned GET was not refused");
    }
}

BENCHMARK(SignedGet)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(UnsignedGet)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("CORVALIX_BINARY_DIR").isEmpty()) qputenv("CORVALIX_BINARY_DIR", CORVALIX_BINARY_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
