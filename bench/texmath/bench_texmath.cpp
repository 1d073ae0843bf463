// Typesetting cost by construct, against a plain letter sequence measured in the same run.
#include <texmath/speech.h>
#include <texmath/texmath.h>

#include "parser.h"
#include "speech_list.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The source is converted to QString once, outside the loop, so only typeset is timed.
// DoNotOptimize keeps the result from being discarded.
void typesetOne(benchmark::State& state, const char* source, texmath::Mode mode) {
    const QString s = QString::fromUtf8(source);
    for (auto _ : state) {
        auto r = texmath::typeset(s, mode);
        benchmark::DoNotOptimize(r);
    }
}

// Eight plain letters inline: the reference against which each construct's cost is read.
void BM_Baseline_Letters(benchmark::State& s) {
    typesetOne(s, "abcdefgh", texmath::Mode::Inline);
}
void BM_Fraction(benchmark::State& s) {
    typesetOne(s, "\\frac{a+b}{2} \\ge \\sqrt{ab}", texmath::Mode::Display);
}
void BM_Scripts(benchmark::State& s) {
    typesetOne(s, "x_1^2 + y_{ij}^{k+1} + f'''(x)", texmath::Mode::Inline);
}
void BM_BigOperator(benchmark::State& s) {
    typesetOne(s, "\\sum_{i=1}^{n} \\int_0^1 x_i\\,dx", texmath::Mode::Display);
}
void BM_Matrix(benchmark::State& s) {
    typesetOne(s, "\\begin{pmatrix} 1 & 0 & 0 \\\\ 0 & 1 & 0 \\\\ 0 & 0 & 1 \\end{pmatrix}", texmath::Mode::Display);
}
void BM_AssembledDelimiter(benchmark::State& s) {
    // A six-row column inside \left( … \right), so the delimiters must be made to span all six
    // rows.
    typesetOne(s, "\\left( \\begin{matrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\end{matrix} \\right)",
               texmath::Mode::Display);
}
void BM_Text(benchmark::State& s) {
    typesetOne(s, "P(\\text{heads}) = \\frac{1}{2}", texmath::Mode::Inline);
}

// Skips the file's first line. From each non-empty line it takes the first tab-separated field,
// and it typesets every formula in Display mode whatever the file says.
void BM_SharedSet(benchmark::State& state) {
    QFile f(QStringLiteral(TEXMATH_BENCH_DATA));
    f.open(QIODevice::ReadOnly);
    QStringList formulas;
    const auto lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty()) formulas << lines[i].section(u'\t', 0, 0);
    for (auto _ : state) {
        for (const QString& s : formulas) {
            auto r = texmath::typeset(s, texmath::Mode::Display);
            benchmark::DoNotOptimize(r);
        }
    }
    // Counts formulas, so the reported rate is formulas per second.
    state.SetItemsProcessed(state.iterations() * formulas.size());
}

void BM_Paint_Fraction(benchmark::State& state) {
    // std::get assumes typeset returned a Formula. The other alternative would throw
    // bad_variant_access before timing starts.
    auto r = texmath::typeset(QStringLiteral("\\frac{a+b}{2} \\ge \\sqrt{ab}"), texmath::Mode::Display);
    const auto& f = std::get<texmath::Formula>(r);
    // One pixel of margin on each side. For example, a width of 40.3 gives ceil 41 + 2 = 43
    // columns. The baseline then sits at y = 1 + ascent.
    QImage image(int(std::ceil(f.width())) + 2, int(std::ceil(f.ascent() + f.descent())) + 2,
                 QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Cleared each iteration so every paint starts from the same empty image. The painter ends
        // at the end of the iteration's scope.
        image.fill(Qt::transparent);
        QPainter p(&image);
        f.paint(p, QPointF(1, 1 + f.ascent()));
    }
}

}  // namespace

BENCHMARK(BM_Baseline_Letters);
BENCHMARK(BM_Fraction);
BENCHMARK(BM_Scripts);
BENCHMARK(BM_BigOperator);
BENCHMARK(BM_Matrix);
BENCHMARK(BM_AssembledDelimiter);
BENCHMARK(BM_Text);
BENCHMARK(BM_SharedSet);
BENCHMARK(BM_Paint_Fraction);

