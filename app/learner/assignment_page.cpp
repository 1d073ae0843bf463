/*
 * Drives the learner's assignment screen. It fetches the assignment through a protected,
 * time-limited call and shows its instructions and earlier revisions under a watermark. It keeps a
 * private draft whose every change is sealed as a local recovery record through a DraftChain.
 * Upload, file removal and submission each lock the screen with a progress text, wait for draft
 * writes to land and re-check the academy before calling it. All screen state lives in m_state,
 * and render redraws every widget from it after each change. A failure replaces the shown message
 * only while the lock gate still has the generation its step began with. QPointer checks stop any
 * step once the page is gone.
 */
#include "assignment_page.h"

#include "app/common/completion.h"
#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/content/native_document_view.h"
#include "app/kit/confirm_dialog.h"
#include "app/kit/draft_chain.h"
#include "app/kit/failure.h"
#include "app/kit/heading.h"
#include "app/kit/screen_work.h"
#include "app/kit/status_message.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/learner/assignment_rules.h"
#include "app/recovery/selected_source.h"
#include "app/service/upload_call.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/workspace/live_lesson_summary.h"
#include "embedding/method_channel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace corvalix::app {

namespace {

// The line's confirmations and work under way; every other text is a failure or a lock.
StatusMessage::Kind messageKind(const QString& text) {
    using Kind = StatusMessage::Kind;
    // Matches exact texts only: kUploadedText shows as success and kUploadingText as progress. Any
    // other text, including every failure, shows as an error.
    for (const char* done : {AssignmentPage::kSubmittedText, AssignmentPage::kUploadedText, AssignmentPage::kRemovedText})
        if (text == QLatin1String(done)) return Kind::Success;
    for (const char* working :
         {AssignmentPage::kUploadingText, AssignmentPage::kUpdatingText, AssignmentPage::kConfirmingText})
        if (text == QLatin1String(working)) return Kind::Progress;
    return Kind::Error;
}

constexpr const char* kSecurityChannel = "com.corvalix/security";

// A non-object, a missing key and a non-string value all give empty text, so callers treat them
// alike.
QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A number or text as the service sent it; anything else shows as nothing.
QString shownValue(const Json& value) {
    // Integers print as they are. Floats use the C locale with six significant digits, so 66.66666
    // shows as "66.6667", and NaN or infinity shows as nothing.
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? QLocale::c().toString(v, 'g', 6) : QString();
    }
    return {};
}

// Returns a reference to one static empty array when the key is missing or not an array. Callers
// can loop without checks, and the reference stays valid after the call.
const Json& listOf(const Json& object, const char* key) {
    static const Json empty = Json::array();
    if (!object.is_object()) return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// Only an integer latestRevision counts. A missing, text or float value gives nullopt, which fetch
// treats as an unverified answer.
std::optional<qint64> revisionOf(const Json& payload) {
    const auto it = payload.find("latestRevision");
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

// Draft files without an id are skipped, so the ids returned are all non-empty.
QStringList draftFileIds(const Json& payload) {
    QStringList ids;
    for (const Json& file : listOf(payload, "draftFiles")) {
        const QString id = textOf(file, "id");
        if (!id.isEmpty()) ids << id;
    }
    return ids;
}

// An id counts as named when it is a draft file or a file of any submission. refresh uses this to
// drop a viewer whose file has disappeared.
bool namesFile(const Json& payload, const QString& id) {
    if (draftFileIds(payload).contains(id)) return true;
    for (const Json& submission : listOf(payload, "submissions"))
        for (const Json& file : listOf(submission, "files"))
            if (textOf(file, "id") == id) return true;
    return false;
}

// Draws on a 48-pixel pixmap scaled by two, with a device pixel ratio of 2. The 24-by-24 logical
// icon stays sharp on dense screens. The shape is two quadratic arcs forming an almond, with a
// filled pupil of radius 3.2.
QIcon eyeIcon(const QColor& colour) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(colour, 1.8));
    QPainterPath eye;
    eye.moveTo(2, 12);
    eye.quadTo(12, 2, 22, 12);
    eye.quadTo(12, 22, 2, 12);
    p.drawPath(eye);
    p.setBrush(colour);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
    p.end();
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

// Lands one recovery write; the page hears of it only while it exists.
QCoro::Task<> landWrite(QPointer<AssignmentPage> page, std::shared_ptr<DraftChain> drafts, QString scope, Json record,
                        std::function<void(bool)> landed, std::shared_ptr<Completion> done) {
    // Any failure of the write becomes ok=false instead of escaping the detached task. The
    // callback runs only while the page exists, but done always completes, so writesSettled is
    // released either way.
    bool ok = true;
    try {
        // Coalesced: while one write is sealing, later keystrokes replace a single waiting record.
        auto writing = drafts->write(std::move(scope), std::move(record));
        co_await std::move(writing);
    } catch (...) {
        ok = false;
    }
    if (page) landed(ok);
    done->complete();
}

}  // namespace

// The record keeps the path, name and hash, so upload can read the file again and check that it
// has not changed since it was chosen.
Json AssignmentPage::PendingFile::toJson() const {
    return Json{{"path", path.toStdString()}, {"name", name.toStdString()}, {"hash", hash.toStdString()}};
}

