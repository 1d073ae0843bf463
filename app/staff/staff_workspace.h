#pragma once

#include "app/kit/navigator.h"
#include "app/kit/draft_chain.h"
#include "embedding/json.h"
#include "staff_session.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class NativeDocumentView;
class StaffWatermark;
class StatusMessage;
class WorkspaceActions;

namespace staff {

class StaffPages;

// The academy's staff workspace: server-described pages read by relative path under the staff root,
// the home of sections, list paging, the assignment review with its sealed local draft, and the
// confirmed access changes. Every write ends in a lock with the result text; the user reopens to
// see the service's confirmed state.
class StaffWorkspace : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Academy workspace";
    static constexpr const char* kAwayText = "Workspace hidden while you are away. Your saved review draft is retained.";
    static constexpr const char* kLeaveText =
        "This review has not been saved securely. Reopen and restore it before leaving the workspace.";
    static constexpr const char* kCourseEditorText = "Workspace hidden while the course editor is open.";
    static constexpr const char* kEditorText = "Reopen to see the latest settings.";
    static constexpr const char* kChangedText =
        "This submission changed. Reopen it before continuing; your draft is retained.";
    static constexpr const char* kSavingText = "Saving review on this device…";
    static constexpr const char* kSavedText = "Review draft saved securely.";
    static constexpr const char* kSealFailedText =
        "The review could not be saved securely. Existing drafts are retained.";
    static constexpr const char* kValidationText = "Enter a score from 0 to 100 and feedback.";
    static constexpr const char* kUnsavedSubmitText = "Save the recovered review securely before submitting.";
    static constexpr const char* kInstructionsChangedText = "Assignment instructions changed. Reopen before grading.";
    static constexpr const char* kNotAwaitingText = "This submission is no longer awaiting your review.";
    static constexpr const char* kReviewSavedText = "Review saved to your academy. Reopen to see the confirmed result.";
    static constexpr const char* kRestoreText = "A saved review draft is available on this device.";

    struct Options {
        StaffSession::Options session;
        // Screens this one opens; empty ones are not offered yet.
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId)> courseEditor;
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId,
                               const QString& target)>
            batchEditor;
        // The draft store and write chain; absent: one in the platform's recovery directory.
        std::shared_ptr<ScreenWork> work;
        AppLifecycle* lifecycle = AppLifecycle::instance();
    };

    StaffWorkspace(NativeApi& api, QString academyId, QString accountId, Options options,
                   QWidget* parent = nullptr);
    StaffWorkspace(NativeApi& api, QString academyId, QString accountId);
    ~StaffWorkspace() override;

    // The first of the 18 ordered rules that matches (1-18); 18 shows only the footer.
    static int pageRule(const QString& path, const Json& page);
    // The score and feedback as the review accepts them, or absent.
    struct ReviewInput {
        int scorePercent;
        QString feedback;
    };
    static std::optional<ReviewInput> validReview(const QString& score, const QString& feedback);

    // State, as the screen shows it.
    const std::optional<Json>& page() const { return m_page; }
    const QString& path() const { return m_path; }
    const QString& message() const { return m_message; }
    const QString& reviewStatus() const { return m_reviewStatus; }
    const std::optional<Json>& reviewDraft() const { return m_reviewDraft; }
    const std::optional<QString>& draftScope() const { return m_draftScope; }
    const std::optional<QString>& openFileId() const { return m_openFileId; }
    StaffSession::Phase phase() const { return m_session->phase(m_page.has_value()); }
    StaffSession& session() const { return *m_session; }
    DraftChain& drafts() const { return *m_drafts; }
    QLineEdit* scoreField() const { return m_score; }
    QPlainTextEdit* feedbackField() const { return m_feedback; }
    // The report's "Search learners" input; it keeps its text from one report page to the next.
    QLineEdit* searchField() const { return m_search; }
    NativeDocumentView* documentView() const { return m_viewer; }
    QPushButton* actionButton() const { return m_action; }
    StaffWatermark* watermark() const { return m_watermark; }
    QWidget* content() const { return m_content; }

    // Operations.
    QCoro::Task<> open(QString path);
    QCoro::Task<> refresh();
    void lock(const QString& text);
    void checkpoint();
    QCoro::Task<> submit();
    QCoro::Task<> editBatch(QString target);
    void openCourseEditor();
    void restoreDraft();
    void startFreshReview();
    void openFile(const QString& fileId);
    // Opens the shown report's page `number` with the status (else the page's "filterStatus") and
    // the search (the typed one when applySearch, else the page's "search").
    QCoro::Task<> reportPage(qint64 number, std::optional<QString> status = std::nullopt, bool applySearch = false);

    // Access changes, from the management pages; each body is built from the item or page as it is
    // now, before the confirmation.
    QCoro::Task<> cancelInvitation(Json invitation);
    QCoro::Task<> grantInstructor(Json person);
    QCoro::Task<> changeInstructorStatus(Json person);
    QCoro::Task<> enrollmentAction(Json item, bool grant);
    QCoro::Task<> membershipAction(Json item);
    QCoro::Task<> rosterAction(Json item);
    QCoro::Task<> batchLearningAction(Json item);
    QCoro::Task<> assessmentPublicationAction();

    bool mayLeave() override;
    QWidget* takeBarActions() override;
    bool barFollowsTextScale() const override { return true; }

signals:
    // After every render: tests and the screenshot tool wait on it.
    void rendered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class StaffPages;  // the management pages' renderers
    struct Change {
        QString route;
        Json body;
        ConfirmText text;
        QString result;
        bool team = false;
        bool needsPage = true;
    };
    QCoro::Task<> confirmedWrite(Change change);
    void applyLock(const QString& text);
    void setInputs(const QString& score, const QString& feedback);
    void render();
    void updateBarActions();
    void rebuildContent();
    void updateDynamic();
    QWidget* buildHome(const Json& page);
    QWidget* buildReviewList(const Json& page);
    QWidget* buildReview(const Json& page);
    void addPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page);
    QPushButton* busyButton(QPushButton* button);
    Navigator* navigator() const;
    void start(QCoro::Task<> task);

    QString m_academyId;
    QString m_accountId;
    Options m_options;
    std::shared_ptr<bool> m_alive;
    StaffSession* m_session;
    std::shared_ptr<DraftChain> m_drafts;

    std::optional<Json> m_page;
    std::optional<Json> m_reviewDraft;
    std::optional<QString> m_draftScope;
    std::optional<QString> m_openFileId;
    QString m_path;
    QString m_message;
    QString m_reviewStatus;
    bool m_started = false;
    bool m_contentDirty = true;
    bool m_settingInputs = false;

    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    StatusMessage* m_messageLabel;
    QPushButton* m_loadButton;
    QWidget* m_content = nullptr;
    QLabel* m_footer;
    StaffWatermark* m_watermark = nullptr;
    QLineEdit* m_score;
    QPlainTextEdit* m_feedback;
    QLineEdit* m_search;
    NativeDocumentView* m_viewer = nullptr;
    QString m_viewerFileId;
    QVBoxLayout* m_viewerSlot = nullptr;
    QWidget* m_restoreCard = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_action = nullptr;
    std::vector<QPointer<QPushButton>> m_busyButtons;
    QPointer<QWidget> m_barHost;
    QPointer<WorkspaceActions> m_barActions;
    bool m_barBusy = false;
    bool m_barHome = true;
};

}  // namespace staff
}  // namespace corvalix::app
