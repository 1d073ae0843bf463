#include "screen_factories.h"

#include "app/content/media_lesson_page.h"

namespace corvalix::app {

ScreenFactories screenFactories() {
    ScreenFactories f;
    // One line per area: f.workspace.<slot> = ...; f.lessonPanel.<slot> = ...;
    f.lessonPanel.recording = [](NativeApi& api, const QString& academyId, const QString& accountId,
                                 const QString& lessonId) -> QWidget* {
        return new MediaLessonPage(api, academyId, accountId, lessonId);
    };
    return f;
}

}  // namespace corvalix::app
