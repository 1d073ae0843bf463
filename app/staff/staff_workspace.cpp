/*
 * Runs the workspace's operations: opening and loading a page, background refresh, sealing the
 * review draft, submitting a review, and handing off to the editor screens. Every await is
 * followed by a check of the shared m_alive flag and the session generation g, so a result from a
 * superseded open or a destroyed screen is dropped. A review page is fetched twice around taking
 * its draft scope, and a changed item, failed seal or finished write ends in lock() with a text.
 * Changes to the shown page set m_contentDirty, so the next render() rebuilds the widgets.
 */
#include "staff_workspace.h"

#include "app/common/completion.h"
#include "app/common/detached.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/workspace/workspace_actions.h"
#include "staff_json.h"
#include "staff_paths.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace corvalix::app::staff {

namespace {


// Matches only single items such as "reviews/abc". The bare list "reviews" and its paged form
// "reviews?offset=20" fail this test and fall through to rule 17.
bool isReviewPath(const QString& path) { return path.startsWith(QLatin1String("reviews/")); }

}  // namespace

// The rules are tried in order, and the first match wins. Flags in the page JSON come before any
// path test, and an empty path is always home. For example, "batches/b1" is rule 12 when the page
// has productType and rule 13 when it does not. "reviews/abc" is rule 15, and "reviews?offset=20"
// reaches 17.
int StaffWorkspace::pageRule(const QString& path, const Json& page) {
    if (path.isEmpty()) return 1;
    if (isTrue(page, "invitations")) return 2;
    if (isTrue(page, "enrollmentPolicies")) return 3;
    if (isTrue(page, "productAccess")) return 4;
    if (isTrue(page, "academyAccess")) return 5;
    if (isTrue(page, "joinRequests") || isTrue(page, "progressReport")) return 6;
    if (isTrue(page, "branding")) return 7;
    if (isTrue(page, "questionList")) return 8;
    if (isTrue(page, "questionDetail")) return 9;
    if (isTrue(page, "report")) return 10;
    if (path.startsWith(QLatin1String("assessments"))) return 11;
    if (path.startsWith(QLatin1String("batches/")) && present(page, "productType")) return 12;
    if (path.startsWith(QLatin1String("batches"))) return 13;
    if (path.startsWith(QLatin1String("learners"))) return 14;
    if (isReviewPath(path)) return 15;
    if (path == QLatin1String("team")) return 16;
    if (path.startsWith(QLatin1String("reviews"))) return 17;
    return 18;
}

std::optional<StaffWorkspace::ReviewInput> StaffWorkspace::validReview(const QString& score,
                                                                       const QString& feedback) {
    // Surrounding blanks are forgiven; anything but decimal digits is not.
    const QString digits = score.trimmed();
    // Capping the length at three characters rejects "1000" before toInt runs. The range check
    // then turns away values such as "150". " 42 " is accepted as 42.
    if (digits.isEmpty() || digits.size() > 3) return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int value = digits.toInt();
    if (value < 0 || value > 100) return std::nullopt;
    const QString trimmed = feedback.trimmed();
    // Feedback must keep at least two characters after trimming, so a single letter or only spaces
    // is refused.
    if (trimmed.size() < 2) return std::nullopt;
    return ReviewInput{value, trimmed};
}

StaffWorkspace::~StaffWorkspace() {
    retire();
}

void StaffWorkspace::openFirst() {
    start(open(QString()));
}

void StaffWorkspace::refreshTick() {
    start(refresh());
}

// Leaving is refused while any draft in the store is still unsaved. The screen locks with the
// leave text instead.
bool StaffWorkspace::mayLeave() {
    if (!m_drafts->anyUnsaved()) return true;
    lock(QString::fromLatin1(kLeaveText));
    return false;
}

// The page, the open file and the offered draft are all dropped, but m_path is kept, so the lock
// row's reopen button returns to the same page.
void StaffWorkspace::applyLock(const QString& text) {
    m_page.reset();
    m_openFileId.reset();
    m_reviewDraft.reset();
    m_message = text;
    m_contentDirty = true;
    render();
}

// m_settingInputs makes the feedback textChanged handler skip its checkpoint. The score field
// checkpoints only on textEdited, which setText does not emit. Each field is written only when its
// text differs, so an equal value leaves the cursor where it is.
void StaffWorkspace::setInputs(const QString& score, const QString& feedback) {
    m_settingInputs = true;
    if (m_score->text() != score) m_score->setText(score);
    if (m_feedback->toPlainText() != feedback) m_feedback->setPlainText(feedback);
    m_settingInputs = false;
}

QCoro::Task<> StaffWorkspace::open(QString path) {
    auto opening = openCycle(
        [this, path] {
            m_page.reset();
            m_openFileId.reset();
            m_message.clear();
            m_path = path;
            m_contentDirty = true;
            render();
        },
        [this, path](ProtectedRenderGate::Generation g) { return load(path, g); }, [this] { render(); });
    co_await std::move(opening);
}