AssignmentPage::AssignmentPage(NativeApi& api, QString accountId, QString academyId, QString lessonId, QWidget* parent,
                               Options options)
    : QWidget(parent),
      m_api(api),
      m_accountId(std::move(accountId)),
      m_academyId(std::move(academyId)),
      m_lessonId(std::move(lessonId)),
      m_options(std::move(options)) {
    setWindowTitle(tr("Assignment"));
    setObjectName(QStringLiteral("assignmentPage"));
    // A ScreenWork passed in the options lets the page share work owned elsewhere. Otherwise the
    // page creates its own.
    m_work = m_options.work ? m_options.work : ScreenWork::create(api.messenger());
    m_drafts = DraftChain::create(m_work);
    // Keys the recovery record by origin, account, academy and "assignment:" plus the lesson id.
    m_scope = AttemptDraftStore::scope(api.origin().toString(), m_accountId, m_academyId,
                                       QStringLiteral("assignment:") + m_lessonId);
    try {
        m_path = assignment::assignmentRoute(m_academyId, m_lessonId);
    } catch (const std::invalid_argument&) {
        // Ids that are not plain segments never reach a route; the page stays locked.
    }
    m_cycle = new WatermarkCycle(WatermarkOverlay::kCycle, this);
    // The lock is given kAwayText, and every lock's text is routed to apply, which hides the
    // assignment and shows that text.
    m_lock = new ScreenLock(this,
                            ScreenLock::Hooks{QString::fromLatin1(kAwayText), {},
                                              [this](const QString& text) { apply(text); }},
                            m_options.lifecycle);

    // ---- widgets -------------------------------------------------------------------------------
    const ui::CentredColumn page = ui::centredColumn(this, 1000);
    m_scroll = page.scroll;
    m_scroll->setObjectName(QStringLiteral("assignmentScroll"));
    QWidget* column = page.body;
    QVBoxLayout* layout = page.column;

    m_error = new StatusMessage(column, 14);
    m_error->setObjectName(QStringLiteral("assignmentError"));
    layout->addWidget(m_error);

    m_locked = new QWidget(column);
    {
        auto* lockedColumn = new QVBoxLayout(m_locked);
        lockedColumn->setContentsMargins(0, 0, 0, 0);
        lockedColumn->setSpacing(12);
        lockedColumn->addWidget(
            ui::text(tr("Your work stays on this device when protected access is locked."), 16, QFont::Normal, m_locked));
        const LockedRow locked = lockedRow(tr("Reopen assignment"), m_api, m_locked);
        m_reopen = locked.reopen;
        m_account = locked.account;
        lockedColumn->addWidget(locked.row);
    }
    layout->addWidget(m_locked);

    m_shown = new QWidget(column);
    {
        auto* shownColumn = new QVBoxLayout(m_shown);
        shownColumn->setContentsMargins(0, 0, 0, 0);
        shownColumn->setSpacing(16);
        m_title = new Heading(QString(), m_shown);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setWordWrap(true);
        ui::setPixelFont(m_title, 28, QFont::DemiBold);
        shownColumn->addWidget(m_title);
        m_contentSlot = new QVBoxLayout;
        m_contentSlot->setContentsMargins(0, 0, 0, 0);
        shownColumn->addLayout(m_contentSlot);
        m_message = ui::text(QString(), 14, QFont::Normal, m_shown);
        m_message->setProperty("muted", true);
        shownColumn->addWidget(m_message);

        m_savedCard = ui::card(m_shown);
        auto* cardColumn = new QVBoxLayout(m_savedCard);
        cardColumn->setContentsMargins(16, 16, 16, 16);
        cardColumn->setSpacing(12);
        cardColumn->addWidget(ui::text(
            tr("A saved local draft is available. Restoring it does not replace a submitted revision."), 16,
            QFont::Normal, m_savedCard));
        m_restore = ui::button(tr("Restore saved draft"), ui::Variant::Filled, m_savedCard);
        auto* cardRow = new QHBoxLayout;
        cardRow->addWidget(m_restore);
        cardRow->addStretch(1);
        cardColumn->addLayout(cardRow);
        shownColumn->addWidget(m_savedCard);

        m_viewerSlot = new QVBoxLayout;
        m_viewerSlot->setContentsMargins(0, 0, 0, 0);
        shownColumn->addLayout(m_viewerSlot);

        m_files = new QWidget(m_shown);
        m_filesLayout = new QVBoxLayout(m_files);
        m_filesLayout->setContentsMargins(0, 0, 0, 0);
        m_filesLayout->setSpacing(8);
        shownColumn->addWidget(m_files);
    }
    layout->addWidget(m_shown);

    m_draftArea = new QWidget(column);
    {
        auto* draftColumn = new QVBoxLayout(m_draftArea);
        draftColumn->setContentsMargins(0, 0, 0, 0);
        draftColumn->setSpacing(8);
        auto* fileRow = new QHBoxLayout;
        fileRow->setSpacing(8);
        m_choose = ui::button(tr("Choose attachment"), ui::Variant::Outlined, m_draftArea);
        m_upload = ui::button(QString(), ui::Variant::Filled, m_draftArea);
        fileRow->addWidget(m_choose);
        fileRow->addWidget(m_upload);
        fileRow->addStretch(1);
        draftColumn->addLayout(fileRow);

        auto* label = ui::text(tr("Your private draft"), 14, QFont::DemiBold, m_draftArea);
        draftColumn->addWidget(label);
        m_editor = new QPlainTextEdit(m_draftArea);
        m_editor->setObjectName(QStringLiteral("assignmentDraft"));
        m_editor->setAccessibleName(tr("Your private draft"));
        m_editor->setTabChangesFocus(true);
        label->setBuddy(m_editor);
        const int line = m_editor->fontMetrics().lineSpacing();
        // The editor is bounded to 4 to 7 text lines plus frame and padding. For example, 17-pixel
        // lines and a 1-pixel frame give a frame allowance of 2*(1+8)+2 = 20, so heights run from
        // 88 to 139 pixels.
        const int frame = 2 * (m_editor->frameWidth() + 8) + 2;
        m_editor->setMinimumHeight(4 * line + frame);
        m_editor->setMaximumHeight(7 * line + frame);
        draftColumn->addWidget(m_editor);
        m_count = ui::text(QString(), 12, QFont::Normal, m_draftArea);
        m_count->setProperty("muted", true);
        m_count->setAlignment(Qt::AlignRight);
        draftColumn->addWidget(m_count);

        auto* saveRow = new QHBoxLayout;
        saveRow->setSpacing(8);
        m_saveState = ui::text(QString(), 14, QFont::Normal, m_draftArea);
        m_retry = ui::button(tr("Retry saving"), ui::Variant::Text, m_draftArea);
        saveRow->addWidget(m_saveState, 1);
        saveRow->addWidget(m_retry);
        draftColumn->addLayout(saveRow);

        auto* submitRow = new QHBoxLayout;
        m_submit = ui::button(tr("Submit for review"), ui::Variant::Filled, m_draftArea);
        submitRow->addWidget(m_submit);
        submitRow->addStretch(1);
        draftColumn->addLayout(submitRow);
    }
    layout->addWidget(m_draftArea);
    layout->addStretch(1);

    // Coroutine steps are started detached. Each one guards itself against the page going away.
    connect(m_reopen, &QPushButton::clicked, this, [this] { startDetached(open()); });
    connect(m_restore, &QPushButton::clicked, this, &AssignmentPage::restore);
    connect(m_choose, &QPushButton::clicked, this, [this] { startDetached(chooseFile()); });
    connect(m_upload, &QPushButton::clicked, this, [this] { startDetached(upload()); });
    connect(m_retry, &QPushButton::clicked, this, &AssignmentPage::checkpoint);
    connect(m_submit, &QPushButton::clicked, this, [this] { startDetached(submit()); });
    connect(m_editor, &QPlainTextEdit::textChanged, this, &AssignmentPage::editorChanged);

    // The periodic refresh starts at once, but refresh returns straight away until an assignment
    // is shown.
    m_refreshTimer.setInterval(m_options.refreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { startDetached(refresh()); });
    m_refreshTimer.start();

    render();
    // The first open needs storage to be available and a valid route. Without either, the page
    // starts locked with a message and never fetches.
    if (!m_work->available()) {
        lock(m_work->failure().value_or(QString::fromLatin1(ScreenWork::kUnavailableText)));
    } else if (m_path.isEmpty()) {
        lock(QString::fromLatin1(kGenericText));
    } else {
        startDetached(open());
    }
}

