#pragma once

#include "app/kit/draft_chain.h"
#include "app/kit/navigator.h"
#include "app/kit/status_message.h"
#include "app/kit/ui.h"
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
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class StaffWatermark;

namespace staff {

// The skeleton every protected staff screen shares: its session and draft chain, the first open and
// the periodic refresh, the sealed draft writes with their one status rule, the lock's message row
// with its reopen button, the watermark over the shown page, the buttons a busy screen disables,
// the navigator lookup and list paging. A screen keeps only its routes, its view and its rules.
class StaffScreen : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    struct Setup {
        StaffSession::Options session;
        std::shared_ptr<ScreenWork> work;  // absent: one in the platform's recovery directory
        AppLifecycle* lifecycle = AppLifecycle::instance();
        QString awayText;
        QString unverifiedText;  // empty: the session's own
        int maxWidth = 1050;
        QString failureText;  // a failure that is not the service's own; empty: the session's
    };

    StaffSession& session() const { return *m_session; }
    DraftChain& drafts() const { return *m_drafts; }
    void lock(const QString& text) { m_session->lock(text); }
    bool barFollowsTextScale() const override { return true; }

    // Whether the person is in the middle of something inside `area`: the keyboard focus is in it,
    // a mouse button is held or a popup is open. A refresh leaves such an area as it is.
    static bool userIsIn(const QWidget* area);

signals:
    // After every render: tests and the screenshot tool wait on it.
    void rendered();

protected:
    // How this screen's message line shows a text: its own confirmations, work under way and notes
    // are told apart from failures and locks.
    virtual StatusMessage::Kind messageKind(const QString& text) const { return StatusMessage::kindOf(text, {}); }
    StaffScreen(NativeApi& api, QString academyId, QString accountId, Setup setup, QWidget* parent);
    ~StaffScreen() override;

    // The screen's part of a lock: drop the page and show the text.
    virtual void applyLock(const QString& text) = 0;
    // The first open, once the screen is first shown and its draft store is usable.
    virtual void openFirst() = 0;
    // One tick of the periodic refresh.
    virtual void refreshTick() = 0;

    void showEvent(QShowEvent* event) override;
    // Ends the screen's work: nothing resumes into it, the timer stops, the open confirmation goes
    // and the store is released once every queued write has landed. Each screen calls it first
    // thing in its destructor (and the skeleton again, harmlessly).
    void retire();

    // Callers name the task before awaiting it: GCC 12 destroys the arguments of a coroutine call
    // written inside a co_await expression twice (the lambdas' captures with them).
    //
    // One opening: ignored while busy, inactive or without a usable store. A new gate generation,
    // busy on and `clear` (the screen drops its page and draws itself so); then `load`, which reads
    // and shows the page for that generation. A failure while the generation is current locks with
    // the failure text. Busy off and `render` last, unless the screen is gone (its retired work
    // releases the store).
    QCoro::Task<> openCycle(std::function<void()> clear,
                            std::function<QCoro::Task<>(ProtectedRenderGate::Generation)> load,
                            std::function<void()> render);
    // One periodic refresh: only with a page shown and no refresh running. Reads `pagePath` again
    // and hands the answer to `apply` while the generation noted first is current. A failure locks
    // as in openCycle. `render` last, unless the screen is gone.
    QCoro::Task<> refreshCycle(QString pagePath, bool pageShown, std::function<void(Json)> apply,
                               std::function<void()> render);
    // Takes a refreshed answer for the shown page once the screen's own checks passed: one that
    // shows the same is taken in place; a changed one is taken and wants a redraw (the answer is
    // true), unless the person is in `content`, where the page stays as shown so that nothing they
    // are in is rebuilt and every action still sends what they see.
    bool takeRefreshed(std::optional<Json>& shown, Json fresh, const QWidget* content);
    // Runs `render`, keeping the scroll position when `redraw` rebuilt the content.
    void renderRefreshed(bool redraw, const std::function<void()>& render);
    // Takes the page's content out of the column; deleted later, since the click that led here may
    // come from a button inside it.
    void dropContent(QWidget*& content);

    // The text a lock shows for `failure`: the service's message, or the screen's generic text.
    QString failureText(std::exception_ptr failure) const;

    // Holds the store's lock for `scope`, first letting go of `held` when it names another, and
    // reads the draft kept there.
    QCoro::Task<std::optional<Json>> takeDraftScope(std::optional<QString>& held, QString scope);
    void releaseDraftScope(std::optional<QString>& held);

    // False, and the screen locked with the store's failure, when drafts cannot be kept.
    bool storeUsable();
    void start(QCoro::Task<> task);
    Navigator* navigator() const;

    // The message row and the reopen button shown without a page ("Opening…" while busy).
    void buildLockRow(QVBoxLayout* column, QWidget* body, const QString& objectName, const QString& openingText,
                      const QString& reopenText, std::function<void()> reopen);
    void updateLockRow(bool pageShown);

    // Buttons disabled while busy; those inside `content` are forgotten when it goes.
    QPushButton* busyButton(QPushButton* button);
    void forgetBusyButtons(const QWidget* content);
    void enableBusyButtons();

    // The watermark over the scrolling body: shown with a page, following its identifier.
    void updateWatermark(const std::optional<Json>& page);

    // "Previous page" / "Next page" of a list page under `stem`, each calling `go` with its target.
    void addPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page,
                   std::function<void(const QString&)> go);

    // Seals one record of `scope`. `status` gets the saving text at once and the saved text only
    // when the newest record of the scope is on disk (a landed write with a newer one waiting says
    // nothing). `failed` runs when the write fails. Neither runs once the screen is gone.
    void sealDraft(const QString& scope, Json answers, std::function<void(const QString&)> status,
                   std::function<void()> failed, const QString& savingText, const QString& savedText);

    // Keeps the body's scroll position across a rebuild of its content.
    class KeepScroll {
    public:
        explicit KeepScroll(QScrollArea* scroll);
        ~KeepScroll();
        KeepScroll(const KeepScroll&) = delete;
        KeepScroll& operator=(const KeepScroll&) = delete;

    private:
        QScrollArea* m_scroll;
        int m_vertical;
        int m_horizontal;
    };

    QString m_academyId;
    QString m_accountId;
    std::shared_ptr<bool> m_alive;
    StaffSession* m_session;
    std::shared_ptr<DraftChain> m_drafts;
    StaffSession::Options m_sessionOptions;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    QWidget* m_body;
    StatusMessage* m_messageLabel = nullptr;
    QPushButton* m_loadButton = nullptr;
    QString m_message;
    StaffWatermark* m_watermark = nullptr;

private:
    std::vector<QPointer<QPushButton>> m_busyButtons;
    QString m_failureText;
    QString m_openingText;
    QString m_reopenText;
    bool m_started = false;
    bool m_retired = false;
};

}  // namespace staff
}  // namespace corvalix::app
