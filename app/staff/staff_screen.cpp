/*
 * Shared base of the protected staff screens. It owns a StaffSession (lock, gate, refresh timer,
 * confirmations) and a DraftChain, and it gives subclasses the open, refresh, draft-scope and
 * paging steps they call. The first showEvent starts the refresh timer and, when the draft store
 * is usable, calls openFirst. Each open or refresh notes a gate generation and uses its result
 * only while that generation is current. A shared m_alive flag, cleared by retire, lets coroutines
 * and detached writes that outlive the screen skip it. Buttons passed through busyButton follow
 * the session's busy flag.
 */
#include "staff_screen.h"

#include "app/common/detached.h"
#include "app/kit/theme.h"
#include "app/kit/watermarked_lesson.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "staff_json.h"
#include "staff_paths.h"
#include "staff_widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace corvalix::app::staff {

StaffScreen::StaffScreen(NativeApi& api, QString academyId, QString accountId, Setup setup, QWidget* parent)
    : QWidget(parent),
      m_academyId(std::move(academyId)),
      m_accountId(std::move(accountId)),
      m_alive(std::make_shared<bool>(true)),
      m_sessionOptions(setup.session),
      m_failureText(setup.failureText.isEmpty() ? QString::fromLatin1(StaffSession::kGeneric) : setup.failureText) {
    // The session is a child of this screen, and its lock hook calls applyLock, so every lock
    // drops the subclass's page.
    m_session =
        new StaffSession(this, api, m_academyId, {setup.awayText, [this](const QString& text) { applyLock(text); }},
                         setup.session, setup.lifecycle);
    if (!setup.unverifiedText.isEmpty()) m_session->setUnverifiedText(setup.unverifiedText);
    // When Setup gives no ScreenWork, one is created from the api's messenger.
    auto work = setup.work ? setup.work : ScreenWork::create(api.messenger());
    m_drafts = DraftChain::create(std::move(work));
    const ui::CentredColumn page = ui::centredColumn(this, setup.maxWidth, 16, kPageMargins);
    m_scroll = page.scroll;
    m_column = page.column;
    m_body = page.body;
}

StaffScreen::~StaffScreen() {
    retire();
}

void StaffScreen::retire() {
    // The flag makes a second call a no-op, since each subclass destructor calls retire and this
    // destructor calls it again.
    if (m_retired) return;
    m_retired = true;
    *m_alive = false;
    m_session->gate().invalidate();
    m_session->refreshTimer().stop();
    // m_session->dialog() is a guarded pointer, so a confirmation that has already closed itself
    // gives null here and is not deleted twice.
    if (auto* dialog = m_session->dialog()) delete dialog;
    // The store is released only once every queued write has landed.
    m_drafts->sharedWork()->retire();
}

void StaffScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show starts the refresh and the first open; later shows after a hide do
    // nothing here.
    if (m_started) return;
    m_started = true;
    m_session->startRefresh([this] { refreshTick(); });
    // When the store is not usable, storeUsable has already locked the screen with the store's
    // failure text.
    if (storeUsable()) openFirst();
}

QCoro::Task<> StaffScreen::openCycle(std::function<void()> clear,
                                     std::function<QCoro::Task<>(ProtectedRenderGate::Generation)> load,
                                     std::function<void()> render) {
    if (m_session->busy() || !m_session->active() || !storeUsable()) co_return;
    // A local copy of the flag stays readable after the screen is destroyed during the co_await,
    // where members of `this` may not be touched.
    const auto alive = m_alive;
    const auto g = m_session->gate().begin();
    m_session->setBusy(true);
    clear();
    try {
        auto loading = load(g);
        co_await std::move(loading);
    } catch (...) {
        // The failure must belong to a current generation: an older open that fails after a newer
        // one began does not lock the screen.
        if (*alive && m_session->current(g)) lock(failureText(std::current_exception()));
    }
    if (!*alive) co_return;  // the retired work releases the store
    // Busy is cleared after a failure too, so the reopen button and the busy buttons become usable
    // again once render runs.
    m_session->setBusy(false);
    render();
}

