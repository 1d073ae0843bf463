// The recorded lesson page: playing video and audio, verifying, refused by the host, and locked.
#include "preview_scenes.h"

#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/learner/media_lesson_page.h"
#include "app/workspace/workspace.h"

#include <QJsonObject>
#include <QPushButton>
#include <functional>
#include <optional>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;

namespace {

// Values copied into the fake host's player by setPlayer; an empty durationMs means no duration is
// reported.
struct PlayerSetup {
    bool enabled = true;
    std::optional<qint64> durationMs;
    qint64 positionMs = 0;
    qint64 frames = 0;
};

// Also resets begin holding, the clock and the error flag, so no earlier scene's player state
// carries over.
void setPlayer(SceneContext& c, const PlayerSetup& setup) {
    auto& player = c.harness.host().player();
    player.setEnabled(setup.enabled);
    player.setHoldBegin(false);
    player.clock = false;
    player.error = false;
    player.durationMs = setup.durationMs;
    player.positionMs = setup.positionMs;
    player.frames = setup.frames;
}

// Opens the lesson, presses "Open recording" and waits until `ready` holds for the page.
QCoro::Task<app::MediaLessonPage*> openRecording(SceneContext& c, const char* academy, const char* lesson,
                                                 std::function<bool(app::MediaLessonPage*)> ready) {
    co_await c.signIn();
    co_await c.chooseAcademy(academy);
    c.workspace.openItem(Json{{"id", lesson}, {"kind", "recording"}});
    co_await c.idle();
    // Looks for a visible button labeled "Open recording", taking the last match. It clicks it
    // once and stops, or gives up after 400 polls (about 20 s).
    for (int i = 0; i < 400; ++i) {
        QPushButton* open = nullptr;
        for (auto* b : c.workspace.findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Open recording") && b->isVisible()) open = b;
        if (open) {
            open->click();
            break;
        }
        co_await QCoro::sleepFor(50ms);
    }
    app::MediaLessonPage* page = nullptr;
    // Polls at most 600 times (about 30 s) for the page to meet ready. The page is returned even
    // if it never did, and is null if it never appeared.
    for (int i = 0; i < 600; ++i) {
        page = c.app.findChild<app::MediaLessonPage*>();
        if (page && ready(page)) break;
        co_await QCoro::sleepFor(50ms);
    }
    co_return page;
}

// Playing means loading has ended and the page has a player state.
bool playing(app::MediaLessonPage* p) { return !p->busy() && p->playerState().has_value(); }
// Settled means loading has ended with either a lesson or an error, so it also covers a refused
// player.
bool settled(app::MediaLessonPage* p) { return !p->busy() && (p->lesson() || !p->error().isEmpty()); }

QCoro::Task<> play(app::MediaLessonPage* page) {
    if (!page) co_return;
    page->togglePlay();
    co_await QCoro::sleepFor(600ms);  // a few polls
}

}  // namespace

std::vector<Scene> mediaScenes() {
    return {
        {"media-video",
         {1280, 900},
         [](SceneContext& c) -> QCoro::Task<> {
             // Enabled, 94 s long, positioned at 34 s, with 812 frames drawn.
             setPlayer(c, {true, 94000, 34000, 812});
             co_await play(co_await openRecording(c, "harbor-academy", "ml-recorded-lecture", playing));
         }},
        {"media-audio",
         {1280, 900},
         [](SceneContext& c) -> QCoro::Task<> {
             // An audio lesson: 12 s long at 5 s, with no frames.
             setPlayer(c, {true, 12000, 5000, 0});
             co_await play(co_await openRecording(c, "northwind-institute", "es-listening", playing));
         }},
        {"media-verifying",
         {1280, 900},
         [](SceneContext& c) -> QCoro::Task<> {
             setPlayer(c, {true, 94000, 0, 0});
             // The third part takes its time, so the page is caught mid-verification.
             c.academy.setFault(QJsonObject{
                 {"kind", "slowHead"},
                 {"path", "/api/native/academies/harbor-academy/lessons/ml-recorded-lecture/media/parts/2"},
                 {"delayMs", 20000}});
             // Ready only while the page is still busy, has a lesson and has an offset past zero,
             // which catches it during verification.
             co_await openRecording(c, "harbor-academy", "ml-recorded-lecture",
                                    [](app::MediaLessonPage* p) { return p->busy() && p->offset() > 0 && p->lesson(); });
         }},
        {"media-refused",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             // The Linux host's answer to "begin".
             setPlayer(c, {false, std::nullopt, 0, 0});
             // With the player disabled there is no player state, so the page is waited on until
             // settled rather than playing.
             co_await openRecording(c, "northwind-institute", "es-listening", settled);
         }},
        {"media-locked",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             setPlayer(c, {true, 12000, 3000, 0});
             co_await openRecording(c, "northwind-institute", "es-listening", playing);
             // Leaving and returning once the recording plays locks the page.
             app::AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
             app::AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
         }},
    };
}

}  // namespace corvalix::preview
