/*
 * Lays out span tables: NativeMergedTable owns a NativeTableRender as its Qt layout and hands it
 * NativeMergedCell widgets. Each cell copies its row, column and spans into the layout's per-child
 * NativeCellData. performLayout turns that data into row heights and child rectangles for a given
 * width: columns split the width evenly, and rows grow to fit their content, spanning cells
 * included. heightForWidth, sizeHint and setGeometry all run the same pure computation, so the
 * height reported and the placement applied agree. setGeometry then moves, shows or hides each
 * child.
 */
#include "native_merged_table.h"

#include <QResizeEvent>
#include <QWidgetItem>

#include <algorithm>
#include <cmath>

namespace corvalix::app {

namespace {

// Children without height-for-width fall back to their preferred height whatever the width.
int measuredHeight(QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

}  // namespace

// No margins or spacing, so the cell frames fill the whole table and meet edge to edge.
NativeTableRender::NativeTableRender(int columns, int rows) : m_columns(columns), m_rows(rows) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

NativeTableRender::~NativeTableRender() = default;

void NativeTableRender::setColumns(int columns) {
    m_columns = columns;
    invalidate();
}

void NativeTableRender::setRows(int rows) {
    m_rows = rows;
    invalidate();
}

// A linear search over the children in insertion order; a widget added twice returns its first
// record.
NativeCellData* NativeTableRender::cellData(const QWidget* child) {
    for (auto& entry : m_children)
        if (entry.item->widget() == child) return &entry.data;
    return nullptr;
}

const NativeCellData* NativeTableRender::cellData(const QWidget* child) const {
    return const_cast<NativeTableRender*>(this)->cellData(child);
}

// Takes ownership of the item; its grid data starts at row 0, column 0, 1 × 1 until a cell copies
// its own numbers in.
void NativeTableRender::addItem(QLayoutItem* item) {
    m_children.push_back({std::unique_ptr<QLayoutItem>(item), NativeCellData{}});
    invalidate();
}

QLayoutItem* NativeTableRender::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return m_children[static_cast<size_t>(index)].item.get();
}

// Ownership passes back to the caller, and later children shift down by one index.
QLayoutItem* NativeTableRender::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto it = m_children.begin() + index;
    QLayoutItem* item = it->item.release();
    m_children.erase(it);
    invalidate();
    return item;
}

