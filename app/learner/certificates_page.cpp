/*
 * Shows the learner's certificates either as a list of earned certificates and claimable sources,
 * or as one certificate on a CertificateCanvas inside a watermark overlay. open, claim and refresh
 * all load through fetch, which confirms protection before calling the page route and rejects
 * answers without a valid watermark id. Each records the lock gate's generation first and applies
 * its result only while that generation is current. m_state holds data, selection, zoom and busy
 * flags; render rebuilds the body from it, keeping the widgets when only the watermark reference
 * changed. A timer refreshes a shown page in the background.
 */
#include "certificates_page.h"

#include "app/content/native_math_text.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/kit/failure.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/learner/certificate_canvas.h"
#include "app/service/native_api.h"
#include "app/service/route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app {

namespace {

constexpr int kMaxWidth = 1100;

QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

const Json& entryOf(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// Every failure is raised with a fixed message and code 0: an inactive lock or unconfirmed
// protection gives the protection message, while a path that could not be built, or an answer that
// is not an object or lacks a valid "watermarkId", gives the unverified one.
QCoro::Task<Json> fetchPage(NativeApi& api, std::optional<QString> path, bool active) {
    if (!active) raiseNativeFailure(QString::fromLatin1(CertificatesPage::kProtectionUnconfirmed), 0);
    const bool confirmed = co_await api.protect();
    if (!confirmed) raiseNativeFailure(QString::fromLatin1(CertificatesPage::kProtectionUnconfirmed), 0);
    if (!path) raiseNativeFailure(QString::fromLatin1(CertificatesPage::kUnverified), 0);
    Json page = co_await api.call(*path);
    if (!page.is_object() || !validWatermarkId(entryOf(page, "watermarkId")))
        raiseNativeFailure(QString::fromLatin1(CertificatesPage::kUnverified), 0);
    co_return page;
}

// What a certificate view draws, apart from the per-delivery watermark reference.
Json drawnContent(const Json& data) {
    // Comparing this instead of the whole answer lets render tell a refresh that only renewed the
    // watermark reference from one whose content changed.
    Json content = data;
    if (content.is_object()) content.erase("watermarkId");
    return content;
}

}  // namespace

CertificatesPage::CertificatesPage(NativeApi& api, QString academyId, QWidget* parent, Options options)
    : QWidget(parent),
      m_api(api),
      m_academyId(std::move(academyId)),
      m_options(options),
      m_lock(this, ScreenLock::Hooks{QString::fromLatin1(kAway), {}, [this](const QString& text) {
                                         // When the screen lock hides the page, the data is
                                         // dropped and the lock's text becomes the message, so
                                         // render empties the body.
                                         m_state.data.reset();
                                         m_state.message = text;
                                         render();
                                     }}) {
    setWindowTitle(tr(kTitle));
    const ui::CentredColumn page = ui::centredColumn(this, kMaxWidth);
    m_column = page.body;
    QVBoxLayout* layout = page.column;

    m_messageLabel = new StatusMessage(m_column, 16);
    layout->addWidget(m_messageLabel);

    const LockedRow locked = lockedRow(tr("Reopen certificates"), m_api, m_column);
    m_lockedBox = locked.row;
    m_reopen = locked.reopen;
    // Reopen calls open without an id, which keeps the last selected certificate.
    connect(m_reopen, &QPushButton::clicked, this, [this] { startDetached(open()); });
    layout->addWidget(m_lockedBox);

    m_body = new QWidget(m_column);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(16);
    layout->addWidget(m_body);
    layout->addStretch();

    m_refreshTimer.setInterval(m_options.refreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        // Ticks do nothing unless a page is shown and no other load is running, so a background
        // refresh never overlaps a user action.
        if (m_state.data && !m_state.busy && !m_state.refreshing) startDetached(refresh());
    });
    m_refreshTimer.start();
    render();
    startDetached(open());
}

CertificatesPage::~CertificatesPage() {
    // Invalidating the gate makes any load still in flight fail its current(g) check.
    m_refreshTimer.stop();
    m_lock.gate().invalidate();
}

