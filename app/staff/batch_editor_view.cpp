// The item editor's widgets: construction, the locked body and the form.
#include "batch_editor.h"
#include "staff_widgets.h"

#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "delivery_composer.h"
#include "question_composer.h"
#include "staff_json.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvalix::app::staff {

namespace {

// The widest the body column grows; passed to StaffScreen together with the lock texts.
constexpr int kMaxBodyWidth = 760;

QPushButton* namedButton(const QString& text, ui::Variant variant, QWidget* parent) {
    return ui::button(text, variant, parent);
}

}  // namespace

// The base is built before any member, so it reads session, work and lifecycle from options before
// m_options takes them by move.
BatchEditor::BatchEditor(NativeApi& api, QString academyId, QString accountId, QString target, Options options,
                         QWidget* parent)
    : StaffScreen(api, std::move(academyId), std::move(accountId),
                  {options.session, options.work, options.lifecycle, QString::fromLatin1(kAwayText),
                   QString::fromLatin1(kUnverifiedText), kMaxBodyWidth, QString::fromLatin1(kGenericText)},
                  parent),
      m_target(std::move(target)),
      m_options(std::move(options)) {
    setObjectName(QStringLiteral("batchEditor"));
    setWindowTitle(editor::titleFor(m_target));
    // The draft scope joins the server origin, account, academy and target, so each target's
    // stored draft is kept apart from every other.
    m_scope = AttemptDraftStore::scope(api.origin().toString(), m_accountId, m_academyId,
                                       QStringLiteral("batch-editor:") + m_target);
    m_requestId = corvalix::requestId();
    QWidget* body = m_body;

    m_progress = new QProgressBar(body);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setAccessibleName(QStringLiteral("Opening editor"));
    m_progress->setTextVisible(false);
    m_column->addWidget(m_progress);
    m_messageLabel = new StatusMessage(body, scaled(15));
    m_messageLabel->setObjectName(QStringLiteral("editorMessage"));
    m_column->addWidget(m_messageLabel);
    m_reopen = namedButton(QStringLiteral("Reopen editor"), ui::Variant::Filled, body);
    // Reopening runs open() again as a task through start().
    connect(m_reopen, &QPushButton::clicked, this, [this] { start(open()); });
    m_column->addWidget(m_reopen, 0, Qt::AlignLeft);
    // The stretch keeps the message and button at the top; rebuildContent later inserts the form
    // just after the reopen button, above this stretch.
    m_column->addStretch(1);
    // First render with no page, so only the locked body is laid out.
    render();
}

// Widgets are rebuilt only when m_contentDirty is set; otherwise texts and enabled states are
// updated in place.
void BatchEditor::render() {
    if (m_contentDirty) rebuildContent();
    updateDynamic();
}

