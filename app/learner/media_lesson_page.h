#pragma once

#include "app/content/native_media_player.h"
#include "app/kit/navigator.h"
#include "embedding/json.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class AppLifecycle;
class ScreenLock;
class ScreenWork;
class StatusMessage;
class WatermarkCycle;

// The host's video surface or, without one, the film or sound-wave symbol of the recording.
class MediaSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 380;
    explicit MediaSurface(QWidget* parent = nullptr);

    void setVideo(bool video);
    // A surface of width × height turned by `rotation` / 90 quarter turns; texture < 0 means none.
    void setSurface(int texture, int width, int height, int rotation);
    bool showsSurface() const { return m_texture >= 0 && m_size.width() > 0 && m_size.height() > 0; }
    // Where the surface is drawn, after the turn and the fit.
    QRectF surfaceRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_video = false;
    int m_texture = -1;
    QSize m_size;
    int m_quarterTurns = 0;
};

// A recorded lesson: the recording fetched in verified parts, handed to the host's protected player
// and wiped, the playback controls, the sealed playback position and completion.
class MediaLessonPage : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Your recording";
    static constexpr const char* kDefaultHeading = "Lesson recording";
    static constexpr const char* kPreparing = "Preparing your recording…";
    static constexpr const char* kVerifying = "Verifying private recording…";
    static constexpr const char* kProtection = "Device capture protection is unavailable.";
    static constexpr const char* kUnavailable = "This recording is unavailable. Contact your trainer.";
    static constexpr const char* kRecoveryAttention = "Saved playback recovery needs attention. It has been preserved.";
    static constexpr const char* kChanged = "The recording changed. Reopen it.";
    static constexpr const char* kTrainerChanged = "Your trainer changed this recording. Reopen the current version.";
    static constexpr const char* kIntegrity = "Recording integrity could not be verified.";
    static constexpr const char* kAway = "Playback paused while you are away. Reopen to confirm access.";
    static constexpr const char* kStopped =
        "Protected playback stopped. Your saved position and course progress are retained.";
    static constexpr const char* kCompleted = "Lesson completed.";
    static constexpr const char* kFooter =
        "Your course progress is stored by your academy. Playback position is saved securely on this device.";
    static constexpr qint64 kMaxPart = 4194304;
    static constexpr qint64 kMaxDuration = 86400000;

    struct Options {
        std::chrono::milliseconds fetchLimit{3000};
        std::chrono::milliseconds refreshInterval{5000};
        std::chrono::milliseconds pollInterval{250};
        // The store and its write chain; absent: one over the platform's recovery directory.
        std::shared_ptr<ScreenWork> work;
        AppLifecycle* lifecycle = nullptr;  // null: the application's
        // Told of every part's bytes the page overwrote (their length, and whether all are now zero).
        std::function<void(qsizetype size, bool zeroed)> onPartWiped;
    };

    MediaLessonPage(NativeApi& api, QString academyId, QString accountId, QString lessonId,
                    QWidget* parent = nullptr);
    MediaLessonPage(NativeApi& api, QString academyId, QString accountId, QString lessonId, Options options,
                    QWidget* parent = nullptr);
    ~MediaLessonPage() override;

    // m:ss, whole minutes not padded and without hours.
    static QString timeText(qint64 ms);

    // Runs the opening again ("Reopen recording"); ignored while busy or away.
    void open();
    void complete();
    void togglePlay();
    void resume();
    void seek(qint64 positionMs);

    // What tests and the preview read.
    const std::optional<Json>& lesson() const { return m_lesson; }
    const std::optional<Json>& playerState() const { return m_playerState; }
    const QString& error() const { return m_error; }
    bool busy() const { return m_busy; }
    bool confirmed() const { return m_confirmed; }
    qint64 offset() const { return m_offset; }
    qint64 resumeMs() const { return m_resumeMs; }
    int version() const { return m_version; }
    const QString& scope() const { return m_scope; }
    const NativeMediaPlayer& player() const { return m_player; }
    ScreenLock& screenLock() { return *m_lock; }
    qint64 duration() const;
    qint64 position() const;

    QSlider* slider() const { return m_slider; }
    QPushButton* playButton() const { return m_play; }
    QPushButton* resumeButton() const { return m_resume; }
    QPushButton* completeButton() const { return m_complete; }
    QPushButton* reopenButton() const { return m_reopen; }
    QProgressBar* progressBar() const { return m_progress; }
    MediaSurface* surface() const { return m_surface; }

signals:
    // After every state change has been drawn.
    void rendered();

private:
    QCoro::Task<Json> fetch();
    QCoro::Task<> runOpen();
    QCoro::Task<> runRefresh();
    QCoro::Task<> runPoll();
    QCoro::Task<> runComplete();
    QCoro::Task<> runCommand(std::string method, Json arguments);
    void refresh();
    void poll();
    void fail(std::exception_ptr failure, std::uint64_t generation);
    void applyLock(const QString& text);
    void closePlayer();
    void buildPlayerArea();
    void render();

    NativeApi& m_api;
    QString m_academyId, m_accountId, m_lessonId;
    Options m_options;
    std::shared_ptr<ScreenWork> m_work;
    ScreenLock* m_lock;
    NativeMediaPlayer m_player;

    std::optional<Json> m_lesson;
    std::optional<Json> m_playerState;
    Json m_media;  // the media object being opened or played
    QString m_error;
    QString m_scope;
    qint64 m_offset = 0;
    qint64 m_resumeMs = 0;
    int m_version = 0;
    qint64 m_lastSavedMs = -1;
    bool m_busy = false;
    bool m_refreshing = false;
    bool m_polling = false;
    bool m_confirmed = false;
    QString m_shownWatermark;

    QTimer m_refreshTimer;
    QTimer m_pollTimer;

    QLabel* m_heading;
    QWidget* m_lessonArea;
    QVBoxLayout* m_playerHolder;
    QPointer<QWidget> m_watermarked;
    WatermarkCycle* m_cycle = nullptr;
    MediaSurface* m_surface;
    QWidget* m_verifyingRow;
    QProgressBar* m_progress;
    QWidget* m_controls;
    QSlider* m_slider;
    QLabel* m_sliderLabel;
    QPushButton* m_play;
    QLabel* m_times;
    QPushButton* m_resume;
    QPushButton* m_complete;
    StatusMessage* m_errorLabel;
    QPushButton* m_reopen;
};

}  // namespace corvalix::app
