// One US-letter page rendered at 1545 × 2000: Qt PDF as the document viewer does it (open from
// memory, render, put on white) next to poppler's pdftoppm writing the same page at the same size.
// pdftoppm runs as a process, so its figure includes starting it and writing the pixmap to a file.
#include "app/content/native_document_view.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Both renderers target this size, and a Qt PDF run counts as failed unless its image comes back
// at exactly these dimensions.
const QSize kPixels(1545, 2000);
// The PDF bytes are read once in main, so file reading stays outside every timed call. pdftoppm
// gets the path instead because it reads the file itself.
QByteArray g_pdf;
QString g_pdfPath;
// Keyed by the name passed to timed. main reads the "qtpdf" and "pdftoppm" entries to print the
// summary.
std::map<std::string, double> g_medianMillis;

// Takes its argument by value, so sorting leaves the caller's samples alone. With an even count it
// averages the two middle values: for 30 samples, the mean of sorted elements 14 and 15.
double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Times each call of once on the steady clock in milliseconds. On the first failed call it skips
// and returns before recording a median, so main leaves that renderer out of the summary.
template <typename F>
void timed(benchmark::State& state, const char* name, F&& once) {
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) {
            state.SkipWithError("render failed");
            return;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Stored globally for the ratio in main and as a counter in the benchmark's own report.
    g_medianMillis[name] = medianOf(millis);
    state.counters["median_ms"] = g_medianMillis[name];
}

void BM_QtPdf(benchmark::State& state) {
    timed(state, "qtpdf", [] {
        // Renders page index 0 straight from the in-memory bytes.
        const QImage page = corvalix::app::rasteriseDocumentPage(g_pdf, 0, kPixels);
        // Touching the pixel data keeps the compiler from discarding the render as unused work.
        benchmark::DoNotOptimize(page.constBits());
        return page.size() == kPixels;
    });
}

void BM_Pdftoppm(benchmark::State& state) {
    // The executable is looked up on PATH once, before any timing.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (tool.isEmpty()) {
        state.SkipWithError("pdftoppm (poppler-utils) is not installed");
        return;
    }
    // One folder for all iterations, so each run writes the same output file.
    QTemporaryDir out;
    timed(state, "pdftoppm", [&] {
        QProcess p;
        // Page 1 to page 1, scaled to both dimensions. -singlefile makes pdftoppm name the output
        // without a page-number suffix, which is why the check looks for page.ppm.
        p.start(tool, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                       QStringLiteral("-scale-to-x"), QString::number(kPixels.width()), QStringLiteral("-scale-to-y"),
                       QString::number(kPixels.height()), QStringLiteral("-singlefile"), g_pdfPath,
                       out.filePath(QStringLiteral("page"))});
        // Waits up to 60 s. Success needs a normal exit with code 0 and the output file present.
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
               QFile::exists(out.filePath(QStringLiteral("page.ppm")));
    });
}

// Real time is measured because pdftoppm works in a separate process, whose CPU time this
// process's clock would not count.
BENCHMARK(BM_QtPdf)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pdftoppm)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the run needs no display. A value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The directory is a compile-time string literal, joined to the file name by literal
    // concatenation.
    g_pdfPath = QStringLiteral(CORVALIX_DOCUMENTS_DIR "/letter-1.pdf");
    QFile file(g_pdfPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(g_pdfPath));
        return 1;
    }
    g_pdf = file.readAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both medians exist and pdftoppm's is positive, so the division is defined.
    // A ratio below 1 means Qt PDF was faster.
    if (g_medianMillis.count("qtpdf") && g_medianMillis.count("pdftoppm") && g_medianMillis["pdftoppm"] > 0) {
        std::printf("median US-letter page at 1545 x 2000: Qt PDF %.2f ms, pdftoppm %.2f ms, ratio %.3f\n",
                    g_medianMillis["qtpdf"], g_medianMillis["pdftoppm"],
                    g_medianMillis["qtpdf"] / g_medianMillis["pdftoppm"]);
    }
    return 0;
}
