/*
 * A staff editor for one page value. It loads the page form and any recovery draft, checkpoints
 * edits as drafts, and posts the value, or a chosen document's bytes, to the academy page route.
 * Each coroutine copies the shared m_alive flag and notes the session generation g. After every
 * await it checks both and returns quietly once the editor is gone or the screen was reopened or
 * locked. save and chooseDocument mark the session busy and clear it at the end unless the editor
 * died. Draft writes are drained before any decision depends on them, and a page whose revision
 * has moved on locks the editor instead of being overwritten.
 */
#include "batch_editor.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/kit/failure.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/selected_source.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/service/upload_call.h"
#include "staff_json.h"
#include "staff_paths.h"

#include <QCryptographicHash>
#include <algorithm>

namespace corvalix::app::staff {

namespace {

// Channel used here only to ask the host for a document file.
constexpr auto kSecurityChannel = "com.corvalix/security";

// Lowercase hex SHA-256 of the bytes, the same form as the hash recorded when a document is
// chosen.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

BatchEditor::BatchEditor(NativeApi& api, QString academyId, QString accountId, QString target)
    : BatchEditor(api, std::move(academyId), std::move(accountId), std::move(target), Options()) {}

QWidget* BatchEditor::create(NativeApi& api, const QString& academyId, const QString& accountId,
                             const QString& target) {
    return new BatchEditor(api, academyId, accountId, target);
}

BatchEditor::~BatchEditor() {
    retire();
}

void BatchEditor::openFirst() {
    start(open());
}

void BatchEditor::refreshTick() {
    start(refresh());
}

// Leaving is refused while an operation runs or while this scope still has a draft that is not yet
// saved.
bool BatchEditor::mayLeave() {
    return !busy() && !m_drafts->unsaved(m_scope);
}

void BatchEditor::applyLock(const QString& text) {
    const bool shown = m_page.has_value();
    m_page.reset();
    m_offeredDraft.reset();
    // The message is replaced only when a page was shown or new text is given, so locking an
    // already empty screen with empty text keeps the earlier message.
    if (shown || !text.isEmpty()) m_message = text;
    m_contentDirty = true;
    render();
}

bool BatchEditor::inputsEnabled() const {
    return !busy() && !m_submitted;
}

QCoro::Task<Json> BatchEditor::fetch() {
    co_return co_await m_session->fetch(m_target);
}

QCoro::Task<Json> BatchEditor::post(Json body) {
    const QString route = pageRoute(m_academyId, m_target);
    // Only document pages ask for the body to be wiped, since theirs carries the file's encoded
    // bytes.
    const bool wipe = m_page && editor::isDocument(*m_page);
    const Json& value = valueOf(body, "value");
    // bodyBytes buys extra time in callAfterUpload: a 1,310,720-byte value adds 10,000 ms at the
    // minimum uplink rate.
    const qint64 bodyBytes = value.is_string() ? static_cast<qint64>(value.get_ref<const std::string&>().size()) : 0;
    CallOptions options;
    options.method = QStringLiteral("POST");
    options.data = std::move(body);
    options.wipeBody = wipe;
    co_return co_await callAfterUpload(&m_session->api(), route, std::move(options), m_session->options().writeLimit,
                                       bodyBytes);
}

QCoro::Task<> BatchEditor::open() {
    auto opening = openCycle(
        [this] {
            m_page.reset();
            m_offeredDraft.reset();
            m_message.clear();
            m_contentDirty = true;
            render();
        },
        [this](ProtectedRenderGate::Generation g) { return load(g); }, [this] { render(); });
    co_await std::move(opening);
}

QCoro::Task<> BatchEditor::load(ProtectedRenderGate::Generation g) {
    const auto alive = m_alive;
    auto drafts = m_drafts;
    co_await fetch();
    co_await drafts->drain();
    // A load whose generation is no longer current returns here without touching the editor's
    // fields.
    if (!*alive || !m_session->current(g)) co_return;
    std::optional<QString> held = m_scope;  // the editor's one scope
    auto taking = takeDraftScope(held, m_scope);
    const std::optional<Json> stored = co_await std::move(taking);
    if (!*alive || !m_session->current(g)) co_return;
    Json form = co_await fetch();
    if (!*alive || !m_session->current(g)) co_return;
    m_value = textOf(form, "value");
    m_baseRevision = textOf(form, "revision");
    m_submitted = false;
    // A fresh request id per load, sent with create requests.
    m_requestId = corvalix::requestId();
    // A pending in-memory draft takes precedence over the stored one, and either is offered only
    // if editor::offered accepts it against the current form.
    std::optional<Json> candidate = drafts->unsaved(m_scope);
    if (!candidate) candidate = stored;
    if (candidate && editor::offered(*candidate, form)) m_offeredDraft = std::move(candidate);
    m_page = std::move(form);
    m_contentDirty = true;
}

QCoro::Task<> BatchEditor::refresh() {
    auto refreshing = refreshCycle(
        m_target, m_page.has_value(),
        [this](Json fresh) {
            if (!m_page) return;
            // An unchanged revision keeps the user's inputs; any other revision locks the editor
            // with the changed-page text.
            if (textOf(fresh, "revision") == textOf(*m_page, "revision")) {
                // The inputs stay as they are; only the description (and its watermark) is new.
                m_page = std::move(fresh);
            } else {
                lock(QString::fromLatin1(kChangedText));
            }
        },
        [this] { render(); });
    co_await std::move(refreshing);
}

void BatchEditor::checkpoint(bool completed, bool localFileSelection) {
    // localFileSelection lets a file choice be recorded even when the page was dropped while the
    // picker was open.
    if (!m_page && !localFileSelection) return;
    // The generation is captured now, so a write failure reported after a reopen does not lock the
    // new screen.
    const auto g = m_session->gate().generation();
    Json answers = Json::object();
    answers["value"] = m_value.toStdString();
    answers["revision"] = m_baseRevision.toStdString();
    answers["requestId"] = m_requestId.toStdString();
    answers["submitted"] = m_submitted;
    answers["completed"] = completed;
    sealDraft(
        m_scope, std::move(answers),
        [this](const QString& status) {
            // Also after a save locked the screen: the status is about this scope's record on disk,
            // and it shows again when the editor reopens.
            if (status == QLatin1String(kSavedText)) m_draftWriteFailed = false;
            m_draftStatus = status;
            updateDynamic();
        },
        [this, g] {
            m_draftWriteFailed = true;
            // A save or a file choice in progress reports the failure in its own words.
            if (m_session->current(g) && !busy()) lock(QString::fromLatin1(kSealFailedText));
        },
        QString::fromUtf8(kSavingText), QString::fromLatin1(kSavedText));
}

void BatchEditor::setValue(const QString& value) {
    // Changes are ignored while inputs are being filled in by code, without a page, or while a
    // draft is waiting to be restored.
    if (m_settingInputs || !m_page || m_offeredDraft) return;
    m_value = value;
    checkpoint();
}

void BatchEditor::restore() {
    if (!m_offeredDraft || !m_page || busy()) return;
    const editor::Restored r = editor::restore(*m_offeredDraft, *m_page);
    m_value = r.value;
    // A draft without a request id keeps the current one.
    if (!r.requestId.isEmpty()) m_requestId = r.requestId;
    m_submitted = r.submitted;
    m_baseRevision = r.baseRevision;
    m_offeredDraft.reset();
    m_contentDirty = true;
    checkpoint();
    render();
}

QCoro::Task<> BatchEditor::save() {
    if (busy() || m_offeredDraft || !m_page) co_return;
    if (!editor::saveEnabled(*m_page, m_submitted)) co_return;
    if (const auto refused = editor::refusal(*m_page, m_value)) {
        m_message = *refused;
        render();
        co_return;
    }
    const auto alive = m_alive;
    auto drafts = m_drafts;
    const Json form = *m_page;
    const auto g = m_session->gate().generation();
    const bool creating = editor::isCreate(form);
    m_session->setBusy(true);
    // Marked submitted and checkpointed before anything is sent; the drain below makes sure that
    // record is written first.
    m_submitted = true;
    m_message.clear();
    checkpoint();
    render();
    std::exception_ptr failure;
    try {
        co_await drafts->drain();
        if (!*alive) co_return;
        // Raised with status 0, unlike the 400 of the file checks below, so the catch handler does
        // not reopen the draft for editing.
        if (drafts->unsaved(m_scope) || m_draftWriteFailed) raiseNativeFailure(QString::fromLatin1(kUnsavedText), 0);
        auto fetching = fetch();
        const Json fresh = co_await std::move(fetching);
        if (*alive && m_session->current(g)) {
            // Only updates compare revisions; creates are sent with the request id instead.
            if (!creating && textOf(fresh, "revision") != m_baseRevision)
                raiseNativeFailure(QString::fromLatin1(kNewerText), 0);
            Json body = Json::object();
            if (editor::isDocument(form)) {
                const auto selection = editor::selection(m_value);
                if (!selection) raiseNativeFailure(QString::fromLatin1(kFileGoneText), 400);
                SelectedSource source(m_session->api().messenger(), selection->path);
                auto checking = source.exists();
                const bool exists = co_await std::move(checking);
                if (!*alive) co_return;
                if (!exists) raiseNativeFailure(QString::fromLatin1(kFileGoneText), 400);
                auto measuring = source.length();
                const qint64 length = co_await std::move(measuring);
                if (!*alive) co_return;
                if (length > editor::kDocumentLimit) raiseNativeFailure(QString::fromLatin1(kTooLargeText), 400);
                auto reading = source.readAsBytes();
                QByteArray bytes = co_await std::move(reading);
                if (!*alive) co_return;
                // The file must still hash to the value recorded when it was chosen; a file
                // changed since then is refused.
                const bool same = sha256Hex(bytes) == selection->hash;
                if (!same) {
                    // The read bytes are zeroed before throwing, so the file contents do not stay
                    // in memory.
                    bytes.fill('\0');
                    raiseNativeFailure(QString::fromLatin1(kFileChangedText), 400);
                }
                Json upload = Json::object();
                upload["name"] = selection->name.toStdString();
                upload["mime"] = selection->mime.toStdString();
                upload["hash"] = selection->hash.toStdString();
                QByteArray encoded = bytes.toBase64();
                bytes.fill('\0');
                // The raw bytes and the base64 copy are each zeroed as soon as the next form has
                // been made.
                upload["bytes"] = std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
                encoded.fill('\0');
                body["value"] = upload.dump();
            } else {
                body["value"] = m_value.toStdString();
            }
            body["revision"] = m_baseRevision.toStdString();
            if (creating) body["requestId"] = m_requestId.toStdString();
            auto posting = post(std::move(body));
            co_await std::move(posting);
            if (*alive && m_session->current(g)) {
                // The completed checkpoint is drained, and the editor locks with the saved text
                // only if that record was actually written.
                checkpoint(true);
                co_await drafts->drain();
                if (*alive && m_session->current(g)) {
                    if (drafts->unsaved(m_scope)) raiseNativeFailure(QString::fromLatin1(kRecoveryText), 0);
                    lock(QString::fromLatin1(kSavedToAcademyText));
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure && m_session->current(g)) {
        const FailureInfo info = describeFailure(failure);
        // A native 4xx refusal, such as kTooLargeText with 400, clears submitted and rewrites the
        // draft so it can be edited and sent again.
        if (info.native && info.status >= 400 && info.status <= 499) {
            // A refusal: the draft may be changed again.
            m_submitted = false;
            checkpoint();
            co_await drafts->drain();
            if (!*alive) co_return;
        }
        // Failures that are not native show only the generic text.
        if (m_session->current(g)) lock(info.native ? info.message : QString::fromLatin1(kGenericText));
    }
    m_session->setBusy(false);
    render();
}

QCoro::Task<> BatchEditor::chooseDocument() {
    if (busy() || m_submitted || !m_page || !editor::isDocument(*m_page)) co_return;
    const auto alive = m_alive;
    auto drafts = m_drafts;
    m_session->setBusy(true);
    render();
    std::exception_ptr failure;
    try {
        MethodChannel security(m_session->api().messenger(), kSecurityChannel);
        auto picking = security.invoke("pickDocumentFile");
        const Json answer = co_await std::move(picking);
        if (!*alive) co_return;
        // A null answer means no file was chosen: nothing changes, and busy is simply cleared
        // below.
        if (!answer.is_null()) {
            if (!answer.is_string()) throw std::runtime_error("picker answer");
            const QString path = QString::fromStdString(answer.get<std::string>());
            SelectedSource source(m_session->api().messenger(), path);
            auto measuring = source.length();
            const qint64 length = co_await std::move(measuring);
            if (!*alive) co_return;
            // Status 0 here, as the editor's content is not yet submitted.
            if (length > editor::kDocumentLimit) raiseNativeFailure(QString::fromLatin1(kTooLargeText), 0);
            auto naming = source.name();
            const QString name = co_await std::move(naming);
            if (!*alive) co_return;
            const auto mime = editor::documentType(name);
            if (!mime) raiseNativeFailure(QString::fromLatin1(kTypeText), 0);
            auto reading = source.readAsBytes();
            QByteArray bytes = co_await std::move(reading);
            if (!*alive) co_return;
            // Only the hash is kept and the bytes are zeroed; save reads the file again and
            // compares hashes.
            const QString hash = sha256Hex(bytes);
            bytes.fill('\0');
            m_value = editor::selectionText({path, name, *mime, hash});
            // Passed as a local file selection, so the choice is saved even if the page was
            // dropped during the picker.
            checkpoint(false, true);
            co_await drafts->drain();
            if (!*alive) co_return;
            // Drained, a record still unsaved failed: its writer may learn of it only after us.
            if (drafts->unsaved(m_scope)) m_draftWriteFailed = true;
            // The picker may have taken the application out of the foreground, which locked the editor.
            if (!m_page)
                lock(QString::fromLatin1(m_draftWriteFailed ? kSelectionUnsavedText : kSelectedText));
            else if (m_draftWriteFailed)
                lock(QString::fromLatin1(kSealFailedText));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) lock(failureText(failure));
    m_session->setBusy(false);
    m_contentDirty = true;
    render();
}

}  // namespace corvalix::app::staff
