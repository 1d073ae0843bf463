// The recordings page's widgets: built once, then updated from the session's state.
#include "media_upload_page.h"

#include "app/common/detached.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "staff_json.h"
#include "staff_widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app::staff {

namespace {

// Passed to ui::centredColumn in build as the page column's width limit.
constexpr int kMaxWidth = 760;

// Builds one of the two pickers; build gives it the same text as the caption label placed above
// it, as its accessible name.
QComboBox* chooser(const QString& name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setAccessibleName(name);
    // Long titles are cut with an ellipsis instead of widening the page.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // At least 16 characters' worth of width is kept, so an empty or short list does not shrink
    // the box.
    box->setMinimumContentsLength(16);
    // The popup list elides as well, so long titles end in an ellipsis there as in the closed box.
    box->view()->setTextElideMode(Qt::ElideRight);
    return box;
}

// The signal blocker keeps clear, addItem and setCurrentIndex from emitting change signals during
// the refill. With no chosen id, or an id missing from the list (findData gives -1), the box shows
// no selection.
void fill(QComboBox* box, const Json& list, const std::optional<QString>& chosen) {
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& item : list) box->addItem(textOf(item, "title"), textOf(item, "id"));
    box->setCurrentIndex(chosen ? box->findData(*chosen) : -1);
}

