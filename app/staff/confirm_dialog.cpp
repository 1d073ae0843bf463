/*
 * Builds a window-modal confirmation dialog from a ConfirmText. It has a plain-text heading, a
 * body held in its own box, and a right-aligned pair of text buttons. When a watermark id is
 * given, a StaffWatermark is placed over that box and m_watermarked is set. Decline is the default
 * button and rejects the dialog, while confirm accepts it, so the caller reads the person's choice
 * from the dialog's result.
 */
#include "confirm_dialog.h"

#include "app/common/heading.h"
#include "app/workspace/theme.h"
#include "app/workspace/ui.h"
#include "app/workspace/watermarked_lesson.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvalix::app::staff {

ConfirmDialog::ConfirmDialog(const ConfirmText& text, const std::optional<QString>& watermarkId, QWidget* parent,
                             WatermarkCycle* cycle)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(text.title);
    setMinimumWidth(480);
    setMaximumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    auto* title = new Heading(text.title, this);
    // Plain text keeps titles taken from page data from being read as rich text markup.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    ui::setPixelFont(title, scaled(22), QFont::Normal);
    column->addWidget(title);

    // The text sits in its own box so the watermark covers exactly it.
    auto* textBox = new QWidget(this);
    auto* textLayout = new QVBoxLayout(textBox);
    textLayout->setContentsMargins(0, 0, 0, 0);
    m_text = ui::text(text.text, scaled(14), QFont::Normal, textBox);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumHeight(48);
    textLayout->addWidget(m_text);
    column->addWidget(textBox);
    if (watermarkId) {
        // The watermark is given textBox rather than the whole dialog, so it covers only the body
        // text and not the title or buttons.
        new StaffWatermark(*watermarkId, textBox, WatermarkOverlay::kCycle, cycle);
        m_watermarked = true;
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_decline = ui::button(text.decline, ui::Variant::Text, this);
    m_confirm = ui::button(text.confirm, ui::Variant::Text, this);
    m_decline->setAccessibleName(text.decline);
    m_confirm->setAccessibleName(text.confirm);
    // Decline is the default, so pressing Enter declines and never confirms by accident.
    m_decline->setDefault(true);
    buttons->addWidget(m_decline);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(m_decline, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // Pinning each button's minimum width to its size hint keeps both labels whole when the dialog
    // is held at its 480 to 640 width range.
    for (QPushButton* b : {m_decline, m_confirm}) b->setMinimumWidth(b->sizeHint().width());
    adjustSize();
}

}  // namespace corvalix::app::staff
