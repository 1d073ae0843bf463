// The course editor's widgets: construction, the catalogue, the item pages with their structure, and
// the preview dialog.
#include "course_authoring.h"

#include "app/content/native_rich_lesson.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/workspace/workspace_actions.h"
#include "staff_json.h"
#include "staff_paths.h"
#include "staff_widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace corvalix::app::staff {

namespace {

// Handed to the base screen with the other screen options as the body width it works with.
constexpr int kMaxBodyWidth = 1050;
// Fixed width of the preview dialog, also used for its first resize.
constexpr int kPreviewWidth = 720;

bool isCourse(const Json& page) {
    return textOf(page, "kind") == QLatin1String("course");
}
bool isSection(const Json& page) {
    return textOf(page, "kind") == QLatin1String("section");
}

}  // namespace

// Delegates to the full constructor with default Options and no parent.
CourseAuthoring::CourseAuthoring(NativeApi& api, QString academyId, QString accountId)
    : CourseAuthoring(api, std::move(academyId), std::move(accountId), Options()) {}

// Builds the lock row and the three long-lived inputs, which stay hidden until an item page takes
// them in. Then it renders whatever page state exists.
CourseAuthoring::CourseAuthoring(NativeApi& api, QString academyId, QString accountId, Options options, QWidget* parent)
    : StaffScreen(api, std::move(academyId), std::move(accountId),
                  {options.session, options.work, options.lifecycle, QString::fromLatin1(kAwayText),
                   QString::fromLatin1(kUnverifiedText), kMaxBodyWidth, QString::fromLatin1(kGenericText)},
                  parent),
      m_options(std::move(options)) {
    setObjectName(QStringLiteral("courseAuthoring"));
    setWindowTitle(QString::fromLatin1(kTitle));
    // The lock row's retry reopens the current path, so a failed open can be tried again in place.
    buildLockRow(m_column, m_body, QStringLiteral("editorMessage"), QStringLiteral("Opening editor…"),
                 QStringLiteral("Reopen editor"), [this] { start(open(m_path)); });
    // The stretch must stay last: rebuildContent inserts each page's content at count() - 1, just
    // above it.
    m_column->addStretch(1);

    // The inputs live as long as the screen: a refresh never rebuilds them, so typing, focus and the
    // input method's state survive it.
    m_titleField = new QLineEdit(this);
    m_titleField->setPlaceholderText(QStringLiteral("Title"));
    m_titleField->setAccessibleName(QStringLiteral("Title"));
    m_titleField->hide();
    // m_settingInputs is raised while code writes to the inputs, so only user edits checkpoint the
    // draft.
    connect(m_titleField, &QLineEdit::textChanged, this, [this] {
        if (m_settingInputs) return;
        checkpoint();
        updateDynamic();
    });
    m_bodyField = new QPlainTextEdit(this);
    m_bodyField->setTabChangesFocus(true);
    const int line = QFontMetrics(m_bodyField->font()).lineSpacing();
    m_bodyField->setMinimumHeight(line * 6 + 16);
    m_bodyField->setMaximumHeight(line * 18 + 16);
    m_bodyField->hide();
    // Course pages hold a description and use its limit; lesson pages use the body limit. Setting
    // the cut text fires textChanged again, which returns at once on the flag, so the checkpoint
    // below runs once, with the cut text.
    connect(m_bodyField, &QPlainTextEdit::textChanged, this, [this] {
        if (m_settingInputs) return;
        // A plain text input has no length limit of its own; pasted or assistive text is cut here.
        const qsizetype limit = m_page && isCourse(*m_page) ? kDescriptionLimit : kBodyLimit;
        const QString text = m_bodyField->toPlainText();
        if (text.size() > limit) {
            m_settingInputs = true;
            m_bodyField->setPlainText(text.left(limit));
            // setPlainText puts the caret back at the start, so it is moved to the end where the
            // user was typing.
            m_bodyField->moveCursor(QTextCursor::End);
            m_settingInputs = false;
        }
        checkpoint();
        updateDynamic();
    });
    m_kindChooser = new QComboBox(this);
    m_kindChooser->setAccessibleName(QStringLiteral("Lesson type"));
    m_kindChooser->hide();
    // activated fires only on a user choice, so the setCurrentIndex in updateDynamic does not loop
    // back into chooseLessonKind.
    connect(m_kindChooser, &QComboBox::activated, this,
            [this](int index) { chooseLessonKind(m_kindChooser->itemData(index).toString()); });
    render();
}

