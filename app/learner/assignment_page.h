#pragma once

#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/screen_lock.h"
#include "embedding/json.h"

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

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class Completion;
class DraftChain;
class StatusMessage;
class NativeDocumentView;
class ScreenWork;
class WatermarkCycle;
class WatermarkedLesson;

// A question the page asks before removing a file or submitting.
struct AssignmentConfirmation {
    QString title, text, keep, proceed;
};

struct AssignmentPageOptions {
    using Confirm = std::function<QCoro::Task<bool>(AssignmentConfirmation)>;
    std::chrono::milliseconds callLimit{3000};
    std::chrono::milliseconds refreshInterval{5000};
    // Null: a store in the platform's recovery directory.
    std::shared_ptr<ScreenWork> work;
    // Null: a modal dialog over the page.
    Confirm confirm;
    AppLifecycle* lifecycle = AppLifecycle::instance();
};

// An assignment lesson: the instructions and submission history under the watermark, the learner's
// private draft (sealed on this device after every edit), draft attachments chosen through the host's
// picker, and the submission. Every successful upload, removal or submission locks the page with its
// result; the learner reopens to see the service's confirmed state.
class AssignmentPage : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    // Names no platform: this build runs on hosts whose protection is not a Windows feature.
    static constexpr const char* kProtectionText = "Device capture protection is unavailable. Your draft is retained.";
    static constexpr const char* kUnverifiedText = "Protected assignment could not be verified.";
    static constexpr const char* kRecoveryUnreadableText =
        "Saved assignment recovery could not be read. It has been preserved.";
    static constexpr const char* kGenericText =
        "Access could not be confirmed. Your draft is retained. Reopen when connected.";
    static constexpr const char* kHistoryChangedText =
        "Submission history changed. Reopen to review it; your draft is retained.";
    static constexpr const char* kWriteFailedText =
        "Local recovery could not be saved. Keep this window open and retry saving.";
    static constexpr const char* kChooseText = "Choose a file, then reopen the assignment to upload it.";
    static constexpr const char* kTooLargeText = "Choose a file up to 3 MB.";
    static constexpr const char* kUploadingText = "Uploading your attachment. Your source file and draft are retained.";
    static constexpr const char* kSaveBeforeUploadText = "Save local recovery before uploading.";
    static constexpr const char* kChangedText =
        "The selected file changed. Choose it again to confirm the new contents.";
    static constexpr const char* kTypeText = "Choose a PDF or still PNG, JPEG or WebP image.";
    static constexpr const char* kReopenBeforeUploadText = "Reopen before uploading.";
    static constexpr const char* kUploadedText = "Attachment uploaded. Reopen to review it before submitting.";
    static constexpr const char* kUpdatingText = "Updating your draft attachments.";
    static constexpr const char* kRemovedText = "Draft attachment removed. Reopen to continue.";
    static constexpr const char* kConfirmingText = "Confirming submission access. Your draft is retained.";
    static constexpr const char* kSaveBeforeSubmitText = "Save local recovery before submitting.";
    static constexpr const char* kRevisionMovedText =
        "Reopen to review current submission history. Your draft is retained.";
    static constexpr const char* kSubmittedText =
        "Response submitted. Reopen to view your submission. Your local draft is retained.";
    static constexpr const char* kAwayText = "Protected content is hidden. Your assignment draft is retained.";

    struct PendingFile {
        QString path, name, hash;
        Json toJson() const;
        bool operator==(const PendingFile&) const = default;
    };

    struct State {
        std::optional<Json> assignment;  // the shown payload; none while locked
        std::optional<Json> savedDraft;  // a recovery record waiting to be restored
        QString draft;
        std::optional<PendingFile> pendingFile;
        QStringList selected;  // draft file ids in the order they were added
        std::optional<QString> viewing;
        bool busy = false;
        bool refreshing = false;
        bool draftLoaded = false;
        bool saved = true;
        qint64 latestRevision = 0;
        qint64 version = 0;
        QString error;
    };

    using Confirmation = AssignmentConfirmation;
    using Confirm = AssignmentPageOptions::Confirm;
    using Options = AssignmentPageOptions;

    // Starts opening at once. `api` must outlive the page.
    AssignmentPage(NativeApi& api, QString accountId, QString academyId, QString lessonId, QWidget* parent = nullptr,
                   Options options = {});
    ~AssignmentPage() override;

    const State& state() const { return m_state; }
    const QString& scope() const { return m_scope; }
    const QString& assignmentPath() const { return m_path; }
    bool canSubmit() const;

    // The page's steps; each is ignored when its conditions do not hold.
    QCoro::Task<> open();
    QCoro::Task<> refresh();
    QCoro::Task<> chooseFile();
    QCoro::Task<> upload();
    QCoro::Task<> removeFile(QString id);
    QCoro::Task<> submit();
    void restore();
    void checkpoint();
    // Ticks or unticks a draft file, then checkpoints.
    void setIncluded(const QString& id, bool included);
    void view(const QString& fileId);
    void lock(const QString& text);
    // Completes when every recovery write asked for so far has landed (or failed).
    QCoro::Task<> writesSettled();

    // Widgets, for keyboard users' tests and screenshots.
    QPlainTextEdit* editor() const { return m_editor; }
    NativeDocumentView* viewer() const { return m_viewer; }
    QPushButton* button(const QString& text) const;
    QCheckBox* includeBox(const QString& fileId) const;
    WatermarkedLesson* watermarked() const { return m_watermarked; }

signals:
    // After every state change has been drawn.
    void rendered();

private:
    QCoro::Task<Json> fetch();
    QCoro::Task<bool> confirm(Confirmation question);
    void apply(const QString& message);
    void setBusy(bool busy);
    void editorChanged();
    void render();
    void renderContent();
    void renderFiles();
    void renderViewer();

    NativeApi& m_api;
    QString m_accountId, m_academyId, m_lessonId;
    QString m_path;
    QString m_scope;
    Options m_options;
    std::shared_ptr<ScreenWork> m_work;
    std::shared_ptr<DraftChain> m_drafts;  // recovery writes, coalesced
    ScreenLock* m_lock = nullptr;
    State m_state;
    QTimer m_refreshTimer;
    std::shared_ptr<Completion> m_lastWrite;
    bool m_settingText = false;

    // What the drawn parts were built from, so a redraw rebuilds only what changed.
    std::optional<Json> m_contentShown;
    std::optional<Json> m_filesShown;
    std::optional<QString> m_viewerShown;

    QScrollArea* m_scroll = nullptr;
    StatusMessage* m_error = nullptr;
    QWidget* m_locked = nullptr;
    QPushButton* m_reopen = nullptr;
    QPushButton* m_account = nullptr;
    QWidget* m_shown = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_contentSlot = nullptr;
    WatermarkedLesson* m_watermarked = nullptr;
    WatermarkCycle* m_cycle = nullptr;  // one for the page's life
    QLabel* m_message = nullptr;
    QWidget* m_savedCard = nullptr;
    QPushButton* m_restore = nullptr;
    QVBoxLayout* m_viewerSlot = nullptr;
    QWidget* m_viewerBox = nullptr;
    NativeDocumentView* m_viewer = nullptr;
    QWidget* m_files = nullptr;
    QVBoxLayout* m_filesLayout = nullptr;
    QWidget* m_draftArea = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_upload = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_saveState = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_submit = nullptr;
};

}  // namespace corvalix::app