NativeTableRender::Result NativeTableRender::performLayout(double width) const {
    // At least one column, so edge() never divides by zero; negative rows count as none.
    const int n = std::max(1, m_columns);
    const int m = std::max(0, m_rows);
    Result result;
    result.rowHeights.assign(static_cast<size_t>(m), 0.0);
    result.childRects.assign(m_children.size(), QRectF());
    result.placed.assign(m_children.size(), false);
    const double w = std::max(0.0, width);

    // Whole-unit column edges, so neighbouring cells meet without gaps.
    auto edge = [&](int column) { return std::round(column * w / n); };
    // Grid data clamped to the grid: a table built without validation must still lay out.
    struct Slot {
        int r, c, rs, cs;
        bool placed;
    };
    std::vector<Slot> placements;
    placements.reserve(m_children.size());
    for (const auto& entry : m_children) {
        const NativeCellData& d = entry.data;
        // Spans below 1 count as 1. A child whose start lies outside the grid is not placed, and a
        // placed child's spans are cut at the grid's far edges, e.g. row 3 with rowSpan 5 in a
        // 5-row grid becomes rowSpan 2.
        Slot s{d.row, d.column, std::max(1, d.rowSpan), std::max(1, d.columnSpan), true};
        if (s.r < 0 || s.r >= m || s.c < 0 || s.c >= n) s.placed = false;
        if (s.placed) {
            s.rs = std::min(s.rs, m - s.r);
            s.cs = std::min(s.cs, n - s.c);
        }
        placements.push_back(s);
    }

    // First pass: measure every child at its width; single-row children set their row's height.
    std::vector<int> measured(m_children.size(), 0);
    for (size_t i = 0; i < m_children.size(); ++i) {
        const Slot& s = placements[i];
        if (!s.placed) continue;
        // Example: width 100 in 3 columns gives edges 0, 33, 67, 100, so the columns are 33, 34
        // and 33 wide and no pixel is lost.
        const int childWidth = static_cast<int>(edge(s.c + s.cs) - edge(s.c));
        measured[i] = measuredHeight(*m_children[i].item, childWidth);
        // Only single-row children set heights here, so a spanning child cannot inflate one row
        // before the rows' own content is known.
        if (s.rs == 1) result.rowHeights[static_cast<size_t>(s.r)] =
            std::max(result.rowHeights[static_cast<size_t>(s.r)], static_cast<double>(measured[i]));
    }
    // Second pass: a spanning child spreads what its rows lack evenly over them.
    for (size_t i = 0; i < m_children.size(); ++i) {
        // Children are visited in insertion order, so a later spanning child sees rows already
        // raised by earlier ones. Example: rows of 20 and 30 under a child 90 tall lack 40, so
        // each gets 20 and they become 40 and 50. A single-row child never adds anything here,
        // since its row already fits it.
        const Slot& s = placements[i];
        if (!s.placed) continue;
        double sum = 0;
        for (int k = s.r; k < s.r + s.rs; ++k) sum += result.rowHeights[static_cast<size_t>(k)];
        const double extra = std::max(0.0, measured[i] - sum);
        if (extra > 0)
            for (int k = s.r; k < s.r + s.rs; ++k) result.rowHeights[static_cast<size_t>(k)] += extra / s.rs;
    }
    // rowTops[k] is the top of row k and the last entry the total height; with no rows it holds a
    // single 0.
    result.rowTops.assign(static_cast<size_t>(m) + 1, 0.0);
    for (int k = 0; k < m; ++k)
        result.rowTops[static_cast<size_t>(k) + 1] = result.rowTops[static_cast<size_t>(k)] + result.rowHeights[static_cast<size_t>(k)];
    // Third pass: every child gets exactly its columns' width and its rows' height.
    for (size_t i = 0; i < m_children.size(); ++i) {
        const Slot& s = placements[i];
        if (!s.placed) continue;
        const double top = result.rowTops[static_cast<size_t>(s.r)];
        const double bottom = result.rowTops[static_cast<size_t>(s.r + s.rs)];
        // Unplaced children keep an empty QRectF and placed stays false.
        result.childRects[i] = QRectF(edge(s.c), top, edge(s.c + s.cs) - edge(s.c), bottom - top);
        result.placed[i] = true;
    }
    return result;
}

QWidget* NativeTableRender::hitTestChildren(QPointF position) const {
    // Searched from the last child back, so the child added last wins where rectangles overlap;
    // hidden children are skipped.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        QWidget* child = it->item->widget();
        if (child && child->isVisibleTo(parentWidget()) && QRectF(child->geometry()).contains(position))
            return child;
    }
    return nullptr;
}

int NativeTableRender::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const Result result = performLayout(width - margins.left() - margins.right());
    // Rounded up so fractional row heights never clip the last row.
    return static_cast<int>(std::ceil(result.rowTops.back())) + margins.top() + margins.bottom();
}

