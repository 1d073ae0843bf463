// The workspace's widgets: construction, the body, and the home, review list and review pages.
#include "staff_workspace.h"

#include "app/content/native_document_view.h"
#include "app/content/native_rich_lesson.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/native_api.h"
#include "app/workspace/workspace_actions.h"
#include "staff_json.h"
#include "staff_pages.h"
#include "staff_paths.h"
#include "staff_widgets.h"

#include <QFontMetrics>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvalix::app::staff {

namespace {

// kMaxBodyWidth is passed to StaffScreen as the body's width limit. kFeedbackLimit is the most
// characters the feedback field keeps.
constexpr int kMaxBodyWidth = 1050;
constexpr int kFeedbackLimit = 5000;

}  // namespace

StaffWorkspace::StaffWorkspace(NativeApi& api, QString academyId, QString accountId)
    : StaffWorkspace(api, std::move(academyId), std::move(accountId), Options()) {}

// The base class is built from the fields of options before m_options takes them by move. Base
// classes are always initialised before members, so this order is valid.
StaffWorkspace::StaffWorkspace(NativeApi& api, QString academyId, QString accountId, Options options, QWidget* parent)
    : StaffScreen(
          api, std::move(academyId), std::move(accountId),
          {options.session, options.work, options.lifecycle, QString::fromLatin1(kAwayText), QString(), kMaxBodyWidth},
          parent),
      m_options(std::move(options)) {
    setObjectName(QStringLiteral("staffWorkspace"));
    setWindowTitle(QString::fromLatin1(kTitle));
    buildLockRow(m_column, m_body, QStringLiteral("staffMessage"), QStringLiteral("Opening workspace…"),
                 QStringLiteral("Reopen workspace"), [this] { start(open(m_path)); });
    // The footer stays in the column for the screen's lifetime. rebuildContent inserts each page's
    // content just above it.
    m_footer = plain(QString(), scaled(12), m_body);
    m_column->addWidget(m_footer);
    m_column->addStretch(1);

    // The review inputs live as long as the screen: a refresh never rebuilds them.
    m_score = new QLineEdit(this);
    m_score->setPlaceholderText(QStringLiteral("Score out of 100"));
    m_score->setAccessibleName(QStringLiteral("Score out of 100"));
    // ImhDigitsOnly is only a hint to input methods. validReview still rejects non-digits.
    m_score->setInputMethodHints(Qt::ImhDigitsOnly);
    // Sixteen characters leaves room for blanks around a score. validReview still allows at most
    // three digits once they are trimmed.
    m_score->setMaxLength(16);
    m_score->hide();
    // textEdited fires only for user edits, so setInputs filling the field does not seal a draft.
    connect(m_score, &QLineEdit::textEdited, this, [this] { checkpoint(); });
    m_feedback = new QPlainTextEdit(this);
    m_feedback->setPlaceholderText(QStringLiteral("Feedback for the learner"));
    m_feedback->setAccessibleName(QStringLiteral("Feedback for the learner"));
    m_feedback->setTabChangesFocus(true);
    const int line = QFontMetrics(m_feedback->font()).lineSpacing();
    // The field grows between three and eight text lines, plus 16 px of frame.
    m_feedback->setMinimumHeight(line * 3 + 16);
    m_feedback->setMaximumHeight(line * 8 + 16);
    m_feedback->hide();
    // textChanged also fires when the text is set in code. The flag skips those calls, including
    // the truncating setPlainText just below, and the truncating call would otherwise re-enter
    // this handler. Pasting 6000 characters keeps the first 5000, puts the cursor at the end and
    // seals once.
    connect(m_feedback, &QPlainTextEdit::textChanged, this, [this] {
        if (m_settingInputs) return;
        const QString text = m_feedback->toPlainText();
        if (text.size() > kFeedbackLimit) {
            m_settingInputs = true;
            m_feedback->setPlainText(text.left(kFeedbackLimit));
            m_feedback->moveCursor(QTextCursor::End);
            m_settingInputs = false;
        }
        checkpoint();
    });
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search learners"));
    m_search->setAccessibleName(QStringLiteral("Search learners"));
    m_search->setMaxLength(StaffPages::kSearchLimit);
    m_search->setClearButtonEnabled(true);
    m_search->hide();
    // Return always starts the report again at page 1 with the search text.
    connect(m_search, &QLineEdit::returnPressed, this,
            [this] { start(StaffPages::reportPage(*this, 1, std::nullopt, true)); });
    // No page exists yet, so this first render shows only the lock row and updates the footer,
    // which hides itself.
    render();
}