// Drops the previous form and nulls every widget pointer first, so updateDynamic and the input
// callbacks never reach widgets of a dropped form; with no page the body stays empty apart from
// the locked parts.
void BatchEditor::rebuildContent() {
    m_contentDirty = false;
    dropContent(m_content);
    m_line = nullptr;
    m_text = nullptr;
    m_choice = nullptr;
    m_question = nullptr;
    m_delivery = nullptr;
    m_selectionLabel = nullptr;
    m_submittedLabel = nullptr;
    m_statusLabel = nullptr;
    m_formMessage = nullptr;
    m_save = nullptr;
    m_choose = nullptr;
    m_useDraft = nullptr;
    if (!m_page) return;
    const Json& form = *m_page;
    m_content = new QWidget(m_body);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(heading(textOf(form, "title"), m_content));
    if (present(form, "batchName"))
        column->addWidget(plain(textOf(form, "batchName"), scaled(15), m_content, QFont::DemiBold));
    column->addWidget(plain(editor::noticeFor(form), scaled(14), m_content));

    // Raised while inputs are filled with m_value so the multiline handler ignores the resulting
    // textChanged and does not report the loaded text back through setValue.
    m_settingInputs = true;
    // While a draft is offered, the card replaces the input entirely: the user sees both values
    // and can only use the draft or reopen.
    if (m_offeredDraft) {
        auto* card = ui::card(m_content);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(16, 12, 16, 12);
        inner->setSpacing(8);
        inner->addWidget(plain(QString::fromLatin1(kOfferedText), scaled(15), card, QFont::DemiBold));
        const QString draftValue = textOf(objectOf(*m_offeredDraft, "answers"), "value");
        auto* current = plain(QStringLiteral("Current: ") + editor::displayValue(form, m_value), scaled(14), card);
        current->setObjectName(QStringLiteral("currentValue"));
        inner->addWidget(current);
        auto* saved = plain(QStringLiteral("Saved draft: ") + editor::displayValue(form, draftValue), scaled(14), card);
        saved->setObjectName(QStringLiteral("draftValue"));
        inner->addWidget(saved);
        // A draft revision differing from the current base revision adds the warning that
        // restoring starts from the current server version.
        if (textOf(objectOf(*m_offeredDraft, "answers"), "revision") != m_baseRevision)
            inner->addWidget(plain(QString::fromLatin1(kRevisionChangedText), scaled(13), card));
        m_useDraft = namedButton(QStringLiteral("Use reviewed draft"), ui::Variant::Filled, card);
        connect(m_useDraft, &QPushButton::clicked, this, [this] { restore(); });
        inner->addWidget(m_useDraft, 0, Qt::AlignLeft);
        column->addWidget(card);
    } else {
        switch (editor::inputFor(form)) {
            case editor::Input::Document: {
                m_selectionLabel = plain(editor::displayValue(form, m_value), scaled(15), m_content);
                m_selectionLabel->setObjectName(QStringLiteral("selection"));
                column->addWidget(m_selectionLabel);
                m_choose = namedButton(QStringLiteral("Choose document"), ui::Variant::Outlined, m_content);
                connect(m_choose, &QPushButton::clicked, this, [this] { start(chooseDocument()); });
                column->addWidget(m_choose, 0, Qt::AlignLeft);
                break;
            }
            case editor::Input::Delivery:
                // After setValue the composer is handed m_value and the current enabled state
                // again; the pointer check skips this if m_delivery has been cleared.
                m_delivery = new DeliveryComposer(
                    m_value, inputsEnabled(),
                    [this](const QString& v) {
                        setValue(v);
                        if (m_delivery) m_delivery->setValue(m_value, inputsEnabled());
                    },
                    m_content);
                column->addWidget(m_delivery);
                break;
            case editor::Input::Composer:
                m_question = new QuestionComposer(
                    m_value, inputsEnabled(),
                    [this](const QString& v) {
                        setValue(v);
                        if (m_question) m_question->setValue(m_value, inputsEnabled());
                    },
                    m_content);
                column->addWidget(m_question);
                break;
            case editor::Input::Choice: {
                const QString label = textOf(form, "label");
                if (!label.isEmpty()) {
                    auto* caption = plain(label, scaled(13), m_content, QFont::DemiBold);
                    column->addWidget(caption);
                }
                m_choice = new QComboBox(m_content);
                m_choice->setAccessibleName(label.isEmpty() ? QStringLiteral("Value") : label);
                for (const Json& option : listOf(form, "options")) {
                    if (!option.is_object()) continue;  // not an option: left out
                    m_choice->addItem(textOf(option, "label"), textOf(option, "value"));
                }
                // findData gives -1 when m_value matches no option, leaving the box empty; the
                // index is set before the signal is connected, so this does not call setValue.
                m_choice->setCurrentIndex(m_choice->findData(m_value));
                connect(m_choice, &QComboBox::currentIndexChanged, this, [this, box = m_choice](int index) {
                    if (index < 0) return;  // a cleared choice is ignored
                    setValue(box->itemData(index).toString());
                });
                column->addWidget(m_choice);
                break;
            }
            case editor::Input::Text: {
                const QString label = editor::inputLabel(form);
                column->addWidget(plain(label, scaled(13), m_content, QFont::DemiBold));
                const int limit = editor::maxLength(form);
                if (isTrue(form, "multiline")) {
                    m_text = new QPlainTextEdit(m_content);
                    m_text->setAccessibleName(label);
                    m_text->setTabChangesFocus(true);
                    // Height spans four to eight text lines plus 16 px for frame and margins; a 20
                    // px line spacing gives 96 to 176 px.
                    const int line = QFontMetrics(m_text->font()).lineSpacing();
                    m_text->setMinimumHeight(line * 4 + 16);
                    m_text->setMaximumHeight(line * 8 + 16);
                    m_text->setPlainText(m_value);
                    // QPlainTextEdit has no length limit, so this cuts text past the form's limit
                    // and writes it back under m_settingInputs, which stops the write-back from
                    // re-entering the handler; the cursor is then put at the end.
                    connect(m_text, &QPlainTextEdit::textChanged, this, [this, limit, edit = m_text] {
                        if (m_settingInputs) return;
                        QString text = edit->toPlainText();
                        if (text.size() > limit) {
                            text.truncate(limit);
                            m_settingInputs = true;
                            edit->setPlainText(text);
                            edit->moveCursor(QTextCursor::End);
                            m_settingInputs = false;
                        }
                        setValue(text);
                    });
                    column->addWidget(m_text);
                } else {
                    m_line = new QLineEdit(m_content);
                    m_line->setAccessibleName(label);
                    m_line->setMaxLength(limit);
                    m_line->setText(m_value);
                    // textEdited fires only for user edits, not for setText, so no guard is needed
                    // here, and setMaxLength already enforces the limit.
                    connect(m_line, &QLineEdit::textEdited, this, [this](const QString& text) { setValue(text); });
                    column->addWidget(m_line);
                }
                break;
            }
            case editor::Input::None:
                break;
        }
    }
    m_settingInputs = false;

    // Always created; updateDynamic shows it only while m_submitted is set.
    m_submittedLabel = plain(QString::fromLatin1(kSubmittedText), scaled(14), m_content);
    column->addWidget(m_submittedLabel);
    m_statusLabel = plain(QString(), scaled(13), m_content);
    m_statusLabel->setObjectName(QStringLiteral("draftStatus"));
    m_statusLabel->setMinimumHeight(m_statusLabel->fontMetrics().height());
    column->addWidget(m_statusLabel);
    m_formMessage = new StatusMessage(m_content, scaled(14));
    m_formMessage->setObjectName(QStringLiteral("formMessage"));
    column->addWidget(m_formMessage);
    m_save = namedButton(editor::saveLabel(form, m_submitted), ui::Variant::Filled, m_content);
    connect(m_save, &QPushButton::clicked, this, [this] { start(save()); });
    column->addWidget(m_save, 0, Qt::AlignLeft);
    // Inserted right after the reopen button so the form sits above the column's stretch.
    m_column->insertWidget(m_column->indexOf(m_reopen) + 1, m_content);
    m_content->show();
}

