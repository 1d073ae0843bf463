/*
 * Checks how NativeMergedTable places child widgets on a grid of equal-share columns and
 * content-sized rows, where a cell may span several rows or columns. Each test builds a view
 * through the table() helper, which wraps a Box of known height in each cell, sizes the view to
 * its heightForWidth and activates the layout so child geometry is final before any assertion.
 * Assertions compare widget geometry with the render object's cellData, the row heights from
 * performLayout and hitTestChildren, and they also cover re-layout after grid data or grid size
 * changes.
 */
#include "app/content/native_merged_table.h"

#include <QPainter>
#include <QTest>

using namespace corvalix::app;

namespace {

// A child of a given height at any width, painted in one colour.
class Box : public QWidget {
public:
    // The fixed sizeHint height is the only layout input that Box gives. Its width always comes
    // from the column geometry the table assigns.
    explicit Box(int height, QColor colour = Qt::gray) : m_height(height), m_colour(colour) {}
    QSize sizeHint() const override { return {10, m_height}; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    int m_height;
    QColor m_colour;
};

// Holds the grid position and spans of one cell, plus the height of the Box it holds.
struct CellSpec {
    int row, column, rowSpan, columnSpan, height;
};

// Resizing to heightForWidth before show gives the view the height its rows need. Activating the
// layout afterwards applies child geometry at once instead of on a posted event, so tests can read
// it directly.
std::unique_ptr<NativeMergedTable> table(int columns, int rows, const std::vector<CellSpec>& specs, int width) {
    std::vector<NativeMergedCell*> cells;
    for (const CellSpec& s : specs) cells.push_back(new NativeMergedCell(s.row, s.column, s.rowSpan, s.columnSpan, new Box(s.height)));
    auto view = std::make_unique<NativeMergedTable>(columns, rows, std::move(cells));
    view->resize(width, view->heightForWidth(width));
    view->show();
    view->layout()->activate();
    return view;
}

}  // namespace

class MergedTableTest : public QObject {
    Q_OBJECT
private slots:
    void columnGeometry_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("cellWidth");
        // Each column is width / columns wide: 600 / 3 = 200. Column 1 therefore starts at 200,
        // and two columns span 400.
        QTest::newRow("column 1 spanning 2 of 3 at 600") << 3 << 600 << 1 << 2 << 200 << 400;
        QTest::newRow("first column of 3") << 3 << 600 << 0 << 1 << 0 << 200;
        QTest::newRow("whole row") << 3 << 600 << 0 << 3 << 0 << 600;
        // The width gives 3200 / 20 = 160 per column, and column 19 starts at 19 × 160 = 3040.
        QTest::newRow("last of 20 columns") << 20 << 3200 << 19 << 1 << 3040 << 160;
        // 100 / 3 is not whole. The expected edges are 33 and 67, so the middle cell is 34 wide
        // and its neighbours meet it without a gap.
        QTest::newRow("uneven width keeps edges whole") << 3 << 100 << 1 << 1 << 33 << 34;
    }
    void columnGeometry() {
        QFETCH(int, columns);
        QFETCH(int, width);
        QFETCH(int, column);
        QFETCH(int, span);
        QFETCH(int, x);
        QFETCH(int, cellWidth);
        const auto view = table(columns, 1, {{0, column, 1, span, 30}}, width);
        const QRect geometry = view->cells()[0]->geometry();
        QCOMPARE(geometry.x(), x);
        QCOMPARE(geometry.width(), cellWidth);
        // The offset stored by the render object must agree with the widget's x position.
        QCOMPARE(view->render()->cellData(view->cells()[0])->offset, QPointF(x, 0));
    }

    void rowHeights_data() {
        QTest::addColumn<int>("spanningHeight");
        QTest::addColumn<double>("row0");
        QTest::addColumn<double>("row1");
        // The single cells give rows of 40 and 60, a total of 100. A 150-high spanning cell adds
        // its missing 50 as 25 to each row, giving 65 and 85.
        QTest::newRow("taller spanning cell spreads its extra evenly") << 150 << 65.0 << 85.0;
        // 90 is below 100, so the rows keep the heights of their single cells.
        QTest::newRow("shorter spanning cell leaves the rows") << 90 << 40.0 << 60.0;
        QTest::newRow("exact fit") << 100 << 40.0 << 60.0;
    }
    void rowHeights() {
        QFETCH(int, spanningHeight);
        QFETCH(double, row0);
        QFETCH(double, row1);
        // Column 0 holds a 40 cell and a 60 cell, and column 1 holds one cell spanning both rows.
        // At width 600 each column is 300.
        const auto view = table(2, 2, {{0, 0, 1, 1, 40}, {1, 0, 1, 1, 60}, {0, 1, 2, 1, spanningHeight}}, 600);
        const auto result = view->render()->performLayout(600);
        QCOMPARE(result.rowHeights, (std::vector<double>{row0, row1}));
        // The view's own height is the sum of its row heights.
        QCOMPARE(view->height(), static_cast<int>(row0 + row1));
        // Every child is stretched to its rows: the spanning cell to both, single cells to theirs.
        QCOMPARE(view->cells()[2]->geometry(), QRect(300, 0, 300, static_cast<int>(row0 + row1)));
        QCOMPARE(view->cells()[0]->geometry(), QRect(0, 0, 300, static_cast<int>(row0)));
        QCOMPARE(view->cells()[1]->geometry(), QRect(0, static_cast<int>(row0), 300, static_cast<int>(row1)));
        QCOMPARE(view->cells()[2]->child()->height(), static_cast<int>(row0 + row1));
    }

