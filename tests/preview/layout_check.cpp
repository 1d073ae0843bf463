/*
 * Implements layoutProblems in two passes over the window's widgets. The first pass keeps only
 * visible, non-window widgets that some layout of their parent holds. It checks each control
 * against its parent's rect and its text's size hint, and checks every such widget for overlap
 * with its layout-placed siblings. The second pass reports scroll areas that scroll sideways, or
 * that scroll vertically inside another vertical scroller. The helpers decide which widgets count
 * and turn them into report text.
 */
#include "layout_check.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>

namespace corvalix::preview {

namespace {

// Recurses into sub-layouts, so a widget in a nested layout counts too. A null layout, meaning a
// parent without one, yields false.
bool inLayout(const QLayout* layout, const QWidget* widget) {
    if (!layout) return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return true;
        if (item->layout() && inLayout(item->layout(), widget)) return true;
    }
    return false;
}

// Widgets whose parent's layout does not hold them, such as hand-placed overlays, fail here and
// are skipped by every check.
bool managed(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    return parent && inLayout(parent->layout(), widget);
}

// Only these kinds are checked for clipping and text size; containers are still checked for
// overlap with their siblings.
bool control(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QProgressBar*>(w) ||
           qobject_cast<const QAbstractSlider*>(w);
}

// A readable name for a report: class, object name, and a piece of its text.
QString describe(const QWidget* w) {
    // Label text, then button text, then the accessible name as a fallback when both are empty.
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    if (text.isEmpty()) text = w->accessibleName();
    QString out = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) out += QStringLiteral(" \"%1\"").arg(w->objectName());
    // Cut to 40 characters before simplified(), so collapsing whitespace can shorten it further.
    if (!text.isEmpty()) out += QStringLiteral(" (%1)").arg(text.left(40).simplified());
    return out;
}

// Width x height + x + y, e.g. a 120 by 30 widget at (10, 5) gives 120x30+10+5.
QString rectText(const QRect& r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// AsNeeded counts as scrolling, not only AlwaysOn.
bool scrollsVertically(const QScrollArea* area) { return area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff; }

}  // namespace

QStringList layoutProblems(QWidget* window) {
    QStringList problems;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisible() || w->isWindow() || !managed(w)) continue;
        const QWidget* parent = w->parentWidget();
        if (control(w)) {
            // geometry() is in the parent's coordinates, the same space as parent->rect(), whose
            // origin is 0,0.
            if (!parent->rect().contains(w->geometry()))
                problems << QStringLiteral("%1 at %2 sticks out of its parent %3 (%4)")
                                .arg(describe(w), rectText(w->geometry()), describe(parent), rectText(parent->rect()));
            if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
                // A wrapping label needs the height for its current width; otherwise the height of
                // its minimum size hint.
                const int needed = label->wordWrap() && label->hasHeightForWidth() ? label->heightForWidth(w->width())
                                                                                   : label->minimumSizeHint().height();
                // One pixel of slack absorbs rounding: with a need of 20, a height of 19 passes
                // and 18 fails.
                if (w->height() + 1 < needed)
                    problems << QStringLiteral("%1 is %2 high, its text needs %3")
                                    .arg(describe(w))
                                    .arg(w->height())
                                    .arg(needed);
                if (!label->wordWrap() && w->width() + 1 < label->minimumSizeHint().width())
                    problems << QStringLiteral("%1 is %2 wide, its text needs %3")
                                    .arg(describe(w))
                                    .arg(w->width())
                                    .arg(label->minimumSizeHint().width());
            }
            if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty()) {
                const QSize needed = button->minimumSizeHint();
                if (w->width() + 1 < needed.width() || w->height() + 1 < needed.height())
                    problems << QStringLiteral("%1 is %2, its text needs %3x%4")
                                    .arg(describe(w), rectText(w->geometry()))
                                    .arg(needed.width())
                                    .arg(needed.height());
            }
        }
        // Siblings a layout places must not share space.
        for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The pointer comparison tests each sibling pair once and skips w itself, so one
            // overlap gives one line.
            if (other <= w || !other->isVisible() || other->isWindow() || !managed(other)) continue;
            // Rectangles that only touch at an edge intersect as an empty rect and are not
            // reported.
            const QRect shared = w->geometry() & other->geometry();
            if (!shared.isEmpty())
                problems << QStringLiteral("%1 overlaps %2 by %3").arg(describe(w), describe(other), rectText(shared));
        }
    }
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        if (!area->isVisible() || !scrollsVertically(area)) continue;
        if (area->horizontalScrollBar()->isVisible())
            problems << QStringLiteral("%1 scrolls sideways: its content is %2 wide in %3")
                            .arg(describe(area))
                            .arg(area->widget() ? area->widget()->width() : 0)
                            .arg(area->viewport()->width());
        // Nesting is reported only when the inner area is actually showing its vertical scroll
        // bar.
        if (!area->verticalScrollBar()->isVisible()) continue;
        // Walks ancestors up to, but not including, the window itself.
        for (QWidget* up = area->parentWidget(); up && up != window; up = up->parentWidget())
            if (auto* outer = qobject_cast<QScrollArea*>(up); outer && scrollsVertically(outer)) {
                problems << QStringLiteral("%1 scrolls inside %2").arg(describe(area), describe(outer));
                break;
            }
    }
    // Distinct widgets with equal descriptions can produce identical lines; only one of each is
    // kept.
    problems.removeDuplicates();
    return problems;
}

}  // namespace corvalix::preview