// Ids go into the path only when plainSegment accepts them; otherwise no path is returned and
// fetchPage raises the unverified message. For academy a1 and certificate c9 the path is
// /api/native/academies/a1/certificates/c9?view=learner.
std::optional<QString> CertificatesPage::pagePath(const std::optional<QString>& certificateId) const {
    if (!plainSegment(m_academyId)) return std::nullopt;
    QString path = QStringLiteral("/api/native/academies/") + m_academyId + QStringLiteral("/certificates");
    if (certificateId) {
        if (!plainSegment(*certificateId)) return std::nullopt;
        path += QLatin1Char('/') + *certificateId;
    }
    return path + QStringLiteral("?view=learner");
}

std::optional<QString> CertificatesPage::claimPath(const Json& source) const {
    const QString kind = textOf(source, "kind");
    const QString id = textOf(source, "id");
    if (!plainSegment(m_academyId) || !plainSegment(kind) || !plainSegment(id)) return std::nullopt;
    return QStringLiteral("/api/native/academies/") + m_academyId + QStringLiteral("/certificates/") + kind +
           QLatin1Char('/') + id + QStringLiteral("?view=learner");
}

QString CertificatesPage::subtitle(const Json& certificate) {
    const QString issuedAt = textOf(certificate, "issuedAt");
    // Keeps "issuedAt" only up to its first "T", so a timestamp loses its time of day; a value
    // without "T" is kept whole.
    return textOf(certificate, "kind") + QStringLiteral(" \u00b7 ") + issuedAt.section(QLatin1Char('T'), 0, 0);
}

// The overlay height for a column width: a width of 297 gives 210 plus the 32 units of the
// overlay's insets, 242 in all, with integer division truncating.
int CertificatesPage::viewHeight(int width) { return width * 210 / 297 + 32; }

QCoro::Task<Json> CertificatesPage::fetch(std::optional<QString> certificateId) {
    return withTimeout(fetchPage(m_api, pagePath(certificateId), m_lock.active()), m_options.fetchLimit);
}

void CertificatesPage::lock(const QString& text) { m_lock.lock(text); }

void CertificatesPage::showData(Json data) {
    m_state.data = std::move(data);
    render();
}

QCoro::Task<> CertificatesPage::open(std::optional<QString> certificateId) {
    // A second open while one runs is ignored, as is one while the screen is locked. Passing no id
    // keeps the current selection, so reopening returns to the same certificate.
    if (m_state.busy || !m_lock.active()) co_return;
    if (certificateId) m_state.certificateId = std::move(certificateId);
    m_state.zoom = QTransform();
    lock(QString());
    m_state.busy = true;
    render();
    QPointer<CertificatesPage> self(this);
    const auto g = m_lock.gate().generation();
    try {
        auto task = fetch(m_state.certificateId);
        Json data = co_await std::move(task);
        // Both checks are needed: `self` guards against the page being deleted during the wait,
        // and current(g) guards against a lock that happened meanwhile.
        if (self && m_lock.current(g)) showData(std::move(data));
    } catch (...) {
        if (self && m_lock.current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGeneric)));
    }
    // busy is cleared on every path where the page still exists, failures included, so the buttons
    // come back.
    if (!self) co_return;
    m_state.busy = false;
    render();
}

QCoro::Task<> CertificatesPage::showAll() {
    // While busy, open returns at once; the selection is reset only when the switch to the list
    // can actually start.
    if (m_state.busy) return open();
    m_state.certificateId.reset();
    return open();
}

QCoro::Task<> CertificatesPage::claim(Json source) {
    if (m_state.busy) co_return;
    lock(QString::fromLatin1(kChecking));
    m_state.busy = true;
    render();
    QPointer<CertificatesPage> self(this);
    // Bound to a local so the awaits below reach the service without reading through `this`.
    NativeApi& api = m_api;
    const auto g = m_lock.gate().generation();
    try {
        const std::optional<QString> path = claimPath(source);
        const bool confirmed = co_await api.protect();
        if (!self) co_return;
        if (!confirmed) raiseNativeFailure(QString::fromLatin1(kProtectionUnavailable), 0);
        // If the gate moved on during the protection check, nothing is posted and no message is
        // set; busy is still cleared below.
        if (m_lock.current(g)) {
            if (!path) raiseNativeFailure(QString::fromLatin1(kUnverified), 0);
            CallOptions post;
            post.method = QStringLiteral("POST");
            auto postTask = withTimeout(api.call(*path, std::move(post)), m_options.claimLimit);
            const Json answer = co_await std::move(postTask);
            if (self && m_lock.current(g)) {
                // Without an id the claim ends on the list, read again.
                const QString id = textOf(answer, "id");
                // An answer {"id":"c9"} fetches and shows that certificate, while {} reloads the
                // list.
                m_state.certificateId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
                auto fetchTask = fetch(m_state.certificateId);
                Json data = co_await std::move(fetchTask);
                if (self && m_lock.current(g)) {
                    m_state.message.clear();
                    m_state.zoom = QTransform();
                    showData(std::move(data));
                }
            }
        }
    } catch (...) {
        // After a later lock (leaving the window) that lock's text stays.
        if (self && m_lock.current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGeneric)));
    }
    if (!self) co_return;
    m_state.busy = false;
    render();
}

