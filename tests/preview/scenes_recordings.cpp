// The recordings page as academy staff see it: a chosen recording, an upload in progress, a paused
// upload and a published recording.
#include "preview_scenes.h"

#include "app/common/detached.h"
#include "app/corvalix_app.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/staff/media_upload_page.h"
#include "app/workspace/workspace.h"

#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using namespace std::chrono_literals;
using app::staff::MediaUploadPage;

namespace {

QCoro::Task<> until(std::function<bool()> done) {
    for (int i = 0; i < 1200 && !done(); ++i) co_await QCoro::sleepFor(50ms);
}

QString recording(const QString& name, qint64 size) {
    static QTemporaryDir files;
    const QString path = files.filePath(name);
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

// Signs in as the academy's owner, opens "Recordings", picks the welcome lesson and chooses a file.
QCoro::Task<MediaUploadPage*> chosen(SceneContext& c, qint64 size, QString lesson = QStringLiteral("studio-welcome-audio"),
                                     QString name = QStringLiteral("welcome-from-the-academy.wav")) {
    if (!app::AttemptDraftStore::recoveryAvailable()) {
        static QTemporaryDir recovery;
        c.harness.host().setRecoveryDirectory(recovery.path());
        co_await app::AttemptDraftStore::initializePlatformRecovery(c.harness.messenger());
    }
    co_await c.signIn(QStringLiteral("Grace Whitfield"));
    co_await c.chooseAcademy("harbor-academy");
    c.workspace.selectEntry(QStringLiteral("Recordings"));
    MediaUploadPage* page = nullptr;
    co_await until([&] { return (page = c.app.findChild<MediaUploadPage*>()) != nullptr; });
    if (!page) co_return nullptr;
    co_await until([&] { return !page->state().busy; });
    co_await page->chooseCourse(QStringLiteral("harbor-studio-recordings"));
    co_await page->selectLesson(lesson);
    // Scenes share one recovery folder: an earlier scene's upload is let go first.
    if (page->state().uploadRecord) co_await page->cancel();
    c.harness.host().queuePick(recording(name, size));
    co_await page->choose();
    co_return page;
}

}  // namespace

std::vector<Scene> recordingScenes() {
    return {
        {"recordings", {1280, 800}, [](SceneContext& c) -> QCoro::Task<> { co_await chosen(c, 5 << 20); }},
        {"recording-uploading", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             // The video lesson: this scene's upload still runs (and holds its lesson) after the grab.
             MediaUploadPage* page =
                 co_await chosen(c, 16 << 20, QStringLiteral("studio-tour-video"), QStringLiteral("data-studio-tour.mp4"));
             if (!page) co_return;
             const QString id = QString::fromStdString(page->state().uploadRecord->value("id", std::string()));
             // The third part arrives slowly, so the page is caught while it is being sent.
             c.academy.setFault({{"kind", "slowUpload"},
                                 {"path", QStringLiteral("/api/native/academies/harbor-academy/lessons/"
                                                         "studio-tour-video/media/uploads/") +
                                              id + QStringLiteral("/parts/2")},
                                 {"bytesPerSecond", 400000}});
             QPointer<MediaUploadPage> watched(page);
             app::startDetached(page->upload());
             co_await until([&] { return !watched || watched->state().part >= 2; });
         }},
        {"recording-paused", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             MediaUploadPage* page = co_await chosen(c, 10 << 20, QStringLiteral("studio-welcome-audio"),
                                                     QStringLiteral("welcome-paused.wav"));
             if (!page) co_return;
             QPointer<MediaUploadPage> watched(page);
             app::startDetached(page->upload());
             co_await until([&] { return !watched || watched->state().part >= 1; });
             if (watched) watched->requestPause();
             co_await until([&] { return !watched || !watched->state().busy; });
         }},
        {"recording-published", {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             MediaUploadPage* page = co_await chosen(c, 7 << 20);
             if (page) co_await page->upload();
         }},
    };
}

}  // namespace corvalix::preview
