#pragma once

#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/protected_render_gate.h"
#include "app/kit/screen_lock.h"
#include "embedding/engine.h"
#include "embedding/json.h"
#include "locked_access.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
class CallCancel;
}

namespace corvalix::app {

class WorkspaceView;

// Everything the workspace shows is drawn from this.
struct WorkspaceState {
    std::optional<Json> profile;   // "/api/native/me"; absent: signed out
    std::optional<Json> academy;   // the chosen membership
    std::optional<Json> resource;  // the open lesson
    std::optional<QString> renderedRevision;
    Json items = Json::array();
    QString view = QStringLiteral("Home");
    QString message;
    bool busy = false;
    bool loaded = false;
    std::optional<AccessLock> lock;
    std::optional<QString> resourcePath;
    QString resourceView = QStringLiteral("Learning");
    QString courseTitle;  // the course whose curriculum is open
    bool checking = false;
    // The host's last answer to "protect"; absent until it has been asked.
    std::optional<bool> protection;
};

// The root screen: the signed-in session, the chosen academy, the content shown, one guarded runner
// for user actions, and the periodic protection and freshness check.
class Workspace : public QWidget {
    Q_OBJECT
public:
    using ApiFactory = std::function<std::unique_ptr<NativeApi>()>;

    struct Options {
        std::chrono::milliseconds checkInterval{5000};
        std::chrono::milliseconds probeLimit{3000};
        std::chrono::milliseconds exitNotice{4000};
        // Whether every sealed write is safely on disk; asked on every exit request.
        std::function<QCoro::Task<bool>()> readyToExit;
        AppLifecycle* lifecycle = AppLifecycle::instance();
        std::chrono::milliseconds watermarkCycle{7000};
    };

    // Screens of other areas, opened over the workspace; an absent factory opens nothing.
    struct Screens {
        std::function<QWidget*(NativeApi& api, const QString& academyId)> certificates;
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId)> staffWorkspace;
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId)> recordings;
        std::function<QWidget*(NativeApi& api, const QString& accountId, const QString& academyId,
                               const QString& assessmentId)>
            assessmentAttempt;
    };
    // Draws the loaded lesson below the panels; the default shows its title, text and watermark.
    using LessonPanel = std::function<QWidget*(Workspace& workspace, const Json& lesson)>;

    static constexpr const char* kLinuxNotice =
        "Protected learning is currently unavailable on Linux. You can still sign in, view your academy "
        "membership, manage devices and recover your account. Existing progress is preserved.";
    static constexpr const char* kExitNotice =
        "Your latest work is not saved securely yet. Keep this window open and recover or retry saving before "
        "closing.";
    static constexpr const char* kPausedMessage = "Content paused. Reopen Learning to continue.";
    static constexpr const char* kGenericFailure = "Unable to complete this action. Please try again.";
    static constexpr const char* kChooseAcademy = "Choose an academy to see your learning.";
    static constexpr const char* kCheckFailedMessage =
        "Learning is paused. Reopen Learning to check your connection and access.";

    Workspace(ApiFactory makeApi, Navigator* navigator, Options options, QWidget* parent = nullptr);
    ~Workspace() override;

    const WorkspaceState& state() const { return m_state; }
    const ProtectedRenderGate& gate() const { return m_lock->gate(); }
    NativeApi& api();
    Navigator* navigator() const { return m_navigator; }
    void setScreens(Screens screens) { m_screens = std::move(screens); }
    void setLessonPanel(LessonPanel panel);

    // Session operations. Each is a task the caller may await; the UI starts them detached.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    // Starts `run` of the action without waiting for it (what the controls do).
    void start(std::function<QCoro::Task<>()> action);
    QCoro::Task<> load(QString path, QString viewName);
    void navigate(const QString& viewName);
    QCoro::Task<> reconnect();
    QCoro::Task<> checkProtection();
    QCoro::Task<> signOut();
    QCoro::Task<> revokeDevice(Json device);
    QCoro::Task<AppExitResponse> didRequestAppExit();
    void didChangeAppLifecycleState(AppLifecycleState state);
    // "/api/native/academies/<academy>/<segments>?view=learner". An id that is not a plain path segment
    // gives an empty path, which the client refuses, so the failure reaches the action that used it.
    QString academyPath(std::initializer_list<QString> segments) const;
    // The same with the segments written as one "/"-separated suffix of fixed names and ids.
    QString academyPath(const QString& suffix) const;

    // What the controls do.
    void selectEntry(const QString& entry);
    void chooseAcademy(const Json& membership);
    void openItem(const Json& item);
    void openAssessment(const QString& assessmentId);
    void retryFromLock();
    void openAccountInRun();
    void openAccountDirect();
    // The watermark cycle of the shown lesson: the lesson panel passes it to its WatermarkedLesson so
    // redraws keep the label moving. Kept while a lesson is shown; a new identifier changes its text.
    class WatermarkCycle* lessonWatermarkCycle(const QString& identifier);
    // The lesson panel reports the document revision it has drawn (absent after a failure).
    void setRenderedRevision(std::optional<QString> revision);

    // Sidebar entries for the current state, in order.
    QStringList sidebarEntries() const;
    static QStringList sidebarEntriesFor(const std::optional<Json>& academy);
    // Compact below 760 × text scale.
    static bool isCompact(int width, double textScale);
    bool compact() const;
    bool drawerOpen() const;
    void setDrawerOpen(bool open);
    bool exitNoticeVisible() const;
    WorkspaceView* view() const { return m_view; }

signals:
    // After every render: tests and the screenshot tool wait on it.
    void rendered();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void update(const std::function<void(WorkspaceState&)>& change);
    void render();
    void clearContent(WorkspaceState& s);
    bool stillCurrent(ProtectedRenderGate::Generation g) const;
    QCoro::Task<> fetchDevices();
    // Asks the host for capture protection and records the answer for the platform notice.
    QCoro::Task<bool> askProtection();
    QCoro::Task<Json> probe(ProtectedRenderGate::Generation g, std::optional<QString> path,
                            std::shared_ptr<CallCancel> cancel);
    void openScreen(const QString& entry);
    void applyAway(const QString& text);

    ApiFactory m_makeApi;
    std::unique_ptr<NativeApi> m_api;
    QPointer<Navigator> m_navigator;
    Options m_options;
    Screens m_screens;
    WorkspaceState m_state;
    ScreenLock* m_lock;
    QTimer m_checkTimer;
    WorkspaceView* m_view;
    bool m_disposed = false;
    bool m_wideTitle = true;
};

}  // namespace corvalix::app