// Looks up an arrow button by its "id/up" or "id/down" key with a linear search. It returns null
// when no such arrow was built, as on unarranged courses or non-course pages.
QToolButton* CourseAuthoring::arrow(const QString& id, const QString& direction) const {
    const QString key = id + QLatin1Char('/') + direction;
    for (const auto& [k, b] : m_arrows)
        if (k == key) return b;
    return nullptr;
}

// Makes a new host with a margin-free row and fills it at once. The host is returned without a
// parent, for the caller to place.
QWidget* CourseAuthoring::takeBarActions() {
    m_barHost = new QWidget;
    auto* row = new QHBoxLayout(m_barHost);
    row->setContentsMargins(0, 0, 0, 0);
    updateBarActions();
    return m_barHost;
}

// "Course details" on a lesson page that is not a creation page, and "All courses" away from the
// catalogue; both disabled while busy. Rebuilt only when what it offers changes.
void CourseAuthoring::updateBarActions() {
    // Before takeBarActions there is no host to fill.
    if (!m_barHost) return;
    const bool busy = m_session->busy();
    const bool lesson = m_page && textOf(*m_page, "kind") == QLatin1String("lesson") && !creating();
    const QString courseId = lesson ? textOf(*m_page, "courseId") : QString();
    // The key holds everything the buttons depend on. For example, a lesson in course c1, not
    // busy, away from the catalogue gives "0|c1|0", and an equal key skips the rebuild.
    const QString key =
        QString::number(busy) + QLatin1Char('|') + courseId + QLatin1Char('|') + QString::number(m_path.isEmpty());
    if (m_barActions && key == m_barKey) return;
    m_barKey = key;
    std::vector<WorkspaceActions::Button> buttons;
    // The course link is offered only when plainSegment accepts the course id.
    if (lesson && plainSegment(courseId))
        buttons.push_back({QStringLiteral("Course details"), busy ? std::function<void()>() : [this, courseId] {
                               start(open(QLatin1Char('/') + idSegment(courseId)));
                           }});
    if (!m_path.isEmpty())
        buttons.push_back(
            {QStringLiteral("All courses"), busy ? std::function<void()>() : [this] { start(open(QString())); }});
    if (m_barActions) {
        // Its own button may be the one being clicked.
        m_barActions->hide();
        // Deleted later rather than now, because the click handler running this code may belong to
        // one of its buttons.
        m_barActions->deleteLater();
    }
    m_barActions = new WorkspaceActions(std::move(buttons), m_barHost);
    m_barHost->layout()->addWidget(m_barActions);
}

// Widgets are rebuilt only when m_contentDirty is set. Otherwise only states and texts are
// refreshed.
void CourseAuthoring::render() {
    if (m_contentDirty) rebuildContent();
    updateDynamic();
}

void CourseAuthoring::rebuildContent() {
    m_contentDirty = false;
    // The persistent inputs are moved back onto the screen before the old content is dropped, so
    // they are not deleted with it.
    for (QWidget* keep : {static_cast<QWidget*>(m_titleField), static_cast<QWidget*>(m_bodyField),
                          static_cast<QWidget*>(m_kindChooser)}) {
        keep->hide();
        keep->setParent(this);
    }
    dropContent(m_content);
    // These all point into the dropped content. They are cleared so updateDynamic skips them until
    // the next build sets them again.
    m_offerCard = nullptr;
    m_restoreButton = m_discardButton = m_mainButton = m_visibilityButton = nullptr;
    m_documentButton = m_recordingButton = nullptr;
    m_statusLabel = nullptr;
    m_formatButtons.clear();
    m_arrows.clear();
    // With no page, only the lock row remains.
    if (!m_page) return;
    m_content = textOf(*m_page, "kind") == QLatin1String("catalogue") ? buildCatalogue(*m_page) : buildItem(*m_page);
    m_column->insertWidget(m_column->count() - 1, m_content);
    // show() is called at once rather than waiting for the layout's next pass, so the visibility
    // of the parts inside the content is settled.
    m_content->show();  // at once, not on the layout's next pass, so its parts' visibility is settled
}

