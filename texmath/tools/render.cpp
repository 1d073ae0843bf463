// texmath-render FILE.tsv OUTDIR: one transparent PNG per row (NNN.png, 32 px), failures listed.
#include <texmath/texmath.h>

#include "tsv.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: texmath-render FILE.tsv OUTDIR\n");
        return 2;
    }
    QString error;
    auto rows = texmath::tools::readTsv(QString::fromLocal8Bit(argv[1]), &error);
    // An empty file is accepted here, unlike in the bench tool, and ends with "typeset 0 of 0".
    if (!rows) {
        std::fprintf(stderr, "texmath-render: %s\n", qPrintable(error));
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "texmath-render: cannot create %s\n", argv[2]);
        return 2;
    }
    texmath::Options options;
    options.fontSizePx = 32;
    options.textFont = QFont(QStringLiteral("Latin Modern Roman"));
    int ok = 0, failed = 0;
    for (size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        const auto mode = row.mode == QLatin1String("display") ? texmath::Mode::Display : texmath::Mode::Inline;
        auto result = texmath::typeset(row.formula, mode, options);
        if (auto* e = std::get_if<texmath::ParseError>(&result)) {
            // Failures are reported with the 1-based row number, the error position and the
            // reason; no image is written.
            std::printf("%03zu: %s: at %d: %s\n", i + 1, qPrintable(row.formula), e->position, qPrintable(e->reason));
            ++failed;
            continue;
        }
        const auto& f = std::get<texmath::Formula>(result);
        const int pad = 4;
        const int w = static_cast<int>(std::ceil(f.width())) + 2 * pad;
        // Ascent and descent are rounded up separately so the baseline, at pad + ceil(ascent),
        // falls on a whole pixel. Ascent 20.3 and descent 5.2 give a height of 21 + 6 + 8 = 35
        // with the baseline at 25.
        const int h = static_cast<int>(std::ceil(f.ascent()) + std::ceil(f.descent())) + 2 * pad;
        QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter is scoped so it ends before the image is saved.
            QPainter painter(&image);
            f.paint(painter, QPointF(pad, pad + std::ceil(f.ascent())));
        }
        // Names are 1-based and zero-padded to three digits, so row 7 becomes 007.png. Rows past
        // 999 get longer names.
        const QString name = QStringLiteral("%1.png").arg(i + 1, 3, 10, QLatin1Char('0'));
        if (!image.save(out.filePath(name))) {
            std::printf("%03zu: cannot write %s\n", i + 1, qPrintable(out.filePath(name)));
            ++failed;
            continue;
        }
        ++ok;
    }
    std::printf("typeset %d of %zu, failed %d\n", ok, rows->size(), failed);
    // The exit status is 0 even when some rows failed; failures show only in the printed lines.
    return 0;
}