// Divides by 1048576, so these megabytes are MiB. For example, 3145728 bytes shows as "3.0 MB" and
// 134217728 as "128.0 MB", with the locale's decimal sign.
QString megabytes(qint64 bytes) {
    return QLocale().toString(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace

// Creates the widgets once; render later changes only their visibility, texts and enabled state.
// Buttons start their coroutine actions detached, so the click handler returns at once.
void MediaUploadPage::build() {
    // The staff screens' page: the same margins and heading as the workspace and the editors.
    const ui::CentredColumn page = ui::centredColumn(this, kMaxWidth, 12, kPageMargins);
    QWidget* column = page.body;
    QVBoxLayout* body = page.column;

    body->addWidget(heading(QString::fromUtf8(kHeading), column));
    body->addWidget(plain(QString::fromUtf8(kIntro), scaled(16), column));

    body->addWidget(plain(tr("Course"), scaled(14), column, QFont::DemiBold));
    m_courseBox = chooser(tr("Course"), column);
    body->addWidget(m_courseBox);
    body->addWidget(plain(tr("Audio or video lesson"), scaled(14), column, QFont::DemiBold));
    m_lessonBox = chooser(tr("Audio or video lesson"), column);
    body->addWidget(m_lessonBox);
    // activated is emitted only for a user's choice, not for fill's setCurrentIndex, so a
    // re-render never starts a course change by itself.
    connect(m_courseBox, &QComboBox::activated, this, [this](int index) {
        const QString id = m_courseBox->itemData(index).toString();
        // With no course chosen yet the optional is empty, so any non-empty id counts as a change;
        // reselecting the current course starts nothing.
        if (!id.isEmpty() && id != state().courseId) startDetached(chooseCourse(id));
    });
    connect(m_lessonBox, &QComboBox::activated, this, [this](int index) {
        const QString id = m_lessonBox->itemData(index).toString();
        if (!id.isEmpty() && id != state().lessonId) startDetached(selectLesson(id));
    });

    m_lessonArea = ui::card(column);
    auto* area = new QVBoxLayout(m_lessonArea);
    area->setContentsMargins(16, 16, 16, 16);
    area->setSpacing(10);
    m_fileName = plain({}, scaled(16), m_lessonArea, QFont::DemiBold);
    area->addWidget(m_fileName);
    auto* actions = new ui::FlowLayout(nullptr, 8);
    area->addLayout(actions);
    m_choose = ui::button(tr("Choose recording"), ui::Variant::Outlined, m_lessonArea);
    m_publish = ui::button(tr("Publish / resume upload"), ui::Variant::Filled, m_lessonArea);
    m_pause = ui::button(tr("Pause after this part"), ui::Variant::Outlined, m_lessonArea);
    m_cancel = ui::button(tr("Cancel pending upload"), ui::Variant::Text, m_lessonArea);
    for (auto* b : {m_choose, m_publish, m_pause, m_cancel}) actions->addWidget(b);
    connect(m_choose, &QPushButton::clicked, this, [this] { startDetached(choose()); });
    connect(m_publish, &QPushButton::clicked, this, [this] { startDetached(upload()); });
    connect(m_pause, &QPushButton::clicked, this, [this] { requestPause(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { startDetached(cancel()); });
    m_progress = new QProgressBar(m_lessonArea);
    // A range of 0 to 1000 gives tenths of a percent; render scales the sent bytes to it.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(tr("Upload progress"));
    area->addWidget(m_progress);
    m_progressText = plain({}, scaled(14), m_lessonArea);
    area->addWidget(m_progressText);
    body->addWidget(m_lessonArea);

    m_message = new StatusMessage(column, scaled(16));
    m_message->setAccessibleName(tr("Message"));
    body->addWidget(m_message);
    body->addStretch(1);
}

// Redraws everything from the session's state and emits rendered at the end. It can run after each
// state change because the boxes are refilled only when their list or selection differs from what
// they show.
void MediaUploadPage::render() {
    const State& s = state();
    // The refill runs when the list changed since the last fill, or when the box's selected id
    // differs from the state's. An unset courseId compares as the empty string, which is also what
    // an unselected box's data gives, so that case needs no refill.
    if (s.courses != m_coursesShown || m_courseBox->currentData().toString() != s.courseId.value_or(QString())) {
        fill(m_courseBox, s.courses, s.courseId);
        m_coursesShown = s.courses;
    }
    if (s.lessons != m_lessonsShown || m_lessonBox->currentData().toString() != s.lessonId.value_or(QString())) {
        fill(m_lessonBox, s.lessons, s.lessonId);
        m_lessonsShown = s.lessons;
    }
    m_courseBox->setEnabled(!s.busy);
    m_lessonBox->setEnabled(!s.busy);

    // The card appears only once an upload status is known. Within it, an upload record switches
    // the view from Choose to the Publish, Pause and Cancel buttons.
    m_lessonArea->setVisible(s.uploadStatus.has_value());
    const bool hasRecord = s.uploadRecord.has_value();
    const bool published = hasRecord && isTrue(*s.uploadRecord, "published");
    m_fileName->setVisible(hasRecord);
    m_fileName->setText(hasRecord ? textOf(*s.uploadRecord, "name") : QString());
    m_choose->setVisible(!hasRecord);
    m_choose->setEnabled(!s.busy && !hasRecord);
    m_publish->setVisible(hasRecord);
    m_publish->setText(published ? tr("Published") : tr("Publish / resume upload"));
    m_publish->setEnabled(!published && !s.busy);
    // Pause shows only while an action runs on a record. It greys out once a pause is requested,
    // so the request cannot be made twice.
    m_pause->setVisible(s.busy && hasRecord);
    m_pause->setEnabled(!s.pauseRequested);
    // Cancel is hidden while busy. On a published record it is relabelled as the way to pick
    // another recording.
    m_cancel->setVisible(hasRecord && !s.busy);
    m_cancel->setText(published ? tr("Choose another recording") : tr("Cancel pending upload"));

    // Parts are the size divided by kPartSize, rounded up: a 7340032-byte record gives 3 parts.
    // The bar reads sent*1000/size, so 3145728 of those bytes shows 428 (42.8%). A missing or zero
    // size shows 0 instead of dividing by zero.
    const bool showProgress = s.busy && hasRecord;
    m_progress->setVisible(showProgress);
    m_progressText->setVisible(showProgress && s.uploading);
    if (showProgress) {
        const qint64 size = integerOf(*s.uploadRecord, "size").value_or(0);
        const qint64 parts = (size + kPartSize - 1) / kPartSize;
        m_progress->setValue(size > 0 ? static_cast<int>(s.sent * 1000 / size) : 0);
        // The part shown is the one in flight, part+1, capped at the total, so a finished upload
        // reads "part 3 of 3" rather than "part 4 of 3". The text itself is shown only while the
        // part loop runs.
        const QString text = tr("%1 of %2 sent · part %3 of %4")
                                 .arg(megabytes(s.sent), megabytes(size))
                                 .arg(std::min<qint64>(s.part + 1, parts))
                                 .arg(parts);
        m_progressText->setText(text);
        m_progress->setAccessibleDescription(text);
    }
    // StatusMessage::kindOf picks the message's style from the lists that contain it:
    // kPublishedText in the first, nothing in the second, and the selected and already-published
    // texts in the third.
    m_message->setMessage(StatusMessage::kindOf(s.message, {kPublishedText}, {}, {kSelectedText, kAlreadyPublishedText}),
                          s.message);
    emit rendered();
}

// Matches by current text and counts only buttons visible within the page. After publishing,
// "Published" finds the publish button and "Cancel pending upload" finds nothing; with no match
// the result is nullptr.
QPushButton* MediaUploadPage::button(const QString& text) const {
    for (auto* b : {m_choose, m_publish, m_pause, m_cancel})
        if (b->text() == text && b->isVisibleTo(this)) return b;
    return nullptr;
}

}  // namespace corvalix::app::staff
