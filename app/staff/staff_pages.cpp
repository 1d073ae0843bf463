// The pages of invitations, self-enrolment, academy access, joining requests and progress, and
// branding.
#include "staff_pages.h"

#include "app/common/detached.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "staff_json.h"
#include "staff_paths.h"
#include "staff_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app::staff {

namespace {

// Joins the parts of a card line, as in "name · Pending".
const QString kDot = QStringLiteral(" · ");

}  // namespace

// ---- invitations

QWidget* StaffPages::invitations(const Json& page, QWidget* parent) {
    // column hands back the new column's layout through the out-parameter; col is null until that
    // call returns.
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(QStringLiteral("Invitations and import"), content));
    // Each buttonRow call appends a new flow row to the column, so rows appear in the order they
    // are created.
    ui::FlowLayout* row = buttonRow(col);
    row->addWidget(editButton(QStringLiteral("Invite or import learners"), content, QStringLiteral("invitations/new")));
    // The instructor invitation button appears only when "canInviteInstructor" is the boolean
    // true.
    if (isTrue(page, "canInviteInstructor"))
        row->addWidget(editButton(QStringLiteral("Invite instructor"), content, QStringLiteral("invitations/instructor")));
    col->addWidget(plain(QStringLiteral("Confirming invitations may queue email. Review recipients carefully. Existing "
                                        "learner access is managed separately."),
                         scaled(14), content));
    const Json& items = listOf(page, "items");
    if (items.empty()) col->addWidget(plain(QStringLiteral("No invitations on this page."), scaled(15), content));
    for (const Json& item : items) {
        // A null "revokedAt" or "claimedAt" counts as absent. When both are present, the
        // invitation shows as Revoked, because revoked is checked first.
        const bool revoked = present(item, "revokedAt");
        const bool claimed = present(item, "claimedAt");
        const QString status = revoked   ? QStringLiteral("Revoked")
                               : claimed ? QStringLiteral("Claimed")
                                         : QStringLiteral("Pending");
        ui::FlowLayout* buttons = nullptr;
        // The button row comes back through `buttons`, which is used below, so a non-null
        // out-parameter is needed here.
        QFrame* card = itemCard(textOf(item, "name"), {textOf(item, "email") + kDot + status}, content, &buttons);
        // Only a pending invitation, neither revoked nor claimed, gets a revoke control.
        if (!revoked && !claimed) {
            auto* revoke = editButton(QStringLiteral("Revoke invitation"), card,
                                      QStringLiteral("invitations/") + idSegment(textOf(item, "id")));
            // Every revoke button carries the same label, so the invitee's name goes into the
            // accessible description to tell them apart.
            revoke->setAccessibleDescription(textOf(item, "name"));
            buttons->addWidget(revoke);
        }
        col->addWidget(card);
    }
    // The stem ends at "offset=" and is handed on with the page to the host's paging.
    listPaging(col, content, QStringLiteral("invitations?offset="), page);
    return content;
}

// ---- self-enrolment

QWidget* StaffPages::policies(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(QStringLiteral("Self-enrolment policies"), content));
    ui::FlowLayout* row = buttonRow(col);
    // The page's type is used twice: inside each policy's path and in the paging query.
    const QString type = textOf(page, "type");
    // These two buttons switch the list between course and assessment policies by opening the list
    // with the other type.
    auto* courses = openButton(QStringLiteral("Courses"), ui::Variant::Outlined, content,
                               QStringLiteral("enrolment-policy?type=course"));
    auto* tests = openButton(QStringLiteral("Assessments"), ui::Variant::Outlined, content,
                             QStringLiteral("enrolment-policy?type=assessment"));
    row->addWidget(courses);
    row->addWidget(tests);
    for (const Json& item : listOf(page, "items")) {
        const QString title = textOf(item, "title");
        const QString status = textOf(item, "status");
        // Only the exact status "archived" turns a policy into a plain card.
        if (status == QLatin1String("archived")) {
            // An archived policy cannot be opened: a card, not a control.
            col->addWidget(itemCard(title, {status}, content, nullptr));
            continue;
        }
        // The open path is "enrolment-policy/", the type through idSegment, a slash, then the id
        // through idSegment.
        col->addWidget(openCard(title, status, content,
                                QStringLiteral("enrolment-policy/") + idSegment(type) + QLatin1Char('/') + idSegment(textOf(item, "id"))));
    }
    // The type goes into the query as read, giving for example
    // "enrolment-policy?type=course&offset=".
    listPaging(col, content, QStringLiteral("enrolment-policy?type=") + type + QStringLiteral("&offset="), page);
    return content;
}