QWidget* CourseAuthoring::buildCatalogue(const Json& page) {
    // Created under the message label's parent, the same widget the lock row lives in.
    auto* content = new QWidget(m_messageLabel->parentWidget());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("Your academy courses"), content));
    auto* create = busyButton(ui::button(QStringLiteral("New course"), ui::Variant::Filled, content));
    connect(create, &QPushButton::clicked, this, [this] { start(open(QStringLiteral("/new"))); });
    column->addWidget(create, 0, Qt::AlignLeft);
    const Json& items = listOf(page, "items");
    // An empty list gets a line of text in place of cards.
    if (items.empty()) column->addWidget(plain(QStringLiteral("No courses yet."), scaled(15), content));
    for (const Json& item : items) {
        const QString id = textOf(item, "id");
        auto* card = busyButton(forwardCard(textOf(item, "title"), textOf(item, "status"), content));
        // The id is captured by value and passed through idSegment, giving the path "/" plus that
        // segment.
        connect(card, &QPushButton::clicked, this, [this, id] { start(open(QLatin1Char('/') + idSegment(id))); });
        column->addWidget(card);
    }
    // Paging targets are built from the "?offset=" prefix and opened like any other path.
    addPaging(column, content, QStringLiteral("?offset="), page,
              [this](const QString& target) { start(open(target)); });
    return content;
}