AssignmentPage::~AssignmentPage() {
    // The timer is stopped first, so no refresh starts while the page is being torn down.
    m_refreshTimer.stop();
    m_lock->gate().invalidate();
    // The store stays held until every write asked for has landed.
    m_work->retire();
}

// Submitting needs all of these: an idle page, a landed draft write, a loaded assignment whose
// canSubmit flag is exactly true, no saved draft still waiting to be restored, and a response that
// passes assignment::longEnough.
bool AssignmentPage::canSubmit() const {
    if (m_state.busy || !m_state.saved || !m_state.assignment || m_state.savedDraft) return false;
    const auto flag = m_state.assignment->find("canSubmit");
    if (flag == m_state.assignment->end() || !flag->is_boolean() || !flag->get<bool>()) return false;
    return assignment::longEnough(m_state.draft);
}

// Finds a child button that is visible within the page, comparing its text with doubled ampersands
// undone; a button labelled "Q&&A" matches "Q&A". Returns null when no such button is visible.
QPushButton* AssignmentPage::button(const QString& text) const {
    for (auto* b : findChildren<QPushButton*>())
        if (QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text && b->isVisibleTo(this))
            return b;
    return nullptr;
}

// Matches the fileId property that renderFiles sets on each row's checkbox.
QCheckBox* AssignmentPage::includeBox(const QString& fileId) const {
    for (auto* box : m_files->findChildren<QCheckBox*>())
        if (box->property("fileId").toString() == fileId) return box;
    return nullptr;
}

// ---- steps ---------------------------------------------------------------------------------------

QCoro::Task<Json> AssignmentPage::fetch() {
    // Refuses at once when the lock is not active. Otherwise the platform must confirm protection,
    // and only an object with a valid watermark id and an integer latest revision is accepted, all
    // within callLimit.
    if (!m_lock->active()) raiseNativeFailure(QString::fromLatin1(kProtectionText), 0);
    // The lambda captures nothing and receives what it needs as parameters. A coroutine's frame
    // keeps its parameters, but not the captures of a temporary lambda that is gone once the call
    // returns.
    auto step = [](NativeApi& api, QString path) -> QCoro::Task<Json> {
        auto protecting = api.protect();
        const bool confirmed = co_await std::move(protecting);
        if (!confirmed) raiseNativeFailure(QString::fromLatin1(kProtectionText), 0);
        auto reading = api.call(std::move(path));
        Json answer = co_await std::move(reading);
        if (!answer.is_object() || !validWatermarkId(answer.value("watermarkId", Json())) || !revisionOf(answer))
            raiseNativeFailure(QString::fromLatin1(kUnverifiedText), 0);
        co_return answer;
    };
    auto fetching = withTimeout(step(m_api, m_path), m_options.callLimit);
    co_return co_await std::move(fetching);
}