// Speech for the whole shared set against typesetting it: passes of each alternate so both see the
// same load, and the medians are compared.
void speechAgainstTypesetting() {
    QFile f(QStringLiteral(TEXMATH_BENCH_DATA));
    // If the file cannot be opened, the comparison prints nothing at all.
    if (!f.open(QIODevice::ReadOnly)) return;
    std::vector<std::pair<QString, texmath::Mode>> formulas;
    const auto lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        // The third tab field selects Display only when it is exactly "display" after trimming.
        // Anything else means Inline.
        const auto mode = lines[i].section(u'\t', 2, 2).trimmed() == QLatin1String("display") ? texmath::Mode::Display
                                                                                              : texmath::Mode::Inline;
        formulas.emplace_back(lines[i].section(u'\t', 0, 0), mode);
    }
    // Runs whole passes over the set until at least 300 ms have gone by, then returns the mean ns
    // per formula. For example, 200 formulas run 3 times in 310 ms give 310e6 / 600 ≈ 516,667 ns.
    auto pass = [&](auto&& once) {
        QElapsedTimer timer;
        timer.start();
        long long count = 0;
        do {
            for (const auto& [source, mode] : formulas) once(source, mode);
            count += static_cast<long long>(formulas.size());
        } while (timer.elapsed() < 300);
        return static_cast<double>(timer.nsecsElapsed()) / static_cast<double>(count);  // ns per formula
    };
    // The lists as parsed, for speech from the parsed list alone.
    std::vector<texmath::MathList> parsed;
    for (const auto& [source, mode] : formulas) {
        auto r = texmath::parse(source, 16);
        // Formulas that do not parse are left out, so parsed can be shorter than formulas.
        if (auto* list = std::get_if<texmath::MathList>(&r)) parsed.push_back(std::move(*list));
    }
    // The same repeat-until-300-ms scheme, but over the parsed lists, so parsing is not part of
    // this time.
    auto listPass = [&] {
        QElapsedTimer timer;
        timer.start();
        long long count = 0;
        do {
            for (const auto& list : parsed) {
                auto r = texmath::speakList(list);
                benchmark::DoNotOptimize(r);
            }
            count += static_cast<long long>(parsed.size());
        } while (timer.elapsed() < 300);
        return static_cast<double>(timer.nsecsElapsed()) / static_cast<double>(count);
    };
    std::vector<double> typesetNs, speechNs, listNs, spokenNs;
    // Nine rounds. In each round the four measurements run one after another, so load drift falls
    // on all four alike.
    for (int p = 0; p < 9; ++p) {
        listNs.push_back(listPass());
        typesetNs.push_back(pass([](const QString& s, texmath::Mode m) {
            auto r = texmath::typeset(s, m);
            benchmark::DoNotOptimize(r);
        }));
        speechNs.push_back(pass([](const QString& s, texmath::Mode m) {
            auto r = texmath::speak(s, m);
            benchmark::DoNotOptimize(r);
        }));
        // What the App calls: one parse, the layout and the speech.
        spokenNs.push_back(pass([](const QString& s, texmath::Mode m) {
            auto r = texmath::typesetSpoken(s, m);
            benchmark::DoNotOptimize(r);
        }));
    }
    std::sort(typesetNs.begin(), typesetNs.end());
    std::sort(speechNs.begin(), speechNs.end());
    std::sort(listNs.begin(), listNs.end());
    std::sort(spokenNs.begin(), spokenNs.end());
    // Index 4 of nine sorted values is the median.
    const double typeset = typesetNs[typesetNs.size() / 2], speech = speechNs[speechNs.size() / 2],
                 fromList = listNs[listNs.size() / 2], spoken = spokenNs[spokenNs.size() / 2];
    // Multiplying ns per formula by the set size and dividing by 1000 gives µs for one pass over
    // the whole set.
    const double n = static_cast<double>(formulas.size());
    std::printf("shared set formulas: %zu\n", formulas.size());
    std::printf("typeset shared set: %.1f us\n", typeset * n / 1000);
    std::printf("speech shared set (parse and speak): %.1f us\n", speech * n / 1000);
    std::printf("speech shared set (from the parsed lists): %.1f us\n", fromList * n / 1000);
    std::printf("speech / typeset time: %.1f%%\n", 100 * speech / typeset);
    std::printf("speech from parsed lists / typeset time: %.1f%%\n", 100 * fromList / typeset);
    std::printf("typeset and speak in one parse (as the App does): %.1f us\n", spoken * n / 1000);
    // For example, typeset at 50 µs and typesetSpoken at 56 µs give (56 − 50) / 50 = 12.0%.
    std::printf("speech cost to the App (typesetSpoken over typeset): %.1f%%\n", 100 * (spoken - typeset) / typeset);
}

int main(int argc, char** argv) {
    // Defaults to offscreen so the benchmark runs without a display. A value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the library's benchmarks, so its summary lines come last in the output.
    speechAgainstTypesetting();
    return 0;
}
