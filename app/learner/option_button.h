#pragma once

#include <QColor>
#include <QPushButton>

class QLabel;

namespace corvalix::app {

class NativeMathText;

// A choice of a question: a button that shows its option as math text; while chosen it is shaded,
// edged and ticked.
class OptionButton : public QPushButton {
    Q_OBJECT
public:
    OptionButton(const QString& option, QColor shade, QWidget* parent = nullptr);

    void setChosen(bool chosen);
    bool chosen() const { return m_chosen; }
    NativeMathText* content() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    NativeMathText* m_content;
    QLabel* m_tick;
    QColor m_shade;
    bool m_chosen = false;
};

}  // namespace corvalix::app
