#pragma once

#include "app/kit/app_lifecycle.h"
#include "app/kit/confirm_dialog.h"
#include "app/kit/navigator.h"
#include "app/kit/screen_lock.h"
#include "app/kit/screen_work.h"
#include "assessment_calculator.h"
#include "embedding/json.h"

#include <QElapsedTimer>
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
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class AssessmentFocus;
class StatusMessage;
class WatermarkCycle;

struct AssessmentAttemptOptions {
    std::chrono::milliseconds revalidateInterval{5000};
    std::chrono::milliseconds tickInterval{1000};
    std::chrono::milliseconds requestLimit{3000};
    // Monotonic milliseconds; empty uses a steady stopwatch.
    std::function<qint64()> clock;
    // The store and write chain; empty opens one in the platform's recovery directory.
    std::shared_ptr<ScreenWork> work;
    AppLifecycle* lifecycle = AppLifecycle::instance();
    std::chrono::milliseconds watermarkCycle{7000};
};

// The timed test screen. The academy owns the attempt (its clock, saved answers, versions and
// result); the screen shows one question at a time, seals every answer change on this device before
// sending it, offers answers kept on this device after a crash, pauses, submits and shows the result.
// Protected content is shown only while the host confirms capture protection and the app is in the
// foreground; leaving the foreground is reported under the academy's focus rule.
class AssessmentAttemptPage : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    using Options = AssessmentAttemptOptions;

    static constexpr const char* kProtectionText =
        "Device capture protection could not be confirmed. Account recovery remains available.";
    static constexpr const char* kGenericText =
        "The attempt could not be confirmed. Your saved recovery data is preserved. Retry when connected.";
    static constexpr const char* kUnverifiedText = "The protected access reference could not be verified.";
    static constexpr const char* kReturnText = "Return to the assessment before reopening content.";
    static constexpr const char* kAwayText =
        "Content is hidden while you are away. Server timing rules remain in effect and saved answers are retained.";
    static constexpr const char* kConflictText =
        "Saved answers changed in another session. Reopen to review recovery before editing.";
    static constexpr const char* kSavedLocally = "Saved on this device. Syncing…";
    static constexpr const char* kSavedRemotely = "All answers saved to your academy.";
    static constexpr const char* kSubmitted = "Your submission is saved.";
    static constexpr const char* kReopenCalculator = "Reopen the calculator to continue.";

    AssessmentAttemptPage(NativeApi& api, QString accountId, QString academyId, QString assessmentId,
                          Options options = {}, QWidget* parent = nullptr);
    ~AssessmentAttemptPage() override;

    // State, read by the view and by tests.
    bool locked() const { return m_locked; }
    bool busy() const { return m_busy; }
    bool revalidating() const { return m_revalidating; }
    const QString& message() const { return m_message; }
    const std::optional<Json>& attempt() const { return m_attempt; }
    const std::optional<Json>& questionView() const { return m_questionView; }
    const std::optional<Json>& localDraft() const { return m_localDraft; }
    const Json& answers() const { return m_answers; }
    long long draftVersion() const { return m_draftVersion; }
    int index() const { return m_index; }
    const QString& attemptId() const { return m_attemptId; }
    const QString& scope() const { return m_scope; }
    int remaining() const;
    QString statusLine() const;
    CalculatorMemory& calculatorMemory() { return m_calculatorMemory; }
    QLineEdit* expressionField() const { return m_expressionField; }
    AssessmentCalculator* calculator() const { return m_calculator; }
    std::shared_ptr<AssessmentFocus> focus() const { return m_focus; }
    std::shared_ptr<ScreenWork> work() const { return m_work; }
    ConfirmDialog* submitDialog() const { return m_submitDialog; }

    // Same answers: both objects, and for every key of either the JSON text of the values is equal,
    // a missing or null value counting as an empty list.
    static bool sameAnswers(const Json& local, const Json& server);
    // "M:SS"
    static QString clockText(int seconds);

    // The screen's operations (the view's controls call them).
    void open();
    void choose(const QString& option, bool checked);
    void move(int index);
    void begin();
    void pause(bool paused);
    void submit();
    void restoreLocal();
    void discardLocal();
    void revalidate();
    void tick();
    // Handed to the calculator: confirms protection around the academy's evaluation.
    QCoro::Task<Json> calculate(Json request);

    bool mayLeave() override { return !m_busy; }
    QWidget* takeBarActions() override;