// Serves course, section and lesson pages, and their creation pages. A non-empty "creation" marks
// a creation page and names what is being created, for example "New lesson".
QWidget* CourseAuthoring::buildItem(const Json& page) {
    auto* content = new QWidget(m_messageLabel->parentWidget());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const bool course = isCourse(page);
    const bool lesson = textOf(page, "kind") == QLatin1String("lesson");
    const QString creation = textOf(page, "creation");
    column->addWidget(heading(!creation.isEmpty() ? QStringLiteral("New ") + creation
                              : course            ? QStringLiteral("Course details")
                                                  : QStringLiteral("Lesson content"),
                              content));
    const QString notice = textOf(page, "notice");
    if (!notice.isEmpty()) column->addWidget(plain(notice, scaled(14), content));

    // The offer card is always built. updateDynamic shows it only while m_offered holds a draft to
    // restore.
    m_offerCard = ui::card(content);
    auto* offer = new QVBoxLayout(m_offerCard);
    offer->setContentsMargins(16, 12, 16, 12);
    offer->addWidget(plain(QString::fromLatin1(kOfferText), scaled(15), m_offerCard));
    auto* offerRow = new QHBoxLayout;
    m_restoreButton = busyButton(ui::button(QStringLiteral("Restore editing draft"), ui::Variant::Filled, m_offerCard));
    // On a creation page, discarding means starting over. Otherwise it means keeping the academy's
    // current version.
    m_discardButton = busyButton(ui::button(
        creation.isEmpty() ? QStringLiteral("Use current academy version") : QStringLiteral("Start a new draft"),
        ui::Variant::Text, m_offerCard));
    connect(m_restoreButton, &QPushButton::clicked, this, [this] { start(restore()); });
    connect(m_discardButton, &QPushButton::clicked, this, [this] { discardOffer(); });
    offerRow->addWidget(m_restoreButton);
    offerRow->addWidget(m_discardButton);
    offerRow->addStretch(1);
    offer->addLayout(offerRow);
    column->addWidget(m_offerCard);

    column->addWidget(plain(QStringLiteral("Title"), scaled(13), content, QFont::DemiBold));
    // The same title field is reparented into each new content, so text typed before a rebuild
    // stays.
    m_titleField->setParent(content);
    column->addWidget(m_titleField);
    m_titleField->show();

    // The type chooser appears only when creating a lesson. Its items are refilled on each build,
    // and the two media types are added only when the page reports mediaEnabled.
    if (creation == QLatin1String("lesson")) {
        column->addWidget(plain(QStringLiteral("Lesson type"), scaled(13), content, QFont::DemiBold));
        m_kindChooser->clear();
        m_kindChooser->addItem(QStringLiteral("Text lesson"), QStringLiteral("text"));
        m_kindChooser->addItem(QStringLiteral("Assignment"), QStringLiteral("assignment"));
        m_kindChooser->addItem(QStringLiteral("Protected document"), QStringLiteral("document"));
        if (isTrue(page, "mediaEnabled")) {
            m_kindChooser->addItem(QStringLiteral("Academy audio"), QStringLiteral("audio"));
            m_kindChooser->addItem(QStringLiteral("Academy video"), QStringLiteral("video"));
        }
        m_kindChooser->setParent(content);
        column->addWidget(m_kindChooser, 0, Qt::AlignLeft);
        m_kindChooser->show();
    }

    // The formatting row needs both rich text support and an editable page.
    if (isTrue(page, "richTextEditable") && isTrue(page, "editable")) {
        auto* row = new ui::FlowLayout(nullptr, 8);
        const struct {
            const char* label;
            const char* prefix;
            bool line;
            const char* suffix;
        } steps[] = {{"Heading", "## ", true, ""}, {"Bold", "**", false, "**"}, {"Bullet list", "- ", true, ""}};
        for (const auto& step : steps) {
            auto* b = busyButton(ui::button(QString::fromLatin1(step.label), ui::Variant::Outlined, content));
            b->setFocusPolicy(Qt::TabFocus);  // a click keeps the body's selection
            connect(b, &QPushButton::clicked, this, [this, step] {
                formatBody(QString::fromLatin1(step.prefix), step.line, QString::fromLatin1(step.suffix));
            });
            m_formatButtons.push_back(b);
            row->addWidget(b);
        }
        auto* preview = busyButton(ui::button(QStringLiteral("Preview lesson"), ui::Variant::Outlined, content));
        connect(preview, &QPushButton::clicked, this, [this] { start(previewBody()); });
        // Preview is kept with the format buttons so it follows the same enabling rule.
        m_formatButtons.push_back(preview);
        row->addWidget(preview);
        column->addLayout(row);
        column->addWidget(plain(QString::fromLatin1(kFormatHelp), scaled(13), content));
    }

    // Sections have no body: the body field stays hidden, held by the screen.
    if (!isSection(page)) {
        const QString label = course ? QStringLiteral("Course description") : QStringLiteral("Lesson text");
        column->addWidget(plain(label, scaled(13), content, QFont::DemiBold));
        m_bodyField->setAccessibleName(label);
        m_bodyField->setPlaceholderText(label);
        m_bodyField->setParent(content);
        column->addWidget(m_bodyField);
        m_bodyField->show();
    }

    m_statusLabel = plain(QString(), scaled(13), content);
    // The label is given one line of height even while empty.
    m_statusLabel->setMinimumHeight(m_statusLabel->fontMetrics().height());
    column->addWidget(m_statusLabel);
    auto* actions = new ui::FlowLayout(nullptr, 8);
    m_mainButton = busyButton(ui::button(QStringLiteral("Save changes"), ui::Variant::Filled, content));
    connect(m_mainButton, &QPushButton::clicked, this, [this] { start(save()); });
    actions->addWidget(m_mainButton);
    // Upload buttons appear only on existing items, and only when the page says the upload is
    // available.
    if (creation.isEmpty() && isTrue(page, "documentUploadAvailable")) {
        m_documentButton =
            busyButton(ui::button(QStringLiteral("Upload protected document"), ui::Variant::Outlined, content));
        connect(m_documentButton, &QPushButton::clicked, this, [this] { start(openUploader(false)); });
        actions->addWidget(m_documentButton);
    }
    if (creation.isEmpty() && isTrue(page, "mediaUploadAvailable")) {
        m_recordingButton =
            busyButton(ui::button(QStringLiteral("Upload academy recording"), ui::Variant::Outlined, content));
        connect(m_recordingButton, &QPushButton::clicked, this, [this] { start(openUploader(true)); });
        actions->addWidget(m_recordingButton);
    }
    column->addLayout(actions);

    // Visibility applies to existing courses and lessons, not to sections or creation pages.
    if (creation.isEmpty() && (course || lesson)) {
        auto* block = ui::card(content);
        auto* inner = new QVBoxLayout(block);
        inner->setContentsMargins(16, 12, 16, 12);
        inner->addWidget(heading(QStringLiteral("Visibility"), block, 18));
        // For a lesson that is not a draft in a course with status published, this reads "Lesson:
        // visible in a published course · Course: published".
        const QString line = course ? QStringLiteral("Course: ") + textOf(page, "status")
                                    : QStringLiteral("Lesson: ") +
                                          (isTrue(page, "draft") ? QStringLiteral("draft")
                                                                 : QStringLiteral("visible in a published course")) +
                                          QStringLiteral(" · Course: ") + textOf(page, "courseStatus");
        inner->addWidget(plain(line, scaled(14), block));
        inner->addWidget(
            plain(QStringLiteral("Save or resolve local edits before changing visibility."), scaled(13), block));
        m_visibilityButton = busyButton(ui::button(visibilityAction(), ui::Variant::Outlined, block));
        connect(m_visibilityButton, &QPushButton::clicked, this, [this] { start(publish()); });
        inner->addWidget(m_visibilityButton, 0, Qt::AlignLeft);
        column->addWidget(block);
    }

    // Sections and the lesson list are shown only for an existing course.
    if (course && creation.isEmpty()) buildStructure(column, content, page);
    return content;
}

