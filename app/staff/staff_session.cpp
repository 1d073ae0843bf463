/*
 * Carries out the page rules the staff screens share. A read goes through fetch, which checks the
 * path, then readPage, which asks for capture protection, calls the route and checks the
 * watermark, all under the fetch limit. A write goes through post, which checks the route and
 * applies the write limit. A ScreenLock on the screen owns the gate; its extra step rejects the
 * confirmation marked closedByLock. confirm suspends on a Completion that the dialog's finished or
 * destroyed signal completes.
 */
#include "staff_session.h"

#include "app/common/completion.h"
#include "app/common/with_timeout.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "staff_json.h"
#include "staff_paths.h"

#include <stdexcept>

namespace corvalix::app::staff {

namespace {

// Touches nothing of the screen, so it may finish after the screen is gone.
QCoro::Task<Json> readPage(NativeApi* api, QString route, QString unverified) {
    // Capture protection is asked for first; when the answer is false no call is made and the read
    // fails with kCaptureUnavailable.
    const bool protectedNow = co_await api->protect();
    if (!protectedNow) throw NativeFailure(QString::fromLatin1(StaffSession::kCaptureUnavailable));
    Json page = co_await api->call(route);
    // A non-object answer, or one whose "watermarkId" is not valid, fails with the unverified text
    // rather than being shown.
    if (!page.is_object() || !validWatermarkId(valueOf(page, "watermarkId")))
        throw NativeFailure(unverified);
    co_return page;
}

QCoro::Task<Json> postTo(NativeApi* api, QString route, Json body) {
    CallOptions options;
    options.method = QStringLiteral("POST");
    options.data = std::move(body);
    co_return co_await api->call(std::move(route), std::move(options));
}

// Shared by the confirm coroutine and the dialog's signal handlers; each connection uses `done` as
// its context, so it is cut if the Answer is destroyed first.
struct Answer {
    Completion done;
    bool confirmed = false;
};

}  // namespace

StaffSession::StaffSession(QWidget* screen, NativeApi& api, QString academyId, Hooks hooks, Options options,
                           AppLifecycle* lifecycle)
    : QObject(screen),
      m_api(api),
      m_academyId(std::move(academyId)),
      m_options(options),
      m_unverified(QString::fromLatin1(options.unverifiedText)) {
    ScreenLock::Hooks lockHooks;
    lockHooks.awayMessage = hooks.awayMessage;
    // Acts only while a closedByLock confirmation is open; reject finishes it as Rejected, so
    // confirm answers false.
    lockHooks.extraSteps = [this] {
        if (!m_dialogOpen) return;
        m_dialogOpen = false;
        if (m_lockedDialog) m_lockedDialog->reject();
    };
    lockHooks.apply = std::move(hooks.apply);
    m_lock = new ScreenLock(screen, std::move(lockHooks), lifecycle);
    // Only the interval is set here; the timer runs once startRefresh is called.
    m_refreshTimer.setInterval(m_options.refreshInterval);
}

StaffSession::~StaffSession() {
    m_refreshTimer.stop();
    m_lock->gate().invalidate();
}

// For example, a shown page while busy is Writing, and no page while idle is Locked.
StaffSession::Phase StaffSession::phase(bool pageShown) const {
    if (pageShown) return m_busy ? Phase::Writing : Phase::Shown;
    return m_busy ? Phase::Loading : Phase::Locked;
}

QCoro::Task<Json> StaffSession::fetch(QString pagePath) {
    // An inactive session fails with kCaptureUnavailable before the path is checked or any request
    // is made.
    if (!active()) throw NativeFailure(QString::fromLatin1(kCaptureUnavailable));
    // Refused before any request; the screen shows its generic text for it.
    const QString route = pageRoute(m_academyId, pagePath);
    co_return co_await withTimeout(readPage(&m_api, route, m_unverified), m_options.fetchLimit);
}

QCoro::Task<Json> StaffSession::post(QString route, Json body) {
    // The route must start with "/" and the rest must pass safePagePath: "/reviews/x" is accepted,
    // while "reviews/x" and "/../x" are refused.
    if (!route.startsWith(QLatin1Char('/')) || !safePagePath(route.mid(1)))
        throw std::invalid_argument("unsafe page path");
    const QString full = staffRoot(m_academyId) + route;
    co_return co_await withTimeout(postTo(&m_api, full, std::move(body)), m_options.writeLimit);
}

void StaffSession::startRefresh(std::function<void()> tick) {
    // Each call adds another connection; StaffScreen calls it only once, behind its m_started
    // guard.
    connect(&m_refreshTimer, &QTimer::timeout, this, [tick = std::move(tick)] { tick(); });
    m_refreshTimer.start();
}

WatermarkCycle* StaffSession::watermarkCycle(const QString& identifier) {
    // One cycle for the screen's life: a refresh with a new identifier keeps the label moving.
    if (!m_cycle) m_cycle = new WatermarkCycle(m_options.watermarkCycle, this);
    m_cycle->setIdentifier(identifier);
    return m_cycle;
}

QCoro::Task<bool> StaffSession::confirm(ConfirmText text, std::optional<QString> watermarkId, bool closedByLock) {
    auto* screen = qobject_cast<QWidget*>(parent());
    auto* dialog = new ConfirmDialog(text, watermarkId, screen,
                                     watermarkId ? watermarkCycle(*watermarkId) : nullptr);
    // The dialog deletes itself when closed, which nulls m_shownDialog and m_lockedDialog through
    // their guarded pointers.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<Answer>();
    Answer* raw = answer.get();
    QPointer<StaffSession> self(this);
    connect(dialog, &QDialog::finished, &raw->done, [raw, self, dialog](int result) {
        raw->confirmed = result == QDialog::Accepted;
        // The lock marker is cleared only when it names this dialog, so a confirmation not closed
        // by a lock leaves the marker alone.
        if (self && self->m_lockedDialog == dialog) {
            self->m_dialogOpen = false;
            self->m_lockedDialog = nullptr;
        }
        raw->done.complete();
    });
    // A dialog deleted without finishing, as retire does, still resumes the waiting coroutine, and
    // the answer stays false.
    connect(dialog, &QObject::destroyed, &raw->done, [raw] { raw->done.complete(); });
    if (closedByLock) {
        m_dialogOpen = true;
        m_lockedDialog = dialog;
    }
    m_shownDialog = dialog;
    dialog->open();
    co_await raw->done.wait();
    // The result is read from the shared Answer held by the coroutine frame, not from `this`,
    // which may be gone by now.
    co_return answer->confirmed;
}

}  // namespace corvalix::app::staff
