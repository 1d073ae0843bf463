// Round trips to the dev academy on loopback, each on a fresh HTTPS connection as the client
// makes them: a signed GET that passes verification next to the same GET unsigned, in one run. Both
// go to the academy's echo route, which answers either and checks the proof when one is present, so
// the difference is the signing and its verification alone.
#include "academy_client.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace corvalix::testing;

namespace {

struct World {
    DevAcademy academy;
    TestDevice device;
    QByteArray token;
    World() : token(signIn(academy, device, QStringLiteral("Lena Ortiz"))) {
        // Until cleared: every request to the route is echoed.
        academy.setFault(QJsonObject{{"kind", "echo"}, {"path", "/api/native/bench"}, {"times", 0}});
    }
};

World& world() {
    static World w;
    return w;
}

constexpr auto kRoute = "/api/native/bench";
std::map<bool, std::vector<double>> g_micros;

bool echoed(const DevAcademy::Response& r, bool verified) {
    return r.status == 200 && QJsonDocument::fromJson(r.body).object().value("verified").toBool() == verified;
}

void timed(benchmark::State& state, bool sign) {
    World& w = world();
    const auto start = std::chrono::steady_clock::now();
    const auto r = sign ? signedSend(w.academy, w.device, w.token, "GET", kRoute) : w.academy.send("GET", kRoute);
    g_micros[sign].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!echoed(r, sign)) state.SkipWithError("the echo route did not answer as expected");
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}


// Alternating, so drift in machine load falls on both alike.
void SignedAndUnsignedGet(benchmark::State& state) {
    for (auto _ : state) {
        timed(state, false);
        timed(state, true);
    }
}
BENCHMARK(SignedAndUnsignedGet)->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("CORVALIX_BINARY_DIR").isEmpty()) qputenv("CORVALIX_BINARY_DIR", CORVALIX_BINARY_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double s = medianOf(g_micros[true]);
    const double u = medianOf(g_micros[false]);
    if (u > 0) {
        std::printf("signed_get_median_ms: %.3f\n", s / 1000);
        std::printf("unsigned_get_median_ms: %.3f\n", u / 1000);
        std::printf("signed_get_ratio: %.3f\n", s / u);
    }
    return 0;
}
