#pragma once

#include "batch_editor_rules.h"
#include "staff_screen.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class StaffWatermark;
class StatusMessage;

namespace staff {

class DeliveryComposer;
class QuestionComposer;

// The one editor of academy items the service describes: it reads a form description from the
// target, keeps the edited value as a sealed local draft on every change, offers a stored draft back,
// and saves the value with the revision it was based on (creations with their request id). Every
// save ends in a lock with the result text; the opener reloads when it closes.
class BatchEditor : public StaffScreen {
    Q_OBJECT
public:
    static constexpr const char* kGenericText = "Access could not be confirmed. Your draft is retained.";
    static constexpr const char* kUnverifiedText = "Editing access could not be verified.";
    static constexpr const char* kAwayText = "Editor hidden while you are away. Your draft is retained.";
    static constexpr const char* kChangedText = "This item changed. Reopen to compare with your draft.";
    static constexpr const char* kSavingText = "Saving draft on this device…";
    static constexpr const char* kSavedText = "Draft saved securely.";
    static constexpr const char* kSealFailedText =
        "Draft could not be saved securely. Reopen to recover it before leaving.";
    static constexpr const char* kOfferedText = "A saved draft is available. Compare it before continuing.";
    static constexpr const char* kRevisionChangedText =
        "The server version changed. Restoring accepts the current version as the starting point; saving still "
        "checks for newer changes.";
    static constexpr const char* kSubmittedText =
        "This request may already have been saved. Retry the unchanged draft to confirm safely.";
    static constexpr const char* kUnsavedText = "Save your recovered draft securely before submitting.";
    static constexpr const char* kNewerText = "A newer version exists. Reopen and compare before saving.";
    static constexpr const char* kFileGoneText = "The selected file is unavailable. Recover and select it again.";
    static constexpr const char* kTooLargeText = "Choose a document up to 3 MB.";
    static constexpr const char* kFileChangedText = "The selected file changed. Recover and select it again.";
    static constexpr const char* kTypeText = "Choose a PDF, PNG, JPEG or WebP.";
    static constexpr const char* kRecoveryText =
        "The change was saved but recovery could not be updated. Reopen to confirm it safely.";
    static constexpr const char* kSavedToAcademyText =
        "Saved to your academy. Return to the workspace to see the updated record.";
    static constexpr const char* kSelectionUnsavedText =
        "This file selection could not be saved securely. Reopen to recover it before leaving.";
    static constexpr const char* kSelectedText = "File selected. Reopen the editor and restore your draft to continue.";

    struct Options {
        StaffSession::Options session;
        // The draft store and write chain; absent: one in the platform's recovery directory.
        std::shared_ptr<ScreenWork> work;
        AppLifecycle* lifecycle = AppLifecycle::instance();
    };

    BatchEditor(NativeApi& api, QString academyId, QString accountId, QString target, Options options,
                QWidget* parent = nullptr);
    BatchEditor(NativeApi& api, QString academyId, QString accountId, QString target);
    ~BatchEditor() override;

    // The opener's entry point (the staff workspace and the course editor push what it returns).
    static QWidget* create(NativeApi& api, const QString& academyId, const QString& accountId, const QString& target);

    // State, as the screen shows it.
    const QString& target() const { return m_target; }
    const QString& scope() const { return m_scope; }
    const std::optional<Json>& page() const { return m_page; }
    const std::optional<Json>& offeredDraft() const { return m_offeredDraft; }
    const QString& value() const { return m_value; }
    const QString& baseRevision() const { return m_baseRevision; }
    const QString& requestId() const { return m_requestId; }
    const QString& message() const { return m_message; }
    const QString& draftStatus() const { return m_draftStatus; }
    bool submitted() const { return m_submitted; }
    bool draftWriteFailed() const { return m_draftWriteFailed; }
    bool busy() const { return m_session->busy(); }
    bool refreshing() const { return m_session->refreshing(); }
    StaffSession::Phase phase() const { return m_session->phase(m_page.has_value()); }
    std::optional<Json> unsavedDraft() const { return m_drafts->unsaved(m_scope); }

    // The widgets, for tests and screenshots (null when not shown).
    QWidget* content() const { return m_content; }
    QLineEdit* lineField() const { return m_line; }
    QPlainTextEdit* textField() const { return m_text; }
    QComboBox* choice() const { return m_choice; }
    QuestionComposer* questionComposer() const { return m_question; }
    DeliveryComposer* deliveryComposer() const { return m_delivery; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* useDraftButton() const { return m_useDraft; }
    StaffWatermark* watermark() const { return m_watermark; }

    // Operations.
    QCoro::Task<> open();
    QCoro::Task<> refresh();
    // Seals the current value; `completed` marks the request done, `localFileSelection` writes even
    // without a form (a selection made while locked is kept).
    void checkpoint(bool completed = false, bool localFileSelection = false);
    void restore();
    QCoro::Task<> save();
    QCoro::Task<> chooseDocument();
    // A change of the edited value, as the inputs report it.
    void setValue(const QString& value);

    bool mayLeave() override;

protected:
    void applyLock(const QString& text) override;
    void openFirst() override;
    void refreshTick() override;

private:
    QCoro::Task<Json> fetch();
    QCoro::Task<> load(ProtectedRenderGate::Generation g);
    QCoro::Task<Json> post(Json body);
    void render();
    void rebuildContent();
    void updateDynamic();
    bool inputsEnabled() const;

    QString m_target;
    Options m_options;
    QString m_scope;

    std::optional<Json> m_page;
    std::optional<Json> m_offeredDraft;
    QString m_value;
    QString m_baseRevision;
    QString m_requestId;
    QString m_draftStatus;
    bool m_submitted = false;
    bool m_draftWriteFailed = false;
    bool m_contentDirty = true;

    QProgressBar* m_progress;
    QPushButton* m_reopen;
    QWidget* m_content = nullptr;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QComboBox* m_choice = nullptr;
    QuestionComposer* m_question = nullptr;
    DeliveryComposer* m_delivery = nullptr;
    QLabel* m_selectionLabel = nullptr;
    QLabel* m_submittedLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    StatusMessage* m_formMessage = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_useDraft = nullptr;
    bool m_settingInputs = false;
};

}  // namespace staff
}  // namespace corvalix::app
