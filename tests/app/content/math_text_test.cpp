#include "app/content/native_math_text.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <texmath/display_list.h>
#include <texmath/texmath.h>

#include <set>

using namespace corvalix::app;
using Kind = InlineParagraph::RunKind;

namespace {

// The run sequence as letters: T text, B line break, F formula, S script. The continuation pieces
// of a long inline formula belong to its F.
QString shape(const InlineParagraph& paragraph) {
    QString out;
    for (const auto& run : paragraph.runs()) {
        if (auto* view = qobject_cast<FormulaView*>(run.element); view && view->isContinuation()) continue;
        out += run.kind == Kind::Text ? u'T' : run.kind == Kind::LineBreak ? u'B' : run.kind == Kind::Element ? u'F' : u'S';
    }
    return out;
}

void layOut(QWidget& widget, int width) {
    widget.resize(width, widget.heightForWidth(width));
    widget.show();
    QApplication::sendPostedEvents();
}

// The shown formula's items, in the view's coordinates: the tag's (ink of glyphs, advance of text)
// and the equation's.
struct Parts {
    QRectF tag, equation;
};

Parts partsOf(const FormulaView& view) {
    Parts parts;
    const auto formula = view.shownFormula();
    if (!formula) return parts;
    const texmath::FormulaData& d = formula->data();
    for (const texmath::Item& it : d.items) {
        QRectF r = texmath::itemBounds(d, it);
        if (it.type == texmath::Item::Type::Text && it.index < d.texts.size()) {
            const QFontMetricsF metrics(d.texts[it.index].font);
            r = QRectF(it.x, it.y - metrics.ascent(), metrics.horizontalAdvance(d.texts[it.index].text), metrics.height());
        }
        (it.role == texmath::RoleTag ? parts.tag : parts.equation) |= r.translated(view.formulaOrigin());
    }
    return parts;
}

}  // namespace

