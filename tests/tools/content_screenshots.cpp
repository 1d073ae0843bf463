// Renders the lesson content views offscreen to PNG files for a person to look at:
//   corvalix-content-screenshots <output folder>
// rich-lesson.png, math-text.png, math-linebreak.png (a long inline formula at the compact width),
// math-tags.png and math-tags-compact.png (numbered displays, wide and compact).
#include "app/content/native_math_text.h"
#include "app/content/native_rich_lesson.h"
#include "app/content/text_style.h"
#include "app/kit/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using corvalix::Json;
namespace app = corvalix::app;

// The view on the screen background with the page's margins, at a fixed width.
bool save(QWidget* view, int width, const QString& path) {
    QWidget page;
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(view);
    page.resize(width, 100);
    page.resize(width, page.heightForWidth(width));
    page.show();
    QApplication::processEvents();
    return page.grab().save(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app::applyTheme(application);
    if (argc != 2) {
        std::fputs("usage: corvalix-content-screenshots <output folder>\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) return 1;

    QFile file(QStringLiteral(CORVALIX_LESSON_DATA "/regression-rich.json"));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const Json lesson = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!lesson.is_object() || !lesson.contains("document")) return 1;

    bool ok = save(new app::NativeRichLesson(lesson["document"]), 900, out.filePath(QStringLiteral("rich-lesson.png")));
    ok = save(new app::NativeMathText(
                  QStringLiteral("The roots of \\(ax^2 + bx + c = 0\\) exist when \\(b^2 \\ge 4ac\\); they are "
                                 "\\[ x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a} \\] and they add up to \\(-b/a\\)."),
                  app::lessonBodyStyle()),
              600, out.filePath(QStringLiteral("math-text.png"))) &&
         ok;
    // A long inline formula at the compact width: it breaks after a relation or operator.
    ok = save(new app::NativeMathText(
                  QStringLiteral("Expanding the square gives \\((a + b)^2 = a^2 + 2ab + b^2 = \\frac{(2a + 2b)^2}{4}\\), "
                                 "which holds for all real \\(a\\) and \\(b\\)."),
                  app::lessonBodyStyle()),
              390, out.filePath(QStringLiteral("math-linebreak.png"))) &&
         ok;
    // Numbered displays: tags at the right margin, and on a line of their own at the compact width.
    const QString tagged = QStringLiteral(
        "The energy of the system is \\[ E = \\frac{1}{2} m v^2 + m g h \\tag{1} \\] and, summed over the "
        "particles, \\[ \\begin{align} E_{\\text{kin}} &= \\sum_{i=1}^{n} \\frac{1}{2} m_i v_i^2 \\tag{2} \\\\ "
        "E_{\\text{pot}} &= \\sum_{i=1}^{n} m_i g h_i \\tag{3} \\end{align} \\]");
    ok = save(new app::NativeMathText(tagged, app::lessonBodyStyle()), 600, out.filePath(QStringLiteral("math-tags.png"))) && ok;
    ok = save(new app::NativeMathText(tagged, app::lessonBodyStyle()), 260,
              out.filePath(QStringLiteral("math-tags-compact.png"))) &&
         ok;
    return ok ? 0 : 1;
}