QCoro::Task<> CertificatesPage::refresh() {
    // A refresh reruns the fetch for the current selection and never sets busy, so the buttons
    // stay enabled while it runs.
    if (!m_state.data || m_state.busy || m_state.refreshing) co_return;
    m_state.refreshing = true;
    QPointer<CertificatesPage> self(this);
    const auto g = m_lock.gate().generation();
    try {
        auto task = fetch(m_state.certificateId);
        Json data = co_await std::move(task);
        if (self && m_lock.current(g)) showData(std::move(data));
    } catch (...) {
        if (self && m_lock.current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGeneric)));
    }
    if (self) m_state.refreshing = false;
}

QCoro::Task<> CertificatesPage::verify() {
    if (!m_state.certificateId) co_return;
    // Only the address built from the checked id is opened, never the "verifyUrl" text.
    const QString id = *m_state.certificateId;
    QPointer<CertificatesPage> self(this);
    try {
        co_await m_api.openCertificateVerification(id);
    } catch (...) {
        // Only failures that describeFailure marks native are shown, as a message without locking
        // the page; any other failure is dropped.
        const FailureInfo failure = describeFailure(std::current_exception());
        if (self && failure.native) {
            m_state.message = failure.message;
            render();
        }
    }
}

void CertificatesPage::setZoom(const QTransform& zoom) {
    m_state.zoom = zoom;
    if (m_canvas) m_canvas->setTransform(zoom);
}

// Each step scales the current transform through steppedZoom by kZoomStep or its inverse, and
// setZoom keeps m_state.zoom and the canvas in step.
void CertificatesPage::zoomIn() { setZoom(PanZoomView::steppedZoom(m_state.zoom, PanZoomView::kZoomStep)); }
void CertificatesPage::zoomOut() { setZoom(PanZoomView::steppedZoom(m_state.zoom, 1 / PanZoomView::kZoomStep)); }
void CertificatesPage::fitCertificate() { setZoom(QTransform()); }

// Finds a visible button by accessible name; texts below likewise reads only visible labels with
// non-empty text.
QPushButton* CertificatesPage::button(const QString& text) const {
    for (auto* b : findChildren<QPushButton*>())
        if (b->isVisibleTo(this) && b->accessibleName() == text) return b;
    return nullptr;
}

QStringList CertificatesPage::texts() const {
    QStringList list;
    for (auto* label : findChildren<QLabel*>())
        if (label->isVisibleTo(this) && !label->text().isEmpty()) list << label->text();
    return list;
}

namespace {

// Hidden at once so nothing protected stays on screen; deleted later because one of the widgets may
// be the button whose click got here.
void discard(QLayout* layout) {
    // Empties the layout from the front: widget items are hidden and handed to deleteLater, nested
    // layouts are emptied recursively and then deleted, and spacers are deleted directly.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
            delete item;
        } else if (QLayout* inner = item->layout()) {
            discard(inner);
            delete inner;
        } else {
            delete item;
        }
    }
}

}  // namespace

void CertificatesPage::clearBody() {
    discard(m_bodyLayout);
    // The pointers are reset at once because deleteLater leaves the widgets alive until the event
    // loop runs, and fitView and setZoom must not reach them meanwhile.
    m_watermarked = nullptr;
    m_canvas = nullptr;
    m_busyButtons.clear();
    m_shown = Shown::Nothing;
    // A null m_shownContent makes the next render with data build, never reuse.
    m_shownContent = Json();
}