QCoro::Task<> AssignmentPage::open() {
    // Does nothing while another step runs, while the lock is not active, or without a route.
    if (m_state.busy || !m_lock->active() || m_path.isEmpty()) co_return;
    if (!m_work->available()) {
        lock(m_work->failure().value_or(QString::fromLatin1(ScreenWork::kUnavailableText)));
        co_return;
    }
    QPointer<AssignmentPage> self(this);
    setBusy(true);
    // open takes its generation with begin(), while the other steps only read generation(). Any
    // result checked with current(g) is dropped once the gate has moved past g.
    const auto g = m_lock->gate().begin();
    try {
        auto fetching = fetch();
        Json payload = co_await std::move(fetching);
        if (!self) co_return;
        if (m_lock->current(g)) {
            // A second window on the same assignment stops here with the store's own message.
            m_work->store()->acquire(m_scope);
            // The local record is read only on the first successful open. Later opens keep
            // whatever draft the page already holds.
            const bool first = !m_state.draftLoaded;
            std::optional<Json> record;
            if (first) {
                auto reading = m_work->store()->read(m_scope);
                record = co_await std::move(reading);
                if (!self) co_return;
                // A record that exists but fails validRecord locks the page with the
                // unreadable-recovery text instead of being ignored.
                if (record && !assignment::validRecord(*record))
                    raiseNativeFailure(QString::fromLatin1(kRecoveryUnreadableText), 0);
            }
            if (m_lock->current(g)) {
                // fetch has already rejected answers without an integer revision, so revisionOf
                // has a value here.
                m_state.latestRevision = *revisionOf(payload);
                // Selections for files that are no longer draft files are dropped; selected {a, b}
                // with draft files {b, c} becomes {b}.
                const QStringList drafts = draftFileIds(payload);
                m_state.selected.erase(std::remove_if(m_state.selected.begin(), m_state.selected.end(),
                                                      [&](const QString& id) { return !drafts.contains(id); }),
                                       m_state.selected.end());
                m_state.assignment = std::move(payload);
                if (first) {
                    // A record read on first open waits in savedDraft. The restore card stays up
                    // and the draft area stays hidden until the learner restores it.
                    m_state.savedDraft = std::move(record);
                    m_state.draftLoaded = true;
                }
                m_state.error.clear();
                render();
            }
        }
    } catch (...) {
        // A failure locks the page with its message only if the page still exists and its gate
        // generation is still current.
        if (self && m_lock->current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGenericText)));
    }
    if (self) setBusy(false);
}

QCoro::Task<> AssignmentPage::refresh() {
    // Runs only while an assignment is shown and no other step is busy, and never overlaps itself.
    if (!m_state.assignment || m_state.busy || m_state.refreshing) co_return;
    QPointer<AssignmentPage> self(this);
    m_state.refreshing = true;
    // Reads the current generation without starting a new one, so a lock that arrives during the
    // fetch wins.
    const auto g = m_lock->gate().generation();
    try {
        auto fetching = fetch();
        Json answer = co_await std::move(fetching);
        if (!self) co_return;
        if (m_lock->current(g)) {
            // The same revision simply replaces the shown data. Any other revision locks the page
            // with kHistoryChangedText, because the draft records were based on the earlier
            // latestRevision.
            if (revisionOf(answer) == m_state.latestRevision) {
                // A viewer open on a file the new answer no longer names is closed.
                if (m_state.viewing && !namesFile(answer, *m_state.viewing)) m_state.viewing.reset();
                m_state.assignment = std::move(answer);
                render();
            } else {
                lock(QString::fromLatin1(kHistoryChangedText));
            }
        }
    } catch (...) {
        if (self && m_lock->current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGenericText)));
    }
    if (self) m_state.refreshing = false;
}

void AssignmentPage::checkpoint() {
    // Each change raises the version and seals a full record: base revision, version, response,
    // pending file and selected ids. The page counts as unsaved until the write of this exact
    // version lands.
    m_state.version += 1;
    Json selected = Json::array();
    for (const QString& id : m_state.selected) selected.push_back(id.toStdString());
    Json record = {{"baseVersion", m_state.latestRevision},
                   {"version", m_state.version},
                   {"answers",
                    {{"response", m_state.draft.toStdString()},
                     {"pendingFile", m_state.pendingFile ? m_state.pendingFile->toJson() : Json()},
                     {"selectedFiles", std::move(selected)}}}};
    m_state.saved = false;
    const qint64 version = m_state.version;
    auto done = std::make_shared<Completion>();
    // m_lastWrite always points to the newest write's completion, which writesSettled waits on.
    m_lastWrite = done;
    QPointer<AssignmentPage> self(this);
    // Any failed write marks the page unsaved with kWriteFailedText. A success counts only if no
    // newer checkpoint came since. With versions 5 and 6 in flight, 5 landing leaves saved false
    // and 6 landing sets it.
    auto landed = [self, version](bool ok) {
        if (!self) return;
        State& s = self->m_state;
        if (!ok) {
            s.saved = false;
            s.error = QString::fromLatin1(kWriteFailedText);
        } else if (version == s.version) {
            s.saved = true;
            // A newer record is on disk, so the earlier failure no longer stands.
            if (s.error == QLatin1String(kWriteFailedText)) s.error.clear();
        }
        self->render();
    };
    startDetached(landWrite(self, m_drafts, m_scope, std::move(record), std::move(landed), std::move(done)));
    // Drawn at once so "Saving local recovery…" and the retry button show while the write is on
    // its way.
    render();
}

QCoro::Task<> AssignmentPage::writesSettled() {
    QPointer<AssignmentPage> self(this);
    // Writes land in order, so the newest one settling means all did; a write asked for meanwhile is
    // waited for too.
    while (self && m_lastWrite && !m_lastWrite->isDone()) {
        // Copied to a local pointer so the awaited completion stays alive even if a newer write
        // replaces m_lastWrite meanwhile.
        std::shared_ptr<Completion> last = m_lastWrite;
        auto waiting = last->wait();
        co_await std::move(waiting);
    }
}

