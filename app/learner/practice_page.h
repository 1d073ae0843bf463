#pragma once

#include "app/kit/navigator.h"
#include "app/kit/screen_lock.h"
#include "app/kit/status_message.h"
#include "embedding/json.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class ScreenWork;
class WatermarkedLesson;

struct PracticePageOptions {
    std::chrono::milliseconds fetchLimit{3000};
    std::chrono::milliseconds checkLimit{3000};
    std::chrono::milliseconds refreshInterval{5000};
    std::chrono::milliseconds watermarkCycle{7000};
    // The store and write chain; absent: one in the platform's recovery directory.
    std::shared_ptr<ScreenWork> work;
};

// An ungraded quiz under a lesson. Each choice is sealed on the device before it is shown as chosen;
// choices found at opening are offered back rather than applied; checking asks the academy, whose
// score is never recorded.
class PracticePage : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Practice quiz";
    // Names no platform: this build runs on hosts whose protection is not a Windows feature.
    static constexpr const char* kProtectionUnavailable =
        "Device capture protection is unavailable. Your choices are retained.";
    static constexpr const char* kUnverified = "Practice could not be verified.";
    static constexpr const char* kRecoveryMalformed = "Stored practice recovery needs attention. It has been preserved.";
    static constexpr const char* kChangedWhileOpening =
        "Practice changed. Reopen the current questions. Earlier choices are retained.";
    static constexpr const char* kChangedBeforeCheck = "Practice changed. Reopen before checking your saved choices.";
    static constexpr const char* kChangedDuringCheck = "Practice changed. Your earlier choices are retained.";
    static constexpr const char* kChangedByTrainer =
        "Your trainer changed this practice. Earlier choices are preserved separately. Reopen the current questions.";
    static constexpr const char* kChoiceNotSaved =
        "This choice could not be saved securely. Previous choices are retained. Reopen before trying again.";
    static constexpr const char* kAway = "Practice is hidden while you are away. Your choices are retained.";
    static constexpr const char* kGeneric = "Practice access could not be confirmed. Saved choices are retained.";
    static constexpr const char* kChoiceSaved = "Choices saved securely on this device.";
    static constexpr const char* kNotRecorded = "Practice feedback is not a recorded grade.";
    static constexpr const char* kChecking = "Checking practice choices\u2026";
    static constexpr const char* kSavedCard = "Saved choices are available for this version of the practice.";
    static constexpr const char* kSubtitle = "Practice only \u00b7 No timer \u00b7 This score is not recorded";

    using Choices = std::vector<std::optional<int>>;

    using Options = PracticePageOptions;

    struct State {
        std::optional<Json> practice;
        std::optional<Json> result;
        std::optional<Json> savedChoices;  // the whole record found at opening
        Choices choices;
        std::optional<QString> scope;
        int version = 0;
        QString error;
        bool busy = false;
        bool refreshing = false;
    };

    // `api` must outlive the page. Starts opening at once.
    PracticePage(NativeApi& api, QString academyId, QString accountId, QString lessonId, QWidget* parent = nullptr,
                 Options options = {});
    ~PracticePage() override;

    const State& state() const { return m_state; }
    // The practice route; absent when an id is not a plain path segment.
    std::optional<QString> path() const;
    ScreenWork& work() const { return *m_work; }

    // The steps, also driven by tests.
    QCoro::Task<> open();
    void restore();
    QCoro::Task<> choose(int question, int option);
    QCoro::Task<> check();
    QCoro::Task<> refresh();
    void lock(const QString& text);
    void lifecycleChanged(AppLifecycleState state) { m_lock.lifecycleChanged(state); }

    // The record's scope text of a revision: a string as it is, any other value as compact JSON, so the
    // same version always names the same record.
    static QString revisionText(const Json& revision);
    // 220 per question plus 180, within 400..600.
    // Whether a record's choices fit these questions: one entry each, null or an option index.
    static bool validChoices(const Json& record, const Json& questions);

    // Widgets, for tests.
    QPushButton* optionButton(int question, int option) const;
    QPushButton* checkButton() const { return m_checkButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QPushButton* reopenButton() const { return m_reopen; }
    WatermarkedLesson* watermarked() const { return m_watermarked; }
    QLabel* feedbackLabel(int question) const;
    QLabel* scoreLabel() const { return m_score; }
    QLabel* errorLabel() const { return m_errorLabel; }

signals:
    // After every state change has been drawn.
    void rendered();

private:
    QCoro::Task<Json> fetch();
    void startRefresh();
    void setBusy(bool busy);
    void fail(std::exception_ptr failure, ProtectedRenderGate::Generation g, bool onlyWhenCurrent);
    void render();
    void buildPractice();
    void updatePractice();

    NativeApi& m_api;
    QString m_academyId;
    QString m_accountId;
    QString m_lessonId;
    Options m_options;
    std::shared_ptr<ScreenWork> m_work;
    ScreenLock m_lock;
    State m_state;
    QTimer m_refreshTimer;
    bool m_structureDirty = true;  // the shown practice was replaced: rebuild its widgets

    StatusMessage* m_errorLabel = nullptr;
    QWidget* m_lockedBox = nullptr;
    QPushButton* m_reopen = nullptr;
    QWidget* m_practiceBox = nullptr;
    QVBoxLayout* m_practiceLayout = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_savedCard = nullptr;
    QPushButton* m_restoreButton = nullptr;
    WatermarkedLesson* m_watermarked = nullptr;
    std::vector<std::vector<QPushButton*>> m_optionButtons;
    std::vector<QLabel*> m_feedback;
    QLabel* m_score = nullptr;
    QPushButton* m_checkButton = nullptr;
};

}  // namespace corvalix::app
