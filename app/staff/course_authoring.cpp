/*
 * Runs the course editor screen. It loads either the catalogue or a course or lesson page through
 * the staff "courses" routes, fills the title and body inputs, and may offer a draft kept on the
 * device. Each edit is checkpointed into the page's draft scope through sealDraft. Every write
 * (save, moveItem, publish) follows the same order: set the session busy, drain pending draft
 * writes, fetch the page again, post, then lock the screen with a result text. Each await is
 * followed by checks on the shared alive flag and on the gate generation, so a continuation for a
 * page that has since closed or changed does nothing.
 */
#include "course_authoring.h"

#include "app/common/completion.h"
#include "app/common/detached.h"
#include "app/kit/watermarked_lesson.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/kit/confirm_dialog.h"
#include "staff_json.h"
#include "staff_paths.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCursor>
#include <algorithm>

namespace corvalix::app::staff {

namespace {

constexpr int kCompareWidth = 680;
constexpr int kVisibilityWidth = 560;

// A course page keeps its text under "description"; every other kind keeps it under "body".
QString bodyKey(const Json& page) {
    return textOf(page, "kind") == QLatin1String("course") ? QStringLiteral("description") : QStringLiteral("body");
}

QString bodyOf(const Json& page) {
    // The temporary QByteArray from toLatin1 lives until the end of this full expression, which is
    // long enough for textOf to read the key.
    return textOf(page, bodyKey(page).toLatin1().constData());
}

bool isCourse(const Json& page) {
    return textOf(page, "kind") == QLatin1String("course");
}

}  // namespace

// Example: with no unsaved record and a stored draft whose answers hold title "A" and text "B",
// while the page fills the inputs with "A" and "B", the result is none, because restoring would
// change nothing.
std::optional<Json> CourseAuthoring::offerFor(const Json& page, const std::optional<Json>& unsaved,
                                              const std::optional<Json>& stored, const QString& title,
                                              const QString& text) {
    if (!isTrue(page, "editable")) return std::nullopt;
    // An unsaved record always wins over the stored one, since it is the newer state of the same
    // scope.
    const std::optional<Json>& candidate = unsaved ? unsaved : stored;
    if (!candidate) return std::nullopt;
    const Json& answers = objectOf(*candidate, "answers");
    // A confirmed creation is history once its record has landed.
    if (isTrue(answers, "completed") && !unsaved) return std::nullopt;
    if (textOf(answers, "title") == title && textOf(answers, "text") == text) return std::nullopt;
    return candidate;
}

// Example in line mode with prefix "- ": for text "ab\ncd" with a selection of 4 to 5, start moves
// back to 3, "cd" becomes "- cd", the new text is "ab\n- cd" and the cursor lands at 3 + 4 − 0 =
// 7.
std::optional<CourseAuthoring::Formatted> CourseAuthoring::format(const QString& text, int start, int end,
                                                                  const QString& prefix, bool line,
                                                                  const QString& suffix) {
    const int size = static_cast<int>(text.size());
    // If either end is unset (-1), the selection collapses to the end of the text, so the markup
    // is appended there.
    if (start < 0 || end < 0) start = end = size;
    // A reversed selection is swapped and both ends are clamped into the text. Because start is
    // already the minimum here, the max on the next line yields the original end.
    start = std::clamp(std::min(start, end), 0, size);
    end = std::clamp(std::max(start, end), 0, size);
    if (line) {
        // Searching from start − 1 keeps a cursor that sits just after a newline on its own line,
        // instead of jumping to the line before.
        const qsizetype lineBreak = start > 0 ? text.lastIndexOf(QLatin1Char('\n'), start - 1) : -1;
        start = lineBreak < 0 ? 0 : static_cast<int>(lineBreak) + 1;
    }
    const QString selected = text.mid(start, end - start);
    QString replacement;
    if (line) {
        QStringList lines = selected.split(QLatin1Char('\n'));
        // Every line of the selection is prefixed. A selection ending on a newline splits into a
        // trailing empty string, so that empty line also gets the prefix.
        for (QString& l : lines) l.prepend(prefix);
        replacement = lines.join(QLatin1Char('\n'));
    } else {
        // Example in inline mode: "hello" selected whole with "**" on both sides becomes
        // "**hello**", and the cursor goes to 0 + 9 − 2 = 7, just inside the closing suffix.
        replacement = prefix + selected + suffix;
    }
    // The final length is the old size minus the replaced span plus the replacement. If that
    // exceeds kBodyLimit, nothing is returned and the caller leaves the text as it is.
    if (size - (end - start) + replacement.size() > kBodyLimit) return std::nullopt;
    Formatted out;
    out.text = text.left(start) + replacement + text.mid(end);
    out.cursor = start + static_cast<int>(replacement.size() - suffix.size());
    out.start = start;
    out.end = end;
    out.replacement = replacement;
    return out;
}

int CourseAuthoring::titleLimit(const Json& page) {
    // A lesson page and a page creating a lesson both count as lessons here.
    const bool lesson =
        textOf(page, "kind") == QLatin1String("lesson") || textOf(page, "creation") == QLatin1String("lesson");
    return lesson ? 160 : 120;
}

bool CourseAuthoring::validCreationPath(const QString& open) {
    // Matches one slash-led segment of lowercase hex digits and hyphens, optionally followed by
    // "/lessons/" and a second such segment. Anything else fails, including an empty string.
    static const QRegularExpression pattern(QStringLiteral("^/[0-9a-f-]+(?:/lessons/[0-9a-f-]+)?$"));
    return pattern.match(open).hasMatch();
}

CourseAuthoring::~CourseAuthoring() {
    retire();
    // m_preview is a QPointer, so it is null once the dialog has been destroyed elsewhere, and
    // deleting null does nothing.
    delete m_preview;
}

void CourseAuthoring::openFirst() {
    start(open(QString()));
}

void CourseAuthoring::refreshTick() {
    start(refresh());
}

bool CourseAuthoring::mayLeave() {
    // Leaving is refused while any scope still holds an unsaved draft; the screen locks with the
    // leave text instead.
    if (!m_drafts->anyUnsaved()) return true;
    lock(QString::fromLatin1(kLeaveText));
    return false;
}

void CourseAuthoring::applyLock(const QString& text) {
    // The preview, the page and the offer are all dropped, so nothing from the locked page can
    // still be acted on. Setting m_contentDirty makes render rebuild the content.
    if (m_preview) m_preview->reject();
    m_page.reset();
    m_offered.reset();
    m_message = text;
    m_contentDirty = true;
    render();
}

bool CourseAuthoring::creating() const {
    return m_page && present(*m_page, "creation");
}

bool CourseAuthoring::inputsMatchPage() const {
    if (!m_page) return false;
    // Any typed change that has not been saved makes this false, which blocks both arranging and
    // publishing.
    return m_titleField->text() == textOf(*m_page, "title") && m_bodyField->toPlainText() == bodyOf(*m_page);
}

bool CourseAuthoring::canArrange() const {
    // Moves are allowed only when the inputs equal the page and no draft is unsaved, so a reorder
    // is never sent over pending edits.
    return m_page && !m_session->busy() && !m_offered && isTrue(*m_page, "editable") && inputsMatchPage() &&
           !m_drafts->anyUnsaved();
}

bool CourseAuthoring::canPublish() const {
    // This adds one rule to canArrange: visibility cannot change on a page that is still being
    // created.
    return m_page && !m_session->busy() && !creating() && !m_offered && isTrue(*m_page, "visibilityEditable") &&
           !m_drafts->anyUnsaved() && inputsMatchPage();
}

QString CourseAuthoring::visibilityAction() const {
    if (!m_page) return {};
    if (isCourse(*m_page))
        return textOf(*m_page, "status") == QLatin1String("published") ? QStringLiteral("Unpublish course")
                                                                       : QStringLiteral("Publish course");
    return isTrue(*m_page, "draft") ? QStringLiteral("Make lesson visible") : QStringLiteral("Set lesson to draft");
}

QString CourseAuthoring::scopeFor(const QString& path) const {
    // The scope combines server origin, account, academy and page path, so drafts never mix across
    // any of these.
    return AttemptDraftStore::scope(m_session->api().origin().toString(), m_accountId, m_academyId,
                                    QStringLiteral("course-editor:") + path);
}

QCoro::Task<Json> CourseAuthoring::fetch(QString path) {
    // Paths are "" (the catalogue), "?offset=N" or "/..." under the staff root's "courses".
    co_return co_await m_session->fetch(QStringLiteral("courses") + path);
}

QCoro::Task<Json> CourseAuthoring::post(QString route, Json body) {
    co_return co_await m_session->post(QStringLiteral("/courses") + route, std::move(body));
}

void CourseAuthoring::setInputs(const Json& page, const QString& title, const QString& body) {
    // The flag brackets changes made in code, so code that reads it can tell them apart from
    // typing.
    m_settingInputs = true;
    // The limits of the page being filled, before the text: the field still carries the previous
    // page's limit and would cut the new title to it.
    m_titleField->setMaxLength(titleLimit(page));
    // A field is set only when its value differs, which leaves an equal field and its cursor
    // untouched.
    if (m_titleField->text() != title) m_titleField->setText(title);
    if (m_bodyField->toPlainText() != body) m_bodyField->setPlainText(body);
    m_settingInputs = false;
}

QCoro::Task<> CourseAuthoring::open(QString path) {
    // The first callback clears everything belonging to the previous page and renders that empty
    // state. Loading then receives the gate generation it must still match when it resumes.
    auto opening = openCycle(
        [this, path] {
            m_path = path;
            m_page.reset();
            m_offered.reset();
            m_message.clear();
            m_draftStatus.clear();
            m_contentDirty = true;
            render();
        },
        [this, path](ProtectedRenderGate::Generation g) { return load(path, g); }, [this] { render(); });
    co_await std::move(opening);
}

QCoro::Task<> CourseAuthoring::load(QString path, ProtectedRenderGate::Generation g) {
    // alive is a copy of the shared flag, so it can still be read after `this` is gone; every
    // resumption checks it before touching members.
    const auto alive = m_alive;
    auto drafts = m_drafts;
    Json page = co_await fetch(path);
    // Draining first lets pending seals land, so the draft store reflects them before the scope
    // changes.
    co_await drafts->drain();
    if (!*alive || !m_session->current(g)) co_return;
    if (textOf(page, "kind") == QLatin1String("catalogue")) {
        // The catalogue has no inputs, so it holds no draft scope.
        releaseDraftScope(m_draftScope);
        m_page = std::move(page);
        m_contentDirty = true;
        co_return;
    }
    const QString scope = scopeFor(path);
    auto taking = takeDraftScope(m_draftScope, scope);
    const std::optional<Json> stored = co_await std::move(taking);
    if (!*alive || !m_session->current(g)) co_return;
    // The page is fetched a second time once the scope is held. This later copy is the one that
    // fills the inputs and that the offer is judged against.
    page = co_await fetch(path);
    if (!*alive || !m_session->current(g)) co_return;
    const QString title = textOf(page, "title");
    const QString body = bodyOf(page);
    setInputs(page, title, body);
    m_baseRevision = textOf(page, "revision");
    // Each load starts a fresh request id; restore replaces it with the draft's own id for a
    // creation.
    m_requestId = corvalix::requestId();
    m_lessonKind = QStringLiteral("text");
    m_submitted = false;
    m_offered = offerFor(page, drafts->unsaved(scope), stored, title, body);
    m_page = std::move(page);
    m_contentDirty = true;
}

QCoro::Task<> CourseAuthoring::refresh() {
    bool redraw = false;
    auto refreshing = refreshCycle(
        QStringLiteral("courses") + m_path, m_page.has_value(),
        [this, &redraw](Json fresh) {
            if (!m_page) return;
            bool same = true;
            // A change in any of these four keys locks the screen rather than swapping the page
            // out from under the editor. Only otherwise is the fresh copy merged in.
            for (const char* key : {"revision", "editable", "courseRevision", "policyVersion"})
                same = same && valueOf(fresh, key) == valueOf(*m_page, key);
            if (!same) {
                lock(QString::fromLatin1(kChangedText));
            } else if (takeRefreshed(m_page, std::move(fresh), m_content)) {
                // New courses, renamed lessons or a new order: shown before anyone acts on them.
                m_contentDirty = redraw = true;
            }
        },
        [this, &redraw] { renderRefreshed(redraw, [this] { render(); }); });
    co_await std::move(refreshing);
}

void CourseAuthoring::checkpoint(bool completed) {
    // Nothing is sealed without a scope, a page, or edit rights. The generation is captured so
    // that a later seal failure locks only the page that made it.
    if (!m_draftScope || !m_page || !isTrue(*m_page, "editable")) return;
    const auto g = m_session->gate().generation();
    Json answers = Json::object();
    answers["title"] = m_titleField->text().toStdString();
    answers["text"] = m_bodyField->toPlainText().toStdString();
    answers["revision"] = m_baseRevision.toStdString();
    // Creation pages also record the request id, kind and submitted state, so a resend after a
    // restart reuses the same id.
    if (creating()) {
        answers["requestId"] = m_requestId.toStdString();
        answers["kind"] = m_lessonKind.toStdString();
        answers["submitted"] = m_submitted;
        answers["completed"] = completed;
    }
    const QString scope = *m_draftScope;
    sealDraft(
        scope, std::move(answers),
        [this, scope](const QString& status) {
            // Also after a save locked the screen: the status is about this scope's record on disk.
            if (m_draftScope != scope) return;
            m_draftStatus = status;
            updateDynamic();
        },
        [this, g] {
            if (m_session->current(g)) lock(QString::fromLatin1(kSealFailedText));
        },
        QString::fromUtf8(kSavingText), QString::fromLatin1(kSavedText));
}

QCoro::Task<> CourseAuthoring::restore() {
    // Example: a draft whose revision differs from the page first shows both versions side by
    // side. Declining the dialog leaves the offer in place.
    if (m_session->busy() || !m_offered || !m_page) co_return;
    const auto alive = m_alive;
    const auto g = m_session->gate().generation();
    const Json answers = objectOf(*m_offered, "answers");
    const Json shown = *m_page;
    if (textOf(answers, "revision") != textOf(shown, "revision")) {
        const QString text = QStringLiteral("Current academy version\n") + textOf(shown, "title") + QLatin1Char('\n') +
                             bodyOf(shown) + QStringLiteral("\n\n────────────\n\nSaved local draft\n") +
                             textOf(answers, "title") + QLatin1Char('\n') + textOf(answers, "text") +
                             QStringLiteral(
                                 "\n\nUsing the draft prepares it for this version. Nothing is published "
                                 "until you save.");
        auto asking =
            m_session->confirm({QStringLiteral("Compare with the current version"), text,
                                QStringLiteral("Keep comparing"), QStringLiteral("Use draft for this version")},
                               textOf(shown, "watermarkId"), true);
        if (auto* dialog = m_session->dialog()) dialog->setContentWidth(kCompareWidth);
        const bool confirmed = co_await std::move(asking);
        if (!*alive || !confirmed || !m_session->current(g)) co_return;
    }
    // A lock during the dialog may have cleared the page or the offer, so both are checked again
    // before the inputs are filled.
    if (!m_session->current(g) || !m_page || !m_offered) co_return;
    setInputs(*m_page, textOf(answers, "title"), textOf(answers, "text"));
    // Re-based on the version shown: saving names it, so nothing newer is overwritten unseen.
    m_baseRevision = textOf(*m_page, "revision");
    if (creating()) {
        const QString id = textOf(answers, "requestId");
        // An old draft without an id gets a fresh one, and one without a kind falls back to
        // "text".
        m_requestId = id.isEmpty() ? corvalix::requestId() : id;
        const QString kind = textOf(answers, "kind");
        m_lessonKind = kind.isEmpty() ? QStringLiteral("text") : kind;
        m_submitted = isTrue(answers, "submitted");
    }
    m_offered.reset();
    // The checkpoint rewrites the stored record with the restored inputs and the new base
    // revision.
    checkpoint();
    updateDynamic();
}

void CourseAuthoring::discardOffer() {
    if (m_session->busy() || !m_offered) return;
    // A creation draft marked submitted may already have reached the server. Discarding it is
    // ignored so its request id stays available to restore.
    if (creating() && isTrue(objectOf(*m_offered, "answers"), "submitted")) return;
    m_offered.reset();
    // After the reset, the stored draft is rewritten from the current inputs.
    checkpoint();
    updateDynamic();
}

QCoro::Task<> CourseAuthoring::failWith(std::exception_ptr failure, bool creatingNow,
                                        ProtectedRenderGate::Generation g) {
    const auto alive = m_alive;
    auto drafts = m_drafts;
    if (creatingNow) {
        int status = 0;
        try {
            std::rethrow_exception(failure);
        } catch (const NativeFailure& refused) {
            status = refused.status();
        } catch (...) {
        }
        if (status >= 400 && status <= 499) {
            // Refused, so never applied: the draft records the request as not sent.
            m_submitted = false;
            checkpoint();
            co_await drafts->drain();
            if (!*alive || !m_session->current(g)) co_return;
        }
    }
    lock(failureText(failure));
}

QCoro::Task<> CourseAuthoring::save() {
    if (m_session->busy() || !m_page || m_offered || !isTrue(*m_page, "editable")) co_return;
    // A course title needs at least two characters after trimming, anything else needs one. For
    // example, "  A " fails on a course but passes on a lesson.
    const qsizetype minimum = isCourse(*m_page) ? 2 : 1;
    if (m_titleField->text().trimmed().size() < minimum) {
        m_message = QString::fromLatin1(kTitleText);
        updateDynamic();
        co_return;
    }
    const auto alive = m_alive;
    auto drafts = m_drafts;
    const auto g = m_session->gate().generation();
    const bool creatingNow = creating();
    const QString path = m_path;
    const std::optional<QString> scope = m_draftScope;
    const QString creation = textOf(*m_page, "creation");
    m_message.clear();
    m_session->setBusy(true);
    std::optional<QString> opened;
    std::exception_ptr failure;
    if (creatingNow) {
        // The stored draft says a request with this id is on its way before it is.
        m_submitted = true;
        checkpoint();
    }
    // The busy state and the submitted mark are shown before the first await.
    updateDynamic();
    try {
        // Draining lets pending seals finish. If the scope is still unsaved afterwards, the submit
        // is stopped before any request goes out.
        co_await drafts->drain();
        if (!*alive) co_return;
        if (scope && drafts->unsaved(*scope)) throw NativeFailure(QString::fromLatin1(kUnsavedText));
        const Json fresh = co_await fetch(path);
        if (*alive && m_session->current(g)) {
            // The fresh read must still name the revision the edits were based on; otherwise the
            // save fails instead of overwriting newer content.
            if (textOf(fresh, "revision") != m_baseRevision) throw NativeFailure(QString::fromLatin1(kNewerText));
            Json body = Json::object();
            body["title"] = m_titleField->text().toStdString();
            body["text"] = m_bodyField->toPlainText().toStdString();
            // A creation sends its request id, plus the kind when a lesson is being created, in
            // place of a revision.
            if (creatingNow) {
                body["requestId"] = m_requestId.toStdString();
                if (creation == QLatin1String("lesson")) body["kind"] = m_lessonKind.toStdString();
            } else {
                body["revision"] = m_baseRevision.toStdString();
            }
            const Json answer = co_await post(path, std::move(body));
            if (*alive && m_session->current(g)) {
                if (!creatingNow) {
                    lock(QString::fromLatin1(kSavedResultText));
                } else {
                    const Json& open = valueOf(answer, "open");
                    const QString target = open.is_string() ? textOf(answer, "open") : QString();
                    // A creation counts as confirmed only when the answer holds an "open" string
                    // that passes validCreationPath. It is then sealed as completed, so offerFor
                    // drops the draft once it is no longer unsaved.
                    if (!validCreationPath(target)) throw NativeFailure(QString::fromLatin1(kUnconfirmedText));
                    checkpoint(true);
                    co_await drafts->drain();
                    if (!*alive) co_return;
                    if (scope && drafts->unsaved(*scope)) throw NativeFailure(QString::fromLatin1(kRecoveryLostText));
                    opened = target;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    // Failures are reported only while the same page is still shown; failWith locks with the
    // failure text.
    if (failure && m_session->current(g)) {
        auto failing = failWith(failure, creatingNow, g);
        co_await std::move(failing);
        if (!*alive) co_return;
    }
    m_session->setBusy(false);
    updateDynamic();
    // A confirmed creation then opens the created page at the path the server returned.
    if (opened && m_session->current(g)) co_await open(*opened);
}

QCoro::Task<> CourseAuthoring::moveItem(QString id, QString direction) {
    // The move names the structure revision of the order shown; a page without one offers no
    // moves.
    if (!canArrange() || !present(*m_page, "structureRevision")) co_return;
    const auto alive = m_alive;
    auto drafts = m_drafts;
    const auto g = m_session->gate().generation();
    const Json structure = valueOf(*m_page, "structureRevision");
    const QString path = m_path;
    m_session->setBusy(true);
    updateDynamic();
    try {
        co_await drafts->drain();
        if (!*alive) co_return;
        const Json fresh = co_await fetch(path);
        if (*alive && m_session->current(g)) {
            // The order shown is the one the move is meant for: when the academy's moved on, the
            // person sees the new order before acting again.
            if (valueOf(fresh, "structureRevision") != structure)
                throw NativeFailure(QString::fromLatin1(kChangedText));
            Json body = Json::object();
            body["id"] = id.toStdString();
            body["direction"] = direction.toStdString();
            body["revision"] = structure;
            co_await post(path + QStringLiteral("/move"), std::move(body));
            if (*alive && m_session->current(g)) lock(QString::fromLatin1(kOrderText));
        }
    } catch (...) {
        if (*alive && m_session->current(g)) lock(failureText(std::current_exception()));
    }
    if (!*alive) co_return;
    m_session->setBusy(false);
    updateDynamic();
}

QCoro::Task<> CourseAuthoring::publish() {
    if (!canPublish()) co_return;
    const auto alive = m_alive;
    auto drafts = m_drafts;
    const auto g = m_session->gate().generation();
    const Json shown = *m_page;
    const bool course = isCourse(shown);
    // Example: a published course is being hidden and is sent status "draft". A lesson whose draft
    // flag is false is being hidden and is sent draft true.
    const bool hiding = course ? textOf(shown, "status") == QLatin1String("published") : !isTrue(shown, "draft");
    QString text = textOf(shown, "title") + QLatin1Char('\n');
    if (hiding) {
        text += QStringLiteral("Learners will lose access to this ") +
                (course ? QStringLiteral("course") : QStringLiteral("lesson")) +
                QStringLiteral(". Existing progress, enrolments and saved work are retained.");
    } else if (course) {
        text += QStringLiteral(
            "Eligible enrolled learners will be able to access ready, non-draft lessons. Academy "
            "access and content permissions still apply.");
    } else {
        text += QStringLiteral(
            "This lesson becomes available to eligible learners when its course is published. "
            "Existing readiness and permission checks still apply.");
    }
    text += QStringLiteral("\nOnly visibility changes. Your content and other settings stay unchanged.");
    auto asking = m_session->confirm(
        {visibilityAction(), text, QStringLiteral("Cancel"), QStringLiteral("Confirm visibility change")},
        textOf(shown, "watermarkId"), true);
    if (auto* dialog = m_session->dialog()) dialog->setContentWidth(kVisibilityWidth);
    const bool confirmed = co_await std::move(asking);
    // The dialog waits on the person, so canPublish is checked again in case a lock or an edit
    // happened meanwhile.
    if (!*alive || !confirmed || !m_session->current(g) || !canPublish()) co_return;
    // Built from the page as it was when the dialog opened.
    Json body = Json::object();
    body["revision"] = valueOf(shown, "revision");
    if (course) {
        body["status"] = hiding ? "draft" : "published";
    } else {
        body["draft"] = hiding;
        body["courseRevision"] = valueOf(shown, "courseRevision");
        body["policyVersion"] = valueOf(shown, "policyVersion");
    }
    const QString path = m_path;
    m_session->setBusy(true);
    updateDynamic();
    try {
        co_await drafts->drain();
        if (!*alive) co_return;
        // The read's result is unused, but a failing read throws, so the post never happens.
        co_await fetch(path);
        if (*alive && m_session->current(g)) {
            co_await post(path + QStringLiteral("/visibility"), std::move(body));
            if (*alive && m_session->current(g)) lock(QString::fromLatin1(kVisibilityText));
        }
    } catch (...) {
        if (*alive && m_session->current(g)) lock(failureText(std::current_exception()));
    }
    if (!*alive) co_return;
    m_session->setBusy(false);
    updateDynamic();
}

void CourseAuthoring::formatBody(const QString& prefix, bool line, const QString& suffix) {
    // Formatting is refused once a creation is submitted, so the text that was sent stays as the
    // draft records it.
    if (m_session->busy() || !m_page || m_offered || !isTrue(*m_page, "editable") || m_submitted) return;
    QTextCursor cursor = m_bodyField->textCursor();
    const auto done =
        format(m_bodyField->toPlainText(), cursor.selectionStart(), cursor.selectionEnd(), prefix, line, suffix);
    if (!done) return;
    m_settingInputs = true;
    // The edit block makes the whole replacement a single undo step.
    cursor.beginEditBlock();
    cursor.setPosition(done->start);
    cursor.setPosition(done->end, QTextCursor::KeepAnchor);
    cursor.insertText(done->replacement);
    cursor.endEditBlock();
    cursor.setPosition(done->cursor);
    m_bodyField->setTextCursor(cursor);
    m_settingInputs = false;
    m_bodyField->setFocus(Qt::OtherFocusReason);
    // Each formatting step is sealed at once, like typed edits.
    checkpoint();
    updateDynamic();
}

void CourseAuthoring::chooseLessonKind(const QString& kind) {
    // The kind is part of a creation request, so it cannot change after submitting. Choosing the
    // current kind again does nothing.
    if (m_session->busy() || m_submitted || m_offered || kind == m_lessonKind) return;
    m_lessonKind = kind;
    checkpoint();
    updateDynamic();
}

QCoro::Task<> CourseAuthoring::openUploader(bool recording) {
    if (!canPublish()) co_return;
    const auto alive = m_alive;
    const Json shown = *m_page;
    QWidget* screen = nullptr;
    if (recording && m_options.recordingUploader) {
        // The editor locks before the other screen opens, so it shows no actionable page while the
        // person is away.
        lock(QString::fromLatin1(kRecordingUploadText));
        screen = m_options.recordingUploader(m_session->api(), m_academyId, m_accountId, textOf(shown, "courseId"),
                                             textOf(shown, "id"));
    } else if (!recording && m_options.documentEditor) {
        lock(QString::fromLatin1(kDocumentUploadText));
        screen = m_options.documentEditor(m_session->api(), m_academyId, m_accountId,
                                          QStringLiteral("documents/") + idSegment(textOf(shown, "id")));
    }
    Navigator* nav = navigator();
    // If there is no factory or no navigator, any screen already built is deleted and nothing
    // opens.
    if (!screen || !nav) {
        delete screen;
        co_return;
    }
    auto closed = std::make_shared<Completion>();
    nav->push(screen, QString(), [closed] { closed->complete(); });
    co_await closed->wait();
    // Once the pushed screen closes, the path is reopened only if this screen is still alive,
    // active and visible, so readiness is read again.
    if (*alive && m_session->active() && isVisible()) co_await open(m_path);
}

}  // namespace corvalix::app::staff
