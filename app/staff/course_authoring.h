#pragma once

#include "staff_screen.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class StaffWatermark;
class StatusMessage;
class WorkspaceActions;

namespace staff {

// The course editor: the academy's courses, a course's details and structure, sections and lessons,
// each edit sealed on the device before anything is sent. Every write is preceded by a fresh read and
// names the revision it was based on; creations carry a request id kept in the draft, so an
// unconfirmed creation is resent with the same id. A successful write locks with its result text.
class CourseAuthoring : public StaffScreen {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Course editor";
    static constexpr const char* kAwayText = "Editor hidden while you are away. Your saved draft is retained.";
    static constexpr const char* kLeaveText = "Save your recovered draft securely before leaving.";
    static constexpr const char* kGenericText = "Editing access could not be confirmed. Your draft is retained.";
    static constexpr const char* kUnverifiedText = "Editing access could not be verified.";
    static constexpr const char* kChangedText = "This content changed. Reopen to compare it with your saved draft.";
    static constexpr const char* kSavingText = "Saving draft on this device…";
    static constexpr const char* kSavedText = "Draft saved securely.";
    static constexpr const char* kSealFailedText =
        "The draft could not be saved securely. Reopen to recover it before leaving.";
    static constexpr const char* kTitleText = "Enter a title before saving.";
    static constexpr const char* kUnsavedText = "Save the recovered draft securely before submitting.";
    static constexpr const char* kNewerText = "A newer version exists. Reopen and compare your draft before saving.";
    static constexpr const char* kSavedResultText = "Saved to your academy. Reopen to see the confirmed version.";
    static constexpr const char* kUnconfirmedText =
        "Creation result could not be confirmed. Restore the draft to retry safely.";
    static constexpr const char* kRecoveryLostText =
        "Creation succeeded but recovery could not be saved. Restore the draft to confirm it safely.";
    static constexpr const char* kOrderText = "Order saved. Reopen to see the confirmed curriculum.";
    static constexpr const char* kVisibilityText = "Visibility updated. Reopen to see the confirmed version.";
    static constexpr const char* kPreviewUnverifiedText = "Preview access could not be verified.";
    static constexpr const char* kOfferText = "A saved draft is available. The current academy version is shown below.";
    static constexpr const char* kDocumentUploadText = "Reopen after uploading. Your draft is retained.";
    static constexpr const char* kRecordingUploadText =
        "Return from the uploader and reopen to check recording readiness. Your draft is retained.";
    static constexpr const char* kFormatHelp =
        "Use ## for headings, **bold text**, and - for bullet points. Preview before saving. Links and embedded "
        "material remain read-only.";
    static constexpr qsizetype kBodyLimit = 50000;
    static constexpr qsizetype kDescriptionLimit = 1500;

