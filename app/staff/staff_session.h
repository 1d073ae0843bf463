#pragma once

#include "app/kit/screen_lock.h"
#include "app/kit/watermarked_lesson.h"
#include "app/kit/confirm_dialog.h"
#include "embedding/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix {
class NativeApi;
}

namespace corvalix::app::staff {

// The protected-page machinery every staff screen shares: the fetch that re-checks capture
// protection and the page's watermark, time-limited writes, the busy / refreshing flags with the
// periodic refresh, the lock (gate, away lock, closing a watermarked confirmation as declined) and
// the confirmations themselves. The screen keeps its page and renders; this keeps the rules.
class StaffSession : public QObject {
    Q_OBJECT
public:
    // The service's "Windows capture protection is unavailable." in the form this build uses.
    static constexpr const char* kCaptureUnavailable = "Device capture protection is unavailable.";
    static constexpr const char* kUnverified = "Workspace access could not be verified.";
    static constexpr const char* kGeneric = "Workspace access could not be confirmed. Saved drafts are retained.";

    struct Options {
        std::chrono::milliseconds fetchLimit{3000};
        std::chrono::milliseconds writeLimit{3000};
        std::chrono::milliseconds refreshInterval{5000};
        std::chrono::milliseconds watermarkCycle{7000};
        // The fetch's text for an answer without a valid watermark (each screen words it its own way).
        const char* unverifiedText = kUnverified;
    };

    // Loading: no page, busy. Shown: a page, idle. Locked: no page, idle. Writing: a page, busy.
    enum class Phase { Loading, Shown, Locked, Writing };

    struct Hooks {
        QString awayMessage;
        // Drops the page and shows the text (the screen's part of a lock).
        std::function<void(const QString&)> apply;
    };

    StaffSession(QWidget* screen, NativeApi& api, QString academyId, Hooks hooks, Options options,
                 AppLifecycle* lifecycle = AppLifecycle::instance());
    ~StaffSession() override;

    NativeApi& api() const { return m_api; }
    const QString& academyId() const { return m_academyId; }
    const Options& options() const { return m_options; }
    ProtectedRenderGate& gate() { return m_lock->gate(); }
    ScreenLock& screenLock() { return *m_lock; }
    bool active() const { return m_lock->active(); }
    bool current(ProtectedRenderGate::Generation g) const { return m_lock->current(g); }

    bool busy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    bool refreshing() const { return m_refreshing; }
    void setRefreshing(bool refreshing) { m_refreshing = refreshing; }
    bool dialogOpen() const { return m_dialogOpen; }
    Phase phase(bool pageShown) const;

    // Reads one page: active, "protect" answering true, a GET of the page's route, and an object
    // whose "watermarkId" is a valid identifier, all within the fetch limit. An unsafe page path is
    // refused before any request (not a NativeFailure, so screens show their generic text).
    QCoro::Task<Json> fetch(QString pagePath);
    // The text of a page without a valid "watermarkId" (kUnverified unless the screen says otherwise).
    void setUnverifiedText(QString text) { m_unverified = std::move(text); }
    // POSTs body to the staff root + route ("/team", "/reviews/<id>") within the write limit.
    QCoro::Task<Json> post(QString route, Json body);

    // Calls tick every refresh interval until the session ends.
    void startRefresh(std::function<void()> tick);
    QTimer& refreshTimer() { return m_refreshTimer; }

    void lock(const QString& text) { m_lock->lock(text); }
    static QString failureText(std::exception_ptr failure) {
        return ScreenLock::messageFor(std::move(failure), QString::fromLatin1(kGeneric));
    }

    // Shows a confirmation and completes with whether it was confirmed. `watermarkId` covers the
    // text; `closedByLock` makes it the one open confirmation (dialogOpen) that a lock declines.
    // The caller must still check the gate after it: an answer given after the gate moved counts for
    // nothing. `this` may be gone when it completes.
    QCoro::Task<bool> confirm(ConfirmText text, std::optional<QString> watermarkId, bool closedByLock);
    // The confirmation showing now (any kind), for tests and screenshots.
    ConfirmDialog* dialog() const { return m_shownDialog; }

    // One cycle for the watermark of the shown pages, so a refresh never restarts the movement.
    WatermarkCycle* watermarkCycle(const QString& identifier);

private:
    NativeApi& m_api;
    QString m_academyId;
    Options m_options;
    ScreenLock* m_lock;
    QTimer m_refreshTimer;
    bool m_busy = false;
    bool m_refreshing = false;
    bool m_dialogOpen = false;
    QPointer<ConfirmDialog> m_lockedDialog;  // the one a lock closes
    QPointer<ConfirmDialog> m_shownDialog;
    QPointer<WatermarkCycle> m_cycle;
    QString m_unverified;
};

}  // namespace corvalix::app::staff
