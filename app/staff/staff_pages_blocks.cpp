// The management pages' building blocks and the choice of renderer.
#include "staff_pages.h"

#include "app/common/detached.h"
#include "app/kit/theme.h"
#include "staff_json.h"
#include "staff_paths.h"
#include "staff_session.h"
#include "staff_widgets.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app::staff {

// Maps the page's rule number to its renderer. Numbers with no case here (1, 15, or any other
// value) get a bare widget, so the page shows nothing above the footer.
QWidget* StaffPages::build(int rule, const Json& page, QWidget* parent) {
    switch (rule) {
        case 2:
            return invitations(page, parent);
        case 3:
            return policies(page, parent);
        case 4:
            return productAccess(page, parent);
        case 5:
            return academyAccess(page, parent);
        case 6:
            return joinOrProgress(page, parent);
        case 7:
            return branding(page, parent);
        case 8:
            return questionList(page, parent);
        case 9:
            return questionDetail(page, parent);
        case 10:
            return report(page, parent);
        case 11:
            return assessments(page, parent);
        case 12:
            return batchLearning(page, parent);
        case 13:
            return batches(page, parent);
        case 14:
            return learners(page, parent);
        case 16:
            return team(page, parent);
        default:
            return new QWidget(parent);  // the footer alone
    }
}

// ---- building blocks

QWidget* StaffPages::column(QWidget* parent, QVBoxLayout** layout) {
    // Every renderer starts from this container. The layout belongs to the returned widget, and
    // its pointer goes back through the out-parameter, which must not be null. Zero margins leave
    // the outer spacing to whatever holds the page; 12 pixels separate the stacked blocks.
    auto* content = new QWidget(parent);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    *layout = column;
    return content;
}

void StaffPages::edit(const QString& target) {
    // The editor reads its target as a page path; one the workspace would refuse never reaches it.
    if (!safePagePath(target) || target.isEmpty()) {
        m_ws.lockWith(QString::fromLatin1(StaffSession::kGeneric));
        return;
    }
    // Only a target that passes the check reaches the host's batch editor, and the work it returns
    // runs detached.
    startDetached(m_ws.editBatch(target));
}

QPushButton* StaffPages::action(const QString& label, ui::Variant variant, QWidget* parent, std::function<void()> run) {
    // The host registers the button as one of the page's buttons.
    auto* b = m_ws.pageButton(ui::button(label, variant, parent));
    b->setAccessibleName(label);
    // The enabled state comes from the host's busy flag at the moment the page is built. The
    // button does not follow later changes to that flag on its own.
    b->setEnabled(!m_ws.busy());
    // The host's receiver is the connection context, so Qt drops the handler once that object is
    // destroyed.
    QObject::connect(b, &QPushButton::clicked, m_ws.receiver(), std::move(run));
    return b;
}

QPushButton* StaffPages::openButton(const QString& label, ui::Variant variant, QWidget* parent, const QString& path) {
    // The lambda captures only the host pointer and the path, so a click never touches this
    // StaffPages object, which may be short-lived.
    StaffPagesHost* ws = &m_ws;
    return action(label, variant, parent, [ws, path] { startDetached(ws->open(path)); });
}

QPushButton* StaffPages::editButton(const QString& label, QWidget* parent, const QString& target) {
    StaffPagesHost* ws = &m_ws;
    // The click builds a fresh StaffPages over the same host, so edit's path check runs at click
    // time against the target captured here.
    return action(label, ui::Variant::Outlined, parent, [ws, target] { StaffPages(*ws).edit(target); });
}

QPushButton* StaffPages::openCard(const QString& title, const QString& subtitle, QWidget* parent, const QString& path) {
    // Uses the same wiring as action, but the forward card gets no accessible name. Its title and
    // subtitle are its visible text.
    auto* card = m_ws.pageButton(forwardCard(title, subtitle, parent));
    card->setEnabled(!m_ws.busy());
    StaffPagesHost* ws = &m_ws;
    QObject::connect(card, &QPushButton::clicked, ws->receiver(), [ws, path] { startDetached(ws->open(path)); });
    return card;
}

QFrame* StaffPages::itemCard(const QString& title, const QStringList& lines, QWidget* parent,
                             ui::FlowLayout** buttons) {
    QFrame* card = ui::card(parent);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 12, 16, 12);
    inner->setSpacing(4);
    // The title is demi-bold at scaled size 16, and each detail line is plain at size 14, one
    // label per string.
    inner->addWidget(plain(title, scaled(16), card, QFont::DemiBold));
    for (const QString& line : lines) inner->addWidget(plain(line, scaled(14), card));
    // The button row exists only when the caller asks for it. A caller that passes null gets a
    // card with no place for buttons.
    if (buttons) {
        // The row has no parent at first; adding it to the card's layout takes ownership of it.
        auto* row = new ui::FlowLayout(nullptr, 8);
        row->setContentsMargins(0, 6, 0, 0);
        inner->addLayout(row);
        *buttons = row;
    }
    return card;
}

ui::FlowLayout* StaffPages::buttonRow(QVBoxLayout* column) {
    // The row goes at the current end of the column, so the order of calls decides where rows
    // appear among the other blocks.
    auto* row = new ui::FlowLayout(nullptr, 8);
    column->addLayout(row);
    return row;
}

void StaffPages::listPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page) {
    // The host builds the paging controls. The stem is the text that offsets are appended to when
    // moving between pages.
    m_ws.addListPaging(column, parent, stem, page);
}

}  // namespace corvalix::app::staff