QCoro::Task<> StaffScreen::refreshCycle(QString pagePath, bool pageShown, std::function<void(Json)> apply,
                                        std::function<void()> render) {
    if (!pageShown || m_session->refreshing()) co_return;
    const auto alive = m_alive;
    m_session->setRefreshing(true);
    // generation() reads the current generation without starting one, so a refresh never makes an
    // open in progress stale, while an open that begins during the fetch makes this answer stale.
    const auto g = m_session->gate().generation();
    try {
        Json fresh = co_await m_session->fetch(pagePath);
        if (*alive && m_session->current(g)) apply(std::move(fresh));
    } catch (...) {
        if (*alive && m_session->current(g)) lock(failureText(std::current_exception()));
    }
    if (!*alive) co_return;
    m_session->setRefreshing(false);
    render();
}

bool StaffScreen::takeRefreshed(std::optional<Json>& shown, Json fresh, const QWidget* content) {
    if (shown && samePage(fresh, *shown)) {
        // Only the watermark moves on: focus, caret, selection and scroll stay as they are.
        shown = std::move(fresh);
        return false;
    }
    // The old answer stays in `shown`, so a later refresh compares against what the person still
    // sees.
    if (userIsIn(content)) return false;
    shown = std::move(fresh);
    return true;
}

void StaffScreen::renderRefreshed(bool redraw, const std::function<void()>& render) {
    // Content that was not rebuilt keeps its own scroll position, so nothing is saved.
    if (!redraw) return render();
    // The destructor of `kept` restores the position once render has returned.
    const KeepScroll kept(m_scroll);
    render();
}

void StaffScreen::dropContent(QWidget*& content) {
    // This runs before the null check; with null content it drops only the pointers to buttons
    // already destroyed.
    forgetBusyButtons(content);
    if (!content) return;
    // Removing the widget from the layout first stops the column laying it out at once; hiding it
    // keeps it from painting until deleteLater runs.
    m_column->removeWidget(content);
    content->hide();
    content->deleteLater();
    content = nullptr;
}

QString StaffScreen::failureText(std::exception_ptr failure) const {
    return ScreenLock::messageFor(std::move(failure), m_failureText);
}

QCoro::Task<std::optional<Json>> StaffScreen::takeDraftScope(std::optional<QString>& held, QString scope) {
    AttemptDraftStore* store = m_drafts->work().store();
    // The store is released only when the scope changes; with nothing held yet, release is still
    // called once before the first acquire.
    if (held != scope) {
        store->release();
        held = scope;
    }
    store->acquire(scope);
    co_return co_await store->read(scope);
}

void StaffScreen::releaseDraftScope(std::optional<QString>& held) {
    // A null store is skipped, and `held` is cleared either way.
    if (AttemptDraftStore* store = m_drafts->work().store()) store->release();
    held.reset();
}

bool StaffScreen::storeUsable() {
    if (m_drafts->work().available()) return true;
    // kUnavailableText is used when the work reports no failure text of its own.
    lock(m_drafts->work().failure().value_or(QString::fromLatin1(AttemptDraftStore::kUnavailableText)));
    return false;
}

void StaffScreen::start(QCoro::Task<> task) {
    startDetached(std::move(task));
}

Navigator* StaffScreen::navigator() const {
    // Walks up the parent chain to the nearest Navigator and returns null when there is none.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
    return nullptr;
}

bool StaffScreen::userIsIn(const QWidget* area) {
    if (!area) return false;
    // A popup or a held mouse button anywhere in the application counts, even outside `area`.
    if (QApplication::activePopupWidget() || QApplication::mouseButtons() != Qt::NoButton) return true;
    QWidget* focus = QApplication::focusWidget();
    return focus && area->isAncestorOf(focus);
}

void StaffScreen::buildLockRow(QVBoxLayout* column, QWidget* body, const QString& objectName,
                               const QString& openingText, const QString& reopenText, std::function<void()> reopen) {
    m_openingText = openingText;
    m_reopenText = reopenText;
    m_messageLabel = new StatusMessage(body, scaled(15));
    m_messageLabel->setObjectName(objectName);
    column->addWidget(m_messageLabel);
    m_loadButton = ui::button(openingText, ui::Variant::Filled, body);
    // With `this` as the context, the reopen connection ends when the screen is destroyed.
    connect(m_loadButton, &QPushButton::clicked, this, std::move(reopen));
    column->addWidget(m_loadButton, 0, Qt::AlignLeft);
}

void StaffScreen::updateLockRow(bool pageShown) {
    const bool busy = m_session->busy();
    m_messageLabel->setMessage(messageKind(m_message), m_message);
    m_loadButton->setVisible(!pageShown);
    // The accessible name follows the visible label, so it reads "Opening…" while busy and the
    // reopen text otherwise.
    m_loadButton->setText(busy ? m_openingText : m_reopenText);
    m_loadButton->setAccessibleName(m_loadButton->text());
    m_loadButton->setEnabled(!busy);
}