void AssignmentPage::restore() {
    // Copies the saved record's response (cut to the response limit), pending file and selected
    // ids into the state. The ids are merged with the current selection, and only current draft
    // files are kept. It then drops the saved draft and seals the result at once.
    if (!m_state.savedDraft || !m_state.assignment || m_state.busy) return;
    const Json answers = m_state.savedDraft->value("answers", Json::object());
    m_state.draft = assignment::limitedResponse(textOf(answers, "response"));
    const Json pending = answers.value("pendingFile", Json());
    // A record without a pending file object clears any pending file the page held.
    if (pending.is_object())
        m_state.pendingFile = PendingFile{textOf(pending, "path"), textOf(pending, "name"), textOf(pending, "hash")};
    else
        m_state.pendingFile.reset();
    for (const Json& id : listOf(answers, "selectedFiles")) {
        const QString value = id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString();
        if (!value.isEmpty() && !m_state.selected.contains(value)) m_state.selected << value;
    }
    const QStringList drafts = draftFileIds(*m_state.assignment);
    m_state.selected.erase(std::remove_if(m_state.selected.begin(), m_state.selected.end(),
                                          [&](const QString& id) { return !drafts.contains(id); }),
                           m_state.selected.end());
    m_state.savedDraft.reset();
    checkpoint();
}

void AssignmentPage::setIncluded(const QString& id, bool included) {
    // Ignored while a step runs. Otherwise the selection changes and is sealed straight away.
    if (m_state.busy) return;
    if (included && !m_state.selected.contains(id)) m_state.selected << id;
    if (!included) m_state.selected.removeAll(id);
    checkpoint();
}

// Only remembers the file; the viewer itself is created by renderViewer during render.
void AssignmentPage::view(const QString& fileId) {
    if (!m_state.assignment) return;
    m_state.viewing = fileId;
    render();
}

QCoro::Task<> AssignmentPage::chooseFile() {
    if (m_state.busy) co_return;
    QPointer<AssignmentPage> self(this);
    // The page is locked with kChooseText before the system picker opens, so the assignment is not
    // shown while the picker is up.
    lock(QString::fromLatin1(kChooseText));
    setBusy(true);
    const auto g = m_lock->gate().generation();
    try {
        MethodChannel security(m_api.messenger(), kSecurityChannel);
        auto picking = security.invoke("pickAssignmentFile");
        const Json answer = co_await std::move(picking);
        if (!self) co_return;
        // A null answer leaves everything as it was, and any other non-string answer is a failure.
        if (!answer.is_null()) {
            if (!answer.is_string()) throw std::runtime_error("picker answer");
            const QString path = QString::fromStdString(answer.get<std::string>());
            SelectedSource source(m_api.messenger(), path);
            auto measuring = source.length();
            const qint64 length = co_await std::move(measuring);
            if (!self) co_return;
            // The size is checked before the bytes are read, so an oversized file is never loaded.
            if (length > assignment::kFileLimit) raiseNativeFailure(QString::fromLatin1(kTooLargeText), 0);
            auto reading = source.readAsBytes();
            QByteArray bytes = co_await std::move(reading);
            if (!self) co_return;
            auto naming = source.name();
            const QString name = co_await std::move(naming);
            if (!self) co_return;
            // Only the path, name and hash are kept. The bytes are overwritten right after
            // hashing.
            m_state.pendingFile = PendingFile{path, name, assignment::fileHash(bytes)};
            bytes.fill('\0');
            checkpoint();
        }
    } catch (...) {
        // After a later lock (leaving the window, another failure) that lock's text stays.
        if (self && m_lock->current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGenericText)));
    }
    if (self) setBusy(false);
}

QCoro::Task<> AssignmentPage::upload() {
    if (m_state.busy || !m_state.assignment || !m_state.pendingFile) co_return;
    QPointer<AssignmentPage> self(this);
    // A copy, because m_state can change during the awaits below.
    const PendingFile pending = *m_state.pendingFile;
    lock(QString::fromLatin1(kUploadingText));
    setBusy(true);
    const auto g = m_lock->gate().generation();
    try {
        auto settling = writesSettled();
        co_await std::move(settling);
        if (!self) co_return;
        // Waits for every draft write, then refuses unless the newest one landed. The upload thus
        // goes out only after the record naming the pending file is on disk.
        if (!m_state.saved) raiseNativeFailure(QString::fromLatin1(kSaveBeforeUploadText), 0);
        // The answer is not used; the call re-confirms protection and the route just before the
        // file is sent.
        auto fetching = fetch();
        co_await std::move(fetching);
        if (!self) co_return;
        SelectedSource source(m_api.messenger(), pending.path);
        auto measuring = source.length();
        const qint64 length = co_await std::move(measuring);
        if (!self) co_return;
        if (length > assignment::kFileLimit) raiseNativeFailure(QString::fromLatin1(kTooLargeText), 0);
        auto reading = source.readAsBytes();
        QByteArray bytes = co_await std::move(reading);
        if (!self) co_return;
        // A hash mismatch means the file changed on disk after it was chosen.
        if (!assignment::sameFileHash(bytes, pending.hash)) {
            bytes.fill('\0');
            raiseNativeFailure(QString::fromLatin1(kChangedText), 0);
        }
        const auto mime = assignment::mimeFor(pending.name);
        if (!mime) {
            bytes.fill('\0');
            raiseNativeFailure(QString::fromLatin1(kTypeText), 0);
        }
        // Checked after all the awaits. A lock during them means the learner must reopen the page
        // before the file is sent.
        if (!m_lock->current(g)) {
            bytes.fill('\0');
            raiseNativeFailure(QString::fromLatin1(kReopenBeforeUploadText), 0);
        }
        QByteArray encoded = bytes.toBase64();
        bytes.fill('\0');
        // The encoded size is taken before the buffer is wiped, because callAfterUpload needs the
        // body length.
        const qint64 bodyBytes = encoded.size();
        CallOptions post;
        post.method = QStringLiteral("POST");
        post.data = Json{{"name", pending.name.toStdString()},
                         {"mime", mime->toStdString()},
                         {"bytes", std::string(encoded.constData(), static_cast<size_t>(encoded.size()))}};
        encoded.fill('\0');
        // The file's bytes in the request are overwritten once the call ends.
        post.wipeBody = true;
        // The limit counts from the last body byte sent: a large file on a slow uplink is not cut off
        // while it is still leaving, and a limit that fires aborts the transfer.
        auto posting =
            callAfterUpload(&m_api, assignment::filesPath(m_path), std::move(post), m_options.callLimit, bodyBytes);
        const Json answer = co_await std::move(posting);
        if (!self) co_return;
        // An answer that is not an object, or lacks file.id, is a service data failure.
        const QString id = textOf(answer.is_object() ? answer.value("file", Json()) : Json(), "id");
        if (id.isEmpty()) throw ServiceDataError("upload answer without a file id");
        // The new file is selected at once and the pending file dropped. The state is sealed
        // before the success text shows.
        if (!m_state.selected.contains(id)) m_state.selected << id;
        m_state.pendingFile.reset();
        checkpoint();
        lock(QString::fromLatin1(kUploadedText));
    } catch (...) {
        // After a later lock (leaving the window, another failure) that lock's text stays.
        if (self && m_lock->current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGenericText)));
    }
    if (self) setBusy(false);
}

