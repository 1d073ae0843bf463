// A 128 MiB recording published to the dev academy over loopback TLS in 3 MiB parts, as the
// recordings page does it (re-reading and hashing the chosen file, sealing the upload record,
// reading, hashing, signing and sending every part, wiping it, publishing), next to sending the same
// parts as unsigned requests with nothing read back, hashed or sealed. Every call opens its own
// connection, as every call of the client does. The two alternate in one run, so drift in machine
// load falls on both alike.
#include "app/kit/screen_work.h"
#include "app/service/native_api.h"
#include "app/staff/media_upload_page.h"
#include "support/dev_academy.h"
#include "support/fake_host.h"
#include "support/scripted_browser.h"
#include "support/task_outcome.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace corvalix;
using namespace corvalix::testing;
using corvalix::app::staff::MediaUploadPage;

namespace {

// The part size comes from the page, so the plain upload splits the file exactly as the page does.
// With 3 MiB parts, as the summary line states, that is 42 full parts and a final 2 MiB one.
constexpr qint64 kSize = qint64(128) << 20;
constexpr qint64 kPart = MediaUploadPage::kPartSize;
const QString kAcademy = QStringLiteral("harbor-academy");
const QString kCourse = QStringLiteral("harbor-studio-recordings");
const QString kLesson = QStringLiteral("studio-welcome-audio");

// Besides the client objects, it owns the temporary folder holding the generated recording, its
// path and its hex SHA-256.
struct World {
    std::unique_ptr<DevAcademy> academy;
    std::unique_ptr<corvalix::BinaryMessenger> messenger;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<NativeApi> api;
    QTemporaryDir files;
    QString path, sha256;
};

World* g_world = nullptr;
// Medians of the page's part phase, the plain parts, and the page through publishing, read by
// main.
double g_page = 0, g_plain = 0, g_pageWithPublish = 0;

// Both fields default to -1, so `return {}` reports failure with parts < 0.
struct PageTimes {
    double parts = -1;  // from the press until the last part is confirmed and wiped
    double total = -1;  // until the academy has checked the whole file and published it
};

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Spins the event loop up to 50 ms per pass until done holds. Returns false once limitMs has
// passed.
bool waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QString uploads() {
    return QStringLiteral("/api/native/academies/") + kAcademy + QStringLiteral("/lessons/") + kLesson +
           QStringLiteral("/media/uploads");
}

// The page's "Publish / resume upload" from the press; milliseconds, or < 0.
PageTimes pageUpload() {
    // A fresh store folder per run, removed on return.
    QTemporaryDir dir;
    app::staff::MediaUploadOptions options;
    options.work = app::ScreenWork::create(g_world->messenger.get(), dir.path());
    std::chrono::steady_clock::time_point start, lastPart;
    qint64 wiped = 0;
    // Adds up the sizes of wiped parts and stamps lastPart when the running total first equals
    // kSize. The flag argument is not used.
    options.onPartWiped = [&](qsizetype size, bool) {
        wiped += size;
        if (wiped == kSize) lastPart = std::chrono::steady_clock::now();
    };
    auto page = std::make_unique<MediaUploadPage>(*g_world->api, kAcademy, QStringLiteral("grace-whitfield"), kCourse,
                                                  kLesson, options);
    // The page must finish loading and hold an upload status before the file can be chosen.
    if (!waitFor([&] { return !page->state().busy; }, 60000) || !page->state().uploadStatus) return {};
    // Queued before choose so the host's picker returns the generated recording.
    g_world->host->queuePick(g_world->path);
    auto choosing = page->choose();
    if (!waitFor([&] { return !page->state().busy; }, 300000) || !page->state().uploadRecord) return {};
    // Timing starts only after choosing, so reading, hashing and sealing the upload record happen
    // before it.
    start = std::chrono::steady_clock::now();
    auto uploading = page->upload();
    const bool settled = waitFor([&] { return !page->state().busy; }, 600000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Success needs the published text as the final message. The check at 676 then also requires
    // every byte to have been wiped.
    const bool ok = settled && page->state().message == QString::fromUtf8(MediaUploadPage::kPublishedText);
    page.reset();
    waitFor([] { return false; }, 50);  // let the closed page release its store
    if (!ok || wiped != kSize) return {};
    // parts ends at the last wipe; total ends when the page settled after publishing.
    return {std::chrono::duration<double, std::milli>(lastPart - start).count(),
            std::chrono::duration<double, std::milli>(elapsed).count()};
}

// The same parts from memory, unsigned, each on a fresh connection; the upload is opened untimed.
double plainParts(const QByteArray& file) {
    // A new id per run keeps each plain upload separate on the academy.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The current upload status supplies the version that the open request must carry.
    const auto status = outcomeOf(g_world->api->call(uploads()));
    if (!status.succeeded()) return -1;
    CallOptions open;
    open.method = QStringLiteral("POST");
    // Declares the whole file's size and the SHA-256 computed in main.
    open.data = Json{{"id", id.toStdString()},
                     {"name", "plain.wav"},
                     {"mime", "audio/wav"},
                     {"size", kSize},
                     {"sha256", g_world->sha256.toStdString()},
                     {"version", status.value->value("version", 0)}};
    if (!outcomeOf(g_world->api->call(uploads(), open)).succeeded()) return -1;
    // Opening the upload stays outside the timed span; only the part sends are measured.
    const auto start = std::chrono::steady_clock::now();
    for (qint64 at = 0, i = 0; at < kSize; at += kPart, ++i) {
        // mid clips the last slice to what remains, and the bytes travel base64-encoded in JSON.
        const QByteArray encoded = file.mid(at, kPart).toBase64();
        CallOptions part;
        part.method = QStringLiteral("POST");
        part.sign = false;
        part.data = Json{{"bytes", std::string(encoded.constData(), size_t(encoded.size()))}};
        // Each part goes to the plain-parts route under its index, 0 upward.
        if (!outcomeOf(g_world->api->call(uploads() + QLatin1Char('/') + id + QStringLiteral("/plain-parts/") +
                                              QString::number(i),
                                          part))
                 .succeeded())
            return -1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The file is read into memory once, before the loop, so plainParts never touches the disk while
// the page re-reads the file each run.
void BM_PageAndPlainAlternating(benchmark::State& state) {
    QFile f(g_world->path);
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the recording could not be read");
        return;
    }
    const QByteArray file = f.readAll();
    std::vector<double> page, plain, total;
    for (auto _ : state) {
        const double p = plainParts(file);
        const PageTimes v = pageUpload();
        // parts and total are either both set or both -1, so checking parts covers both.
        if (p < 0 || v.parts < 0) {
            state.SkipWithError("the upload did not complete as expected");
            return;
        }
        plain.push_back(p);
        page.push_back(v.parts);
        total.push_back(v.total);
    }
    g_page = medianOf(page);
    g_plain = medianOf(plain);
    g_pageWithPublish = medianOf(total);
    // Rates are MiB per second: 128 MiB sent in 2000 ms gives 64.
    const double mib = double(kSize) / 1048576.0;
    state.counters["page_MBps"] = g_page > 0 ? mib / (g_page / 1000) : 0;
    state.counters["plain_MBps"] = g_plain > 0 ? mib / (g_plain / 1000) : 0;
    // Plain time over page time equals page rate over plain rate: plain 1000 ms against page 2000
    // ms gives 0.5.
    state.counters["rate_ratio"] = g_page > 0 ? g_plain / g_page : 0;
}

BENCHMARK(BM_PageAndPlainAlternating)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("CORVALIX_BINARY_DIR")) qputenv("CORVALIX_BINARY_DIR", CORVALIX_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    World world;
    world.academy = std::make_unique<DevAcademy>();
    world.messenger = std::make_unique<corvalix::BinaryMessenger>();
    world.host = std::make_unique<FakeHost>(world.messenger.get());
    NativeApiOptions options;
    options.trustedCaPem = world.academy->caPem();
    world.api = std::make_unique<NativeApi>(world.messenger.get(), world.academy->origin(), options);
    // Sign-in completes in this browser under the staff name the page runs as.
    ScriptedBrowser browser(world.academy->caCertificates(), QStringLiteral("Grace Whitfield"));
    world.host->onLaunch = [&browser](const QString& url) { browser.open(QUrl(url)); };
    if (!outcomeOf(world.api->signIn()).succeeded()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    {
        // Filled with kSize / 4 pseudo-random 32-bit words from a fixed seed, so every run uploads
        // the same bytes. The block frees the 128 MiB buffer once the file and hash are made.
        QByteArray bytes(kSize, Qt::Uninitialized);
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(bytes.data()), kSize / 4);
        world.path = world.files.filePath(QStringLiteral("recording.wav"));
        QFile f(world.path);
        // A short write fails setup rather than leaving a truncated recording.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kSize) {
            std::fprintf(stderr, "the recording could not be written\n");
            return 1;
        }
        // Hex digest, sent in the plain open request.
        world.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    g_world = &world;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both medians are positive. The last figure spans the academy's whole-file
    // check and publishing.
    if (g_plain > 0 && g_page > 0) {
        const double mib = double(kSize) / 1048576.0;
        std::printf("128 MiB in 3 MiB parts: page %.1f MB/s, plain parts %.1f MB/s, ratio %.2f; "
                    "with the academy's whole-file check and publishing %.1f MB/s\n",
                    mib / (g_page / 1000), mib / (g_plain / 1000), g_plain / g_page, mib / (g_pageWithPublish / 1000));
    }
    // Cleared before world is destroyed at the end of main.
    g_world = nullptr;
    return 0;
}
