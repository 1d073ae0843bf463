// Any byte string, read as UTF-8, must parse to a formula or a parse error without a fault. Blank
// lines split it into formulas of one document, which share their definitions; for half the
// inputs the last one is also cut into line pieces.
#include <texmath/texmath.h>

#include <QGuiApplication>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt tears its globals down first at exit.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    // The first byte picks mode and size so both styles and odd sizes get exercised.
    const std::uint8_t selector = size > 0 ? data[0] : 0;
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                                             static_cast<qsizetype>(size > 0 ? size - 1 : 0));
    texmath::Options options;
    options.fontSizePx = 4 + (selector >> 1);
    options.displayWidth = (selector & 2) ? 300 : 0;
    options.document = std::make_shared<texmath::Document>();
    const auto mode = (selector & 1) ? texmath::Mode::Display : texmath::Mode::Inline;
    const QStringList formulas = source.split(QStringLiteral("\n\n"));
    for (const QString& formula : formulas) {
        auto result = texmath::typeset(formula, mode, options);
        if (auto* f = std::get_if<texmath::Formula>(&result)) {
            // Dimensions must be finite numbers whatever the input.
            const double sum = f->width() + f->ascent() + f->descent() + f->axisHeight();
            if (sum != sum) std::abort();
        } else {
            const auto& e = std::get<texmath::ParseError>(result);
            if (e.position < 0 || e.position > formula.size() || e.reason.isEmpty()) std::abort();
        }
    }
    if (!(selector & 4)) return 0;
    auto pieces = texmath::typesetPieces(formulas.back(), options);
    if (auto* list = std::get_if<std::vector<texmath::Formula>>(&pieces)) {
        if (list->empty()) std::abort();
        for (const auto& f : *list)
            if (f.width() != f.width() || f.ascent() != f.ascent()) std::abort();
    }
    return 0;
}
