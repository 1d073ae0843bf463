// The pages about people: batch rosters and the learning assigned to a batch, learners with their
// enrolments, and the academy team.
#include "app/common/detached.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "staff_json.h"
#include "staff_pages.h"
#include "staff_paths.h"
#include "staff_widgets.h"

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app::staff {

namespace {

// Separates fields joined onto a single line of text, such as email, status and membership.
const QString kDot = QStringLiteral(" · ");

}  // namespace

// ---- batches

QWidget* StaffPages::batchLearning(const Json& page, QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    StaffPagesHost* ws = &m_ws;
    // The page carries a batch object, a productType and an items list. Only "course" gives the
    // Courses title; any other value, or none, is treated as assessments.
    const Json& batch = objectOf(page, "batch");
    const bool courses = textOf(page, "productType") == QLatin1String("course");
    // The current path, passed through withoutQuery, is the base for both the per-item expiry
    // targets and the paging stem.
    const QString path = withoutQuery(m_ws.path());
    col->addWidget(heading(textOf(batch, "name") + kDot +
                               (courses ? QStringLiteral("Courses") : QStringLiteral("Assessments")),
                           content));
    col->addWidget(plain(QStringLiteral("Assignments apply to current and future eligible batch members. Other access "
                                        "and learning history are preserved."),
                         scaled(14), content));
    const Json& items = listOf(page, "items");
    // The notice does not stop the rest of the page. The loop then runs zero times, and paging and
    // the roster link are still added.
    if (items.empty()) col->addWidget(plain(QStringLiteral("No learning on this page."), scaled(15), content));
    for (const Json& item : items) {
        QStringList lines;
        // The first detail line always shows the item's status together with whether it is
        // assigned to the batch.
        lines << textOf(item, "status") + kDot +
                     (isTrue(item, "assigned") ? QStringLiteral("Assigned to batch")
                                               : QStringLiteral("Not currently assigned"));
        // The access-end line appears only when the item has an expiresAt key.
        if (present(item, "expiresAt")) lines << QStringLiteral("Access ends: ") + textOf(item, "expiresAt");
        ui::FlowLayout* buttons = nullptr;
        QFrame* card = itemCard(textOf(item, "title"), lines, content, &buttons);
        // Only items whose status is exactly "published" get the expiry editor. Its target is the
        // current path, then the item's id segment, then "/expiry".
        if (textOf(item, "status") == QLatin1String("published")) {
            auto* b = editButton(QStringLiteral("Edit access end date"), card,
                                 path + QLatin1Char('/') + idSegment(textOf(item, "id")) + QStringLiteral("/expiry"));
            b->setAccessibleDescription(textOf(item, "title"));
            buttons->addWidget(b);
        }
        // At most one assignment button appears. When canRevoke and canGrant are both true, the
        // label says remove. Either way, the host's batchLearningAction decides from the captured
        // item what to do.
        if (isTrue(item, "canGrant") || isTrue(item, "canRevoke")) {
            const QString label = isTrue(item, "canRevoke") ? QStringLiteral("Remove batch assignment")
                                                            : QStringLiteral("Assign to batch");
            auto* b = action(label, ui::Variant::Filled, card,
                             [ws, item] { startDetached(ws->batchLearningAction(item)); });
            b->setAccessibleDescription(textOf(item, "title"));
            buttons->addWidget(b);
        }
        col->addWidget(card);
    }
    // Paging follows the item cards and comes before the closing link row.
    listPaging(col, content, path + QStringLiteral("?offset="), page);
    ui::FlowLayout* end = buttonRow(col);
    end->addWidget(openButton(QStringLiteral("Batch roster"), ui::Variant::Text, content,
                              QStringLiteral("batches/") + idSegment(textOf(batch, "id"))));
    return content;
}

QWidget* StaffPages::batches(const Json& page, QWidget* parent) {
    // Without a "batch" key the page lists all batches; with one it shows that batch's roster. The
    // items list serves both modes.
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    StaffPagesHost* ws = &m_ws;
    const QString path = withoutQuery(m_ws.path());
    const Json& items = listOf(page, "items");
    if (!present(page, "batch")) {
        col->addWidget(heading(QStringLiteral("Batch rosters"), content));
        // Creating a batch goes through the edit path with "batches/new" as its target, so it
        // passes the same path check as any other edit.
        buttonRow(col)->addWidget(editButton(QStringLiteral("Create batch"), content, QStringLiteral("batches/new")));
        if (items.empty()) col->addWidget(plain(QStringLiteral("No records on this page."), scaled(15), content));
        for (const Json& item : items)
            col->addWidget(openCard(textOf(item, "name"), QString(), content,
                                    QStringLiteral("batches/") + idSegment(textOf(item, "id"))));
        listPaging(col, content, path + QStringLiteral("?offset="), page);
        return content;
    }

    const Json& batch = objectOf(page, "batch");
    // This stem is shared by the rename target and the course and assessment links below.
    const QString stem = QStringLiteral("batches/") + idSegment(textOf(batch, "id"));
    col->addWidget(heading(textOf(batch, "name"), content));
    buttonRow(col)->addWidget(editButton(QStringLiteral("Rename batch"), content, stem + QStringLiteral("/name")));
    col->addWidget(plain(QStringLiteral("Manage existing academy learners. Batch access changes preserve purchases, "
                                        "other grants and learning history."),
                         scaled(14), content));
    ui::FlowLayout* learning = buttonRow(col);
    learning->addWidget(
        openButton(QStringLiteral("Batch courses"), ui::Variant::Outlined, content, stem + QStringLiteral("/courses")));
    learning->addWidget(openButton(QStringLiteral("Batch assessments"), ui::Variant::Outlined, content,
                                   stem + QStringLiteral("/assessments")));
    if (items.empty()) col->addWidget(plain(QStringLiteral("No records on this page."), scaled(15), content));
    for (const Json& item : items) {
        // The member flag sets both the status wording on the card and the button label. The
        // button appears only when canChange is true, and the host's rosterAction receives the
        // row.
        const bool member = isTrue(item, "member");
        ui::FlowLayout* buttons = nullptr;
        QFrame* card = itemCard(textOf(item, "name"),
                                {textOf(item, "email") + kDot + textOf(item, "status") + kDot +
                                 (member ? QStringLiteral("In batch") : QStringLiteral("Not in batch"))},
                                content, &buttons);
        if (isTrue(item, "canChange")) {
            auto* b = action(member ? QStringLiteral("Remove from batch") : QStringLiteral("Add to batch"),
                             ui::Variant::Outlined, card, [ws, item] { startDetached(ws->rosterAction(item)); });
            b->setAccessibleDescription(textOf(item, "name"));
            buttons->addWidget(b);
        }
        col->addWidget(card);
    }
    listPaging(col, content, path + QStringLiteral("?offset="), page);
    // The roster always ends with a link back to the list of all batches.
    buttonRow(col)->addWidget(openButton(QStringLiteral("All batches"), ui::Variant::Text, content, QStringLiteral("batches")));
    return content;
}

// ---- learners

QWidget* StaffPages::learners(const Json& page, QWidget* parent) {
    // Two modes, keyed by whether the page has a "person" object: the learner list, or one
    // learner's course or assessment access.
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    StaffPagesHost* ws = &m_ws;
    const QString path = withoutQuery(m_ws.path());
    const Json& items = listOf(page, "items");
    if (!present(page, "person")) {
        col->addWidget(heading(QStringLiteral("Learners and enrolments"), content));
        if (items.empty()) col->addWidget(plain(QStringLiteral("No records on this page."), scaled(15), content));
        // Whether the viewer may suspend and restore is a key of the page, not of each row.
        const bool manage = isTrue(page, "canManageMembership");
        for (const Json& item : items) {
            const QString id = textOf(item, "id");
            const QString name = textOf(item, "name");
            // Each learner gets its own small widget holding the card and its button row with
            // 4-pixel spacing. This keeps the row close to its card, while the outer column spaces
            // entries 12 apart.
            auto* entry = new QWidget(content);
            auto* entryColumn = new QVBoxLayout(entry);
            entryColumn->setContentsMargins(0, 0, 0, 0);
            entryColumn->setSpacing(4);
            entryColumn->addWidget(openCard(name, textOf(item, "email") + kDot + textOf(item, "status"), entry,
                                            QStringLiteral("learners/") + idSegment(id)));
            ui::FlowLayout* buttons = buttonRow(entryColumn);
            // Indents the row 16 pixels so its buttons sit under the card's content rather than at
            // its edge.
            buttons->setContentsMargins(16, 0, 0, 0);
            // The click handler does nothing on purpose. Once a menu is set on a QPushButton,
            // clicking it opens the menu, and the menu entries carry the real navigation.
            auto* access = action(QStringLiteral("Learning access"), ui::Variant::Text, entry, [] {});
            access->setAccessibleDescription(name);
            // The menu is parented to the button, so the button's destruction deletes it too.
            auto* menu = new QMenu(access);
            QObject::connect(menu->addAction(QStringLiteral("Courses")), &QAction::triggered, ws->receiver(),
                             [ws, id] { startDetached(ws->open(QStringLiteral("learners/") + id)); });
            QObject::connect(
                menu->addAction(QStringLiteral("Assessments")), &QAction::triggered, ws->receiver(), [ws, id] {
                    startDetached(ws->open(QStringLiteral("learners/") + id + QStringLiteral("/assessments")));
                });
            access->setMenu(menu);
            buttons->addWidget(access);
            if (manage) {
                // Only the exact status "active" offers suspension. Every other status, including
                // an empty one, offers restore, and the host's membershipAction works out what
                // happens from the row.
                const bool active = textOf(item, "status") == QLatin1String("active");
                auto* b = action(active ? QStringLiteral("Suspend learner") : QStringLiteral("Restore learner"),
                                 ui::Variant::Outlined, entry, [ws, item] { startDetached(ws->membershipAction(item)); });
                b->setAccessibleDescription(name);
                buttons->addWidget(b);
            }
            col->addWidget(entry);
        }
        listPaging(col, content, path + QStringLiteral("?offset="), page);
        return content;
    }

    // In single-learner mode the items are that learner's courses or assessments, not other
    // learners.
    const Json& person = objectOf(page, "person");
    const QString id = textOf(person, "id");
    // Unlike the batch learning page, the test here is for "assessment", so a missing or unknown
    // productType falls back to the course view.
    const bool assessments = textOf(page, "productType") == QLatin1String("assessment");
    col->addWidget(heading(textOf(person, "name"), content));
    col->addWidget(plain(textOf(person, "email") + QStringLiteral(" · Academy membership: ") + textOf(person, "status"),
                         scaled(15), content));
    col->addWidget(subheading(assessments ? QStringLiteral("Assessment assignments") : QStringLiteral("Course enrolments"),
                              content));
    // These two buttons switch between the course and assessment views of the same learner.
    ui::FlowLayout* kinds = buttonRow(col);
    kinds->addWidget(openButton(QStringLiteral("Courses"), ui::Variant::Outlined, content, QStringLiteral("learners/") + idSegment(id)));
    kinds->addWidget(openButton(QStringLiteral("Assessments"), ui::Variant::Outlined, content,
                                QStringLiteral("learners/") + idSegment(id) + QStringLiteral("/assessments")));
    col->addWidget(plain(assessments ? QStringLiteral("Manual assignment is only one access source. Purchases and batch "
                                                      "grants, schedules, attempt limits, academy membership and "
                                                      "device/session rules still apply.")
                                     : QStringLiteral("Enrolment validity is one access requirement. Academy entitlement, "
                                                      "membership, publication and device/session rules still apply."),
                         scaled(14), content));
    if (items.empty()) col->addWidget(plain(QStringLiteral("No records on this page."), scaled(15), content));
    for (const Json& item : items) {
        // All the details go into one string with line breaks, so each card has a single detail
        // label rather than one label per line.
        QString details;
        if (assessments) {
            details = QStringLiteral("Manual assignment: ") +
                      (isTrue(item, "manual") ? QStringLiteral("active") : QStringLiteral("not assigned")) +
                      QLatin1Char('\n') + QStringLiteral("Assessment: ") + textOf(item, "assessmentStatus") +
                      QStringLiteral(" · Base attempt limit: ") + textOf(item, "maxAttempts");
        } else {
            details = textOf(item, "status") + QStringLiteral(" · Source: ") + textOf(item, "source") + QLatin1Char('\n') +
                      QStringLiteral("Course: ") + textOf(item, "courseStatus") + QStringLiteral(" · Enrolment: ") +
                      (isTrue(item, "enrolmentValid") ? QStringLiteral("valid") : QStringLiteral("inactive or expired")) +
                      QLatin1Char('\n') +
                      (present(item, "expiresAt") ? QStringLiteral("Ends: ") + textOf(item, "expiresAt")
                                                  : QStringLiteral("No expiry"));
        }
        ui::FlowLayout* buttons = nullptr;
        QFrame* card = itemCard(textOf(item, "title"), {details}, content, &buttons);
        // Grant and revoke are checked separately, so a row can show both buttons. The bool passed
        // to enrollmentAction is true for grant and false for revoke.
        if (isTrue(item, "canGrant")) {
            auto* b = action(assessments ? QStringLiteral("Grant assessment access") : QStringLiteral("Grant course access"),
                             ui::Variant::Filled, card, [ws, item] { startDetached(ws->enrollmentAction(item, true)); });
            b->setAccessibleDescription(textOf(item, "title"));
            buttons->addWidget(b);
        }
        if (isTrue(item, "canRevoke")) {
            auto* b = action(QStringLiteral("Remove manual access"), ui::Variant::Outlined, card,
                             [ws, item] { startDetached(ws->enrollmentAction(item, false)); });
            b->setAccessibleDescription(textOf(item, "title"));
            buttons->addWidget(b);
        }
        col->addWidget(card);
    }
    listPaging(col, content, path + QStringLiteral("?offset="), page);
    buttonRow(col)->addWidget(openButton(QStringLiteral("All learners"), ui::Variant::Text, content, QStringLiteral("learners")));
    return content;
}

// ---- the academy team

QWidget* StaffPages::team(const Json& page, QWidget* parent) {
    // The team page has no paging. Current people come first, then pending invitations, both drawn
    // from the same page object.
    QVBoxLayout* col = nullptr;
    QWidget* content = column(parent, &col);
    StaffPagesHost* ws = &m_ws;
    col->addWidget(heading(QStringLiteral("Academy team"), content));
    col->addWidget(plain(textOf(page, "plan"), scaled(15), content));
    // As on the learner list, the right to manage comes from a page-level flag, not from each row.
    const bool manage = isTrue(page, "canManage");
    for (const Json& person : listOf(page, "people")) {
        const QString role = textOf(person, "role");
        const QString status = textOf(person, "status");
        ui::FlowLayout* buttons = nullptr;
        QFrame* card = itemCard(textOf(person, "name"),
                                {textOf(person, "email") + kDot + role + kDot + status}, content, &buttons);
        QPushButton* b = nullptr;
        // Instructors who are not still invited can be suspended when their status is "active",
        // and restored for any other status. The only other case with a button is an active
        // learner with a verified email, who can be granted instructor access; every other
        // combination leaves b null and the card without buttons.
        if (manage && role == QLatin1String("instructor") && status != QLatin1String("invited")) {
            b = action(status == QLatin1String("active") ? QStringLiteral("Suspend instructor")
                                                         : QStringLiteral("Restore instructor"),
                       ui::Variant::Outlined, card, [ws, person] { startDetached(ws->changeInstructorStatus(person)); });
        } else if (manage && role == QLatin1String("learner") && status == QLatin1String("active") &&
                   isTrue(person, "emailVerified")) {
            b = action(QStringLiteral("Grant instructor access"), ui::Variant::Outlined, card,
                       [ws, person] { startDetached(ws->grantInstructor(person)); });
        }
        if (b) {
            b->setAccessibleDescription(textOf(person, "name"));
            buttons->addWidget(b);
        }
        col->addWidget(card);
    }
    for (const Json& invitation : listOf(page, "invitations")) {
        ui::FlowLayout* buttons = nullptr;
        QFrame* card = itemCard(textOf(invitation, "name"),
                                {textOf(invitation, "email") + QStringLiteral(" · Invitation pending")}, content, &buttons);
        // Anyone can see pending invitations, but the cancel button appears only when the
        // page-level manage flag is true.
        if (manage) {
            auto* b = action(QStringLiteral("Cancel invitation"), ui::Variant::Outlined, card,
                             [ws, invitation] { startDetached(ws->cancelInvitation(invitation)); });
            b->setAccessibleDescription(textOf(invitation, "name"));
            buttons->addWidget(b);
        }
        col->addWidget(card);
    }
    return content;
}

}  // namespace corvalix::app::staff