QCoro::Task<> AssignmentPage::removeFile(QString id) {
    if (m_state.busy || !m_state.assignment) co_return;
    QPointer<AssignmentPage> self(this);
    auto asking = confirm({tr("Remove draft attachment?"),
                           tr("Only the unsubmitted academy copy is removed. Your original file stays on your device."),
                           tr("Keep file"), tr("Remove")});
    const bool remove = co_await std::move(asking);
    // Rechecked after the dialog closes, because the page may have been locked, made busy or
    // destroyed while it was open.
    if (!self || !remove || !m_state.assignment || m_state.busy) co_return;
    lock(QString::fromLatin1(kUpdatingText));
    setBusy(true);
    const auto g = m_lock->gate().generation();
    try {
        CallOptions del;
        del.method = QStringLiteral("DELETE");
        auto removing = withTimeout(m_api.call(assignment::filePath(m_path, id), std::move(del)), m_options.callLimit);
        co_await std::move(removing);
        if (!self) co_return;
        // The removed file leaves the selection and the new state is sealed.
        m_state.selected.removeAll(id);
        checkpoint();
        lock(QString::fromLatin1(kRemovedText));
    } catch (...) {
        // After a later lock (leaving the window, another failure) that lock's text stays.
        if (self && m_lock->current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGenericText)));
    }
    if (self) setBusy(false);
}

QCoro::Task<> AssignmentPage::submit() {
    if (!canSubmit()) co_return;
    QPointer<AssignmentPage> self(this);
    auto asking = confirm({tr("Submit for trainer review?"),
                           tr("This revision cannot be edited while it is awaiting review."), tr("Keep editing"),
                           tr("Submit")});
    const bool go = co_await std::move(asking);
    if (!self || !go || !m_state.assignment || m_state.busy) co_return;
    lock(QString::fromLatin1(kConfirmingText));
    setBusy(true);
    const auto g = m_lock->gate().generation();
    // The revision the draft was written against, captured before any await.
    const qint64 expected = m_state.latestRevision;
    try {
        auto settling = writesSettled();
        co_await std::move(settling);
        if (!self) co_return;
        if (!m_state.saved) raiseNativeFailure(QString::fromLatin1(kSaveBeforeSubmitText), 0);
        auto fetching = fetch();
        const Json answer = co_await std::move(fetching);
        if (!self) co_return;
        // The submission is aborted with kRevisionMovedText if a lock happened during the waits or
        // the academy's revision moved since the page loaded.
        if (!m_lock->current(g) || revisionOf(answer) != expected)
            raiseNativeFailure(QString::fromLatin1(kRevisionMovedText), 0);
        Json ids = Json::array();
        for (const QString& id : m_state.selected) ids.push_back(id.toStdString());
        CallOptions post;
        post.method = QStringLiteral("POST");
        // Sends the draft, the revision it expects and the selected attachment ids.
        post.data = Json{{"response", m_state.draft.toStdString()},
                         {"expectedRevision", expected},
                         {"attachmentIds", std::move(ids)}};
        auto posting = withTimeout(m_api.call(m_path, std::move(post)), m_options.callLimit);
        co_await std::move(posting);
        if (!self) co_return;
        // The recovery record stays: the learner may still want the text.
        lock(QString::fromLatin1(kSubmittedText));
    } catch (...) {
        // After a later lock (leaving the window, another failure) that lock's text stays.
        if (self && m_lock->current(g)) lock(messageFor(std::current_exception(), QString::fromLatin1(kGenericText)));
    }
    if (self) setBusy(false);
}

QCoro::Task<bool> AssignmentPage::confirm(Confirmation question) {
    // A confirm function in the options replaces the dialog.
    if (m_options.confirm) {
        auto asking = m_options.confirm(std::move(question));
        co_return co_await std::move(asking);
    }
    auto* box = ConfirmDialog::ask({question.title, question.text, question.keep, question.proceed}, this);
    auto answered = std::make_shared<Completion>();
    // The choice and the completion live in shared pointers, so the connected lambdas can still
    // reach them whichever signal fires first.
    auto chosen = std::make_shared<bool>(false);
    connect(box, &QDialog::accepted, answered.get(), [chosen] { *chosen = true; });
    // Closing the dialog any other way (Escape, the page going away) declines.
    connect(box, &QDialog::finished, answered.get(), [answered] { answered->complete(); });
    connect(box, &QObject::destroyed, answered.get(), [answered] { answered->complete(); });
    auto waiting = answered->wait();
    co_await std::move(waiting);
    co_return *chosen;
}

void AssignmentPage::lock(const QString& text) { m_lock->lock(text); }