QWidget* StaffWorkspace::takeBarActions() {
    // A new host is made for each call. It is held through a QPointer, so updateBarActions does
    // nothing once the host has been deleted elsewhere.
    m_barHost = new QWidget;
    auto* row = new QHBoxLayout(m_barHost);
    row->setContentsMargins(0, 0, 0, 0);
    updateBarActions();
    return m_barHost;
}

// "Course editor" and, away from home, "Workspace home"; both disabled while busy. The row folds into
// one menu on narrow windows, so it is rebuilt when what it offers changes.
void StaffWorkspace::updateBarActions() {
    if (!m_barHost) return;
    const bool busy = m_session->busy();
    const bool home = m_path.isEmpty();
    // The row is rebuilt only when it does not exist yet or when busy or home has changed.
    if (m_barActions && m_barBusy == busy && m_barHome == home) return;
    m_barBusy = busy;
    m_barHome = home;
    std::vector<WorkspaceActions::Button> buttons;
    // While busy each action gets an empty function.
    buttons.push_back({QStringLiteral("Course editor"), busy ? std::function<void()>() : [this] { openCourseEditor(); }});
    if (!home)
        buttons.push_back(
            {QStringLiteral("Workspace home"), busy ? std::function<void()>() : [this] { start(open(QString())); }});
    if (m_barActions) {
        // Its own button may be the one being clicked.
        m_barActions->hide();
        m_barActions->deleteLater();
    }
    m_barActions = new WorkspaceActions(std::move(buttons), m_barHost);
    m_barHost->layout()->addWidget(m_barActions);
}

// The widget tree is rebuilt only when a page change marked it dirty. The live parts are updated
// on every call.
void StaffWorkspace::render() {
    if (m_contentDirty) rebuildContent();
    updateDynamic();
}

void StaffWorkspace::rebuildContent() {
    m_contentDirty = false;
    // Keep the persistent review widgets out of the content that goes away.
    for (QWidget* keep : {static_cast<QWidget*>(m_score), static_cast<QWidget*>(m_feedback),
                          static_cast<QWidget*>(m_search)}) {
        keep->hide();
        keep->setParent(this);
    }
    // A viewer survives a rebuild only while the same file is still open. Any other viewer is
    // deleted.
    if (m_viewer && (!m_openFileId || *m_openFileId != m_viewerFileId)) {
        delete m_viewer;
        m_viewer = nullptr;
        m_viewerFileId.clear();
    }
    if (m_viewer) {
        m_viewer->hide();
        // Moving the viewer to the screen keeps it alive when the old content is dropped.
        m_viewer->setParent(this);
    }
    dropContent(m_content);
    // These pointers point into the content being dropped, so they are cleared before they can
    // dangle.
    m_viewerSlot = nullptr;
    m_restoreCard = nullptr;
    m_statusLabel = nullptr;
    m_action = nullptr;
    // Without a page only the lock row and the footer remain.
    if (!m_page) return;
    QWidget* body = m_body;
    // Rules 1, 15 and 17 are built here. Every other rule number goes to StaffPages.
    switch (pageRule(m_path, *m_page)) {
    case 1: m_content = buildHome(*m_page); break;
    case 15: m_content = buildReview(*m_page); break;
    case 17: m_content = buildReviewList(*m_page); break;
    default: m_content = StaffPages(*this).build(pageRule(m_path, *m_page), *m_page, body); break;
    }
    // The content is inserted above the footer, so the footer and the trailing stretch stay below
    // it.
    m_column->insertWidget(m_column->indexOf(m_footer), m_content);
}

