// The lesson panel with its protected document, and the live lesson schedule.
#include "preview_scenes.h"

#include "app/content/native_document_view.h"
#include "app/corvalix_app.h"
#include "app/workspace/lesson_panel.h"
#include "app/workspace/workspace.h"

#include <QScrollArea>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;

namespace {

// The kind defaults to reading; the live schedule scene passes live instead.
QCoro::Task<> openLesson(SceneContext& c, const char* id, const char* kind = "reading") {
    co_await c.signIn();
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.openItem(Json{{"id", id}, {"kind", kind}});
    co_await c.idle();
}

// Waits for the panel's document to settle, then scrolls the workspace so it is in view.
QCoro::Task<app::NativeDocumentView*> shownDocument(SceneContext& c) {
    // Polls at most 400 times (about 20 s) for the lesson panel's document view to settle. An
    // unsettled view is still returned after the limit, and null is returned only when no view was
    // ever found.
    app::NativeDocumentView* view = nullptr;
    for (int i = 0; i < 400; ++i) {
        auto* panel = c.workspace.findChild<app::LessonPanel*>();
        view = panel ? panel->documentView() : nullptr;
        if (view && view->settled()) break;
        co_await QCoro::sleepFor(50ms);
    }
    if (!view) co_return nullptr;
    // Walks up every ancestor, so each named scroll area that contains the view scrolls it into
    // view, nested ones included; unnamed scroll areas are skipped.
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w); scroll && scroll->widget() &&
                                                           scroll->widget()->isAncestorOf(view) &&
                                                           scroll->objectName() != QLatin1String("")) {
            scroll->ensureWidgetVisible(view, 0, 40);
        }
    }
    co_await c.idle();
    co_return view;
}

}  // namespace

std::vector<Scene> documentScenes() {
    return {
        {"lesson-document",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await openLesson(c, "doc-frequency-table");
             co_await shownDocument(c);
         }},
        {"lesson-zoomed",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await openLesson(c, "doc-sampling-plan");
             if (auto* view = co_await shownDocument(c)) {
                 // Two zoom steps show the document enlarged; a missing view skips them.
                 view->zoomIn();
                 view->zoomIn();
             }
         }},
        {"lesson-png",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await openLesson(c, "doc-interval-chart");
             co_await shownDocument(c);
         }},
        {"lesson-live",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> { co_await openLesson(c, "doc-office-hours", "live"); }},
    };
}

}  // namespace corvalix::preview