// Builds the new-section button, one card per section, then one row per lesson. Move arrows are
// added only when the page carries a structureRevision.
void CourseAuthoring::buildStructure(QVBoxLayout* column, QWidget* content, const Json& page) {
    const QString courseId = textOf(page, "id");
    const bool arranged = present(page, "structureRevision");
    const bool editable = isTrue(page, "editable");
    if (editable) {
        auto* b = busyButton(ui::button(QStringLiteral("New section"), ui::Variant::Outlined, content));
        connect(b, &QPushButton::clicked, this,
                [this, courseId] { start(open(QLatin1Char('/') + idSegment(courseId) + QStringLiteral("/new-section"))); });
        column->addWidget(b, 0, Qt::AlignLeft);
    }
    if (arranged)
        column->addWidget(plain(QStringLiteral("Arrange sections and lessons with the arrows. Save or resolve editing "
                                               "drafts first. Legacy groups keep their existing relationships."),
                                scaled(13), content));
    // Adds an up and a down button for one entry and registers each under "id/direction", the key
    // arrow() searches. The entry's canMove flag is stored on the button, because updateDynamic
    // combines it with canArrange on every refresh.
    auto arrows = [this, content](QHBoxLayout* row, const Json& entry) {
        const QString id = textOf(entry, "id");
        const QString title = textOf(entry, "title");
        for (const char* direction : {"up", "down"}) {
            auto* b = new QToolButton(content);
            const bool up = QLatin1String(direction) == QLatin1String("up");
            b->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
            // A tool tip shows rich text when the text looks like it: this one is always plain.
            const QString tip =
                QStringLiteral("Move ") + title + (up ? QStringLiteral(" up") : QStringLiteral(" down"));
            b->setToolTip(ui::plainToolTip(tip));
            b->setAccessibleName(tip);
            b->setProperty("canMove", isTrue(entry, up ? "canMoveUp" : "canMoveDown"));
            connect(b, &QToolButton::clicked, this,
                    [this, id, direction] { start(moveItem(id, QString::fromLatin1(direction))); });
            row->addWidget(b);
            m_arrows.emplace_back(id + QLatin1Char('/') + QLatin1String(direction), b);
        }
    };
    for (const Json& section : listOf(page, "sections")) {
        auto* card = ui::card(content);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 8, 16, 8);
        row->addWidget(plain(textOf(section, "title"), scaled(16), card, QFont::DemiBold), 1);
        if (arranged) arrows(row, section);
        const QString sectionId = textOf(section, "id");
        // New lessons can be added only to sections whose id passes plainSegment.
        if (editable && plainSegment(sectionId)) {
            auto* b = busyButton(ui::button(QStringLiteral("New lesson"), ui::Variant::Text, card));
            b->setAccessibleName(QStringLiteral("New lesson in ") + textOf(section, "title"));
            connect(b, &QPushButton::clicked, this, [this, courseId, sectionId] {
                // The path is "/<course>/sections/<section>/new-lesson", with each id passed
                // through idSegment.
                start(open(QLatin1Char('/') + idSegment(courseId) + QStringLiteral("/sections/") + idSegment(sectionId) +
                           QStringLiteral("/new-lesson")));
            });
            row->addWidget(b);
        }
        column->addWidget(card);
    }
    column->addWidget(heading(QStringLiteral("Course lessons"), content, 18));
    for (const Json& item : listOf(page, "items")) {
        const QString id = textOf(item, "id");
        auto* row = new QHBoxLayout;
        auto* card = busyButton(forwardCard(
            textOf(item, "title"), textOf(item, "section") + QStringLiteral(" · ") + textOf(item, "kind"), content));
        connect(card, &QPushButton::clicked, this,
                [this, courseId, id] { start(open(QLatin1Char('/') + idSegment(courseId) + QStringLiteral("/lessons/") + idSegment(id))); });
        row->addWidget(card, 1);
        if (arranged) arrows(row, item);
        column->addLayout(row);
    }
}

