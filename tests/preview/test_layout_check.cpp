// The layout check finds what it is meant to find, and nothing in a sound layout.
#include "layout_check.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

using corvalix::preview::layoutProblems;

// Registers std::function<void(QWidget*)> with the meta-type system so it can be stored in a QTest
// data column.
Q_DECLARE_METATYPE(std::function<void(QWidget*)>)

class LayoutCheckTest : public QObject {
    Q_OBJECT
private slots:
    // Each row builds a layout into an empty window. expected is a piece of text that must appear
    // somewhere in the joined report; an empty expected means the report must be empty.
    void finds_data() {
        QTest::addColumn<std::function<void(QWidget*)>>("build");
        QTest::addColumn<QString>("expected");  // a piece of the one report; empty: none

        // A word-wrapped label above a button in a column at 390 wide must give no report at all.
        QTest::newRow("sound column") << std::function<void(QWidget*)>([](QWidget* w) {
            auto* column = new QVBoxLayout(w);
            auto* label = new QLabel(QStringLiteral("A long sentence that wraps over several lines here."), w);
            label->setWordWrap(true);
            column->addWidget(label);
            column->addWidget(new QPushButton(QStringLiteral("Check choices"), w));
        }) << QString();
        QTest::newRow("button squeezed below its text") << std::function<void(QWidget*)>([](QWidget* w) {
            auto* row = new QHBoxLayout(w);
            auto* button = new QPushButton(QStringLiteral("Submit for trainer review"), w);
            // The 40 px maximum width is far narrower than the button's label, so the report must
            // say the text needs more room.
            button->setMaximumWidth(40);
            row->addWidget(button);
        }) << QStringLiteral("its text needs");
        QTest::newRow("wrapped text cut short") << std::function<void(QWidget*)>([](QWidget* w) {
            auto* column = new QVBoxLayout(w);
            auto* label = new QLabel(QStringLiteral("Many words ").repeated(30), w);
            label->setWordWrap(true);
            // Thirty repeats of the phrase wrapped at 390 px take many lines, and the 20 px cap
            // holds them to about one.
            label->setMaximumHeight(20);
            column->addWidget(label);
        }) << QStringLiteral("its text needs");
        QTest::newRow("control outside its parent") << std::function<void(QWidget*)>([](QWidget* w) {
            // A box held narrower than its layout needs.
            auto* column = new QVBoxLayout(w);
            auto* box = new QWidget(w);
            // The box is fixed at 200 px, but its button asks for at least 300, so the button
            // extends past the box's edge.
            box->setFixedWidth(200);
            column->addWidget(box);
            auto* inner = new QVBoxLayout(box);
            auto* button = new QPushButton(QStringLiteral("Next"), box);
            button->setMinimumWidth(300);
            inner->addWidget(button);
        }) << QStringLiteral("sticks out of its parent");
        QTest::newRow("nested vertical scroll") << std::function<void(QWidget*)>([](QWidget* w) {
            auto* column = new QVBoxLayout(w);
            auto* outer = new QScrollArea(w);
            outer->setWidgetResizable(true);
            // page and tall are created without a parent. setWidget gives each to its scroll area.
            auto* page = new QWidget;
            auto* pageColumn = new QVBoxLayout(page);
            auto* inner = new QScrollArea(page);
            // A 60 px inner area holding a 400 px child must scroll, and it sits inside a scroll
            // area that also scrolls vertically.
            inner->setFixedHeight(60);
            inner->setWidgetResizable(true);
            auto* tall = new QWidget;
            tall->setMinimumHeight(400);
            inner->setWidget(tall);
            pageColumn->addWidget(inner);
            outer->setWidget(page);
            column->addWidget(outer);
        }) << QStringLiteral("scrolls inside");
    }
    void finds() {
        QFETCH(std::function<void(QWidget*)>, build);
        QFETCH(QString, expected);
        QWidget window;
        build(&window);
        // The window is resized to 390 by 300 before it is shown, and the test waits for it to be
        // exposed, so the layouts have set their geometry before the check runs.
        window.resize(390, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList problems = layoutProblems(&window);
        if (expected.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(!problems.isEmpty(), "nothing reported");
            // On failure the full report is printed, so a wrong message can be told apart from a
            // missing one.
            QVERIFY2(problems.join(QLatin1Char('\n')).contains(expected), qPrintable(problems.join(QLatin1Char('\n'))));
        }
    }

    // Two widgets a layout would never place together, put on top of each other by hand.
    void findsOverlap() {
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* first = new QPushButton(QStringLiteral("Keep"), &window);
        auto* second = new QPushButton(QStringLiteral("Submit"), &window);
        row->addWidget(first);
        row->addWidget(second);
        window.resize(390, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The untouched row must report nothing first, so any problem found after the move comes
        // from the move alone.
        QVERIFY(layoutProblems(&window).isEmpty());
        // The second button takes the first button's geometry shifted 10 px right, so the two
        // share all but a 10 px strip.
        second->setGeometry(first->geometry().translated(10, 0));
        QVERIFY(layoutProblems(&window).join(QLatin1Char('\n')).contains(QLatin1String("overlaps")));
    }
};

// QTEST_MAIN supplies the QApplication, which widgets need.
QTEST_MAIN(LayoutCheckTest)
#include "test_layout_check.moc"
