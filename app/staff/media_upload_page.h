#pragma once

#include "app/kit/navigator.h"
#include "embedding/json.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {
class ScreenWork;
class StatusMessage;
}

namespace corvalix::app::staff {

struct MediaUploadOptions {
    // Null: a store in the platform's recovery directory.
    std::shared_ptr<ScreenWork> work;
    // After each part's bytes were overwritten: the part's size and whether every byte is zero (tests).
    std::function<void(qsizetype size, bool zeroed)> onPartWiped;
};

// Publishes a recording for an audio or video lesson: the file chosen through the host's picker,
// identified by its size and SHA-256, sent in numbered parts of at most 3 MiB that the academy
// checks, resumable from the parts it holds, even after the application was closed. The upload
// record lives in the sealed local store under the lesson's scope. Everything the upload works on
// lives in a shared session, so an upload still running when the page closes touches no widget.
class MediaUploadPage : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Academy recordings";
    static constexpr const char* kHeading = "Upload your academy\u2019s recording";
    static constexpr const char* kIntro =
        "Self-contained H.264 MP4 video, AAC-LC M4A audio or PCM16 WAV. Up to 128 MB. External provider links are "
        "retained.";
    static constexpr const char* kGenericText = "Upload paused. Your original file and saved upload are retained.";
    static constexpr const char* kSizeText = "Choose a recording up to 128 MB.";
    static constexpr const char* kTypeText = "Choose a file matching this audio or video lesson.";
    static constexpr const char* kSelectedText = "File selected. Publish when you are ready.";
    static constexpr const char* kSelectedChangedText =
        "The selected source file changed. Restore the original file before resuming.";
    static constexpr const char* kSourceChangedText = "The source file changed. Your upload is retained.";
    static constexpr const char* kPartDiffersText = "A saved part differs from this file. Restore the original recording.";
    static constexpr const char* kCancelledText = "This upload was cancelled. Select a new recording.";
    static constexpr const char* kAlreadyPublishedText = "Recording already published.";
    static constexpr const char* kPausedText = "Upload paused. Choose Resume upload to continue.";
    static constexpr const char* kPublishedText = "Recording published. Existing links and learner progress are retained.";
    static constexpr const char* kLessonUnavailableText = "Recording lesson unavailable. Reopen the course editor.";
    // Not a text of the service: the file changed while it was being identified.
    static constexpr const char* kChangedWhileChoosingText = "The selected file changed while it was read. Choose it again.";

    static constexpr qint64 kMaxSize = 134217728;
    static constexpr qint64 kPartSize = 3145728;

    struct State {
        Json courses = Json::array();  // {"id", "title"}
        Json lessons = Json::array();  // the chosen course's audio and video lessons
        std::optional<QString> courseId, lessonId;
        std::optional<Json> uploadStatus, uploadRecord;
        QString message, draftScope;
        bool busy = false;
        bool pauseRequested = false;
        bool uploading = false;  // the part loop of an upload is running
        qint64 sent = 0;         // bytes confirmed so far
        int part = 0;            // parts confirmed so far
    };

    // Starts loading at once. `api` must outlive every upload the page starts.
    MediaUploadPage(NativeApi& api, QString academyId, QString accountId, std::optional<QString> courseId = {},
                    std::optional<QString> lessonId = {}, MediaUploadOptions options = {}, QWidget* parent = nullptr);
    ~MediaUploadPage() override;

    bool barFollowsTextScale() const override { return true; }

    const State& state() const;
    // The type a file name stands for ("video/mp4", "audio/mp4", "audio/wav"), or none.
    static std::optional<QString> mimeFor(const QString& name);

    // The page's actions; each is ignored while another runs.
    QCoro::Task<> chooseCourse(QString courseId);
    QCoro::Task<> selectLesson(QString lessonId);
    QCoro::Task<> choose();
    QCoro::Task<> upload();
    QCoro::Task<> cancel();
    // "Pause after this part": the upload stops before its next part.
    void requestPause();
    // Completes when the running action has ended.
    QCoro::Task<> settled();

    QPushButton* button(const QString& text) const;
    QComboBox* courseBox() const { return m_courseBox; }
    QComboBox* lessonBox() const { return m_lessonBox; }
    QProgressBar* progress() const { return m_progress; }

    struct Session;

signals:
    // After every state change has been drawn.
    void rendered();

private:
    void build();
    void render();

    std::shared_ptr<Session> m_session;
    QComboBox* m_courseBox = nullptr;
    QComboBox* m_lessonBox = nullptr;
    QLabel* m_fileName = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_publish = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_cancel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    StatusMessage* m_message = nullptr;
    QWidget* m_lessonArea = nullptr;
    Json m_coursesShown, m_lessonsShown;
};

}  // namespace corvalix::app::staff
