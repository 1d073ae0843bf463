#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace corvalix::app {

class WatermarkCycle;

namespace staff {

// The texts of one confirmation: title, text, the declining and the confirming button.
struct ConfirmText {
    QString title;
    QString text;
    QString decline;
    QString confirm;
};

// A window-modal confirmation whose texts are plain text. With a watermark identifier its text is
// covered by a StaffWatermark. reject() closes it as declined (what a lock does).
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const ConfirmText& text, const std::optional<QString>& watermarkId, QWidget* parent,
                  WatermarkCycle* cycle = nullptr);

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

}  // namespace staff
}  // namespace corvalix::app
