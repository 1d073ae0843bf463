/*
 * Builds the window-modal confirmation: a word-wrapped heading, a scrolling plain-text box that a
 * StaffWatermark may cover, and a right-aligned pair of text buttons with declining as the
 * default. The constructor assembles the widgets and then sizes the text box through fitText.
 * setContentWidth runs fitText again after fixing the width. ask wraps construction for the
 * unwatermarked, self-deleting case.
 */
#include "confirm_dialog.h"

#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvalix::app {

ConfirmDialog::ConfirmDialog(const ConfirmText& text, const std::optional<QString>& watermarkId, QWidget* parent,
                             WatermarkCycle* cycle)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text.title);
    // fitText reads these bounds, so until setContentWidth changes them the text wraps at 640 - 48
    // = 592 pixels.
    setMinimumWidth(480);
    setMaximumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    auto* title = new Heading(text.title, this);
    title->setObjectName(QStringLiteral("question"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    ui::setPixelFont(title, scaled(22), QFont::Normal);
    column->addWidget(title);

    // The text sits in its own box so the watermark covers exactly it; a long text scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll = scroll;
    auto* textBox = new QWidget;
    auto* textLayout = new QVBoxLayout(textBox);
    textLayout->setContentsMargins(0, 0, 0, 0);
    m_text = ui::text(text.text, scaled(14), QFont::Normal, textBox);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumHeight(48);
    textLayout->addWidget(m_text);
    scroll->setWidget(textBox);
    column->addWidget(scroll, 1);
    if (watermarkId) {
        // The overlay is parented to the text box, so it covers only the scrolled text, not the
        // heading or buttons, and is deleted with it.
        new StaffWatermark(*watermarkId, textBox, WatermarkOverlay::kCycle, cycle);
        m_watermarked = true;
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_decline = ui::button(text.decline, ui::Variant::Text, this);
    m_confirm = ui::button(text.confirm, ui::Variant::Text, this);
    m_decline->setAccessibleName(text.decline);
    m_confirm->setAccessibleName(text.confirm);
    // Decline is the default button and confirm has autoDefault off, so Enter triggers decline
    // wherever focus sits.
    m_decline->setDefault(true);
    m_confirm->setAutoDefault(false);
    m_decline->setFocus();
    buttons->addWidget(m_decline);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(m_decline, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // Measured after the style sheet applies, so the focused button's frame never clips its text.
    for (QPushButton* b : {m_decline, m_confirm}) {
        b->ensurePolished();
        // The 4 extra pixels leave room for the focus frame.
        b->setMinimumWidth(b->sizeHint().width() + 4);
    }
    // Run last so adjustSize accounts for the heading and buttons too.
    fitText();
}

ConfirmDialog* ConfirmDialog::ask(const ConfirmText& text, QWidget* parent) {
    auto* dialog = new ConfirmDialog(text, std::nullopt, parent);
    // Because of WA_DeleteOnClose and open(), the call returns at once and the returned pointer is
    // valid only until the dialog closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QString ConfirmDialog::question() const { return windowTitle(); }

QString ConfirmDialog::text() const { return m_text->text(); }

void ConfirmDialog::setContentWidth(int width) {
    setMinimumWidth(width);
    setMaximumWidth(width);
    fitText();
}

void ConfirmDialog::fitText() {
    // As tall as the text, up to 60 % of the window it belongs to; beyond that the text scrolls.
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    // Example: a 900-pixel window gives 540; no parent window, or one 200 pixels tall or less,
    // gives 480.
    const int limit = window && window->height() > 200 ? window->height() * 6 / 10 : 480;
    // The 48 is the column's 24-pixel left and right margins. An unbounded maximum (over 2000)
    // falls back to the minimum. Example: the default 640 gives 592, setContentWidth(400) gives
    // 352, and the result never drops below 200.
    const int inner = std::max(200, maximumWidth() > 2000 ? minimumWidth() - 48 : maximumWidth() - 48);
    const int wanted = m_text->heightForWidth(inner);
    // Example: a 30-pixel text still gets 48; a 900-pixel text under a 540 limit gets 540, and the
    // rest scrolls.
    m_scroll->setMinimumHeight(std::min(std::max(48, wanted), limit));
    adjustSize();
}

}  // namespace corvalix::app