void CertificatesPage::buildList() {
    const Json& data = *m_state.data;
    auto* heading = new Heading(tr("Your achievements"), m_body);
    ui::setPixelFont(heading, 28, QFont::DemiBold);
    m_bodyLayout->addWidget(heading);
    auto* rules = ui::text(tr(kRules), 16, QFont::Normal, m_body);
    rules->setProperty("muted", true);
    m_bodyLayout->addWidget(rules);

    const ThemeColours colours = themeColours();
    const Json& certificates = entryOf(data, "certificates");
    // An absent, non-array or empty "certificates" shows the no-certificates card instead.
    if (!certificates.is_array() || certificates.empty()) {
        auto* card = ui::card(m_body);
        auto* row = new QVBoxLayout(card);
        row->setContentsMargins(16, 16, 16, 16);
        row->addWidget(ui::text(tr(kNoneYet), 16, QFont::Normal, card));
        m_bodyLayout->addWidget(card);
    } else {
        for (const Json& certificate : certificates) {
            const QString title = textOf(certificate, "title");
            const QString id = textOf(certificate, "id");
            auto* card = new ui::LayoutButton(m_body);
            card->setProperty("cardRow", true);
            card->setCursor(Qt::PointingHandCursor);
            card->setAutoDefault(false);
            // The accessible texts speak any formulas in the title and subtitle.
            card->setAccessibleName(NativeMathText::spoken(title));
            card->setAccessibleDescription(NativeMathText::spoken(subtitle(certificate)));
            auto* row = new QHBoxLayout(card);
            row->setContentsMargins(16, 12, 16, 12);
            auto* words = new QVBoxLayout;
            auto* titleLabel = ui::text(title, 18, QFont::DemiBold, card);
            titleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
            auto* sub = ui::text(subtitle(certificate), 14, QFont::Normal, card);
            sub->setTextInteractionFlags(Qt::NoTextInteraction);
            sub->setProperty("muted", true);
            words->addWidget(titleLabel);
            words->addWidget(sub);
            row->addLayout(words, 1);
            row->addWidget(ui::symbolLabel(ui::Symbol::Check, colours.primary, 24, tr("Verified"), card));
            // `id` is captured by value, so each card still opens its own certificate after the
            // data that built it is replaced.
            connect(card, &QPushButton::clicked, this, [this, id] { startDetached(open(id)); });
            m_bodyLayout->addWidget(card);
        }
    }

    auto* claimHeading = new Heading(tr("Claim a certificate"), m_body);
    ui::setPixelFont(claimHeading, 22, QFont::DemiBold);
    m_bodyLayout->addWidget(claimHeading);
    const Json& sources = entryOf(data, "sources");
    if (sources.is_array()) {
        for (const Json& source : sources) {
            auto* card = ui::card(m_body);
            auto* row = new QHBoxLayout(card);
            row->setContentsMargins(16, 12, 16, 12);
            row->addWidget(ui::text(textOf(source, "title"), 16, QFont::Normal, card), 1);
            auto* claimButton = ui::button(tr("Check eligibility & claim"), ui::Variant::Outlined, card);
            // setText replaces the translated label with a doubled ampersand, so one "&" is shown
            // instead of being taken as a mnemonic marker.
            claimButton->setText(QStringLiteral("Check eligibility && claim"));
            connect(claimButton, &QPushButton::clicked, this, [this, source] { startDetached(claim(source)); });
            // Claim buttons join m_busyButtons, so render disables them while any load or claim
            // runs.
            m_busyButtons << claimButton;
            row->addWidget(claimButton);
            m_bodyLayout->addWidget(card);
        }
    }
    m_shown = Shown::List;
}