void AssignmentPage::apply(const QString& message) {
    // Every lock clears the shown assignment and viewer and shows its text. The draft, selections
    // and saved flag stay untouched, so a reopen carries on with them.
    m_state.assignment.reset();
    m_state.viewing.reset();
    m_state.error = message;
    render();
}

void AssignmentPage::setBusy(bool busy) {
    m_state.busy = busy;
    render();
}

void AssignmentPage::editorChanged() {
    // Changes made by the page itself, under m_settingText, are ignored.
    if (m_settingText) return;
    QString text = m_editor->toPlainText();
    if (text.size() > assignment::kResponseLimit) {
        // Typing, pasting and composed input all end at the cursor: the overflow is cut from what was
        // just added, so the text before it stays as it was.
        const qsizetype excess = text.size() - assignment::kResponseLimit;
        // For example, three characters over the limit with the cursor at 50 removes positions 47
        // to 49.
        QTextCursor cursor = m_editor->textCursor();
        const int end = cursor.position();
        int start = end - int(excess);
        m_settingText = true;
        // When the cursor is too near the start to hold the excess, limitedResponse cuts the whole
        // text and the cursor moves to the end.
        if (start >= 0 && end <= text.size()) {
            if (start > 0 && text.at(start).isLowSurrogate()) --start;  // never half a pair
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            m_editor->setTextCursor(cursor);
        } else {
            m_editor->setPlainText(assignment::limitedResponse(text));
            m_editor->moveCursor(QTextCursor::End);
        }
        m_settingText = false;
        // The text is read again after the cut, so the state matches exactly what the editor
        // holds.
        text = m_editor->toPlainText();
    }
    // When the text ends up unchanged, for instance after the cut removed exactly what was typed,
    // the page only redraws and seals nothing.
    if (text == m_state.draft) {
        render();
        return;
    }
    m_state.draft = text;
    checkpoint();
}

// ---- drawing -------------------------------------------------------------------------------------

void AssignmentPage::render() {
    // Draws every widget from m_state. The locked row shows when no assignment is held; otherwise
    // the title, message, restore card, content, viewer and file rows show. The draft area appears
    // once the local record was read and no saved draft is waiting.
    const bool shown = m_state.assignment.has_value();
    const bool waiting = m_state.savedDraft.has_value();
    m_error->setMessage(messageKind(m_state.error), m_state.error);
    m_locked->setVisible(!shown);
    m_reopen->setEnabled(!m_state.busy);

    m_shown->setVisible(shown);
    m_title->setText(shown ? textOf(*m_state.assignment, "title") : QString());
    m_title->setAccessibleName(m_title->text());
    const QString message = shown ? textOf(*m_state.assignment, "submissionMessage") : QString();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_savedCard->setVisible(shown && waiting);
    m_restore->setEnabled(!m_state.busy);
    renderContent();
    renderViewer();
    renderFiles();

    m_draftArea->setVisible(m_state.draftLoaded && !waiting);
    m_choose->setEnabled(!m_state.busy);
    m_upload->setVisible(m_state.pendingFile.has_value());
    if (m_state.pendingFile) {
        m_upload->setText(ui::mnemonicFree(tr("Upload ") + m_state.pendingFile->name));
        m_upload->setAccessibleName(tr("Upload ") + m_state.pendingFile->name);
    }
    m_upload->setEnabled(!m_state.busy && shown);
    // The editor is rewritten only when it differs from the state, and under m_settingText, so
    // typing keeps its cursor and editorChanged is not re-entered.
    if (m_editor->toPlainText() != m_state.draft) {
        m_settingText = true;
        m_editor->setPlainText(m_state.draft);
        m_editor->moveCursor(QTextCursor::End);
        m_settingText = false;
    }
    m_editor->setReadOnly(false);
    m_editor->setEnabled(!m_state.busy);
    m_count->setText(tr("%1 / %2 characters")
                         .arg(QLocale().toString(qint64(m_state.draft.size())))
                         .arg(QLocale().toString(qint64(assignment::kResponseLimit))));
    m_saveState->setText(m_state.saved ? tr("Draft saved securely on this device.") : tr("Saving local recovery…"));
    m_retry->setVisible(!m_state.saved);
    m_submit->setEnabled(canSubmit());
    // Emitted after every redraw.
    emit rendered();
}

