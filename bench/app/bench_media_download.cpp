// A 64 MiB recording in 4 MiB parts from the dev academy over loopback TLS, as the recorded lesson
// page downloads it (signed requests, the six checks with SHA-256, handing each part to FakeHost's
// player, wiping), next to fetching the same parts as unsigned requests that are neither checked nor
// wiped by the caller. Every call opens its own connection, as every call of the client does. The two
// alternate in one run, so drift in machine load falls on both alike. With --tpm the requests are
// signed by the real host service on a private swtpm.
#include "app/kit/screen_work.h"
#include "app/learner/media_lesson_page.h"
#include "app/service/native_api.h"
#include "support/dev_academy.h"
#include "support/fake_host.h"
#include "support/scripted_browser.h"
#include "support/task_outcome.h"
#include "tpm_signing_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace corvalix;
using namespace corvalix::testing;

namespace {

// 64 MiB (67108864 bytes) in 4 MiB parts gives 16 parts, indices 0 to 15. These must match the
// sizes sent in main's replace request.
constexpr qint64 kSize = qint64(64) << 20;
constexpr qint64 kPart = qint64(4) << 20;
const QString kAcademy = QStringLiteral("northwind-institute");
const QString kLesson = QStringLiteral("es-listening");

// Owned by main for the whole run. revision is read from the lesson after sign-in and goes into
// every plain part request.
struct World {
    std::unique_ptr<DevAcademy> academy;
    std::unique_ptr<corvalix::BinaryMessenger> messenger;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<NativeApi> api;
    QString revision;
};

// Set only after setup has succeeded, and cleared before world is destroyed.
World* g_world = nullptr;
// Medians written by the benchmark and read by main for the summary. They stay 0 if the benchmark
// aborts.
double g_verified = 0, g_plain = 0;

// Upper median without averaging: with 5 iterations it is sorted element 2, the third value.
double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop, blocking up to 50 ms per pass for new events. Returns false once the limit
// has passed without done holding, so it doubles as a pause when done is never true.
bool waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The page from "open" until the recording is sealed in the player; milliseconds, or < 0 on failure.
double verifiedDownload() {
    // Each run gets its own store folder, removed when dir leaves scope.
    QTemporaryDir dir;
    app::MediaLessonPage::Options options;
    options.work = app::ScreenWork::create(g_world->messenger.get(), dir.path());
    // Hour-long intervals exceed the 300 s wait limit, so no refresh or poll can fall inside a
    // measured run.
    options.refreshInterval = std::chrono::hours(1);
    options.pollInterval = std::chrono::hours(1);
    // The clock starts before the page is constructed, so opening the page is part of the figure.
    const auto start = std::chrono::steady_clock::now();
    auto page = std::make_unique<app::MediaLessonPage>(*g_world->api, kAcademy, QStringLiteral("lena-ortiz"), kLesson,
                                                       options);
    // Settled means not busy and either holding a lesson or showing an error. The wait is capped
    // at 300 s.
    const bool settled =
        waitFor([&] { return !page->busy() && (page->lesson() || !page->error().isEmpty()); }, 300000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Counts as success only with no error, a sealed player, and exactly kSize bytes handed to it.
    const bool ok = settled && page->lesson() && page->error().isEmpty() && g_world->host->player().sealed() &&
                    g_world->host->player().received() == kSize;
    page.reset();
    // A never-true predicate turns waitFor into a 20 ms pause for queued cleanup.
    waitFor([] { return false; }, 20);  // let the closed page release its store
    return ok ? std::chrono::duration<double, std::milli>(elapsed).count() : -1;
}

// The same parts, unsigned, taken as they come.
double plainFetch() {
    const QString root = QStringLiteral("/api/native/academies/") + kAcademy + QStringLiteral("/lessons/") + kLesson;
    CallOptions options;
    // Unsigned, so the fetch skips the signing work that verifiedDownload includes.
    options.sign = false;
    const auto start = std::chrono::steady_clock::now();
    qint64 total = 0;
    // kSize / kPart = 16 calls, one per part.
    for (qint64 i = 0; i < kSize / kPart; ++i) {
        const auto result = outcomeOf(g_world->api->call(
            root + QStringLiteral("/media/parts/%1?view=learner&revision=%2").arg(i).arg(g_world->revision), options));
        // Any failed call or reply without "bytes" aborts the whole fetch with -1.
        if (!result.succeeded() || !result.value->contains("bytes")) return -1;
        total += qint64((*result.value)["bytes"].get_binary().size());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The byte count must add up to exactly kSize for the time to be reported.
    return total == kSize ? std::chrono::duration<double, std::milli>(elapsed).count() : -1;
}

// Each iteration runs the plain fetch first, then the verified download.
void BM_VerifiedAndPlainAlternating(benchmark::State& state) {
    std::vector<double> verified, plain;
    for (auto _ : state) {
        const double p = plainFetch();
        const double v = verifiedDownload();
        // One failure ends the benchmark before the medians are written, so both stay 0 and main
        // prints no summary.
        if (p < 0 || v < 0) {
            state.SkipWithError("the download did not complete as expected");
            return;
        }
        plain.push_back(p);
        verified.push_back(v);
    }
    g_verified = medianOf(verified);
    g_plain = medianOf(plain);
    state.counters["verified_median_ms"] = g_verified;
    state.counters["plain_median_ms"] = g_plain;
    // Above 1 means the verified download took longer, for example 1200 ms against 1000 ms gives
    // 1.2.
    state.counters["ratio"] = g_plain > 0 ? g_verified / g_plain : 0;
}

// Real time is used because most of each run is spent waiting on the event loop and the network,
// not on this process's CPU.
BENCHMARK(BM_VerifiedAndPlainAlternating)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("CORVALIX_BINARY_DIR")) qputenv("CORVALIX_BINARY_DIR", CORVALIX_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The flag is read before QApplication and the benchmark library are given the arguments.
    const bool tpmHost = TpmSigningHost::requested(argc, argv);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    World world;
    world.academy = std::make_unique<DevAcademy>();
    world.messenger = std::make_unique<corvalix::BinaryMessenger>();
    // The host shares the API's messenger, and its player must be enabled to take the parts.
    world.host = std::make_unique<FakeHost>(world.messenger.get());
    world.host->player().setEnabled(true);
    NativeApiOptions options;
    // The client trusts the dev academy's own certificate authority for the loopback TLS.
    options.trustedCaPem = world.academy->caPem();
    world.api = std::make_unique<NativeApi>(world.messenger.get(), world.academy->origin(), options);
    ScriptedBrowser browser(world.academy->caCertificates());
    // Sign-in launches a URL through the host, and ScriptedBrowser, trusting the academy's
    // certificates, opens it to complete the flow.
    world.host->onLaunch = [&browser](const QString& url) { browser.open(QUrl(url)); };
    // Built only with --tpm, after the host exists. It is held until main returns.
    const auto tpm = tpmHost ? std::make_unique<TpmSigningHost>(*world.host) : nullptr;
    if (!outcomeOf(world.api->signIn()).succeeded()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Replaces the recording with 67108864 bytes in 4194304-byte parts, matching kSize and kPart.
    const auto replaced = world.academy->send(
        "POST", "/_academy/media/es-listening/replace",
        R"({"bytes": 67108864, "partSize": 4194304, "durationMs": 600000, "plain": true})");
    // The learner view supplies the revision that plainFetch puts in its part URLs.
    const auto lesson = outcomeOf(world.api->call(QStringLiteral("/api/native/academies/northwind-institute/lessons/"
                                                                 "es-listening?view=learner")));
    if (replaced.status != 200 || !lesson.succeeded()) {
        std::fprintf(stderr, "the academy refused the benchmark recording\n");
        return 1;
    }
    // Falls back to an empty string if the reply has no revision.
    world.revision = QString::fromStdString(lesson.value->value("revision", std::string()));
    g_world = &world;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_plain > 0) {
        // Cost is the percentage excess of the verified time, for example verified 1200 ms against
        // plain 1000 ms prints 20.0%.
        std::printf("64 MiB in 4 MiB parts: verified %.1f ms, plain %.1f ms, verification costs %.1f%%\n", g_verified,
                    g_plain, (g_verified / g_plain - 1) * 100);
        // The key names which signer ran, so results from both modes can sit side by side.
        std::printf("%s: %.3f\n", tpmHost ? "verified_download_ratio_tpm" : "verified_download_ratio_memory",
                    g_verified / g_plain);
    }
    g_world = nullptr;
    return 0;
}
