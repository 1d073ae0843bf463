// Build and layout times of the lesson renderers: the demo document at 900 wide, and a large
// document (300 paragraphs, 100 formulas, 10 span tables) built once and laid out again.
#include "app/content/native_rich_lesson.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

using corvalix::Json;
using corvalix::app::NativeRichLesson;

// Falls back to an empty object when the lesson file cannot be opened, so the demo benchmark still
// runs, on an empty document.
Json demoDocument() {
    QFile file(QStringLiteral(CORVALIX_LESSON_DATA "/regression-rich.json"));
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    return Json::parse(file.readAll().toStdString())["document"];
}

Json text(const std::string& value) { return {{"type", "text"}, {"text", value}}; }

// The counts follow from the loops. i % 3 == 0 holds for i = 0, 3, ..., 297, exactly 100 formulas,
// and i % 30 == 29 adds a table after paragraphs 29, 59, ..., 299, 10 tables in all.
Json largeDocument() {
    Json content = Json::array();
    int formulas = 0;
    for (int i = 0; i < 300; ++i) {
        Json runs = Json::array({text("Paragraph " + std::to_string(i) +
                                      " explains the estimate with a few sentences of ordinary prose, long enough "
                                      "to wrap over two or three lines at the usual reading width. ")});
        if (i % 3 == 0 && formulas < 100) {
            runs.push_back({{"type", "inlineMath"}, {"attrs", {{"latex", "\\frac{a_" + std::to_string(i) + "}{b} + x^2"}}}});
            runs.push_back(text(" closes it."));
            ++formulas;
        }
        content.push_back({{"type", "paragraph"}, {"content", runs}});
        if (i % 30 == 29) {
            Json rows = Json::array();
            for (int r = 0; r < 4; ++r) {
                Json cells = Json::array();
                for (int c = 0; c < 3; ++c) {
                    if (r == 1 && c == 0) continue;  // covered by the row span above
                    // Cell (0,0) spans two rows, so each 4 by 3 table holds 11 cells.
                    Json attrs{{"nativeRow", r}, {"nativeColumn", c}, {"colspan", 1}, {"rowspan", r == 0 && c == 0 ? 2 : 1}};
                    cells.push_back({{"type", "tableCell"}, {"attrs", attrs},
                                     {"content", {{{"type", "paragraph"}, {"content", {text("cell " + std::to_string(c))}}}}}});
                }
                rows.push_back({{"type", "tableRow"}, {"content", cells}});
            }
            content.push_back({{"type", "table"}, {"attrs", {{"nativeColumns", 3}}}, {"content", rows}});
        }
    }
    return {{"type", "doc"}, {"content", content}};
}

// Sizes the view to the height it asks for at this width, then flushes posted events so that
// layout work Qt defers is done inside the timed region.
void layOut(QWidget& view, int width) {
    view.resize(width, view.heightForWidth(width));
    QApplication::sendPostedEvents();
}

void BM_BuildAndLayOutDemo(benchmark::State& state) {
    const Json document = demoDocument();
    for (auto _ : state) {
        // The view is built inside the loop, so each iteration times construction as well as
        // layout.
        NativeRichLesson view(document);
        view.show();
        layOut(view, 900);
        benchmark::DoNotOptimize(view.height());
    }
}
BENCHMARK(BM_BuildAndLayOutDemo)->Unit(benchmark::kMillisecond);

void BM_BuildAndLayOutLarge(benchmark::State& state) {
    const Json document = largeDocument();
    for (auto _ : state) {
        NativeRichLesson view(document);
        view.show();
        layOut(view, 900);
        benchmark::DoNotOptimize(view.height());
    }
}
BENCHMARK(BM_BuildAndLayOutLarge)->Unit(benchmark::kMillisecond);

// A relayout after the first one: the width changes, as when the window is resized.
void BM_RelayoutLarge(benchmark::State& state) {
    // The view is built and laid out once before the loop, so only the relayouts are timed.
    NativeRichLesson view(largeDocument());
    view.show();
    layOut(view, 900);
    int width = 900;
    for (auto _ : state) {
        // Alternates between 900 and 880 so that every iteration is a real width change rather
        // than a repeat of the same size.
        width = width == 900 ? 880 : 900;
        layOut(view, width);
        benchmark::DoNotOptimize(view.height());
    }
}
BENCHMARK(BM_RelayoutLarge)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Uses the offscreen platform unless one is already set, so the benchmark needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // QApplication takes its own options out of argc and argv first, which leaves only the
    // benchmark flags for Initialize.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
