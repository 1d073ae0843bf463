#pragma once

#include <QStringList>

class QWidget;

namespace corvalix::preview {

// What is wrong with the laid-out screen in `window`, one line each; empty when nothing is. Looks
// at the visible controls a layout places: a control that overlaps a sibling, sticks out of its
// parent, or is smaller than its text needs; a page that scrolls sideways; and a scroll area inside
// another that scrolls the same way. Widgets placed by hand (overlays, popups) are left alone.
QStringList layoutProblems(QWidget* window);

}  // namespace corvalix::preview