QPushButton* StaffScreen::busyButton(QPushButton* button) {
    button->setEnabled(!m_session->busy());
    // Kept as guarded pointers, so buttons deleted with their content become null and are skipped.
    m_busyButtons.emplace_back(button);
    return button;
}

void StaffScreen::forgetBusyButtons(const QWidget* content) {
    // With null content, only the entries of destroyed buttons are erased.
    std::erase_if(m_busyButtons,
                  [content](const QPointer<QPushButton>& b) { return !b || (content && content->isAncestorOf(b)); });
}

void StaffScreen::enableBusyButtons() {
    const bool busy = m_session->busy();
    for (const auto& b : m_busyButtons)
        if (b) b->setEnabled(!busy);
}

void StaffScreen::updateWatermark(const std::optional<Json>& page) {
    const QString watermarkId = page ? textOf(*page, "watermarkId") : QString();
    if (!page) {
        delete m_watermark;
        m_watermark = nullptr;
    } else if (!m_watermark) {
        m_watermark = new StaffWatermark(watermarkId, m_scroll->viewport(), m_sessionOptions.watermarkCycle,
                                         m_session->watermarkCycle(watermarkId));
        m_watermark->show();
    } else if (m_watermark->identifier() != watermarkId) {
        m_watermark->setIdentifier(watermarkId);
    }
}

void StaffScreen::addPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page,
                            std::function<void(const QString&)> go) {
    const Paging paging = pagingFor(stem, page);
    if (!paging.previous && !paging.next) return;
    auto* row = new QHBoxLayout;
    // `add` captures by reference and runs only inside this call; each click lambda copies `go`
    // and `target` because it outlives the call.
    const auto add = [&](const QString& label, const QString& target) {
        auto* b = busyButton(ui::button(label, ui::Variant::Outlined, parent));
        connect(b, &QPushButton::clicked, this, [go, target] { go(target); });
        row->addWidget(b);
    };
    if (paging.previous) add(QStringLiteral("Previous page"), *paging.previous);
    if (paging.next) add(QStringLiteral("Next page"), *paging.next);
    row->addStretch(1);
    // A row is added only when at least one link exists, thanks to the early return above.
    column->addLayout(row);
}

void StaffScreen::sealDraft(const QString& scope, Json answers, std::function<void(const QString&)> status,
                            std::function<void()> failed, const QString& savingText, const QString& savedText) {
    const qint64 version = m_drafts->nextVersion();
    auto write = m_drafts->write(scope, DraftChain::record(version, std::move(answers)));
    // The saving text is shown at once, before the write is awaited.
    status(savingText);
    // Holds the chain, not the screen: the write lands even when the screen has closed.
    startDetached([](QCoro::Task<> write, std::shared_ptr<bool> alive, std::shared_ptr<DraftChain> chain, QString scope,
                     std::function<void(const QString&)> status, std::function<void()> failed,
                     QString savedText) -> QCoro::Task<> {
        // The coroutine lambda captures nothing and takes everything as parameters: the closure is
        // a temporary that is gone after this statement, while coroutine parameters are copied
        // into the coroutine frame.
        try {
            co_await std::move(write);
            // Saved only when the newest edit of the scope is sealed: a newer one may still wait.
            if (*alive && !chain->unsaved(scope)) status(savedText);
        } catch (...) {
            if (*alive) failed();
        }
    }(std::move(write), m_alive, m_drafts, scope, std::move(status), std::move(failed), savedText));
}

// Both positions are read here, before the caller's render replaces the content.
StaffScreen::KeepScroll::KeepScroll(QScrollArea* scroll)
    : m_scroll(scroll),
      m_vertical(scroll->verticalScrollBar()->value()),
      m_horizontal(scroll->horizontalScrollBar()->value()) {}

StaffScreen::KeepScroll::~KeepScroll() {
    // The new content's size is settled first, so the old position is not clamped to a stale range.
    if (QWidget* inner = m_scroll->widget())
        if (QLayout* layout = inner->layout()) layout->activate();
    // QScrollBar::setValue clamps to the new range, so shorter content ends up scrolled to its
    // bottom.
    m_scroll->verticalScrollBar()->setValue(m_vertical);
    m_scroll->horizontalScrollBar()->setValue(m_horizontal);
}

}  // namespace corvalix::app::staff