// Runs after every edit and state change without rebuilding widgets. It sets enabled, read-only
// and visible states and button texts from the page, the busy flag, the pending offer and the
// submission state.
void CourseAuthoring::updateDynamic() {
    const bool busy = m_session->busy();
    updateLockRow(m_page.has_value());
    updateWatermark(m_page);
    enableBusyButtons();
    updateBarActions();

    if (m_page && textOf(*m_page, "kind") != QLatin1String("catalogue") && m_content) {
        const bool editable = isTrue(*m_page, "editable");
        const bool offered = m_offered.has_value();
        const bool creatingPage = creating();
        // Inputs become read-only on a non-editable page, while a draft offer is pending, or after
        // a creation page has been submitted.
        const bool readOnly = !editable || offered || (creatingPage && m_submitted);
        for (QWidget* input : {static_cast<QWidget*>(m_titleField), static_cast<QWidget*>(m_bodyField)})
            input->setEnabled(!busy);
        m_titleField->setReadOnly(readOnly);
        m_bodyField->setReadOnly(readOnly);
        m_kindChooser->setEnabled(!busy && !m_submitted && !offered);
        // findData returns -1 for a kind the chooser does not hold, and then the selection is left
        // as it is.
        const int kindIndex = m_kindChooser->findData(m_lessonKind);
        if (kindIndex >= 0 && m_kindChooser->currentIndex() != kindIndex) m_kindChooser->setCurrentIndex(kindIndex);
        if (m_offerCard) {
            m_offerCard->setVisible(offered);
            // A submitted creation draft can only be restored, so its discard button is hidden.
            const bool sent = offered && creatingPage && isTrue(objectOf(*m_offered, "answers"), "submitted");
            if (m_discardButton) m_discardButton->setVisible(!sent);
        }
        if (m_statusLabel) {
            // Always laid out, so the buttons below do not move under the pointer when it appears.
            m_statusLabel->setText(m_draftStatus);
        }
        if (m_mainButton) {
            const QString creation = textOf(*m_page, "creation");
            // A creation page for a lesson shows "Create lesson" first, then "Confirm creation"
            // once submitted.
            m_mainButton->setText(creation.isEmpty() ? QStringLiteral("Save changes")
                                  : m_submitted      ? QStringLiteral("Confirm creation")
                                                     : QStringLiteral("Create ") + creation);
            m_mainButton->setAccessibleName(m_mainButton->text());
            m_mainButton->setEnabled(!busy && !offered && editable);
        }
        for (QPushButton* b : m_formatButtons) b->setEnabled(!busy && !offered && editable && !m_submitted);
        const bool publishable = canPublish();
        // Uploads and the visibility action share the canPublish rule.
        for (QPushButton* b : {m_documentButton, m_recordingButton})
            if (b) b->setEnabled(publishable);
        if (m_visibilityButton) {
            m_visibilityButton->setText(visibilityAction());
            m_visibilityButton->setAccessibleName(visibilityAction());
            m_visibilityButton->setEnabled(publishable);
        }
        const bool arrangeable = canArrange();
        // An arrow is enabled only when the structure can be arranged now and the server allowed
        // that move.
        for (const auto& [key, b] : m_arrows) b->setEnabled(arrangeable && b->property("canMove").toBool());
    }
    // Emitted on every call, including catalogue pages and the no-page case.
    emit rendered();
}