class MathTextTest : public QObject {
    Q_OBJECT
private slots:
    void splitsIntoRuns_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("no delimiters") << "Plain words only." << "T" << QStringList{"Plain words only."};
        QTest::newRow("two inline formulas") << "Take \\(a\\) and \\(b\\) now" << "TFTFT"
                                             << QStringList{"Take ", " and ", " now"};
        QTest::newRow("display mid-sentence") << "So \\[x^2\\] holds" << "TBFBT" << QStringList{"So ", " holds"};
        QTest::newRow("formula across a line break") << "\\(a\n+b\\)" << "F" << QStringList{};
        QTest::newRow("lone opening shown as typed") << "cost \\( 5" << "T" << QStringList{"cost \\( 5"};
        QTest::newRow("lone display opening") << "a \\[ b \\) c" << "T" << QStringList{"a \\[ b \\) c"};
        QTest::newRow("nearest closing wins") << "\\(a\\)\\)" << "FT" << QStringList{"\\)"};
        QTest::newRow("mismatched closers do not pair") << "\\(a\\] b\\)" << "F" << QStringList{};
    }
    void splitsIntoRuns() {
        QFETCH(QString, body);
        QFETCH(QString, runs);
        QFETCH(QStringList, texts);
        NativeMathText view(body);
        QCOMPARE(shape(view), runs);
        QStringList actual;
        for (const auto& run : view.runs())
            if (run.kind == Kind::Text) actual << run.text;
        QCOMPARE(actual, texts);
    }

    void limits_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("typeset");
        QTest::newRow("rule of 10pt") << "a + 10pt" << true;
        QTest::newRow("10.0em is still 10") << "a + 10.0em" << true;
        QTest::newRow("10.5pt") << "a + 10.5pt" << false;
        QTest::newRow("12 mm") << "a + 12 mm" << false;
        QTest::newRow("text holding 20 in") << "20 in" << false;
        QTest::newRow("digits too long to read") << QString(400, u'9') + "px" << false;
        QTest::newRow("unit without digits") << "a + pt" << true;
        QTest::newRow("number without unit") << "x = 25" << true;
        QTest::newRow("5,000 code units") << QString(5000, u'x') << true;
        QTest::newRow("5,001 code units") << QString(5001, u'x') << false;
        QTest::newRow("unparsable") << "\\frac{a" << false;
    }
    void limits() {
        QFETCH(QString, source);
        QFETCH(bool, typeset);
        const QString match = "\\(" + source + "\\)";
        NativeMathText view("Before " + match + " after");
        const auto formulas = view.formulas();
        QCOMPARE(formulas.size(), size_t(1));
        QCOMPARE(formulas[0]->isTypeset(), typeset);
        QCOMPARE(formulas[0]->fallbackText(), typeset ? QString() : "Equation source: " + match);
        if (!typeset) {
            auto* label = qobject_cast<QLabel*>(formulas[0]->widget());
            QVERIFY(label);
            QCOMPARE(label->text(), "Equation source: " + match);
        }
        // The rest of the text is unaffected.
        QCOMPARE(shape(view), QStringLiteral("TFT"));
        QCOMPARE(view.plainText(), QStringLiteral("Before  after"));
    }

    // A screen reader hears the text with each formula spoken in its place, a display formula on a
    // line of its own (a numbered one with its number), never TeX and never a hole.
    void accessibleNameReadsFormulasInPlace_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("name");
        QTest::newRow("inline") << QStringLiteral("1. What is the mean of the values \\(\\bar{x}\\)?")
                                << QStringLiteral("1. What is the mean of the values x bar?");
        QTest::newRow("two inline")
            << QStringLiteral("The sample variance is \\(s^2\\). What is \\(s\\) for \\(n = 4\\)?")
            << QStringLiteral("The sample variance is s squared. What is s for n equals 4?");
        QTest::newRow("display") << QStringLiteral("Area \\(\\pi r^2\\) and \\[\\frac{a+b}{2}\\] so.")
                                 << QStringLiteral("Area pi r squared and\nthe fraction with numerator a plus b and "
                                                   "denominator 2\nso.");
        QTest::newRow("numbered display")
            << QStringLiteral("See \\[\\begin{equation} E = mc^2 \\end{equation}\\] and \\[\\begin{equation} F = ma "
                              "\\end{equation}\\]")
            // A math text sets each formula on its own, so each shows (and says) number 1.
            << QStringLiteral("See\nE equals m c squared, equation 1\nand\nF equals m a, equation 1");
        QTest::newRow("not typeset") << QStringLiteral("Bad \\(\\frac{1}{\\nosuch}\\) here")
                                     << QStringLiteral("Bad fraction 1 nosuch here");
        QTest::newRow("long inline") << QStringLiteral("Then \\(f(x) = a_0 + a_1 x + a_2 x^2 = y\\) holds.")
                                     << QStringLiteral("Then f of x equals a sub 0 plus a sub 1 x plus a sub 2 x squared "
                                                       "equals y holds.");
    }
    void accessibleNameReadsFormulasInPlace() {
        QFETCH(QString, body);
        QFETCH(QString, name);
        NativeMathText view(body, TextStyle{.size = 17});
        QAccessibleInterface* paragraph = QAccessible::queryAccessibleInterface(&view);
        QCOMPARE(paragraph->role(), QAccessible::StaticText);
        QCOMPARE(paragraph->text(QAccessible::Name), name);
        QCOMPARE(NativeMathText::spoken(body), name);
        // The formulas are read by the paragraph: none is a child of its own, read a second time.
        for (int i = 0; i < paragraph->childCount(); ++i)
            QVERIFY(!qobject_cast<FormulaView*>(paragraph->child(i)->object()));
        for (FormulaView* formula : view.formulas()) {
            QVERIFY(!formula->speech().isEmpty());
            QCOMPARE(formula->accessibleName(), formula->speech());
            QVERIFY(!formula->accessibleName().contains(u'\\'));
        }
    }

    void hiddenParagraphIsSilent() {
        NativeMathText view("Option \\(\\frac{15}{2}\\)");
        view.setHiddenFromAccessibility(true);
        QAccessibleInterface* paragraph = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(paragraph->state().invisible);
        QCOMPARE(paragraph->text(QAccessible::Name), QString());
        QCOMPARE(paragraph->childCount(), 0);
    }

    void inlineFormulasShareTheLine() {
        NativeMathText view("Sum \\(a+b\\) equals \\(c\\) here", TextStyle{.size = 17});
        layOut(view, 600);
        QCOMPARE(view.lineCount(), 1);
        const auto formulas = view.formulas();
        const QRect a = formulas[0]->geometry();
        const QRect c = formulas[1]->geometry();
        QVERIFY(a.width() > 0 && c.width() > 0);
        QVERIFY(a.right() < c.left());
        QVERIFY(a.top() >= 0 && a.bottom() < view.height());
    }

    void displayFormulaStandsOnItsOwnLine() {
        NativeMathText view("Before the formula \\[x = \\frac{1}{2}\\] and after it");
        layOut(view, 600);
        QCOMPARE(view.lineCount(), 3);
        const QRect formula = view.formulas()[0]->geometry();
        QCOMPARE(formula.left(), 0);
        // Text runs sit on the first and last lines, above and below the formula.
        QFontMetrics metrics(view.baseStyle().font());
        QVERIFY(formula.top() >= metrics.height() / 2);
        QVERIFY(formula.bottom() < view.height() - metrics.height() / 2);
    }

    void displayFormulaIsCentred() {
        NativeMathText view("Before \\[x = \\frac{1}{2}\\] after", TextStyle{.size = 17});
        layOut(view, 600);
        FormulaView* formula = view.formulas()[0];
        QCOMPARE(formula->geometry().width(), 600);
        const QRectF equation = partsOf(*formula).equation;
        QVERIFY2(qAbs(equation.center().x() - 300) < 2, qPrintable(QString::number(equation.center().x())));
        QVERIFY(!formula->scrolls());
    }

    void tagSitsAtTheRightMargin_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("tag") << "Hence \\[x + y = 1 \\tag{3}\\] holds.";
        QTest::newRow("equation") << "Hence \\[\\begin{equation} x + y = 1 \\end{equation}\\] holds.";
        QTest::newRow("align") << "Hence \\[\\begin{align} x &= 1 \\\\ x + y &= 2 \\end{align}\\] holds.";
    }

    void tagSitsAtTheRightMargin() {
        // The tag ends at the right margin of the display (less the ink margin) at every width the
        // view is given, the equation centred; where both do not fit side by side, the tag goes on
        // a line of its own below, as TeX sets it.
        QFETCH(QString, body);
        NativeMathText view(body, TextStyle{.size = 17});
        FormulaView* formula = view.formulas()[0];
        const int natural = formula->sizeHint().width();
        int previousHeight = 0;
        for (int width : {600, 420, natural, natural - 10}) {
            layOut(view, width);
            QCOMPARE(formula->geometry().width(), width);
            const Parts parts = partsOf(*formula);
            QVERIFY(!parts.tag.isEmpty() && !parts.equation.isEmpty());
            QVERIFY2(qAbs(parts.tag.right() - (width - FormulaView::kInkMargin)) <= 1,
                     qPrintable(QStringLiteral("%1 at %2").arg(parts.tag.right()).arg(width)));
            QVERIFY(!formula->scrolls());
            QVERIFY(formula->geometry().bottom() < view.height());
            if (width >= natural) {
                // Beside the equation, which is centred unless the tag needs the room.
                QVERIFY(parts.tag.left() > parts.equation.right());
                if (width == 600) QVERIFY(qAbs(parts.equation.center().x() - 300) < 2);
                QVERIFY(parts.equation.left() >= FormulaView::kInkMargin);
                previousHeight = formula->height();
            } else {
                // Below it, and the view grows to hold it.
                // (the last tag is under the last row by at least a line)
                QVERIFY2(parts.tag.bottom() > parts.equation.bottom() + 10,
                         qPrintable(QStringLiteral("%1 vs %2").arg(parts.tag.bottom()).arg(parts.equation.bottom())));
                QVERIFY(qAbs(parts.equation.center().x() - width / 2.0) < 2);
                QVERIFY(formula->height() > previousHeight);
                QVERIFY(parts.tag.bottom() <= formula->height());
            }
        }
    }

    void taggedDisplayKeepsItsNumberOnResize() {
        // Numbers come from the document once; setting the formulas again for a new width reuses them.
        auto document = std::make_shared<texmath::Document>();
        InlineParagraph paragraph(ambientTextStyle());
        NativeMathText::appendTo(paragraph, "\\[\\begin{equation} a \\end{equation}\\] and \\[\\begin{equation} b "
                                            "\\end{equation}\\]", ambientTextStyle(), document);
        QCOMPARE(document->equationCounter(), 2);
        std::vector<FormulaView*> views;
        for (const auto& run : paragraph.runs())
            if (auto* view = qobject_cast<FormulaView*>(run.element)) views.push_back(view);
        QCOMPARE(views.size(), size_t(2));
        for (int width : {500, 300, 700}) {
            layOut(paragraph, width);
            for (size_t i = 0; i < views.size(); ++i) {
                QString tag;
                const auto formula = views[i]->shownFormula();
                QVERIFY(formula);
                for (const texmath::Item& it : formula->data().items)
                    if (it.role == texmath::RoleTag && it.type == texmath::Item::Type::Text) tag += formula->data().texts[it.index].text;
                QCOMPARE(tag, QStringLiteral("(%1)").arg(i + 1));
                QVERIFY(qAbs(partsOf(*views[i]).tag.right() - (width - FormulaView::kInkMargin)) <= 1);
            }
        }
        QCOMPARE(document->equationCounter(), 2);
    }

    void inlineFormulaSitsOnTheTextBaseline_data() {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("formula");
        for (double size : {12.0, 15.0, 17.0, 20.0, 28.0}) {
            QTest::addRow("%g px fraction", size) << size << QStringLiteral("\\frac{a}{b}");
            QTest::addRow("%g px letters", size) << size << QStringLiteral("x");
            QTest::addRow("%g px deep", size) << size << QStringLiteral("\\sum_{i=0}^{n} y_i^2");
        }
    }

    void inlineFormulaSitsOnTheTextBaseline() {
        // The element widget sits on the box the text layout drew, with the formula's baseline on
        // the text's baseline.
        QFETCH(double, size);
        QFETCH(QString, formula);
        NativeMathText view("Start \\(" + formula + "\\) end", TextStyle{.size = size});
        layOut(view, 600);
        FormulaView* math = view.formulas()[0];
        // Where the text layout reserved room for it, moved up or down a little onto the baseline.
        const QRect reserved = view.runRect(1);
        QCOMPARE(math->geometry().left(), reserved.left());
        QCOMPARE(math->geometry().size(), reserved.size());
        QVERIFY(qAbs(math->geometry().top() - reserved.top()) <= 3);
        QImage image(view.size(), QImage::Format_ARGB32);
        view.render(&image);
        QCOMPARE(view.drawnRect(1).toRect(), reserved);
        const double baseline = view.lineBaseline(1);
        QVERIFY(baseline > 0);
        QVERIFY2(qAbs(math->geometry().top() + math->baseline() - baseline) <= 1,
                 qPrintable(QStringLiteral("%1 + %2 vs %3").arg(math->geometry().top()).arg(math->baseline()).arg(baseline)));
    }

    void inlineMathMatchesTheTextXHeight_data() {
        QTest::addColumn<double>("size");
        for (double size : {12.0, 15.0, 17.0, 20.0, 28.0}) QTest::addRow("%g px", size) << size;
    }

    void inlineMathMatchesTheTextXHeight() {
        QFETCH(double, size);
        const TextStyle style{.size = size};
        const double mathSize = FormulaView::mathSizeFor(style);
        // TeX practice: the math font's x-height equals the text's, so math reads at text size.
        const double textX = QFontMetricsF(style.mergedOver(ambientTextStyle()).font()).xHeight();
        const double mathX = texmath::mathXHeight() * FormulaView::mathSizeFor(style.mergedOver(ambientTextStyle()));
        QVERIFY2(qAbs(textX - mathX) < 0.25, qPrintable(QStringLiteral("%1 vs %2").arg(textX).arg(mathX)));
        QVERIFY(mathSize > size);  // the math face has the smaller x-height
        // The drawn x of a formula is as tall as the text's x.
        auto formula = std::get<texmath::Formula>(
            texmath::typeset(QStringLiteral("x"), texmath::Mode::Inline, texmath::Options{.fontSizePx = mathX / texmath::mathXHeight()}));
        QVERIFY(qAbs(formula.ascent() - textX) < 0.6);
    }

    void longInlineFormulaBreaksAfterARelation() {
        NativeMathText view("Then \\(f(x) = a_0 + a_1 x + a_2 x^2 + \\frac{a_3 + b}{c} x^3 = y\\) holds.",
                            TextStyle{.size = 17});
        const auto pieces = view.findChildren<FormulaView*>();
        QCOMPARE(view.formulas().size(), size_t(1));
        QCOMPARE(pieces.size(), 6);  // after "=", each outer "+", and the last "="
        for (auto* piece : pieces) QVERIFY(piece->isTypeset());
        // The first piece speaks the whole formula; the continuations are silent.
        QCOMPARE(pieces[0]->accessibleName(),
                 QStringLiteral("f of x equals a sub 0 plus a sub 1 x plus a sub 2 x squared plus the fraction with "
                                "numerator a sub 3 plus b and denominator c, times x cubed equals y"));
        QVERIFY(pieces[1]->isContinuation() && pieces[1]->accessibleName().isEmpty());
        int total = 0;
        for (auto* piece : pieces) total += piece->sizeHint().width();
        // Wide enough: one line. Narrow: the formula continues on the next lines, on the baselines.
        layOut(view, total + 200);
        QCOMPARE(view.lineCount(), 1);
        layOut(view, total / 2 + 60);
        QVERIFY(view.lineCount() >= 2);
        std::set<int> lines;
        for (int i = 0; i < int(view.runs().size()); ++i) {
            auto* piece = qobject_cast<FormulaView*>(view.runs()[size_t(i)].element);
            if (!piece) continue;
            QVERIFY(piece->geometry().right() <= view.width());
            QVERIFY(qAbs(piece->geometry().top() + piece->baseline() - view.lineBaseline(i)) <= 1);
            lines.insert(int(view.lineBaseline(i)));
        }
        QVERIFY(lines.size() >= 2);
    }

    void groupsAndFractionsNeverBreak() {
        NativeMathText view("\\({a + b + c + d} \\frac{x = y}{z + w} x^{a+b}\\)", TextStyle{.size = 17});
        QCOMPARE(view.findChildren<FormulaView*>().size(), 1);
    }

    void formulaNeverWiderThanTheParagraph() {
        QString wide;
        for (int i = 0; i < 60; ++i) wide += QStringLiteral("x_{%1} + ").arg(i);
        // A group never breaks, so it scrolls.
        NativeMathText view("Long: \\({" + wide + "y}\\)");
        layOut(view, 300);
        FormulaView* formula = view.formulas()[0];
        QVERIFY(formula->isTypeset());
        QVERIFY(formula->minimumContentWidth() > 300);
        QVERIFY(formula->width() <= 300);
        QVERIFY(formula->scrolls());
        QCOMPARE(formula->focusPolicy(), Qt::StrongFocus);  // reachable to scroll with the keyboard
        // A narrow formula does not scroll and takes no keyboard focus.
        NativeMathText small("\\(a\\)");
        layOut(small, 300);
        QVERIFY(!small.formulas()[0]->scrolls());
        QCOMPARE(small.formulas()[0]->focusPolicy(), Qt::NoFocus);
    }

    void styleMergesOverTheDefault() {
        NativeMathText view("words", TextStyle{.size = 17, .lineHeight = 1.7});
        QCOMPARE(view.runs().size(), size_t(1));
        QCOMPARE(view.runs()[0].style.size, std::optional<double>(17));
        QCOMPARE(view.baseStyle().family, ambientTextStyle().family);
        QCOMPARE(view.baseStyle().colour, ambientTextStyle().colour);
        NativeMathText plain("words");
        QCOMPARE(plain.baseStyle(), ambientTextStyle());
    }

    void textIsSelectable() {
        NativeMathText view("Select \\(a\\) this");
        layOut(view, 400);
        view.selectAll();
        QCOMPARE(view.selectedText(), QStringLiteral("Select  this"));
    }
};

QTEST_MAIN(MathTextTest)
#include "math_text_test.moc"