signals:
    // After every state change, once the view shows it.
    void changed();

private:
    using Generation = ProtectedRenderGate::Generation;
    using Work = std::function<QCoro::Task<>(Generation)>;

    QCoro::Task<Json> request(QString relative, QString method = QStringLiteral("GET"),
                              std::optional<Json> body = std::nullopt);
    QCoro::Task<Json> readAttempt();
    QCoro::Task<std::optional<Json>> readQuestion(Json attempt);
    QCoro::Task<> protect();
    QCoro::Task<> checkpoint(Json answers, long long base, long long version);
    QCoro::Task<> saveAnswers(Json answers, Generation g);
    QCoro::Task<> runOpen();
    QCoro::Task<> runAction(Work work);
    QCoro::Task<> runRevalidate();
    struct Reading {
        Json attempt;
        std::optional<Json> question;
    };
    static QCoro::Task<Reading> revalidationSteps(QPointer<AssessmentAttemptPage> self);
    QCoro::Task<> readAndApply(Generation g);
    void action(Work work);
    void lock(const QString& text);
    void applyLock(const QString& text);
    void away();
    void setClock(const Json& attempt);
    void closeScreen();
    // A question is on screen: the only time leaving the window is a focus loss.
    bool questionShown() const;
    void followArming();
    QCoro::Task<> armForShownQuestion();
    void confirmSubmit();
    Json questionIds() const;

    void render();
    void showBusy();
    void actionControl(QWidget* control, bool available);
    void buildRunning(QVBoxLayout* layout);
    QWidget* buildQuestion();
    void buildLocalCard(QVBoxLayout* layout);
    void updateStatus();
    QString viewKey() const;
    void updateInPlace();
    // Ticks exactly the options of the shown question's answer list.
    void syncOptions();

    NativeApi& m_api;
    const QString m_accountId, m_academyId, m_assessmentId;
    Options m_options;
    ScreenLock* m_lock = nullptr;
    std::shared_ptr<ScreenWork> m_work;
    std::shared_ptr<AssessmentFocus> m_focus;
    QElapsedTimer m_stopwatch;
    qint64 m_clockStart = 0;
    QTimer m_revalidateTimer, m_tickTimer;
    CalculatorMemory m_calculatorMemory;
    QLineEdit* m_expressionField = nullptr;
    QPointer<AssessmentCalculator> m_calculator;

    QString m_attemptId, m_scope;
    std::optional<Json> m_attempt, m_questionView, m_localDraft;
    Json m_answers = Json::object();
    QString m_message;
    bool m_busy = false, m_revalidating = false, m_locked = true;
    int m_index = 0;
    long long m_draftVersion = 0;
    int m_remainingSeconds = 0;
    // Counts actions started and ended, so a revalidation that overlapped one drops its result.
    quint64 m_actionEvents = 0;

    // View
    QVBoxLayout* m_layout = nullptr;
    QProgressBar* m_progress = nullptr;
    StatusMessage* m_messageLabel = nullptr;
    QPointer<QWidget> m_view;
    QPointer<QLabel> m_statusLabel;
    QPointer<ConfirmDialog> m_submitDialog;
    QPointer<WatermarkCycle> m_cycle;
    bool m_timeShownEnded = false;
    QString m_viewKey;  // what the shown view was built from
    // The control that had the keyboard when an action began; it gets it back when the action ends.
    QString m_focusAfterAction;
};

}  // namespace corvalix::app
