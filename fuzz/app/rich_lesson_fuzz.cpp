// Feeds arbitrary JSON to the lesson renderers: a string is shown as a math text, anything else as
// a rich lesson document. Each input is built, laid out at two widths and painted.
#include "app/content/native_math_text.h"
#include "app/content/native_rich_lesson.h"

#include <QApplication>
#include <QImage>

#include <cstdint>
#include <memory>

namespace {

void exercise(QWidget& view) {
    for (const int width : {600, 120}) {
        const int height = view.hasHeightForWidth() ? view.heightForWidth(width) : view.sizeHint().height();
        view.resize(width, std::clamp(height, 1, 4000));
        view.show();
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        view.render(&image);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvalix::Json value = corvalix::Json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    if (value.is_string()) {
        corvalix::app::NativeMathText view(QString::fromStdString(value.get<std::string>()));
        exercise(view);
    } else {
        corvalix::app::NativeRichLesson view(value);
        exercise(view);
    }
    return 0;
}