// Refreshes what can change without a rebuild: the lock row, footer, watermark, busy buttons, bar
// actions and the review page's controls. It then emits rendered.
void StaffWorkspace::updateDynamic() {
    const bool busy = m_session->busy();
    updateLockRow(m_page.has_value());
    const QString watermarkId = m_page ? textOf(*m_page, "watermarkId") : QString();
    m_footer->setVisible(m_page.has_value());
    m_footer->setText(QStringLiteral("Private academy workspace · ") + watermarkId);
    updateWatermark(m_page);
    enableBusyButtons();
    m_search->setEnabled(!busy);
    updateBarActions();

    // The review page's live parts.
    const bool review = m_page && pageRule(m_path, *m_page) == 15 && m_content;
    if (review) {
        const bool canReview = isTrue(*m_page, "canReview");
        const bool pending = m_reviewDraft.has_value();
        // The inputs are disabled while busy or while a draft is offered, so the user must restore
        // or discard the draft first.
        for (QWidget* input : {static_cast<QWidget*>(m_score), static_cast<QWidget*>(m_feedback)})
            input->setEnabled(!busy && !pending);
        // Read-only fields still show the saved score and feedback when the item cannot be
        // reviewed.
        m_score->setReadOnly(!canReview);
        m_feedback->setReadOnly(!canReview);
        if (m_restoreCard) m_restoreCard->setVisible(pending);
        if (m_statusLabel) {
            m_statusLabel->setText(m_reviewStatus);
            m_statusLabel->setVisible(!m_reviewStatus.isEmpty());
        }
        if (m_action) {
            const bool reviewed = textOf(*m_page, "status") == QLatin1String("reviewed");
            // A reviewed item shows "Reviewed" on the button. The button is enabled only when
            // canReview is true, nothing is busy and no draft is offered.
            m_action->setText(reviewed ? QStringLiteral("Reviewed") : QStringLiteral("Save review"));
            m_action->setAccessibleName(m_action->text());
            m_action->setEnabled(!busy && canReview && !pending);
        }
        // A different file being chosen replaces the viewer.
        if (m_viewer && (!m_openFileId || *m_openFileId != m_viewerFileId)) {
            delete m_viewer;
            m_viewer = nullptr;
            m_viewerFileId.clear();
        }
        // The viewer is created lazily in the slot buildReview made. If building the route or the
        // viewer throws std::invalid_argument, the file choice is dropped and no viewer appears.
        if (!m_viewer && m_openFileId && m_viewerSlot) {
            try {
                const QString route = pageRoute(m_academyId, m_path) + QStringLiteral("/files/") +
                                      segment(*m_openFileId) + QStringLiteral("?native=1");
                m_viewer = new NativeDocumentView(m_session->api(), route, *m_openFileId, [](bool) {});
                m_viewerFileId = *m_openFileId;
                m_viewerSlot->addWidget(m_viewer);
            } catch (const std::invalid_argument&) {
                m_openFileId.reset();
            }
        }
    }
    emit rendered();
}

void StaffWorkspace::addListPaging(QVBoxLayout* column, QWidget* parent, const QString& stem, const Json& page) {
    // Each paging target is opened as a workspace path.
    addPaging(column, parent, stem, page, [this](const QString& target) { start(open(target)); });
}

QWidget* StaffWorkspace::buildHome(const Json& page) {
    // The content is parented to the footer's parent, the body, so rebuildContent can insert it
    // into the same column.
    auto* content = new QWidget(m_footer->parentWidget());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("Teach and manage"), content));
    for (const Json& section : listOf(page, "sections")) {
        auto* card = busyButton(forwardCard(textOf(section, "title"), QString(), content));
        // A section's id is used directly as the path to open.
        connect(card, &QPushButton::clicked, this, [this, id = textOf(section, "id")] { start(open(id)); });
        column->addWidget(card);
    }
    return content;
}

QWidget* StaffWorkspace::buildReviewList(const Json& page) {
    auto* content = new QWidget(m_footer->parentWidget());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("Assignment reviews"), content));
    const Json& items = listOf(page, "items");
    if (items.empty()) column->addWidget(plain(QStringLiteral("No submissions to review yet."), scaled(15), content));
    for (const Json& item : items) {
        const QString title = textOf(item, "learner") + QStringLiteral(" · ") + textOf(item, "lesson");
        const QString subtitle = textOf(item, "course") + QStringLiteral(" · Revision ") + textOf(item, "revision") +
                                 QStringLiteral(" · ") + textOf(item, "status");
        auto* card = busyButton(forwardCard(title, subtitle, content));
        // Each card opens "reviews/" plus the id, which pageRule treats as rule 15.
        connect(card, &QPushButton::clicked, this,
                [this, id = textOf(item, "id")] { start(open(QStringLiteral("reviews/") + idSegment(id))); });
        column->addWidget(card);
    }
    // The paging stem has no slash after "reviews", so paged lists stay on rule 17.
    addListPaging(column, content, QStringLiteral("reviews?offset="), page);
    return content;
}

