// The confirmed access changes: one procedure, eight entry points differing in route, body and texts.
#include "staff_json.h"
#include "staff_paths.h"
#include "staff_workspace.h"

namespace corvalix::app::staff {

namespace {

// The body text shared by the three team changes; only the title differs between them.
const QString kTeamText = QStringLiteral(
    "This changes access only in the selected academy. Existing accounts and learning records are preserved.");
const QString kTeamResult = QStringLiteral("Academy access updated. Reopen to see the current team.");

// Builds the confirmation for a team change: the given title with the shared body and the same two
// button labels.
ConfirmText teamText(const QString& title) {
    return {title, kTeamText, QStringLiteral("Keep current access"), QStringLiteral("Confirm change")};
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// Runs one confirmed change: the confirmation, a fresh read, the post, then the result text
// through lock. It returns at once while the session is busy. A non-team change also returns at
// once while a dialog is open, or when it needs a page and none is loaded.
QCoro::Task<> StaffWorkspace::confirmedWrite(Change change) {
    if (m_session->busy()) co_return;
    if (!change.team && (m_session->dialogOpen() || (change.needsPage && !m_page))) co_return;
    // Copied before the first await, so the checks after each resume read this copy and not a
    // member of a workspace that may be gone. g records the gate's generation now; current(g) is
    // checked after each await to drop a late outcome.
    const auto alive = m_alive;
    const auto g = m_session->gate().generation();
    // Team changes reread "team" and others reread the current path, so the post always follows a
    // fetch.
    const QString rereadPath = change.team ? QStringLiteral("team") : m_path;
    std::optional<QString> watermark;
    // Only page changes pass the page's watermarkId to the confirmation, and the third argument is
    // true only for them.
    if (!change.team && m_page) watermark = textOf(*m_page, "watermarkId");
    const bool confirmed = co_await m_session->confirm(change.text, watermark, !change.team);
    // A confirmation that arrives after a lock, another open or leaving the foreground counts for nothing.
    if (!confirmed || !*alive || m_session->busy() || !m_session->current(g)) co_return;
    // Busy is claimed only after the dialog. The busy recheck just above drops this change if
    // another one claimed busy while the dialog was open.
    m_session->setBusy(true);
    render();
    try {
        // The post waits for the reread; if the reread throws, the post is skipped and the catch
        // handles the failure.
        co_await m_session->fetch(rereadPath);
        if (*alive && m_session->current(g)) {
            co_await m_session->post(change.route, std::move(change.body));
            if (*alive && m_session->current(g)) lock(change.result);
        }
    } catch (...) {
        // A failure of either the fetch or the post is shown through lock only while the workspace
        // and generation are still current; a stale failure is dropped without a message.
        if (*alive && m_session->current(g)) lock(StaffSession::failureText(std::current_exception()));
    }
    // Busy is cleared whenever the workspace still exists, even after the generation moved on, so
    // a stale change never leaves the session busy.
    if (!*alive) co_return;
    m_session->setBusy(false);
    render();
}

QCoro::Task<> StaffWorkspace::cancelInvitation(Json invitation) {
    Json body = {{"operation", "cancel-invitation"}, {"id", utf8(textOf(invitation, "id"))}};
    Change change{QStringLiteral("/team"), std::move(body), teamText(QStringLiteral("Cancel this invitation?")), kTeamResult, true};
    co_await confirmedWrite(std::move(change));
}

QCoro::Task<> StaffWorkspace::grantInstructor(Json person) {
    Json body = {{"operation", "grant-instructor"}, {"userId", utf8(textOf(person, "userId"))}};
    Change change{QStringLiteral("/team"), std::move(body), teamText(QStringLiteral("Grant instructor access?")), kTeamResult, true};
    co_await confirmedWrite(std::move(change));
}

// Only "active" leads to a suspension; any other status, such as "suspended" or "pending", leads
// to a restore request. The status the staff member saw goes in expected.
QCoro::Task<> StaffWorkspace::changeInstructorStatus(Json person) {
    const QString status = textOf(person, "status");
    const bool suspend = status == QLatin1String("active");
    Json body = {{"operation", "status"},
                 {"userId", utf8(textOf(person, "userId"))},
                 {"status", suspend ? "suspended" : "active"},
                 {"expected", utf8(status)}};
    const QString title = (suspend ? QStringLiteral("Suspend") : QStringLiteral("Restore")) +
                          QStringLiteral(" instructor access?");
    Change change{QStringLiteral("/team"), std::move(body), teamText(title), kTeamResult, true};
    co_await confirmedWrite(std::move(change));
}

// The page's productType picks the id key: "assessment" sends assessmentId and anything else sends
// courseId. The item's revision is passed back unchanged, and the route is the current path
// without its query plus "/enrolment".
QCoro::Task<> StaffWorkspace::enrollmentAction(Json item, bool grant) {
    if (!m_page) co_return;
    const bool assessment = textOf(*m_page, "productType") == QLatin1String("assessment");
    Json body = Json::object();
    body[assessment ? "assessmentId" : "courseId"] = utf8(textOf(item, "id"));
    body["operation"] = grant ? "grant" : "revoke";
    body["revision"] = valueOf(item, "revision");
    const QString title = grant ? (assessment ? QStringLiteral("Grant assessment access?")
                                              : QStringLiteral("Grant course access?"))
                                : (assessment ? QStringLiteral("Remove manual assessment access?")
                                              : QStringLiteral("Remove manual course access?"));
    ConfirmText text{title,
                     QStringLiteral("This changes manual access in this academy. Valid purchases and other institutional "
                                    "grants remain valid. Existing progress, attempts, schedules and certificates are "
                                    "preserved."),
                     QStringLiteral("Keep current access"), QStringLiteral("Confirm enrolment change")};
    Change change{QLatin1Char('/') + withoutQuery(m_path) + QStringLiteral("/enrolment"), std::move(body),
                             std::move(text),
                             QStringLiteral("Enrolment updated. Reopen to see confirmed access. A notification may be "
                                            "queued; delivery is separate."),
                             false};
    co_await confirmedWrite(std::move(change));
}

// If building the route throws invalid_argument, the generic message is locked and no confirmation
// opens. The status flips the same way as for instructors: only "active" leads to a suspension.
QCoro::Task<> StaffWorkspace::membershipAction(Json item) {
    const bool suspend = textOf(item, "status") == QLatin1String("active");
    Json body = {{"status", suspend ? "suspended" : "active"}, {"revision", valueOf(item, "revision")}};
    QString route;
    try {
        route = QStringLiteral("/learners/") + segment(textOf(item, "id")) + QStringLiteral("/membership");
    } catch (const std::invalid_argument&) {
        lock(QString::fromLatin1(StaffSession::kGeneric));
        co_return;
    }
    ConfirmText text{suspend ? QStringLiteral("Suspend learner access?") : QStringLiteral("Restore learner access?"),
                     textOf(item, "name") +
                         QStringLiteral("\nThis affects only this academy. Enrolments, purchases, attempts and progress "
                                        "are preserved. Restoration still requires normal content and device "
                                        "permissions."),
                     QStringLiteral("Keep current membership"), QStringLiteral("Confirm membership change")};
    // The one change that may start without a page: it names its learner itself.
    Change change{route, std::move(body), std::move(text),
                             QStringLiteral("Learner membership updated. Reopen to see confirmed access."), false,
                             false};
    co_await confirmedWrite(std::move(change));
}

// The request asks for the opposite of the membership the item shows, and sends the shown value as
// expectedMember.
QCoro::Task<> StaffWorkspace::rosterAction(Json item) {
    if (!m_page) co_return;
    const bool member = isTrue(item, "member");
    Json body = {{"userId", utf8(textOf(item, "id"))}, {"member", !member}, {"expectedMember", member}};
    ConfirmText text{member ? QStringLiteral("Remove learner from batch?") : QStringLiteral("Add learner to batch?"),
                     textOf(item, "name") + QStringLiteral(" · ") + textOf(objectOf(*m_page, "batch"), "name") +
                         QStringLiteral("\nBatch assignments affect learning access. Removing membership ends only "
                                        "access from this batch; purchases, other grants and learning history are "
                                        "preserved."),
                     QStringLiteral("Keep current roster"), QStringLiteral("Confirm roster change")};
    Change change{QLatin1Char('/') + withoutQuery(m_path), std::move(body), std::move(text),
                             QStringLiteral("Batch roster updated. Reopen to see confirmed membership."), false};
    co_await confirmedWrite(std::move(change));
}

// canRevoke decides the direction: true sends revoke, while false or missing sends grant. The
// item's revision goes along unchanged.
QCoro::Task<> StaffWorkspace::batchLearningAction(Json item) {
    if (!m_page) co_return;
    const bool revoke = isTrue(item, "canRevoke");
    Json body = {{"productId", utf8(textOf(item, "id"))},
                 {"operation", revoke ? "revoke" : "grant"},
                 {"revision", valueOf(item, "revision")}};
    ConfirmText text{revoke ? QStringLiteral("Remove batch assignment?") : QStringLiteral("Assign learning to batch?"),
                     textOf(item, "title") + QStringLiteral(" · ") + textOf(objectOf(*m_page, "batch"), "name") +
                         QStringLiteral("\nAssigning gives current and future eligible batch members access with no "
                                        "end date. Removing this assignment preserves purchases, other grants, "
                                        "progress and attempts. Assessment schedules and attempt limits still apply."),
                     QStringLiteral("Keep current assignment"), QStringLiteral("Confirm batch assignment")};
    Change change{QLatin1Char('/') + withoutQuery(m_path), std::move(body), std::move(text),
                             QStringLiteral("Batch assignment updated. Reopen to see confirmed access."), false};
    co_await confirmedWrite(std::move(change));
}

// Only "published" moves to draft; any other status, draft included, requests publishing. The
// shown status and the page's revision are sent alongside.
QCoro::Task<> StaffWorkspace::assessmentPublicationAction() {
    if (!m_page) co_return;
    const QString status = textOf(*m_page, "status");
    const bool published = status == QLatin1String("published");
    Json body = {{"status", published ? "draft" : "published"},
                 {"expectedStatus", utf8(status)},
                 {"revision", valueOf(*m_page, "revision")}};
    ConfirmText text{published ? QStringLiteral("Move assessment to draft?") : QStringLiteral("Publish assessment?"),
                     textOf(*m_page, "title") +
                         QStringLiteral("\nPublishing makes this assessment available to eligible assigned learners. "
                                        "Moving it to draft hides its individual sales offer. Existing attempts, "
                                        "answers, scores and exam rules are preserved. Publishing does not reactivate "
                                        "an offer."),
                     QStringLiteral("Keep current publication"), QStringLiteral("Confirm publication change")};
    Change change{QLatin1Char('/') + withoutQuery(m_path), std::move(body), std::move(text),
                             QStringLiteral("Publication updated. Reopen to see the confirmed status."), false};
    co_await confirmedWrite(std::move(change));
}

}  // namespace corvalix::app::staff
