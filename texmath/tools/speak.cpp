// texmath-speak FILE.tsv: one line of English speech per formula, in the order of the rows.
#include <texmath/speech.h>

#include "tsv.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: texmath-speak FILE.tsv\n");
        return 2;
    }
    QString error;
    auto rows = texmath::tools::readTsv(QString::fromLocal8Bit(argv[1]), &error);
    if (!rows) {
        std::fprintf(stderr, "texmath-speak: %s\n", qPrintable(error));
        return 2;
    }
    // Every row prints one line, in order, including rows whose formula does not parse, with
    // whatever speak returns.
    for (const auto& r : *rows) {
        const auto mode = r.mode == QLatin1String("display") ? texmath::Mode::Display : texmath::Mode::Inline;
        // Speech is written to stdout as UTF-8.
        std::printf("%s\n", texmath::speak(r.formula, mode).toUtf8().constData());
    }
    return 0;
}