// Waits for pending draft writes, refetches the page, then posts the body text for a preview. A
// window-modal dialog is opened only if the screen is still alive, the session generation has not
// moved on, and the answer carries a valid watermark id.
QCoro::Task<> CourseAuthoring::previewBody() {
    if (m_session->busy() || !m_page || m_offered || !isTrue(*m_page, "editable")) co_return;
    // The alive flag is held locally and checked after each await, because the screen may be
    // destroyed while suspended.
    const auto alive = m_alive;
    auto drafts = m_drafts;
    const auto g = m_session->gate().generation();
    const QString path = m_path;
    // A creation page has no item path of its own, so its preview goes to "/<course>/preview".
    // Other pages post to their own path plus "/preview".
    const QString route = creating() ? QLatin1Char('/') + idSegment(textOf(*m_page, "courseId")) + QStringLiteral("/preview")
                                     : path + QStringLiteral("/preview");
    Json body = Json::object();
    // The text is read before any await, so the preview shows the text as it was when the button
    // was pressed.
    body["text"] = m_bodyField->toPlainText().toStdString();
    m_session->setBusy(true);
    updateDynamic();
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
        co_await drafts->drain();
        if (!*alive) co_return;
        co_await fetch(path);
        // The post is skipped if the screen went away or a newer generation started during the
        // drain or fetch.
        if (*alive && m_session->current(g)) {
            Json shown = co_await post(route, std::move(body));
            // An answer that is not an object, or that has an invalid watermark id, is handled
            // like a failed request and locks the screen.
            if (!shown.is_object() || !validWatermarkId(textOf(shown, "watermarkId")))
                throw NativeFailure(QString::fromLatin1(kPreviewUnverifiedText));
            answer = std::move(shown);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // After destruction nothing on the screen may be touched, not even the busy flag.
    if (!*alive) co_return;
    m_session->setBusy(false);
    updateDynamic();
    // A stale generation only clears busy: no lock and no dialog.
    if (!m_session->current(g)) co_return;
    if (failure) {
        lock(failureText(failure));
        co_return;
    }
    if (!answer) co_return;

    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Lesson preview"));
    dialog->setFixedWidth(kPreviewWidth);
    // Caps the height at 60% of the window, but never below 240. A window 900 high gives 540; one
    // 300 high gives 180, raised to 240.
    const int limit = std::max(240, window()->height() * 6 / 10);
    dialog->setMaximumHeight(limit);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->addWidget(heading(QStringLiteral("Lesson preview"), dialog, 22));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    const Json& document = valueOf(*answer, "document");
    // A structured document is shown as a rich lesson. Otherwise the plain body text is shown.
    if (document.is_object()) {
        boxLayout->addWidget(new NativeRichLesson(document, box));
    } else {
        boxLayout->addWidget(previewText(textOf(*answer, "body"), box));
    }
    boxLayout->addStretch(1);
    scroll->setWidget(box);
    column->addWidget(scroll, 1);
    const QString watermarkId = textOf(*answer, "watermarkId");
    // The watermark is parented to the scrolled box, so it covers the lesson content.
    new StaffWatermark(watermarkId, box, m_sessionOptions.watermarkCycle, m_session->watermarkCycle(watermarkId));
    auto* done = ui::button(QStringLiteral("Continue editing"), ui::Variant::Text, dialog);
    done->setAccessibleName(done->text());
    done->setDefault(true);
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);
    dialog->resize(kPreviewWidth, limit);
    m_preview = dialog;
    // open() shows the dialog window-modal without blocking this coroutine, and WA_DeleteOnClose
    // frees it when closed.
    dialog->open();
}

}  // namespace corvalix::app::staff