void CertificatesPage::buildCertificate() {
    const Json& data = *m_state.data;
    auto* all = ui::button(tr("All certificates"), ui::Variant::Text, m_body);
    connect(all, &QPushButton::clicked, this, [this] { startDetached(showAll()); });
    m_busyButtons << all;
    auto* allRow = new QHBoxLayout;
    allRow->addWidget(all);
    allRow->addStretch();
    m_bodyLayout->addLayout(allRow);

    auto* title = new Heading(textOf(data, "title"), m_body);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    ui::setPixelFont(title, 28, QFont::DemiBold);
    m_bodyLayout->addWidget(title);

    auto* zoomRow = new QHBoxLayout;
    auto* in = ui::button(tr("Zoom in"), ui::Variant::Outlined, m_body);
    auto* out = ui::button(tr("Zoom out"), ui::Variant::Outlined, m_body);
    auto* fit = ui::button(tr("Fit certificate"), ui::Variant::Outlined, m_body);
    connect(in, &QPushButton::clicked, this, [this] { zoomIn(); });
    connect(out, &QPushButton::clicked, this, [this] { zoomOut(); });
    connect(fit, &QPushButton::clicked, this, [this] { fitCertificate(); });
    zoomRow->addWidget(in);
    zoomRow->addWidget(out);
    zoomRow->addWidget(fit);
    zoomRow->addStretch();
    m_bodyLayout->addLayout(zoomRow);

    // Created without a parent and handed straight to WatermarkedLesson below.
    m_canvas = new CertificateCanvas(entryOf(data, "template"), entryOf(data, "values"));
    // The saved zoom is applied to the new canvas and each pan or zoom is written back, so a
    // rebuild keeps the view; open and claim reset it to the identity first.
    m_canvas->setTransform(m_state.zoom);
    connect(m_canvas, &PanZoomView::transformChanged, this, [this](const QTransform& t) { m_state.zoom = t; });
    m_watermarked = new WatermarkedLesson(entryOf(data, "watermarkId"), m_canvas, viewHeight(m_column->width()),
                                          m_body, m_options.watermarkCycle);
    m_bodyLayout->addWidget(m_watermarked);
    // Sized now, because the column may not be resized again before the overlay is shown.
    fitView();

    m_bodyLayout->addWidget(ui::text(tr(kVerifyHint), 16, QFont::Normal, m_body));
    auto* url = ui::text(textOf(data, "verifyUrl"), 14, QFont::Normal, m_body);
    url->setProperty("muted", true);
    m_bodyLayout->addWidget(url);
    auto* verifyButton = ui::button(tr("Verify certificate"), ui::Variant::Outlined, m_body);
    connect(verifyButton, &QPushButton::clicked, this, [this] { startDetached(verify()); });
    auto* verifyRow = new QHBoxLayout;
    verifyRow->addWidget(verifyButton);
    verifyRow->addStretch();
    m_bodyLayout->addLayout(verifyRow);
    m_shown = Shown::Certificate;
}

void CertificatesPage::fitView() {
    if (!m_watermarked || !m_canvas) return;
    // Kept at least 1 so a column not yet laid out still gives positive heights; a width of 594
    // gives an overlay of 452 and a canvas of 420.
    const int width = std::max(1, m_column->width());
    m_watermarked->setFixedHeight(viewHeight(width));
    // The canvas fills the overlay's content box inside its 16-unit inset.
    m_canvas->setFixedHeight(std::max(1, viewHeight(width) - 32));
}

void CertificatesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitView();
}

void CertificatesPage::render() {
    // Every state change ends here: the message, the locked row (shown whenever there is no data)
    // and reopen's enabled state are set before the body.
    m_messageLabel->setMessage(StatusMessage::Kind::Error, m_state.message);
    m_lockedBox->setVisible(!m_state.data);
    m_reopen->setEnabled(!m_state.busy);

    if (!m_state.data) {
        if (m_shown != Shown::Nothing) clearBody();
    } else {
        // The body is rebuilt only when the kind of view or the drawn content differs from what
        // was last built.
        const Shown wanted = showsCertificate() ? Shown::Certificate : Shown::List;
        const Json content = drawnContent(*m_state.data);
        if (m_shown == wanted && content == m_shownContent) {
            // A refresh of the same page keeps its widgets: the certificate keeps its zoom and pan and
            // the watermark keeps moving; only the delivery's reference changes.
            if (m_watermarked && m_watermarked->overlay())
                m_watermarked->overlay()->setIdentifier(textOf(*m_state.data, "watermarkId"));
        } else {
            // Built while hidden, so the new widgets show together with the body.
            m_body->setVisible(false);
            clearBody();
            if (wanted == Shown::Certificate) buildCertificate();
            else buildList();
            m_shownContent = content;
        }
    }
    // Shown only with data, which also reveals a body just rebuilt while hidden.
    m_body->setVisible(m_state.data.has_value());
    for (auto* b : m_busyButtons) b->setEnabled(!m_state.busy);
    // Emitted after every render, whether or not the body was rebuilt.
    emit rendered();
}

}  // namespace corvalix::app
