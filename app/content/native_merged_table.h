#pragma once

#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace corvalix::app {

// Grid data of one child of a span table.
struct NativeCellData {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    QPointF offset;  // position inside the table after layout
};

// The layout behind NativeMergedTable: equal-width columns, content-driven row heights.
// Children keep their insertion order; neighbours are the previous and next entries.
class NativeTableRender : public QLayout {
    Q_OBJECT
public:
    NativeTableRender(int columns, int rows);
    ~NativeTableRender() override;

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    void setColumns(int columns);
    void setRows(int rows);

    // The grid data of a child widget, or null when it is not a child of this layout.
    NativeCellData* cellData(const QWidget* child);
    const NativeCellData* cellData(const QWidget* child) const;

    // Row heights and child rectangles for a table of width w.
    struct Result {
        std::vector<double> rowHeights;
        std::vector<double> rowTops;  // rows + 1 entries; the last is the table's height
        std::vector<QRectF> childRects;
        std::vector<bool> placed;  // false for a child outside the grid
    };
    Result performLayout(double width) const;

    // The child under `position` (table coordinates), offered from the last child to the first.
    QWidget* hitTestChildren(QPointF position) const;

    // QLayout
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(m_children.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    struct Child {
        std::unique_ptr<QLayoutItem> item;
        NativeCellData data;  // fresh defaults on arrival
    };

    int m_columns;
    int m_rows;
    std::vector<Child> m_children;
};

// One cell of a span table: grid numbers plus its content, which it shows filling its box.
class NativeMergedCell : public QWidget {
    Q_OBJECT
public:
    NativeMergedCell(int row, int column, int rowSpan, int columnSpan, QWidget* child, QWidget* parent = nullptr);

    int row() const { return m_row; }
    int column() const { return m_column; }
    int rowSpan() const { return m_rowSpan; }
    int columnSpan() const { return m_columnSpan; }
    QWidget* child() const { return m_child; }

    void setGrid(int row, int column, int rowSpan, int columnSpan);
    // Copies the four numbers into the table's record for this cell; returns whether they changed
    // (and a new layout of the table was requested).
    bool applyParentData();

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_row, m_column, m_rowSpan, m_columnSpan;
    QPointer<QWidget> m_child;
};

// A span table: the cells placed on the grid by NativeTableRender. Paints its cells in child
// order and draws nothing of its own.
class NativeMergedTable : public QWidget {
    Q_OBJECT
public:
    NativeMergedTable(int columns, int rows, std::vector<NativeMergedCell*> cells, QWidget* parent = nullptr);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    const std::vector<NativeMergedCell*>& cells() const { return m_cells; }
    NativeTableRender* render() const { return m_render; }

    // Changes the grid size and always asks for a new layout.
    void setGridSize(int columns, int rows);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    NativeTableRender* createRenderObject();
    void updateRenderObject(NativeTableRender& render);

    int m_columns;
    int m_rows;
    std::vector<NativeMergedCell*> m_cells;  // owned as Qt children
    NativeTableRender* m_render;             // owned by this widget as its layout
};

}  // namespace corvalix::app