void AssignmentPage::renderContent() {
    // The key holds only the fields that change what is drawn. A refresh that brings only a new
    // watermarkId keeps the existing widgets.
    std::optional<Json> key;
    if (m_state.assignment) {
        const Json& a = *m_state.assignment;
        key = Json{{"title", a.value("title", Json())},
                   {"document", a.value("document", Json())},
                   {"body", a.value("body", Json())},
                   {"latestRevision", a.value("latestRevision", Json())},
                   {"submissions", a.value("submissions", Json())}};
    }
    // A refresh of the same history keeps the drawn content; the one cycle of the page moves on and
    // its label takes the new delivery's identifier in place.
    if (key == m_contentShown) {
        if (m_state.assignment && m_watermarked && m_watermarked->showsContent()) {
            const QString watermarkId = textOf(*m_state.assignment, "watermarkId");
            if (validWatermarkId(watermarkId)) m_cycle->setIdentifier(watermarkId);
        }
        return;
    }
    m_contentShown = key;
    // The old content is hidden at once and deleted later, so a click still running in it can
    // finish.
    if (m_watermarked) {
        m_watermarked->hide();
        m_watermarked->deleteLater();
        m_watermarked = nullptr;
    }
    if (!m_state.assignment) return;
    const Json& a = *m_state.assignment;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(lessonText(a, content));
    const Json& submissions = listOf(a, "submissions");
    for (const Json& submission : submissions) {
        auto* divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        divider->setProperty("muted", true);
        column->addWidget(divider);
        // Each revision gets a heading such as "Revision 3 · reviewed", followed by its response
        // text.
        const QString heading = tr("Revision ") + shownValue(submission.value("revision", Json())) +
                                QStringLiteral(" · ") + textOf(submission, "status");
        column->addWidget(ui::text(heading, 16, QFont::DemiBold, content));
        column->addWidget(ui::text(textOf(submission, "response"), 16, QFont::Normal, content));
        if (textOf(submission, "status") == QLatin1String("reviewed")) {
            const QString score = shownValue(submission.value("scorePercent", Json()));
            column->addWidget(ui::text(tr("Score: ") + (score.isEmpty() ? tr("Pending") : score) + QStringLiteral("%\n") +
                                           textOf(submission, "feedback"),
                                       16, QFont::Normal, content));
        }
        auto* buttons = new QWidget(content);
        auto* flow = new ui::FlowLayout(buttons);
        for (const Json& file : listOf(submission, "files")) {
            const QString id = textOf(file, "id");
            auto* viewButton = ui::button(tr("View ") + textOf(file, "name"), ui::Variant::Text, buttons);
            // The id is captured by value, so each button opens its own file after the loop has
            // moved on.
            connect(viewButton, &QPushButton::clicked, this, [this, id] { view(id); });
            flow->addWidget(viewButton);
        }
        column->addWidget(buttons);
    }
    column->addStretch(1);
    // The instructions flow in the page's one scroll area instead of a box of their own.
    m_watermarked = new WatermarkedLesson(a.value("watermarkId", Json()), content, WatermarkedLesson::kFlow, m_shown,
                                          WatermarkOverlay::kCycle, m_cycle);
    m_contentSlot->addWidget(m_watermarked);
}

void AssignmentPage::renderViewer() {
    // The viewer is rebuilt only when the wanted file changes. An id that fails validFileId gets
    // no viewer.
    const std::optional<QString> want = m_state.assignment ? m_state.viewing : std::nullopt;
    if (want == m_viewerShown) return;
    m_viewerShown = want;
    if (m_viewerBox) {
        m_viewerBox->hide();
        m_viewerBox->deleteLater();
        m_viewerBox = nullptr;
        m_viewer = nullptr;
    }
    if (!want || !assignment::validFileId(*want)) return;
    // The viewer is keyed by the file: another file gets a fresh view and a fresh load.
    m_viewer = new NativeDocumentView(m_api, assignment::filePath(m_path, *want), *want, [](bool) {});
    m_viewer->setObjectName(QStringLiteral("assignmentViewer"));
    const Json watermarkId = m_state.assignment->value("watermarkId", Json());
    m_viewerBox = new WatermarkedLesson(watermarkId, m_viewer, 600, m_shown, WatermarkOverlay::kCycle, m_cycle);
    m_viewerSlot->addWidget(m_viewerBox);
}

void AssignmentPage::renderFiles() {
    // File rows show only while an assignment is shown and no saved draft is waiting, and they are
    // rebuilt only when draftFiles changes.
    const bool rows = m_state.assignment && !m_state.savedDraft;
    std::optional<Json> key;
    if (rows) key = m_state.assignment->value("draftFiles", Json());
    m_files->setVisible(rows);
    if (key != m_filesShown) {
        m_filesShown = key;
        // Out of the page at once (so no lookup finds an old row), deleted once any click in it ends.
        for (auto* child : m_files->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            child->hide();
            child->setParent(nullptr);
            child->deleteLater();
        }
        if (rows) {
            for (const Json& file : listOf(*m_state.assignment, "draftFiles")) {
                const QString id = textOf(file, "id");
                const QString name = textOf(file, "name");
                if (id.isEmpty()) continue;
                auto* row = ui::card(m_files);
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(16, 8, 8, 8);
                line->setSpacing(8);
                auto* text = new QVBoxLayout;
                text->setSpacing(2);
                auto* box = new QCheckBox(ui::mnemonicFree(name), row);
                box->setAccessibleName(name);
                box->setProperty("fileId", id);
                box->setAccessibleDescription(tr("Include in this submission"));
                auto* hint = ui::text(tr("Include in this submission"), 12, QFont::Normal, row);
                hint->setProperty("muted", true);
                text->addWidget(box);
                text->addWidget(hint);
                line->addLayout(text, 1);
                auto* remove = ui::button(tr("Remove draft file"), ui::Variant::Text, row);
                remove->setProperty("fileId", id);
                auto* eye = new QToolButton(row);
                eye->setIcon(eyeIcon(palette().color(QPalette::ButtonText)));
                eye->setIconSize(QSize(24, 24));
                eye->setAutoRaise(true);
                eye->setToolTip(tr("View attachment"));
                eye->setAccessibleName(tr("View attachment") + QStringLiteral(" ") + name);
                eye->setProperty("fileId", id);
                line->addWidget(remove);
                line->addWidget(eye);
                connect(box, &QCheckBox::clicked, this, [this, id](bool on) { setIncluded(id, on); });
                connect(remove, &QPushButton::clicked, this, [this, id] { startDetached(removeFile(id)); });
                connect(eye, &QToolButton::clicked, this, [this, id] { view(id); });
                m_filesLayout->addWidget(row);
            }
        }
    }
    // Each redraw syncs the checkboxes with the selection under a QSignalBlocker, so syncing emits
    // nothing.
    for (auto* box : m_files->findChildren<QCheckBox*>()) {
        const QSignalBlocker quiet(box);
        box->setChecked(m_state.selected.contains(box->property("fileId").toString()));
        box->setEnabled(!m_state.busy);
    }
    // Every row button, Remove included, is disabled while a step runs.
    for (auto* b : m_files->findChildren<QPushButton*>()) b->setEnabled(!m_state.busy);
}

}  // namespace corvalix::app
