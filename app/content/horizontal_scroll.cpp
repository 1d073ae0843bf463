/*
 * Keeps one content widget at least a minimum width inside a scroll area that only scrolls
 * sideways. Its height for a given width is the content's height at the width the content will
 * actually get, plus the horizontal bar's height when the area is narrower than the minimum. Each
 * resize gives the content exactly that width and height.
 */
#include "horizontal_scroll.h"

#include <QScrollBar>

#include <algorithm>

namespace corvalix::app {

HorizontalScroll::HorizontalScroll(QWidget* content, int minimumContentWidth, QWidget* parent)
    : QScrollArea(parent), m_minimumContentWidth(std::max(0, minimumContentWidth)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is sized by hand in resizeEvent rather than stretched to the viewport, so it
    // never drops below the minimum.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    if (content) {
        setWidget(content);
        content->setAutoFillBackground(false);
    }
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void HorizontalScroll::setMinimumContentWidth(int width) {
    m_minimumContentWidth = std::max(0, width);
    updateGeometry();
}

int HorizontalScroll::contentHeight(int contentWidth) const {
    const QWidget* content = widget();
    if (!content) return 0;
    return content->hasHeightForWidth() ? content->heightForWidth(contentWidth) : content->sizeHint().height();
}

bool HorizontalScroll::scrolls() const { return m_minimumContentWidth > width(); }

int HorizontalScroll::heightForWidth(int width) const {
    // With a minimum of 600 and a width of 400, the content is measured at 600 and the bar's
    // height is added; at 700 it is measured at 700 with no bar.
    const int bar = m_minimumContentWidth > width ? horizontalScrollBar()->sizeHint().height() : 0;
    return contentHeight(std::max(width, m_minimumContentWidth)) + bar;
}

QSize HorizontalScroll::sizeHint() const {
    return {m_minimumContentWidth, heightForWidth(m_minimumContentWidth)};
}

QSize HorizontalScroll::minimumSizeHint() const { return {0, 0}; }

void HorizontalScroll::resizeEvent(QResizeEvent* event) {
    if (QWidget* content = widget()) {
        const int contentWidth = std::max(width(), m_minimumContentWidth);
        content->resize(contentWidth, contentHeight(contentWidth));
    }
    QScrollArea::resizeEvent(event);
    setFocusPolicy(scrolls() ? Qt::StrongFocus : Qt::NoFocus);
}

}  // namespace corvalix::app
