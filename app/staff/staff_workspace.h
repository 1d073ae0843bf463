#pragma once

#include "staff_pages.h"
#include "staff_screen.h"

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

// The academy's staff workspace: server-described pages read by relative path under the staff root,
// the home of sections, list paging, the assignment review with its sealed local draft, and the
// confirmed access changes. Every write ends in a lock with the result text; the user reopens to
// see the service's confirmed state.
class StaffWorkspace : public StaffScreen, public StaffPagesHost {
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
    const std::optional<Json>& page() const override { return m_page; }
    const QString& path() const override { return m_path; }
    const QString& message() const { return m_message; }
    const QString& reviewStatus() const { return m_reviewStatus; }
    const std::optional<Json>& reviewDraft() const { return m_reviewDraft; }
    const std::optional<QString>& draftScope() const { return m_draftScope; }
    const std::optional<QString>& openFileId() const { return m_openFileId; }
    StaffSession::Phase phase() const { return m_session->phase(m_page.has_value()); }
    QLineEdit* scoreField() const { return m_score; }
    QPlainTextEdit* feedbackField() const { return m_feedback; }
    // The report's "Search learners" input; it keeps its text from one report page to the next.
    QLineEdit* searchField() const override { return m_search; }
    NativeDocumentView* documentView() const { return m_viewer; }
    QPushButton* actionButton() const { return m_action; }
    StaffWatermark* watermark() const { return m_watermark; }
    QWidget* content() const { return m_content; }

    // Operations.
    QCoro::Task<> open(QString path) override;
    QCoro::Task<> refresh();
    void checkpoint();
    QCoro::Task<> submit();
    QCoro::Task<> editBatch(QString target) override;
    void openCourseEditor();
    void restoreDraft();
    void startFreshReview();
    void openFile(const QString& fileId);

    // Access changes, from the management pages; each body is built from the item or page as it is
    // now, before the confirmation.
    QCoro::Task<> cancelInvitation(Json invitation) override;
    QCoro::Task<> grantInstructor(Json person) override;
    QCoro::Task<> changeInstructorStatus(Json person) override;
    QCoro::Task<> enrollmentAction(Json item, bool grant) override;
    QCoro::Task<> membershipAction(Json item) override;
    QCoro::Task<> rosterAction(Json item) override;
    QCoro::Task<> batchLearningAction(Json item) override;
    QCoro::Task<> assessmentPublicationAction() override;

    bool mayLeave() override;
    QWidget* takeBarActions() override;

    // What the management pages use.
    bool busy() const override { return m_session->busy(); }
    QObject* receiver() override { return this; }
    QPushButton* pageButton(QPushButton* button) override { return busyButton(button); }
    void lockWith(const QString& text) override { lock(text); }
    void addListPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page) override;

protected:
    void applyLock(const QString& text) override;
    void openFirst() override;
    void refreshTick() override;

protected:
    StatusMessage::Kind messageKind(const QString& text) const override {
        return StatusMessage::kindOf(text, {kSavedText, kReviewSavedText}, {kSavingText},
                                     {kRestoreText, kCourseEditorText, kEditorText});
    }

private:
    struct Change {
        QString route;
        Json body;
        ConfirmText text;
        QString result;
        bool team = false;
        bool needsPage = true;
    };
    QCoro::Task<> confirmedWrite(Change change);
    QCoro::Task<> load(QString path, ProtectedRenderGate::Generation g);
    void setInputs(const QString& score, const QString& feedback);
    void render();
    void updateBarActions();
    void rebuildContent();
    void updateDynamic();
    QWidget* buildHome(const Json& page);
    QWidget* buildReviewList(const Json& page);
    QWidget* buildReview(const Json& page);

    Options m_options;

    std::optional<Json> m_page;
    std::optional<Json> m_reviewDraft;
    std::optional<QString> m_draftScope;
    std::optional<QString> m_openFileId;
    QString m_path;
    QString m_reviewStatus;
    bool m_contentDirty = true;
    bool m_settingInputs = false;

    QWidget* m_content = nullptr;
    QLabel* m_footer;
    QLineEdit* m_score;
    QPlainTextEdit* m_feedback;
    QLineEdit* m_search;
    NativeDocumentView* m_viewer = nullptr;
    QString m_viewerFileId;
    QVBoxLayout* m_viewerSlot = nullptr;
    QWidget* m_restoreCard = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_action = nullptr;
    QPointer<QWidget> m_barHost;
    QPointer<WorkspaceActions> m_barActions;
    bool m_barBusy = false;
    bool m_barHome = true;
};

}  // namespace staff
}  // namespace corvalix::app
