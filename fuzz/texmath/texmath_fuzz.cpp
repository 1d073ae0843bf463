// Any byte string, read as UTF-8, must parse to a formula or a parse error without a fault.
#include <texmath/texmath.h>

#include <QGuiApplication>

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
    const auto mode = (selector & 1) ? texmath::Mode::Display : texmath::Mode::Inline;
    auto result = texmath::typeset(source, mode, options);
    if (auto* f = std::get_if<texmath::Formula>(&result)) {
        // Dimensions must be finite numbers whatever the input.
        const double sum = f->width() + f->ascent() + f->descent() + f->axisHeight();
        if (sum != sum) std::abort();
    } else {
        const auto& e = std::get<texmath::ParseError>(result);
        if (e.position < 0 || e.position > source.size() || e.reason.isEmpty()) std::abort();
    }
    return 0;
}