QWidget* StaffWorkspace::buildReview(const Json& page) {
    auto* content = new QWidget(m_footer->parentWidget());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(textOf(page, "lesson"), content));
    column->addWidget(plain(textOf(page, "learner") + QStringLiteral(" · ") + textOf(page, "course") +
                                QStringLiteral(" · Revision ") + textOf(page, "revision"),
                            scaled(14), content));

    // The instructions start collapsed behind a toggle. They render as a rich lesson when
    // instructionDocument is an object, otherwise as plain text.
    if (present(page, "instructions")) {
        auto* section = ui::card(content);
        auto* inner = new QVBoxLayout(section);
        inner->setContentsMargins(16, 8, 16, 8);
        auto* toggle = new QToolButton(section);
        toggle->setText(QStringLiteral("Assignment instructions"));
        toggle->setAccessibleName(QStringLiteral("Assignment instructions"));
        toggle->setCheckable(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setAutoRaise(true);
        inner->addWidget(toggle);
        inner->addWidget(plain(QStringLiteral("Completion threshold: ") + textOf(page, "passPercent") +
                                   QStringLiteral("%"),
                               scaled(13), section));
        QWidget* body = nullptr;
        const Json& document = valueOf(page, "instructionDocument");
        if (document.is_object()) {
            body = new NativeRichLesson(document, section);
        } else {
            body = plain(textOf(page, "instructions"), scaled(15), section);
        }
        body->hide();
        inner->addWidget(body);
        // With body as the connection's context, the connection ends when the body is destroyed.
        connect(toggle, &QToolButton::toggled, body, [toggle, body](bool on) {
            body->setVisible(on);
            toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        });
        column->addWidget(section);
    }

    // The fixed 300 px scroll area keeps a long response from pushing the grading inputs off
    // screen.
    auto* responseBox = new QScrollArea(content);
    responseBox->setFixedHeight(300);
    responseBox->setWidgetResizable(true);
    auto* response = plain(textOf(page, "response"), scaled(15), responseBox);
    response->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    response->setContentsMargins(12, 12, 12, 12);
    response->setAccessibleName(QStringLiteral("Learner response"));
    responseBox->setWidget(response);
    column->addWidget(responseBox);

    auto* files = new ui::FlowLayout(nullptr, 8);
    for (const Json& file : listOf(page, "files")) {
        auto* b = busyButton(ui::button(textOf(file, "name"), ui::Variant::Outlined, content));
        b->setIcon(ui::symbolIcon(ui::Symbol::Assignment, themeColours().primary, 18));
        // A click only records the file id. updateDynamic then builds the viewer in m_viewerSlot.
        connect(b, &QPushButton::clicked, this, [this, id = textOf(file, "id")] { openFile(id); });
        files->addWidget(b);
    }
    column->addLayout(files);
    m_viewerSlot = new QVBoxLayout;
    column->addLayout(m_viewerSlot);
    // A viewer kept through the rebuild is placed back in the new slot and shown again.
    if (m_viewer) {
        m_viewerSlot->addWidget(m_viewer);
        m_viewer->show();
    }

    // The restore card is always built. updateDynamic shows it only while m_reviewDraft holds an
    // offer.
    m_restoreCard = ui::card(content);
    auto* restore = new QVBoxLayout(m_restoreCard);
    restore->setContentsMargins(16, 12, 16, 12);
    restore->addWidget(plain(QString::fromLatin1(kRestoreText), scaled(15), m_restoreCard));
    auto* restoreRow = new QHBoxLayout;
    auto* restoreButton =
        busyButton(ui::button(QStringLiteral("Restore review draft"), ui::Variant::Filled, m_restoreCard));
    auto* freshButton =
        busyButton(ui::button(QStringLiteral("Start a fresh review"), ui::Variant::Text, m_restoreCard));
    connect(restoreButton, &QPushButton::clicked, this, [this] { restoreDraft(); });
    connect(freshButton, &QPushButton::clicked, this, [this] { startFreshReview(); });
    restoreRow->addWidget(restoreButton);
    restoreRow->addWidget(freshButton);
    restoreRow->addStretch(1);
    restore->addLayout(restoreRow);
    column->addWidget(m_restoreCard);

    // Visible labels: a placeholder disappears as soon as something is typed.
    auto* scoreLabel = plain(QStringLiteral("Score out of 100"), scaled(13), content, QFont::DemiBold);
    scoreLabel->setBuddy(m_score);
    auto* feedbackLabel = plain(QStringLiteral("Feedback for the learner"), scaled(13), content, QFont::DemiBold);
    feedbackLabel->setBuddy(m_feedback);
    // The long-lived inputs are lent to this content. rebuildContent takes them back before the
    // content is dropped.
    m_score->setParent(content);
    m_feedback->setParent(content);
    column->addWidget(scoreLabel);
    column->addWidget(m_score);
    column->addWidget(feedbackLabel);
    column->addWidget(m_feedback);
    m_score->show();
    m_feedback->show();

    // The status text and its visibility come from m_reviewStatus in updateDynamic.
    m_statusLabel = plain(QString(), scaled(13), content);
    column->addWidget(m_statusLabel);
    // The label and enabled state set here are replaced on every updateDynamic.
    m_action = busyButton(ui::button(QStringLiteral("Save review"), ui::Variant::Filled, content));
    connect(m_action, &QPushButton::clicked, this, [this] { start(submit()); });
    column->addWidget(m_action, 0, Qt::AlignLeft);
    return content;
}

}  // namespace corvalix::app::staff