QWidget* StaffPages::productAccess(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(textOf(page, "title"), content));
    // Anything but the boolean true shows "Off", including a missing key or the string "true".
    col->addWidget(plain(QStringLiteral("Self-enrolment: ") +
                             (isTrue(page, "selfEnrollment") ? QStringLiteral("On") : QStringLiteral("Off")),
                         scaled(15), content));
    // A missing or null "accessDays" shows "No expiry". A value that textOf cannot render, such as
    // an object, shows an empty value after the label.
    col->addWidget(plain(QStringLiteral("Access days: ") +
                             (present(page, "accessDays") ? textOf(page, "accessDays") : QStringLiteral("No expiry")),
                         scaled(15), content));
    // Here the type goes through idSegment but the id is appended as read; both edit targets below
    // extend this stem.
    const QString stem = QStringLiteral("enrolment-policy/") + idSegment(textOf(page, "type")) + QLatin1Char('/') +
                         textOf(page, "id");
    ui::FlowLayout* row = buttonRow(col);
    // Each edit target ends in the field it edits, for example "/selfEnrollment".
    row->addWidget(editButton(QStringLiteral("Edit self-enrolment"), content, stem + QStringLiteral("/selfEnrollment")));
    row->addWidget(editButton(QStringLiteral("Edit access duration"), content, stem + QStringLiteral("/accessDays")));
    col->addWidget(plain(QStringLiteral("Existing enrolments keep their original access period."), scaled(14), content));
    return content;
}

// ---- academy access, joining requests and progress, branding

QWidget* StaffPages::academyAccess(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(QStringLiteral("Academy access"), content));
    // Both settings are shown as read; a missing value leaves just the label.
    col->addWidget(plain(QStringLiteral("Joining: ") + textOf(page, "joinMode"), scaled(15), content));
    col->addWidget(plain(QStringLiteral("Workflow: ") + textOf(page, "workflow"), scaled(15), content));
    ui::FlowLayout* row = buttonRow(col);
    row->addWidget(editButton(QStringLiteral("Edit joining rule"), content, QStringLiteral("academy-access/joining")));
    // The workflow editor appears only when "canWorkflow" is the boolean true.
    if (isTrue(page, "canWorkflow"))
        row->addWidget(
            editButton(QStringLiteral("Edit academy workflow"), content, QStringLiteral("academy-access/workflow")));
    return content;
}

QWidget* StaffPages::joinOrProgress(const Json& page, QWidget* parent) {
    // One renderer serves two page kinds. Without a boolean true "joinRequests", the page is drawn
    // as a progress report.
    const bool joining = isTrue(page, "joinRequests");
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(joining ? QStringLiteral("Joining requests") : QStringLiteral("Course progress reports"),
                           content));
    const Json& items = listOf(page, "items");
    if (items.empty()) col->addWidget(plain(QStringLiteral("No records on this page."), scaled(15), content));
    for (const Json& item : items) {
        if (joining) {
            ui::FlowLayout* buttons = nullptr;
            QFrame* card = itemCard(textOf(item, "name"), {textOf(item, "email") + kDot + textOf(item, "status")},
                                    content, &buttons);
            // Only a request whose status is exactly "pending" gets a review control.
            if (textOf(item, "status") == QLatin1String("pending")) {
                auto* review = editButton(QStringLiteral("Review request"), card,
                                          QStringLiteral("join-requests/") + idSegment(textOf(item, "id")));
                review->setAccessibleDescription(textOf(item, "name"));
                buttons->addWidget(review);
            }
            col->addWidget(card);
        } else {
            // A progress card reads, for example, "Lesson 3 · active · 70%". A missing percentage
            // leaves a lone "%".
            col->addWidget(itemCard(textOf(item, "learner") + kDot + textOf(item, "course"),
                                    {textOf(item, "lesson") + kDot + textOf(item, "status") + kDot +
                                     textOf(item, "progressPercent") + QLatin1Char('%')},
                                    content, nullptr));
        }
    }
    // Each kind pages through its own list, so the paging stem follows the same switch as the
    // heading.
    listPaging(col, content, joining ? QStringLiteral("join-requests?offset=") : QStringLiteral("progress-report?offset="),
               page);
    return content;
}

QWidget* StaffPages::branding(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    col->addWidget(heading(QStringLiteral("Academy branding"), content));
    // Both values are shown as textOf renders them; a missing name or colour leaves just the
    // label.
    col->addWidget(plain(QStringLiteral("Academy name: ") + textOf(page, "name"), scaled(15), content));
    col->addWidget(plain(QStringLiteral("Primary colour: ") + textOf(page, "primaryColor"), scaled(15), content));
    ui::FlowLayout* row = buttonRow(col);
    // Each setting has its own edit target under "branding/".
    row->addWidget(editButton(QStringLiteral("Edit academy name"), content, QStringLiteral("branding/name")));
    row->addWidget(editButton(QStringLiteral("Edit primary colour"), content, QStringLiteral("branding/primaryColor")));
    col->addWidget(plain(QStringLiteral("These settings appear in academy branding. Existing courses, learner progress "
                                        "and account permissions are preserved."),
                         scaled(14), content));
    return content;
}

}  // namespace corvalix::app::staff
