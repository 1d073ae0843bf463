#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace corvalix::app {

class WatermarkCycle;

// The texts of one confirmation: the question (the dialog's title and its heading), the text that
// explains it, the declining and the confirming button.
struct ConfirmText {
    QString title;
    QString text;
    QString decline;
    QString confirm;
};

// The one confirmation every screen asks with: window-modal, plain text, no icon, the question in
// the dialog itself. Declining is the default and Enter always declines, even with the confirming
// button focused: only a click or Space on it confirms, so no keystroke commits an action that
// cannot be undone. With a watermark identifier its text is covered by a StaffWatermark. reject()
// closes it as declined (what a lock does).
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const ConfirmText& text, const std::optional<QString>& watermarkId, QWidget* parent,
                  WatermarkCycle* cycle = nullptr);
    // Without a watermark, deleted when closed, shown window-modal at once.
    static ConfirmDialog* ask(const ConfirmText& text, QWidget* parent);

    QString question() const;
    QString text() const;

    QPushButton* declineButton() const { return m_decline; }
    QPushButton* confirmButton() const { return m_confirm; }
    QLabel* textLabel() const { return m_text; }
    bool watermarked() const { return m_watermarked; }
    // A fixed width for dialogs whose text is long (a comparison, a visibility notice).
    void setContentWidth(int width);

private:
    void fitText();

    QScrollArea* m_scroll;
    QLabel* m_text;
    QPushButton* m_decline;
    QPushButton* m_confirm;
    bool m_watermarked = false;
};

namespace staff {
using app::ConfirmDialog;
using app::ConfirmText;
}  // namespace staff

}  // namespace corvalix::app