    void spanningChildrenSeeEarlierAdditions() {
        // The first spanning child lifts both rows to 20; the second then only lacks 10.
        const auto view = table(3, 2, {{0, 0, 1, 1, 10}, {1, 0, 1, 1, 10}, {0, 1, 2, 1, 40}, {0, 2, 2, 1, 50}}, 300);
        // Splitting the remaining 10 adds 5 to each row, so both rows end at 25.
        QCOMPARE(view->render()->performLayout(300).rowHeights, (std::vector<double>{25.0, 25.0}));
    }

    void uncoveredSlotsStayEmpty() {
        // Width 400 gives two columns of 200. The second cell sits in row 2, column 1, which
        // leaves row 0 column 1 and all of row 1 empty.
        const auto view = table(2, 3, {{0, 0, 1, 1, 30}, {2, 1, 1, 1, 50}}, 400);
        const auto result = view->render()->performLayout(400);
        // The middle row has no cell at all: it takes no height.
        QCOMPARE(result.rowHeights, (std::vector<double>{30.0, 0.0, 50.0}));
        // Point (300, 10) lies in row 0, column 1, where no cell is placed, so neither the render
        // hit test nor QWidget::childAt finds a child.
        QCOMPARE(view->render()->hitTestChildren(QPointF(300, 10)), nullptr);
        QCOMPARE(view->render()->hitTestChildren(QPointF(100, 10)), view->cells()[0]);
        QCOMPARE(view->childAt(300, 10), nullptr);
    }

    void laterChildrenPaintOverAndHitFirst() {
        // Overlap is refused before a table is built from a document, but the layout itself must
        // still paint in child order and offer hits from the last child to the first.
        std::vector<NativeMergedCell*> cells{new NativeMergedCell(0, 0, 1, 2, new Box(40, Qt::red)),
                                             new NativeMergedCell(0, 1, 1, 1, new Box(40, Qt::blue))};
        // Width 200 gives 100-pixel columns. At x = 150 both cells lie under the point, and at x =
        // 50 only the red one does.
        NativeMergedTable view(2, 1, cells);
        view.resize(200, view.heightForWidth(200));
        view.layout()->activate();
        // Where the two cells overlap, the later blue cell wins the hit.
        QCOMPARE(view.render()->hitTestChildren(QPointF(150, 20)), cells[1]);
        QCOMPARE(view.render()->hitTestChildren(QPointF(50, 20)), cells[0]);
        const QImage image = view.grab().toImage();
        // Blue shows at 150 because the later child is painted after the red one.
        QCOMPARE(image.pixelColor(150, 20), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(50, 20), QColor(Qt::red));
    }

    void parentDataChangesRelayoutOnlyWhenDifferent() {
        auto view = table(3, 2, {{0, 0, 1, 1, 30}, {1, 1, 1, 1, 30}}, 300);
        NativeMergedCell* cell = view->cells()[0];
        // Before any change the cell's grid data already matches, so applyParentData reports
        // nothing to do.
        QVERIFY(!cell->applyParentData());
        // Moving the cell to row 1, column 2 updates the render cell data at once. The widget
        // geometry follows only after the layout is activated.
        cell->setGrid(1, 2, 1, 1);
        QCOMPARE(view->render()->cellData(cell)->column, 2);
        view->layout()->activate();
        // Row 0 lost its only cell and takes no height.
        QCOMPARE(cell->geometry(), QRect(200, 0, 100, 30));
        // A child added without grid data gets the defaults.
        auto* plain = new Box(20);
        plain->setParent(view.get());
        // A widget added straight to the render object, without a NativeMergedCell around it, must
        // still receive cell data.
        view->render()->addWidget(plain);
        const NativeCellData* data = view->render()->cellData(plain);
        QVERIFY(data);
        QCOMPARE(std::tuple(data->row, data->column, data->rowSpan, data->columnSpan), std::tuple(0, 0, 1, 1));
    }

    void gridSizeChangeRelayouts() {
        auto view = table(2, 1, {{0, 1, 1, 1, 30}}, 400);
        QCOMPARE(view->cells()[0]->geometry().x(), 200);
        // Going from 2 to 4 columns at width 400 narrows each column from 200 to 100, so the
        // column-1 cell moves from x = 200 to x = 100.
        view->setGridSize(4, 1);
        view->layout()->activate();
        QCOMPARE(view->cells()[0]->geometry(), QRect(100, 0, 100, 30));
    }
};

QTEST_MAIN(MergedTableTest)
#include "merged_table_test.moc"