    struct Options {
        StaffSession::Options session;
        // The draft store and write chain; absent: one in the platform's recovery directory.
        std::shared_ptr<ScreenWork> work;
        AppLifecycle* lifecycle = AppLifecycle::instance();
        // Screens this one opens; empty ones are not offered.
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId,
                               const QString& courseId, const QString& lessonId)>
            recordingUploader;
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId,
                               const QString& target)>
            documentEditor;
    };

    CourseAuthoring(NativeApi& api, QString academyId, QString accountId, Options options, QWidget* parent = nullptr);
    CourseAuthoring(NativeApi& api, QString academyId, QString accountId);
    ~CourseAuthoring() override;

    // The draft offered on opening a page, if any: the unsaved record of the scope, else the stored
    // one; none on a page that is not editable, a completed creation no longer unsaved, or one whose
    // title and text equal the inputs as filled from the page.
    static std::optional<Json> offerFor(const Json& page, const std::optional<Json>& unsaved,
                                        const std::optional<Json>& stored, const QString& title, const QString& text);
    // One formatting step over `text` with the selection [start, end) (-1: unset). Absent when the
    // result would exceed the body limit; else the new text and the cursor position.
    struct Formatted {
        QString text;
        int cursor = 0;
        int start = 0;  // the range replaced, and what replaced it
        int end = 0;
        QString replacement;
    };
    static std::optional<Formatted> format(const QString& text, int start, int end, const QString& prefix, bool line,
                                           const QString& suffix);
    static bool validCreationPath(const QString& open);
    // The title's length limit on this page: 160 for a lesson, 120 otherwise.
    static int titleLimit(const Json& page);

    // State, as the screen shows it.
    const std::optional<Json>& page() const { return m_page; }
    const std::optional<Json>& offeredDraft() const { return m_offered; }
    const QString& path() const { return m_path; }
    const QString& message() const { return m_message; }
    const QString& draftStatus() const { return m_draftStatus; }
    const QString& baseRevision() const { return m_baseRevision; }
    const std::optional<QString>& draftScope() const { return m_draftScope; }
    const QString& requestId() const { return m_requestId; }
    const QString& lessonKind() const { return m_lessonKind; }
    bool submitted() const { return m_submitted; }
    StaffSession::Phase phase() const { return m_session->phase(m_page.has_value()); }
    QLineEdit* titleField() const { return m_titleField; }
    QPlainTextEdit* bodyField() const { return m_bodyField; }
    QComboBox* kindChooser() const { return m_kindChooser; }
    QPushButton* mainButton() const { return m_mainButton; }
    QPushButton* visibilityButton() const { return m_visibilityButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QPushButton* discardButton() const { return m_discardButton; }
    QWidget* offerCard() const { return m_offerCard; }
    QWidget* content() const { return m_content; }
    QDialog* previewDialog() const { return m_preview; }
    StaffWatermark* watermark() const { return m_watermark; }
    // The arrow buttons of the structure rows, by id and direction ("up", "down").
    QToolButton* arrow(const QString& id, const QString& direction) const;
    QPushButton* uploadButton(bool recording) const { return recording ? m_recordingButton : m_documentButton; }

    bool creating() const;
    bool canArrange() const;
    bool canPublish() const;
    QString visibilityAction() const;

    // Operations.
    QCoro::Task<> open(QString path);
    QCoro::Task<> refresh();
    void checkpoint(bool completed = false);
    QCoro::Task<> restore();
    void discardOffer();
    QCoro::Task<> save();
    QCoro::Task<> moveItem(QString id, QString direction);
    QCoro::Task<> publish();
    QCoro::Task<> previewBody();
    void formatBody(const QString& prefix, bool line, const QString& suffix = QString());
    void chooseLessonKind(const QString& kind);
    QCoro::Task<> openUploader(bool recording);

    bool mayLeave() override;
    QWidget* takeBarActions() override;

protected:
    void applyLock(const QString& text) override;
    void openFirst() override;
    void refreshTick() override;

protected:
    StatusMessage::Kind messageKind(const QString& text) const override {
        return StatusMessage::kindOf(text, {kSavedText, kSavedResultText, kOrderText, kVisibilityText}, {kSavingText},
                                     {kOfferText, kDocumentUploadText});
    }

private:
    QCoro::Task<Json> fetch(QString path);
    QCoro::Task<> load(QString path, ProtectedRenderGate::Generation g);
    QCoro::Task<Json> post(QString route, Json body);
    QString scopeFor(const QString& path) const;
    void setInputs(const Json& page, const QString& title, const QString& body);
    bool inputsMatchPage() const;
    QCoro::Task<> failWith(std::exception_ptr failure, bool creatingNow, ProtectedRenderGate::Generation g);
    void render();
    void updateBarActions();
    void rebuildContent();
    void updateDynamic();
    QWidget* buildCatalogue(const Json& page);
    QWidget* buildItem(const Json& page);
    void buildStructure(QVBoxLayout* column, QWidget* content, const Json& page);

    Options m_options;

    std::optional<Json> m_page;
    std::optional<Json> m_offered;
    std::optional<QString> m_draftScope;
    QString m_path;
    QString m_draftStatus;
    QString m_baseRevision;
    QString m_requestId;
    QString m_lessonKind = QStringLiteral("text");
    bool m_submitted = false;
    bool m_contentDirty = true;
    bool m_settingInputs = false;

    QWidget* m_content = nullptr;
    QLineEdit* m_titleField;
    QPlainTextEdit* m_bodyField;
    QComboBox* m_kindChooser;
    QWidget* m_offerCard = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QPushButton* m_discardButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_mainButton = nullptr;
    QPushButton* m_visibilityButton = nullptr;
    QPushButton* m_documentButton = nullptr;
    QPushButton* m_recordingButton = nullptr;
    std::vector<QPushButton*> m_formatButtons;
    std::vector<std::pair<QString, QToolButton*>> m_arrows;  // id + "/" + direction
    QPointer<QDialog> m_preview;
    QPointer<QWidget> m_barHost;
    QPointer<WorkspaceActions> m_barActions;
    QString m_barKey;
};

}  // namespace staff
}  // namespace corvalix::app