QCoro::Task<> StaffWorkspace::load(QString path, ProtectedRenderGate::Generation g) {
    // alive and drafts are copied into locals so that they can still be read after an await, even
    // if the screen has gone.
    const auto alive = m_alive;
    auto drafts = m_drafts;
    Json page = co_await m_session->fetch(path);
    // Pending draft writes finish before this load decides which draft scope to hold.
    co_await drafts->drain();
    if (!*alive || !m_session->current(g)) co_return;
    if (!isReviewPath(path)) {
        // A non-review page gives up any review scope still held and any draft offer.
        releaseDraftScope(m_draftScope);
        m_reviewDraft.reset();
        m_page = std::move(page);
        m_contentDirty = true;
        co_return;
    }
    // The scope combines the server origin, account, academy and submission id. Drafts for the
    // same submission on another server or account stay separate.
    const QString scope = AttemptDraftStore::scope(m_session->api().origin().toString(), m_accountId, m_academyId,
                                                   QStringLiteral("staff-review:") + textOf(page, "id"));
    auto taking = takeDraftScope(m_draftScope, scope);
    const std::optional<Json> stored = co_await std::move(taking);
    if (!*alive || !m_session->current(g)) co_return;
    // The page is fetched again once the scope is held. Only a second answer with the same id is
    // shown, so the draft and the item cannot drift apart.
    Json shown = co_await m_session->fetch(path);
    if (!*alive || !m_session->current(g)) co_return;
    if (textOf(shown, "id") != textOf(page, "id")) {
        // The draft scope belongs to the first answer; never show another item under it.
        lock(QString::fromLatin1(kChangedText));
        co_return;
    }
    // A draft the store still holds unsaved is offered before the stored one. No draft is offered
    // when the item cannot be reviewed.
    if (isTrue(shown, "canReview")) {
        const auto unsaved = drafts->unsaved(scope);
        m_reviewDraft = unsaved ? unsaved : stored;
    } else {
        m_reviewDraft.reset();
    }
    // The inputs show the service's saved score and feedback. A draft is only offered through the
    // restore card, so it is not typed in here.
    setInputs(textOf(shown, "scorePercent"), textOf(shown, "feedback"));
    m_reviewStatus.clear();
    m_page = std::move(shown);
    m_contentDirty = true;
}

QCoro::Task<> StaffWorkspace::refresh() {
    // redraw is captured by reference in both callbacks, so the merge step can tell the render
    // step whether the content changed.
    bool redraw = false;
    auto refreshing = refreshCycle(
        m_path, m_page.has_value(),
        [this, &redraw](Json fresh) {
            if (!m_page) return;
            if (isReviewPath(m_path)) {
                bool same = true;
                // A change in any of these four values means the item is no longer the one being
                // graded.
                for (const char* key : {"status", "lessonRevision", "revision", "id"})
                    same = same && valueOf(fresh, key) == valueOf(*m_page, key);
                // A file being viewed must still be listed. If it has vanished, this also counts
                // as a change and locks the screen.
                if (same && m_openFileId) {
                    bool found = false;
                    for (const Json& file : listOf(fresh, "files"))
                        found = found || textOf(file, "id") == *m_openFileId;
                    same = found;
                }
                if (same) {
                    // The inputs, the open viewer and the watermark stay as they are.
                    m_page = std::move(fresh);
                } else {
                    lock(QString::fromLatin1(kChangedText));
                }
            } else if (takeRefreshed(m_page, std::move(fresh), m_content)) {
                m_contentDirty = redraw = true;
            }
        },
        [this, &redraw] { renderRefreshed(redraw, [this] { render(); }); });
    co_await std::move(refreshing);
}

void StaffWorkspace::checkpoint() {
    // There is nothing to seal when no review scope is held or no page is shown.
    if (!m_draftScope || !m_page) return;
    // The generation is captured now. A seal that fails after the user has moved to another page
    // then does not lock the new page.
    const auto g = m_session->gate().generation();
    Json answers = Json::object();
    answers["score"] = m_score->text().toStdString();
    answers["feedback"] = m_feedback->toPlainText().toStdString();
    const QString scope = *m_draftScope;
    sealDraft(
        scope, std::move(answers),
        [this, scope](const QString& status) {
            // A status that arrives after the scope or page has changed belongs to an earlier
            // review and is ignored.
            if (!m_page || m_draftScope != scope) return;
            m_reviewStatus = status;
            updateDynamic();
        },
        [this, g] {
            if (m_session->current(g)) lock(QString::fromLatin1(kSealFailedText));
        },
        QString::fromUtf8(kSavingText), QString::fromLatin1(kSavedText));
}

void StaffWorkspace::restoreDraft() {
    if (!m_reviewDraft || m_session->busy()) return;
    const Json& answers = objectOf(*m_reviewDraft, "answers");
    const QString score = textOf(answers, "score");
    const QString feedback = textOf(answers, "feedback");
    // The offer is cleared before the inputs are filled, so the next render hides the restore card
    // and enables the fields. The restored answers are then sealed at once.
    m_reviewDraft.reset();
    setInputs(score, feedback);
    checkpoint();
    render();
}

