// texmath-bench FILE.tsv: formulas per second for parse+layout, then for layout+painting, then
// KaTeX's rate on the same formulas under node, its passes alternating with the layout passes,
// and the ratio of the two.
#include <texmath/texmath.h>

#include "tsv.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Any mode text other than "display" becomes inline.
struct Item {
    QString formula;
    texmath::Mode mode;
};

// Median rate over passes; each pass runs the whole set until at least `minMs` have elapsed.
template <typename F>
double measure(const std::vector<Item>& items, F&& once, int passes, qint64 minMs) {
    std::vector<double> rates;
    for (int p = 0; p < passes; ++p) {
        QElapsedTimer timer;
        timer.start();
        long long count = 0;
        do {
            for (const Item& it : items) once(it);
            count += static_cast<long long>(items.size());
        } while (timer.elapsed() < minMs);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        rates.push_back(static_cast<double>(count) / seconds);
    }
    std::sort(rates.begin(), rates.end());
    // With an even count the upper middle rate is taken. With one pass it is that pass's rate.
    // Each pass runs the set at least once, so the count is never zero.
    return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Defaulting to the offscreen platform lets the tool run without a display, while a platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: texmath-bench FILE.tsv\n");
        return 2;
    }
    QString error;
    auto rows = texmath::tools::readTsv(QString::fromLocal8Bit(argv[1]), &error);
    if (!rows || rows->empty()) {
        std::fprintf(stderr, "texmath-bench: %s\n", rows ? "no formulas" : qPrintable(error));
        return 2;
    }
    std::vector<Item> items;
    for (const auto& r : *rows)
        items.push_back(
            {r.formula, r.mode == QLatin1String("display") ? texmath::Mode::Display : texmath::Mode::Inline});
    texmath::Options options;
    options.fontSizePx = 32;
    // Writing to a volatile keeps the compiler from discarding typeset calls whose results are
    // otherwise unused.
    volatile double sink = 0;
    auto layoutOnce = [&](const Item& it) {
        auto r = texmath::typeset(it.formula, it.mode, options);
        if (auto* f = std::get_if<texmath::Formula>(&r)) sink = sink + f->width();
    };
    auto paintOnce = [&](const Item& it) {
        auto r = texmath::typeset(it.formula, it.mode, options);
        if (auto* f = std::get_if<texmath::Formula>(&r)) {
            QImage image(static_cast<int>(std::ceil(f->width())) + 2,
                         static_cast<int>(std::ceil(f->ascent() + f->descent())) + 2,
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            f->paint(painter, QPointF(1, 1 + f->ascent()));
        }
    };
    // One untimed painting pass runs before any measurement.
    for (const Item& it : items) paintOnce(it);  // warm the font caches
    // KaTeX (HTML output, under node) on the same set: its passes alternate with the layout
    // passes, so both see the same load on a shared machine.
    QProcess katex;
    QString katexName;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (!node.isEmpty()) {
        katex.start(node, {QStringLiteral(TEXMATH_KATEX_BENCH), QString::fromLocal8Bit(argv[1])});
        // The script must print a line starting "ready " followed by its name within 60 s.
        // Otherwise it is killed and KaTeX is left out.
        if (katex.waitForStarted(10000) && katex.waitForReadyRead(60000)) {
            const QString ready = QString::fromUtf8(katex.readLine()).trimmed();
            if (ready.startsWith(QLatin1String("ready "))) katexName = ready.mid(6);
        }
        if (katexName.isEmpty()) {
            katex.kill();
            katex.waitForFinished(10000);
        }
    }
    std::vector<double> layoutRates, katexRates;
    // Nine rounds, each one layout pass of at least 300 ms followed by one KaTeX pass; the
    // reported rates are medians over rounds.
    for (int p = 0; p < 9; ++p) {
        layoutRates.push_back(measure(items, layoutOnce, 1, 300));
        if (katexName.isEmpty()) continue;
        katex.write("pass\n");
        double rate = 0;
        // Each "pass" request is answered by one line holding a rate. A timeout or an unreadable
        // number leaves 0, and that round's KaTeX rate is dropped.
        while (katex.canReadLine() || katex.waitForReadyRead(60000)) {
            if (!katex.canReadLine()) continue;
            rate = QString::fromUtf8(katex.readLine()).trimmed().toDouble();
            break;
        }
        if (rate > 0) katexRates.push_back(rate);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double layout = median(layoutRates);
    std::printf("layout: %.0f formulas per second\n", layout);
    const double paint = measure(items, paintOnce, 5, 200);
    std::printf("paint: %.0f formulas per second\n", paint);
    // If any round lost its KaTeX rate, the counts differ and no comparison is printed. The ratio
    // appears only when every round produced one.
    if (katexName.isEmpty() || katexRates.size() != layoutRates.size()) {
        std::printf("katex: not measured (%s)\n", node.isEmpty() ? "no node" : "KaTeX did not run");
    } else {
        const double k = median(katexRates);
        std::printf("katex: %.0f formulas per second (%s)\n", k, qPrintable(katexName));
        std::printf("layout / katex: %.1fx\n", layout / k);
    }
    // Closing stdin lets the script end; after 10 s it is killed.
    if (katex.state() != QProcess::NotRunning) {
        katex.closeWriteChannel();
        if (!katex.waitForFinished(10000)) katex.kill();
    }
    return 0;
}