// Refreshes everything that can change without a rebuild: the locked body's visibility, the
// inputs' enabled states, labels and messages; it ends by emitting rendered.
void BatchEditor::updateDynamic() {
    const bool busyNow = busy();
    const bool shown = m_page.has_value();
    // The bar shows only while busy with no page loaded, which is the opening phase.
    m_progress->setVisible(!shown && busyNow);
    // The kind comes from which list m_message matches: the saved texts, the saving text, or the
    // offered and selected texts. The same kind is used for the body label and for the form
    // message.
    const StatusMessage::Kind kind =
        StatusMessage::kindOf(m_message, {kSavedText, kSavedToAcademyText}, {kSavingText}, {kOfferedText, kSelectedText});
    m_messageLabel->setMessage(kind, m_message);
    // The body message and the reopen button belong to the locked state and hide once a page
    // shows; the form then shows m_message through m_formMessage.
    m_messageLabel->setVisible(!shown && !m_message.isEmpty());
    m_reopen->setVisible(!shown);
    m_reopen->setEnabled(!busyNow);

    updateWatermark(m_page);

    if (shown && m_content) {
        const Json& form = *m_page;
        const bool inputs = inputsEnabled();
        if (m_line) m_line->setEnabled(inputs);
        if (m_text) m_text->setEnabled(inputs);
        if (m_choice) m_choice->setEnabled(inputs);
        // Composers take the value and the enabled state together, while the plain inputs keep
        // their text and only change enabled state.
        if (m_question) m_question->setValue(m_value, inputs);
        if (m_delivery) m_delivery->setValue(m_value, inputs);
        // Choosing a file is blocked while busy and once a request is submitted, so the selection
        // cannot change after it was sent.
        if (m_choose) m_choose->setEnabled(!busyNow && !m_submitted);
        if (m_selectionLabel) m_selectionLabel->setText(editor::displayValue(form, m_value));
        if (m_useDraft) m_useDraft->setEnabled(!busyNow);
        if (m_submittedLabel) m_submittedLabel->setVisible(m_submitted);
        if (m_statusLabel) {
            // Always laid out, so the buttons below do not move under the pointer when it appears.
            m_statusLabel->setText(m_draftStatus);
        }
        if (m_formMessage) {
            m_formMessage->setMessage(kind, m_message);
        }
        if (m_save) {
            const QString label = editor::saveLabel(form, m_submitted);
            // Ampersands are doubled so a label such as "Save Q&A" is not read as a shortcut
            // marker; the accessible name keeps the single ampersand.
            m_save->setText(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
            m_save->setAccessibleName(label);
            // Busy always disables saving; otherwise saveEnabled decides, so an unavailable form
            // stays savable only when a request was submitted.
            m_save->setEnabled(!busyNow && editor::saveEnabled(form, m_submitted));
        }
    }
    emit rendered();
}

}  // namespace corvalix::app::staff
