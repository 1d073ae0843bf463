#pragma once

#include <QScrollArea>

namespace corvalix::app {

// Shows its content at least `minimumContentWidth` wide and scrolls sideways when the area is
// narrower; its height follows the content's height for the width it gets. Reachable by keyboard
// only while there is something to scroll.
class HorizontalScroll : public QScrollArea {
    Q_OBJECT
public:
    HorizontalScroll(QWidget* content, int minimumContentWidth, QWidget* parent = nullptr);

    int minimumContentWidth() const { return m_minimumContentWidth; }
    void setMinimumContentWidth(int width);
    bool scrolls() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight(int contentWidth) const;

    int m_minimumContentWidth;
};

}  // namespace corvalix::app