QSize NativeTableRender::sizeHint() const {
    // Wide enough for the widest content per column.
    int columnWidth = 0;
    // The widest hint per spanned column sets one shared column width, e.g. a 300-wide hint over 2
    // columns asks for 150.
    for (const auto& entry : m_children)
        columnWidth = std::max(columnWidth, entry.item->sizeHint().width() / std::max(1, entry.data.columnSpan));
    const QMargins margins = contentsMargins();
    const int width = columnWidth * std::max(1, m_columns) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

// Zero, so the table can shrink below its hint and leave overflow to whatever holds it.
QSize NativeTableRender::minimumSize() const { return {0, 0}; }

void NativeTableRender::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const Result result = performLayout(area.width());
    for (size_t i = 0; i < m_children.size(); ++i) {
        const QRectF& r = result.childRects[i];
        // Column edges are already whole numbers, and tops and bottoms are rounded, so
        // neighbouring cells share exact pixel edges. The size is taken from the corner difference
        // because QRect's inclusive right edge would make each cell one pixel short.
        const QPoint topLeft(area.left() + static_cast<int>(r.left()), area.top() + static_cast<int>(std::round(r.top())));
        const QPoint bottomRight(area.left() + static_cast<int>(r.right()), area.top() + static_cast<int>(std::round(r.bottom())));
        const QRect placed(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
        // The offset is recorded for every child, including unplaced ones.
        m_children[i].data.offset = placed.topLeft();
        if (QWidget* child = m_children[i].item->widget()) {
            // Children outside the grid take no part and are not shown.
            if (!result.placed[i]) child->hide();
            else if (child->isHidden()) child->show();
            // An unplaced child still receives its empty rectangle after being hidden.
            child->setGeometry(placed);
        } else {
            m_children[i].item->setGeometry(placed);
        }
    }
}

// The content widget is reparented into the cell; QPointer lets m_child read null once the content
// is deleted.
NativeMergedCell::NativeMergedCell(int row, int column, int rowSpan, int columnSpan, QWidget* child, QWidget* parent)
    : QWidget(parent), m_row(row), m_column(column), m_rowSpan(rowSpan), m_columnSpan(columnSpan), m_child(child) {
    if (child) child->setParent(this);
}

// The new numbers reach the table's layout only if the cell is already in it; otherwise they wait
// for the next applyParentData.
void NativeMergedCell::setGrid(int row, int column, int rowSpan, int columnSpan) {
    m_row = row;
    m_column = column;
    m_rowSpan = rowSpan;
    m_columnSpan = columnSpan;
    applyParentData();
}

bool NativeMergedCell::applyParentData() {
    // Returns false when the parent is not a span table or the layout has no record for this cell
    // yet, so it must run after the cell is added.
    auto* table = qobject_cast<NativeMergedTable*>(parentWidget());
    NativeCellData* data = table ? table->render()->cellData(this) : nullptr;
    if (!data) return false;
    if (data->row == m_row && data->column == m_column && data->rowSpan == m_rowSpan && data->columnSpan == m_columnSpan)
        return false;
    data->row = m_row;
    data->column = m_column;
    data->rowSpan = m_rowSpan;
    data->columnSpan = m_columnSpan;
    // The layout is invalidated and the table's geometry updated so the parent asks for a new
    // height at the current width.
    table->render()->invalidate();
    table->updateGeometry();
    return true;
}

// Always true, so the table's layout measures every cell by width, even when its content has no
// height-for-width.
bool NativeMergedCell::hasHeightForWidth() const { return true; }

int NativeMergedCell::heightForWidth(int width) const {
    if (!m_child) return 0;
    return m_child->hasHeightForWidth() ? m_child->heightForWidth(width) : m_child->sizeHint().height();
}

QSize NativeMergedCell::sizeHint() const { return m_child ? m_child->sizeHint() : QSize(0, 0); }

// The content always fills the whole cell, including any height beyond its own need that the row
// gives it.
void NativeMergedCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_child) m_child->setGeometry(rect());
}

// m_render is initialised last because createRenderObject reads m_columns and m_rows, which are
// declared before it.
NativeMergedTable::NativeMergedTable(int columns, int rows, std::vector<NativeMergedCell*> cells, QWidget* parent)
    : QWidget(parent), m_columns(columns), m_rows(rows), m_cells(std::move(cells)), m_render(createRenderObject()) {
    setLayout(m_render);
    // Each cell is added to the layout before applyParentData, because the layout only creates the
    // record that call writes to when the cell is added.
    for (NativeMergedCell* cell : m_cells) {
        cell->setParent(this);
        m_render->addWidget(cell);
        cell->applyParentData();
    }
    // Height-for-width in the policy lets an enclosing layout give the table a height that matches
    // its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

NativeTableRender* NativeMergedTable::createRenderObject() { return new NativeTableRender(m_columns, m_rows); }

// setColumns and setRows already invalidate the layout; updateGeometry tells the parent that the
// size hint changed.
void NativeMergedTable::updateRenderObject(NativeTableRender& render) {
    render.setColumns(m_columns);
    render.setRows(m_rows);
    render.invalidate();
    updateGeometry();
}

void NativeMergedTable::setGridSize(int columns, int rows) {
    m_columns = columns;
    m_rows = rows;
    updateRenderObject(*m_render);
}

int NativeMergedTable::heightForWidth(int width) const { return m_render->heightForWidth(width); }

QSize NativeMergedTable::sizeHint() const { return m_render->sizeHint(); }

}  // namespace corvalix::app