void StaffWorkspace::startFreshReview() {
    if (!m_reviewDraft || m_session->busy()) return;
    // Only the offer goes away. The inputs keep the service's values, and the next edit's
    // checkpoint writes to the same scope.
    m_reviewDraft.reset();
    render();
}

void StaffWorkspace::openFile(const QString& fileId) {
    if (!m_page || m_session->busy()) return;
    m_openFileId = fileId;
    updateDynamic();
}

QCoro::Task<> StaffWorkspace::submit() {
    // A review cannot be submitted while a draft is still offered; the user must first restore it
    // or start fresh.
    if (m_session->busy() || !m_page || !isTrue(*m_page, "canReview") || m_reviewDraft) co_return;
    const auto input = validReview(m_score->text(), m_feedback->toPlainText());
    if (!input) {
        m_message = QString::fromLatin1(kValidationText);
        render();
        co_return;
    }
    // Everything the submission needs is captured before the session is set busy, so later changes
    // to the screen cannot alter it.
    const auto alive = m_alive;
    auto drafts = m_drafts;
    const auto g = m_session->gate().generation();
    const Json shown = *m_page;
    const QString path = m_path;
    const std::optional<QString> scope = m_draftScope;
    m_session->setBusy(true);
    render();
    try {
        co_await drafts->drain();
        // A recovered draft that is still not saved blocks the submission, and the screen locks
        // with this text.
        if (scope && drafts->unsaved(*scope)) throw NativeFailure(QString::fromLatin1(kUnsavedSubmitText));
        if (!*alive) co_return;
        const Json fresh = co_await m_session->fetch(path);
        // If another open took over during the fetch, no post is made, and the session is simply
        // marked not busy.
        if (*alive && m_session->current(g)) {
            // The grade is tied to the instructions that were on screen. A new lesson revision, or
            // an item no longer awaiting review, stops the post.
            if (valueOf(fresh, "lessonRevision") != valueOf(shown, "lessonRevision"))
                throw NativeFailure(QString::fromLatin1(kInstructionsChangedText));
            if (!isTrue(fresh, "canReview")) throw NativeFailure(QString::fromLatin1(kNotAwaitingText));
            Json body = Json::object();
            body["scorePercent"] = input->scorePercent;
            body["feedback"] = input->feedback.toStdString();
            body["lessonRevision"] = valueOf(fresh, "lessonRevision");
            // The post goes to the review's own path with a leading slash and without its query
            // string.
            const QString route = QLatin1Char('/') + withoutQuery(path);
            co_await m_session->post(route, std::move(body));
            if (*alive && m_session->current(g)) lock(QString::fromLatin1(kReviewSavedText));
        }
    } catch (...) {
        if (*alive && m_session->current(g)) lock(StaffSession::failureText(std::current_exception()));
    }
    // After destruction nothing more is touched, so busy is not cleared.
    if (!*alive) co_return;
    m_session->setBusy(false);
    render();
}

void StaffWorkspace::openCourseEditor() {
    if (m_session->busy()) return;
    // The lock comes first, so the workspace stays hidden even when there is no navigator or no
    // editor factory.
    lock(QString::fromLatin1(kCourseEditorText));
    Navigator* nav = navigator();
    if (nav && m_options.courseEditor) {
        // Back from the editor, the workspace shows its page again rather than its lock.
        QPointer<StaffWorkspace> self(this);
        nav->push(m_options.courseEditor(m_session->api(), m_academyId, m_accountId), QString(), [self] {
            if (self && self->m_session->active()) self->start(self->open(self->m_path));
        });
    }
}

// The workspace locks, then waits on a Completion until the pushed editor closes, then reopens a
// page. Without a navigator or an editor factory, it reopens at once.
QCoro::Task<> StaffWorkspace::editBatch(QString target) {
    if (m_session->busy()) co_return;
    const auto alive = m_alive;
    lock(QString::fromLatin1(kEditorText));
    Navigator* nav = navigator();
    if (nav && m_options.batchEditor) {
        auto closed = std::make_shared<Completion>();
        nav->push(m_options.batchEditor(m_session->api(), m_academyId, m_accountId, target), QString(),
                  [closed] { closed->complete(); });
        co_await closed->wait();
    }
    if (!*alive) co_return;
    // When the target names both an operation and a question, the workspace goes back to that
    // batch's question list. For example, "batches/b1/questions/q2/operations/o3" opens
    // "batches/b1/questions". Any other target reopens m_path.
    const qsizetype operations = target.indexOf(QLatin1String("/operations/"));
    const qsizetype questions = target.indexOf(QLatin1String("/questions/"));
    if (operations >= 0 && questions >= 0) {
        co_await open(target.left(questions) + QStringLiteral("/questions"));
    } else {
        co_await open(m_path);
    }
}

}  // namespace corvalix::app::staff
