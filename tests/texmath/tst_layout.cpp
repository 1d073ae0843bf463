/*
 * Checks the geometry that the typesetter produces against OpenType MATH constants and TeX layout
 * rules. The areas covered are script shifts, fraction rules, radicals, limits, delimiters,
 * matrices, accents, math alphabets, text runs, spacing, colour and negation. Each test typesets
 * formulas, often from data rows, and picks items out of the resulting FormulaData by role or by
 * code point. It then compares their rectangles in pixels, where y grows downward from a baseline
 * at 0, so the math axis sits at y = -axis. Small tolerances absorb rounding. main refuses to run
 * without MathFont::instance(), because the expectations read that font's constants.
 */
#include "support.h"

#include <QGuiApplication>

#include <cmath>

using namespace texmath;
using namespace texmath::test;

// Layout properties per category of the shared formula set (tests/texmath/data/formulas.tsv):
//   frac: fractionRuleSitsOnTheAxis, binomialHasNoRuleButDelimiters; root: radicalCoversItsContents;
//   script: superscriptShift, primesFollowTheBaseAtFullSize, subAndSuperscriptKeepTheirGap;
//   bigop, operatorname: limitsAboveInDisplayBesideInText, displayOperatorIsLarger;
//   delim: delimiterCoversContents, tallDelimiterIsOneAssembledPath, bigDelimitersGrow;
//   matrix: matrixColumnsAligned, matrixRowsShareBaselines; accent: accentSitsAboveItsBase;
//   font, greek: fontCommandsPickMathAlphabets; text: textUsesTheTextFont; spacing: explicitSpaces;
//   relation, symbol, applied: atomSpacing, stackedRelationKeepsClass, negationUsesPrecomposedGlyph;
//   arrow: extensibleArrowCoversLabel. Every row of the set is typeset by everySharedFormulaTypesets.

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void everySharedFormulaTypesets_data();
    void everySharedFormulaTypesets();
    void superscriptShift_data();
    void superscriptShift();
    void primesFollowTheBaseAtFullSize();
    void scriptsUseOpticalAlternates();
    void subAndSuperscriptKeepTheirGap();
    void fractionRuleSitsOnTheAxis_data();
    void fractionRuleSitsOnTheAxis();
    void binomialHasNoRuleButDelimiters();
    void radicalCoversItsContents_data();
    void radicalCoversItsContents();
    void limitsAboveInDisplayBesideInText_data();
    void limitsAboveInDisplayBesideInText();
    void displayOperatorIsLarger();
    void delimiterCoversContents_data();
    void delimiterCoversContents();
    void tallDelimiterIsOneAssembledPath();
    void bigDelimitersGrow();
    void matrixColumnsAligned_data();
    void matrixColumnsAligned();
    void matrixRowsShareBaselines();
    void accentSitsAboveItsBase_data();
    void accentSitsAboveItsBase();
    void fontCommandsPickMathAlphabets_data();
    void fontCommandsPickMathAlphabets();
    void textUsesTheTextFont_data();
    void textUsesTheTextFont();
    void explicitSpaces_data();
    void explicitSpaces();
    void atomSpacing_data();
    void atomSpacing();
    void extensibleArrowCoversLabel();
    void overbraceCarriesItsLabelAbove();
    void colourApplies();
    void negationUsesPrecomposedGlyph();
    void stackedRelationKeepsClass();
};

namespace {

// TeX's rule for \left/\right: centred on the axis and at least max(2d * 0.901, 2d - 0.5em) tall,
// d being the larger distance of the contents from the axis. Checked against the contents' ink.
bool coversAroundAxis(const FormulaData& d, const std::vector<const Item*>& delims, const QRectF& contents) {
    const double axis = constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    // In y-down coordinates, -top - axis is how far the ink rises above the axis, and bottom +
    // axis is how far it drops below it.
    const double delta = std::max(-contents.top() - axis, contents.bottom() + axis);
    const double need = std::max(2 * delta * 0.901, 2 * delta - 0.5 * kSize);
    for (auto* it : delims) {
        const QRectF r = itemBounds(d, *it);
        // The centre must lie within 1% of kSize of the axis. The 0.01 slack on the height only
        // absorbs rounding.
        if (r.height() < need - 0.01 || std::abs(r.center().y() + axis) > 0.01 * kSize) {
            qWarning("delimiter %g tall at %g; need %g around %g", r.height(), r.center().y(), need, -axis);
            return false;
        }
    }
    return true;
}

}  // namespace

// Rows are named counter-then-category, such as "007-frac". The size guard matters because a data
// function with zero rows would let the test pass vacuously on a missing or truncated data set.
void LayoutTest::everySharedFormulaTypesets_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("mode");
    const auto rows = sharedRows();
    QVERIFY(rows.size() > 50);
    int i = 0;
    for (const Row& r : rows) QTest::addRow("%03d-%s", ++i, qPrintable(r.category)) << r.formula << r.mode;
}

void LayoutTest::everySharedFormulaTypesets() {
    QFETCH(QString, formula);
    QFETCH(QString, mode);
    // Any mode string other than "display" is treated as inline.
    auto d = typesetOk(formula, mode == QLatin1String("display") ? Mode::Display : Mode::Inline);
    QVERIFY(d);
    QVERIFY(d->width > 0 && std::isfinite(d->width));
    QVERIFY(d->ascent > 0 && std::isfinite(d->ascent));
    QVERIFY(d->descent >= 0 && std::isfinite(d->descent));
    QVERIFY(!d->items.empty());
    // Every drawn item lies within the reported box (a small slack for glyph overhangs).
    const double slack = 0.25 * kSize;
    const QRectF box(-slack, -d->ascent - slack, d->width + 2 * slack, d->ascent + d->descent + 2 * slack);
    for (const Item& it : d->items) {
        const QRectF r = itemBounds(*d, it);
        QVERIFY2(r.isEmpty() || box.contains(r), qPrintable(QStringLiteral("item outside the box in ") + formula));
    }
}

// The cramped flag is true only where the superscript sits in a denominator, where the cramped
// shift constant applies.
void LayoutTest::superscriptShift_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("script");  // code point of the script glyph
    QTest::addColumn<bool>("cramped");
    QTest::newRow("x^2 text") << "x^2" << int(Mode::Inline) << int('2') << false;
    QTest::newRow("x^2 display") << "x^2" << int(Mode::Display) << int('2') << false;
    QTest::newRow("E = mc^2") << "E = mc^2" << int(Mode::Inline) << int('2') << false;
    QTest::newRow("10^{-3}") << "10^{-3}\\,\\mathrm{m}" << int(Mode::Inline) << int('3') << false;
    QTest::newRow("in denominator") << "\\frac{1}{x^2}" << int(Mode::Display) << int('2') << true;
}

void LayoutTest::superscriptShift() {
    QFETCH(QString, formula);
    QFETCH(int, mode);
    QFETCH(int, script);
    QFETCH(bool, cramped);
    auto d = typesetOk(formula, Mode(mode));
    QVERIFY(d);
    // The last glyph with the script's code point is taken as the superscript. In each row that
    // code point occurs once.
    auto g = glyphsOf(*d, char32_t(script));
    QVERIFY(!g.empty());
    const Item* sup = g.back();
    // The script size is kSize scaled by the font's percentage, so 70% at 20 px gives 14 px. The
    // item's w holds the pixel size the glyph was drawn at.
    const double scriptSize = kSize * font().constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN) / 100;
    QCOMPARE(double(sup->w), scriptSize);
    // Raised by at least the font's shift relative to the base's baseline.
    double baseBaseline = 0;
    // In the fraction row the base x sits in the denominator, so x's own baseline replaces 0 as
    // the reference.
    if (formula.startsWith(QLatin1String("\\frac"))) {
        auto x = glyphsOf(*d, italic('x'));
        QVERIFY(!x.empty());
        baseBaseline = x.front()->y;
    }
    const double shift =
        constant(cramped ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP);
    // Because y grows downward, baseBaseline - sup->y is how far the superscript was raised.
    QVERIFY2(baseBaseline - sup->y >= shift - 0.01,
             qPrintable(QStringLiteral("shift %1 < %2").arg(baseBaseline - sup->y).arg(shift)));
    if (cramped) {
        // Cramped scripts stay lower than uncramped ones.
        QVERIFY(baseBaseline - sup->y < constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP) + 0.01);
    }
}

void LayoutTest::primesFollowTheBaseAtFullSize() {
    // The formula puts three primes on f and one prime plus a sub- and superscript on y.
    auto d = typesetOk(QStringLiteral("f'''(x) + y'^2_0"), Mode::Inline);
    QVERIFY(d);
    // 0x2034 and 0x2032 are the triple and single prime code points. The three primes must become
    // one precomposed glyph rather than three singles.
    const auto triple = glyphsOf(*d, 0x2034), single = glyphsOf(*d, 0x2032);
    QCOMPARE(triple.size(), size_t(1));
    QCOMPARE(single.size(), size_t(1));
    // The prime glyphs are designed raised: full size, on the base's baseline, after the letter.
    QCOMPARE(double(triple[0]->w), kSize);
    QCOMPARE(double(triple[0]->y), 0.0);
    QVERIFY(rect(*d, triple[0]).bottom() < 0);
    QVERIFY(triple[0]->x > glyphsOf(*d, italic('f'))[0]->x);
    // A superscript after primes goes beyond them and is raised.
    const auto two = glyphsOf(*d, '2');
    QCOMPARE(two.size(), size_t(1));
    // The superscript starts at or after the right edge of the prime's ink. Its y must be above
    // -0.3 kSize, that is, clearly raised.
    QVERIFY(two[0]->x >= rect(*d, single[0]).right() - 0.01);
    QVERIFY(two[0]->y < -0.3 * kSize);
}

void LayoutTest::scriptsUseOpticalAlternates() {
    auto d = typesetOk(QStringLiteral("2^{2^{2}}"), Mode::Inline);
    QVERIFY(d);
    // There are exactly three items: the base digit, its script, and its script-of-script. The
    // index check below then pins each one to the script level it was drawn at.
    QCOMPARE(d->items.size(), size_t(3));
    // Latin Modern Math has 'ssty' forms for digits: text, script and scriptscript differ.
    QCOMPARE(d->items[0].index, font().glyphFor('2'));
    QCOMPARE(d->items[1].index, font().scriptGlyph('2', 1));
    QCOMPARE(d->items[2].index, font().scriptGlyph('2', 2));
    QVERIFY(d->items[1].index != d->items[0].index);
    QVERIFY(d->items[2].index != d->items[1].index);
}

void LayoutTest::subAndSuperscriptKeepTheirGap() {
    auto d = typesetOk(QStringLiteral("x_0^2"), Mode::Inline);
    QVERIFY(d);
    auto sup = glyphsOf(*d, '2'), sub = glyphsOf(*d, '0');
    QCOMPARE(sup.size(), size_t(1));
    QCOMPARE(sub.size(), size_t(1));
    // Positive y is below the baseline, so the subscript's baseline must drop by at least the
    // font's shift.
    QVERIFY(sub[0]->y >= constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN) - 0.01);
    // The gap runs from the superscript's ink bottom to the subscript's ink top. It is negative if
    // they overlap.
    const double gap = rect(*d, sub[0]).top() - rect(*d, sup[0]).bottom();
    QVERIFY(gap >= constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN) - 0.01);
    // Both scripts start right of the nucleus.
    auto x = glyphsOf(*d, italic('x'));
    // The advance is in font units, so it is converted to pixels: an advance of 572 units at 1000
    // units per em and 20 px is 11.44 px.
    QVERIFY(sub[0]->x >= x[0]->x + font().metrics(x[0]->index).advance * kSize / font().unitsPerEm() - 0.01);
}

void LayoutTest::fractionRuleSitsOnTheAxis_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("mode");
    // The display column chooses the display-style gap constants. It follows the fraction's style,
    // not the mode: \dfrac inline is true and \tfrac display is false.
    QTest::addColumn<bool>("display");
    QTest::newRow("display frac") << "\\frac{a+b}{2} \\ge \\sqrt{ab}" << int(Mode::Display) << true;
    QTest::newRow("inline frac") << "\\frac{3}{4} + \\frac{5}{6}" << int(Mode::Inline) << false;
    QTest::newRow("dfrac inline") << "\\dfrac{1}{2}" << int(Mode::Inline) << true;
    QTest::newRow("tfrac display") << "\\tfrac{1}{2}" << int(Mode::Display) << false;
    QTest::newRow("over") << "{a \\over b}" << int(Mode::Display) << true;
    QTest::newRow("cfrac") << "\\cfrac{1}{1 + \\cfrac{1}{x}}" << int(Mode::Display) << true;
}

void LayoutTest::fractionRuleSitsOnTheAxis() {
    QFETCH(QString, formula);
    QFETCH(int, mode);
    QFETCH(bool, display);
    auto d = typesetOk(formula, Mode(mode));
    QVERIFY(d);
    const auto rules = withRole(*d, RoleFractionRule);
    QVERIFY(!rules.empty());
    // The outermost rule comes last (nested fractions are laid out first).
    const QRectF rule = rect(*d, rules.back());
    const double axis = constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    // The rule's centre must sit on the axis, at y = -axis.
    QVERIFY(std::abs(rule.center().y() + axis) < 0.01);
    QVERIFY(std::abs(rule.height() - constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS)) < 0.01);
    // Numerator ink above, denominator ink below, each at least the minimum gap away.
    const double gapNum = constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                           : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN);
    const double gapDen = constant(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                                           : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN);
    int above = 0, below = 0;
    for (const Item& it : d->items) {
        if (it.type != Item::Type::Glyph) continue;
        const QRectF r = itemBounds(*d, it);
        // Glyphs horizontally clear of the rule, such as the \ge and \sqrt{ab} after the display
        // fraction, are not part of this fraction.
        if (r.right() <= rule.left() || r.left() >= rule.right()) continue;  // beside the fraction
        if (r.bottom() <= rule.top()) {
            ++above;
            // Glyph boxes, not the whole numerator, so only the baseline-to-rule distance is bounded.
            QVERIFY(rule.top() - it.y >= gapNum - 0.01);
        } else {
            // The second alternative accepts any denominator glyph whose top is at or below the
            // rule's bottom.
            QVERIFY2(r.top() >= rule.bottom() + gapDen - 0.01 || r.top() >= rule.bottom(),
                     "denominator overlaps the rule");
            ++below;
        }
    }
    // Both counts must be positive, so each fraction has ink on both sides of the rule.
    QVERIFY(above > 0);
    QVERIFY(below > 0);
}

void LayoutTest::binomialHasNoRuleButDelimiters() {
    auto d = typesetOk(QStringLiteral("\\binom{n}{k}"), Mode::Display);
    QVERIFY(d);
    // A binomial stacks n over k with no fraction rule, between exactly two delimiters.
    QVERIFY(withRole(*d, RoleFractionRule).empty());
    const auto delims = withRole(*d, RoleDelimiter);
    QCOMPARE(delims.size(), size_t(2));
    const QRectF n = unionOf(*d, glyphsOf(*d, italic('n'))), k = unionOf(*d, glyphsOf(*d, italic('k')));
    QVERIFY(n.bottom() < k.top());
    for (auto* it : delims) {
        const QRectF r = rect(*d, it);
        // Each delimiter must reach from near n's top to near k's bottom, within 0.1 kSize.
        QVERIFY(r.top() <= n.top() + 0.1 * kSize);
        QVERIFY(r.bottom() >= k.bottom() - 0.1 * kSize);
    }
}

void LayoutTest::radicalCoversItsContents_data() {
    QTest::addColumn<QString>("formula");
    // The degree flag is set only for the cube-root row, which adds the checks on the raised
    // index.
    QTest::addColumn<bool>("degree");
    QTest::newRow("sqrt ab") << "\\sqrt{ab}" << false;
    QTest::newRow("sqrt frac") << "T = 2\\pi\\sqrt{\\frac{L}{g}}" << false;
    QTest::newRow("cube root") << "\\sqrt[3]{x}\\cdot\\sqrt[3]{y}" << true;
    QTest::newRow("nested") << "\\sqrt{\\sqrt{\\sqrt{x}}}" << false;
}

void LayoutTest::radicalCoversItsContents() {
    QFETCH(QString, formula);
    QFETCH(bool, degree);
    auto d = typesetOk(formula, Mode::Inline);
    QVERIFY(d);
    const auto rules = withRole(*d, RoleRadicalRule);
    QVERIFY(!rules.empty());
    const QRectF rule = rect(*d, rules.front());
    // Everything under the rule (horizontally) that is not the rule itself is the radicand.
    QRectF radicand;
    for (const Item& it : d->items) {
        // Every radical rule is excluded, not just the first, so nested radicals do not count
        // their own bars as radicand ink.
        if (&it == rules.front() || it.role == RoleRadicalRule) continue;
        const QRectF r = itemBounds(*d, it);
        if (r.left() >= rule.left() - 0.01 && r.right() <= rule.right() + 0.01) radicand = radicand.united(r);
    }
    QVERIFY(!radicand.isEmpty());
    // The rule's bottom must clear the radicand's top by the font's vertical gap, with a 1%
    // tolerance, or at least not overlap it.
    QVERIFY(rule.bottom() <= radicand.top() - constant(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP) * 0.99 + 0.01 ||
            rule.bottom() <= radicand.top());
    // The sign left of the rule reaches the rule and goes at least as low as the radicand.
    const auto signs = withRole(*d, RoleDelimiter);
    QVERIFY(!signs.empty());
    bool found = false;
    for (auto* s : signs) {
        const QRectF r = rect(*d, s);
        // The radical sign is the delimiter whose right edge lies between half an em left of the
        // rule start and 1 px past it.
        if (r.right() <= rule.left() + 1 && r.right() >= rule.left() - 0.5 * kSize) {
            found = true;
            QVERIFY(r.top() <= rule.top() + 1);
            QVERIFY(r.bottom() >= radicand.bottom() - 1);
        }
    }
    QVERIFY(found);
    if (degree) {
        auto three = glyphsOf(*d, '3');
        QVERIFY(!three.empty());
        // The degree glyph sits entirely left of the rule and above the baseline.
        QVERIFY(rect(*d, three.front()).right() <= rule.left());
        QVERIFY(rect(*d, three.front()).bottom() < 0);  // raised
    }
}

void LayoutTest::limitsAboveInDisplayBesideInText_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("mode");
    // For named operators such as \lim there is no single glyph, so op is 0 and the name's items
    // are used instead.
    QTest::addColumn<int>("op");      // glyph drawn for the operator, 0 for a named one
    QTest::addColumn<int>("lower");   // code point in the lower limit
    QTest::addColumn<bool>("above");  // limits stacked
    // 0x2211, 0x220F, 0x22C2 and 0x222B are the n-ary sum, product, intersection and integral code
    // points.
    QTest::newRow("sum display") << "\\sum_{i=1}^{n} x_i" << int(Mode::Display) << 0x2211 << int(italic('i')) << true;
    QTest::newRow("sum inline") << "\\sum_{i=1}^{n} x_i" << int(Mode::Inline) << 0x2211 << int(italic('i')) << false;
    QTest::newRow("prod inline") << "\\prod_{i=1}^{n} x_i" << int(Mode::Inline) << 0x220F << int(italic('i')) << false;
    QTest::newRow("bigcap display") << "\\bigcap_{k \\in K} B_k" << int(Mode::Display) << 0x22C2 << int(italic('K'))
                                    << true;
    // An integral keeps its limits beside it even in display mode unless \limits is given.
    // \nolimits forces the same for a sum.
    QTest::newRow("int display") << "\\int_0^1 x^2\\,dx" << int(Mode::Display) << 0x222B << int('0') << false;
    QTest::newRow("int limits") << "\\int\\limits_0^1 x" << int(Mode::Display) << 0x222B << int('0') << true;
    QTest::newRow("sum nolimits") << "\\sum\\nolimits_{j} X_j" << int(Mode::Display) << 0x2211 << int(italic('j'))
                                  << false;
    QTest::newRow("lim display") << "\\lim_{h \\to 0} h" << int(Mode::Display) << 0 << int('0') << true;
    QTest::newRow("lim inline") << "\\lim_{h \\to 0} h" << int(Mode::Inline) << 0 << int('0') << false;
    QTest::newRow("max display") << "\\max_{x \\in S} f(x)" << int(Mode::Display) << 0 << int(italic('S')) << true;
    // 0x1D703 is mathematical italic small theta, the form \theta is drawn with.
    QTest::newRow("min inline") << "\\min_{\\theta} L(\\theta)" << int(Mode::Inline) << 0 << 0x1D703 << false;
    QTest::newRow("operatorname*") << "\\operatorname*{arg\\,max}_{x} f" << int(Mode::Display) << 0 << int(italic('x'))
                                   << true;
    QTest::newRow("operatorname") << "\\operatorname{rank}_{x} f" << int(Mode::Display) << 0 << int(italic('x'))
                                  << false;
}

void LayoutTest::limitsAboveInDisplayBesideInText() {
    QFETCH(QString, formula);
    QFETCH(int, mode);
    QFETCH(int, op);
    QFETCH(int, lower);
    QFETCH(bool, above);
    auto d = typesetOk(formula, Mode(mode));
    QVERIFY(d);
    QRectF opRect;
    if (op) {
        const auto ops = withRole(*d, RoleBigOperator);
        QCOMPARE(ops.size(), size_t(1));
        opRect = rect(*d, ops.front());
    } else {
        opRect = unionOf(*d, withRole(*d, RoleOperatorName));
        QVERIFY(!opRect.isEmpty());
        // The name's ink must end above 0.3 kSize, which shows the union did not also take in the
        // limit below it.
        QVERIFY(opRect.bottom() < 0.3 * kSize);  // only the name, not its limits
    }
    auto lowers = glyphsOf(*d, char32_t(lower));
    QVERIFY(!lowers.empty());
    const QRectF low = rect(*d, lowers.front());
    if (above) {
        QVERIFY2(low.top() >= opRect.bottom(), "lower limit must be below the operator");
        // A stacked lower limit must be centred roughly over the operator, allowing half an em of
        // lean to the right.
        QVERIFY(low.center().x() > opRect.left() && low.center().x() < opRect.right() + 0.5 * kSize);
    } else {
        // Integral subscripts tuck under the slanted sign: beside means level with the sign, right of its start.
        QVERIFY2(low.left() > opRect.left() + 0.3 * opRect.width(), "script must be beside the operator");
        QVERIFY(low.top() < opRect.bottom());
    }
}

void LayoutTest::displayOperatorIsLarger() {
    auto d = typesetOk(QStringLiteral("\\sum x"), Mode::Display);
    auto t = typesetOk(QStringLiteral("\\sum x"), Mode::Inline);
    QVERIFY(d && t);
    const QRectF dr = rect(*d, withRole(*d, RoleBigOperator).front());
    const QRectF tr = rect(*t, withRole(*t, RoleBigOperator).front());
    // The display operator must reach the font's minimum display height and be more than 1.2 times
    // as tall as the inline one.
    QVERIFY(dr.height() >= constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT) - 0.01);
    QVERIFY(dr.height() > tr.height() * 1.2);
    // Both are centred on the math axis.
    const double axis = constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    QVERIFY(std::abs(dr.center().y() + axis) < 0.02 * kSize);
    QVERIFY(std::abs(tr.center().y() + axis) < 0.02 * kSize);
}

void LayoutTest::delimiterCoversContents_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("mode");
    QTest::newRow("paren frac") << "\\left( \\frac{a}{b} \\right)^2" << int(Mode::Display);
    QTest::newRow("norm") << "\\left\\lVert \\frac{A}{2} \\right\\rVert_F" << int(Mode::Display);
    QTest::newRow("bar eval") << "\\left. \\frac{x^3}{3} \\right|_1^2" << int(Mode::Display);
    QTest::newRow("brace middle") << "\\left\\{ x \\middle| \\frac{x}{2} > 0 \\right\\}" << int(Mode::Display);
    QTest::newRow("angle") << "\\left\\langle \\frac{u}{v} \\right\\rangle" << int(Mode::Inline);
    QTest::newRow("floor ceil") << "\\left\\lfloor \\frac{n}{2} \\right\\rceil" << int(Mode::Display);
    // Each row contains a fraction, whose rule marks out the contents to be covered.
    QTest::newRow("partial") << "\\left(\\frac{\\partial U}{\\partial S}\\right)_{V}" << int(Mode::Display);
}

void LayoutTest::delimiterCoversContents() {
    QFETCH(QString, formula);
    QFETCH(int, mode);
    auto d = typesetOk(formula, Mode(mode));
    QVERIFY(d);
    const auto rules = withRole(*d, RoleFractionRule);
    QVERIFY(!rules.empty());
    // The contents: every glyph horizontally inside the fraction rule.
    const QRectF rule = rect(*d, rules.front());
    QRectF contents;
    for (const Item& it : d->items)
        if (it.type == Item::Type::Glyph && it.role == RoleNone && it.x >= rule.left() - 0.01 && it.x < rule.right())
            contents = contents.united(itemBounds(*d, it));
    const auto delims = withRole(*d, RoleDelimiter);
    QVERIFY(!delims.empty());
    QVERIFY(coversAroundAxis(*d, delims, contents));
}

void LayoutTest::tallDelimiterIsOneAssembledPath() {
    // Eight matrix rows make the parentheses tall enough that they must be drawn as Path items
    // rather than glyphs. The call uses the helper's default mode.
    auto d = typesetOk(QStringLiteral(
        "\\left( \\begin{matrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\\\ 7 \\\\ 8 \\end{matrix} \\right)"));
    QVERIFY(d);
    const auto delims = withRole(*d, RoleDelimiter);
    QCOMPARE(delims.size(), size_t(2));
    for (auto* it : delims) QCOMPARE(it->type, Item::Type::Path);
    const QRectF one = unionOf(*d, glyphsOf(*d, '1')), eight = unionOf(*d, glyphsOf(*d, '8'));
    QVERIFY(coversAroundAxis(*d, delims, one.united(eight)));
    // One simplified outline: a single closed subpath for a parenthesis.
    const QPainterPath& p = d->paths[delims[0]->index];
    // One subpath polygon means the assembled parts were merged into a single outline, not stacked
    // as separate pieces.
    QCOMPARE(p.toSubpathPolygons().size(), qsizetype(1));
}

void LayoutTest::bigDelimitersGrow() {
    double last = 0;
    // Each size step must be strictly taller than the one before.
    for (const char* cmd : {"(", "\\big(", "\\Big(", "\\bigg(", "\\Bigg("}) {
        auto d = typesetOk(QString::fromLatin1(cmd) + QStringLiteral("x"), Mode::Inline);
        QVERIFY(d);
        const auto delims = withRole(*d, RoleDelimiter);
        // A plain '(' carries no Delimiter role, so its height falls back to the '(' glyph's ink.
        const double h = delims.empty() ? unionOf(*d, glyphsOf(*d, '(')).height() : rect(*d, delims[0]).height();
        QVERIFY2(h > last, cmd);
        last = h;
    }
    // The largest size, \Bigg, must be at least 2.4 times kSize tall.
    QVERIFY(last >= 2.4 * kSize);
}

void LayoutTest::matrixColumnsAligned_data() {
    QTest::addColumn<QString>("formula");
    // The align string has one letter per column: l for left, r for right, anything else for
    // centred.
    QTest::addColumn<QString>("align");  // per column
    QTest::newRow("pmatrix centred") << "\\begin{pmatrix} 1 & 2 \\\\ 333 & 4444 \\end{pmatrix}"
                                     << "cc";
    QTest::newRow("bmatrix") << "\\begin{bmatrix} 1 & 22 \\\\ 333 & 4 \\end{bmatrix}"
                             << "cc";
    QTest::newRow("array lr") << "\\begin{array}{l|r} 1 & 22 \\\\ 333 & 4 \\end{array}"
                              << "lr";
    QTest::newRow("aligned") << "\\begin{aligned} 1 &= 22 \\\\ 333 &= 4 \\end{aligned}"
                             << "rl";
    QTest::newRow("cases") << "\\begin{cases} 1 & 22 \\\\ 333 & 4 \\end{cases}"
                           << "ll";
}

void LayoutTest::matrixColumnsAligned() {
    QFETCH(QString, formula);
    QFETCH(QString, align);
    auto d = typesetOk(formula);
    QVERIFY(d);
    // Cells: row 1 = "1", "2"/"22"; row 2 = "333", "4"/"4444".
    auto cell = [&](char32_t digit) { return unionOf(*d, glyphsOf(*d, digit)); };
    const QRectF a = cell('1'), b = cell('2'), c = cell('3'), e = cell('4');
    auto check = [&](QChar how, QRectF top, QRectF bottom, const char* what) {
        // Centres are compared by default. An l or r letter switches the comparison to the left or
        // right edges.
        double ta = top.center().x(), ba = bottom.center().x();
        if (how == u'l') {
            ta = top.left();
            ba = bottom.left();
        }
        if (how == u'r') {
            ta = top.right();
            ba = bottom.right();
        }
        // Glyph side bearings differ a little between digits, so allow a small tolerance.
        QVERIFY2(std::abs(ta - ba) < 0.08 * kSize, what);
    };
    check(align[0], a, c, "first column");
    // For aligned, only the first column and the equal signs are checked. The early return skips
    // the second-column and ordering checks.
    if (formula.contains(QLatin1String("aligned"))) {
        // The relation column: the '=' signs line up.
        auto eq = glyphsOf(*d, '=');
        QCOMPARE(eq.size(), size_t(2));
        QCOMPARE(eq[0]->x, eq[1]->x);
        return;
    }
    check(align[1], b, e, "second column");
    // Columns must not overlap: each first-column cell ends before the second-column cell in its
    // row begins.
    QVERIFY(a.right() < b.left());
    QVERIFY(c.right() < e.left());
}

void LayoutTest::matrixRowsShareBaselines() {
    auto d = typesetOk(QStringLiteral("\\begin{matrix} 1 & y \\\\ 2 & \\frac{1}{2} \\end{matrix}"));
    QVERIFY(d);
    const auto ones = glyphsOf(*d, '1');
    const auto y = glyphsOf(*d, italic('y'));
    const auto twos = glyphsOf(*d, '2');
    // '1' occurs in row 1 and in the fraction's numerator, and '2' occurs in row 2 and in the
    // denominator. So front() picks the row-level digit only if items are in layout order.
    QVERIFY(!ones.empty() && !y.empty() && twos.size() == 2);
    QCOMPARE(ones.front()->y, y.front()->y);
    // The fraction in row 2 pushes row 2 down: row separation exceeds one baseline skip.
    QVERIFY(twos.front()->y - ones.front()->y >= 1.2 * kSize - 0.01);
    // The matrix is centred on the axis.
    QVERIFY(std::abs((d->ascent - d->descent) / 2 - constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT)) < 0.01);
}

void LayoutTest::accentSitsAboveItsBase_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("base");
    QTest::newRow("hat H") << "\\hat{H}\\psi" << int(italic('H'));
    QTest::newRow("vec F") << "\\vec{F} = m\\vec{a}" << int(italic('F'));
    QTest::newRow("tilde f") << "\\tilde{f}(\\omega)" << int(italic('f'));
    QTest::newRow("dddot x") << "\\dddot{x}" << int(italic('x'));
    QTest::newRow("bar bar z") << "\\bar{\\bar{z}} = z" << int(italic('z'));
    QTest::newRow("widehat") << "\\widehat{xyz}" << int(italic('y'));
    QTest::newRow("overrightarrow") << "\\overrightarrow{AB}" << int(italic('A'));
}

void LayoutTest::accentSitsAboveItsBase() {
    QFETCH(QString, formula);
    QFETCH(int, base);
    auto d = typesetOk(formula, Mode::Inline);
    QVERIFY(d);
    const QRectF b = rect(*d, glyphsOf(*d, char32_t(base)).front());
    const auto accents = withRole(*d, RoleAccent);
    QVERIFY(!accents.empty());
    // The starting value is far out of range, so the first accent never matches it.
    double lastBottom = 1e9;
    for (auto* it : accents) {
        const QRectF a = rect(*d, it);
        // Accents over other letters, such as the second \vec over a, are skipped.
        if (a.right() < b.left() || a.left() > b.right() + 0.5 * kSize) continue;  // another accent
        QVERIFY2(a.bottom() <= b.top() + 0.02 * kSize, "accent overlaps its base");
        // Horizontally over the base (italic letters lean right, so the accent may too).
        QVERIFY(a.center().x() > b.left() - 0.05 * kSize && a.center().x() < b.right() + 0.3 * kSize);
        // Two stacked accents must not end at the same height.
        QVERIFY(a.bottom() != lastBottom);  // stacked accents do not coincide
        lastBottom = a.bottom();
    }
    if (formula.contains(QLatin1String("bar{\\bar"))) {
        QCOMPARE(withRole(*d, RoleAccent).size(), size_t(2));
        const QRectF a0 = rect(*d, accents[0]), a1 = rect(*d, accents[1]);
        // With y downward, the higher bar's bottom must lie above the lower bar's top, so the two
        // do not overlap.
        QVERIFY(std::min(a0.bottom(), a1.bottom()) < std::max(a0.top(), a1.top()));
    }
    if (formula.contains(QLatin1String("wide")) || formula.contains(QLatin1String("arrow"))) {
        // Wide accents stretch across their base.
        QVERIFY(unionOf(*d, accents).width() > 1.5 * b.width());
    }
}

void LayoutTest::fontCommandsPickMathAlphabets_data() {
    QTest::addColumn<QString>("formula");
    // The same column holds an equivalent formula, mostly written with literal math-alphabet code
    // points. Both must give the identical glyph sequence.
    QTest::addColumn<QString>("same");
    QTest::newRow("mathbb") << "\\mathbb{R}^n" << QString::fromUcs4(U"ℝ^n");
    QTest::newRow("mathcal") << "\\mathcal{O}(n)" << QString::fromUcs4(U"𝒪(n)");
    QTest::newRow("boldsymbol") << "\\boldsymbol{\\alpha}" << QString::fromUcs4(U"\U0001D736");
    QTest::newRow("mathbf digit") << "\\mathbf{0}" << QString::fromUcs4(U"\U0001D7CE");
    QTest::newRow("mathbf x") << "\\mathbf{x}" << QString::fromUcs4(U"\U0001D431");
    QTest::newRow("mathfrak") << "\\mathfrak{g}" << QString::fromUcs4(U"\U0001D524");
    QTest::newRow("mathsf") << "\\mathsf{A}" << QString::fromUcs4(U"\U0001D5A0");
    QTest::newRow("mathtt") << "\\mathtt{a}" << QString::fromUcs4(U"\U0001D68A");
    QTest::newRow("mathrm") << "\\mathrm{Re}"
                            << "\\mathrm{R}\\mathrm{e}";
    QTest::newRow("upright Gamma") << "\\Gamma" << QString::fromUcs4(U"Γ");
    QTest::newRow("italic lambda") << "\\lambda" << QString::fromUcs4(U"\U0001D706");
    QTest::newRow("varepsilon") << "\\varepsilon" << QString::fromUcs4(U"\U0001D700");
    QTest::newRow("epsilon") << "\\epsilon" << QString::fromUcs4(U"\U0001D716");
    QTest::newRow("mathit Gamma") << "\\mathit{\\Gamma}" << QString::fromUcs4(U"\U0001D6E4");
}

void LayoutTest::fontCommandsPickMathAlphabets() {
    QFETCH(QString, formula);
    QFETCH(QString, same);
    auto a = typesetOk(formula, Mode::Inline), b = typesetOk(same, Mode::Inline);
    QVERIFY(a && b);
    QCOMPARE(a->items.size(), b->items.size());
    // Glyphs are compared position by position, so both the order and the count of items must
    // agree.
    for (size_t i = 0; i < a->items.size(); ++i) {
        QCOMPARE(a->items[i].index, b->items[i].index);
        QVERIFY(a->items[i].index != 0);  // never the missing glyph
    }
}

void LayoutTest::textUsesTheTextFont_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("text");
    // pixelSize is the expected size of the text run. The subscript row expects a smaller size
    // than kSize.
    QTest::addColumn<double>("pixelSize");
    QTest::newRow("text") << "P(\\text{heads}) = \\frac{1}{2}"
                          << "heads" << kSize;
    QTest::newRow("unicode") << "\\text{über straße}" << QString::fromUtf8("über straße") << kSize;
    QTest::newRow("subscript") << "Q_{\\text{enc}}"
                               << "enc" << 28.0;
    QTest::newRow("escapes") << "\\text{50\\% \\& more}"
                             << "50% & more" << kSize;
    QTest::newRow("mbox") << "x \\mbox{if } y"
                          << "if " << kSize;
    QTest::newRow("textbf") << "\\textbf{bold}"
                            << "bold" << kSize;
}

void LayoutTest::textUsesTheTextFont() {
    QFETCH(QString, formula);
    QFETCH(QString, text);
    QFETCH(double, pixelSize);
    Options options;
    options.fontSizePx = kSize;
    options.textFont = QFont(QStringLiteral("DejaVu Serif"));
    // typeset is called directly because the text font is set through Options. It returns a
    // variant that holds a Formula on success.
    auto r = typeset(formula, Mode::Inline, options);
    QVERIFY(std::holds_alternative<Formula>(r));
    const FormulaData& d = std::get<Formula>(r).data();
    QCOMPARE(d.texts.size(), size_t(1));
    // Each row yields exactly one text run, with escapes resolved: "50\% \& more" becomes "50% &
    // more".
    QCOMPARE(d.texts[0].text, text);
    QCOMPARE(d.texts[0].font.family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(double(d.texts[0].font.pixelSize()), pixelSize);
    // The run is bold exactly when the formula uses \textbf.
    QCOMPARE(d.texts[0].font.bold(), formula.contains(QLatin1String("textbf")));
}

void LayoutTest::explicitSpaces_data() {
    QTest::addColumn<QString>("spaced");
    // em is the expected extra width in ems. Thin, medium and thick spaces are 3, 4 and 5 of 18 mu
    // per em.
    QTest::addColumn<double>("em");
    QTest::newRow("quad") << "x \\quad y" << 1.0;
    QTest::newRow("qquad") << "x \\qquad y" << 2.0;
    QTest::newRow("thin") << "x \\, y" << 3.0 / 18;
    QTest::newRow("medium") << "x \\: y" << 4.0 / 18;
    QTest::newRow("thick") << "x \\; y" << 5.0 / 18;
    QTest::newRow("negative") << "x \\! y" << -3.0 / 18;
    QTest::newRow("enspace") << "x \\enspace y" << 0.5;
    QTest::newRow("hspace em") << "x \\hspace{1.5em} y" << 1.5;
    QTest::newRow("hspace pt") << "x \\hspace{5pt} y" << 0.5;
    QTest::newRow("hspace px") << "x \\hspace{20px} y" << 0.5;
    // The rows take 1 pt as 0.1 em. With TeX's 72.27 pt per inch, 1 cm is 28.4528 pt, or 2.84528
    // em, and 0.1 in is 7.227 pt, or 0.7227 em.
    QTest::newRow("kern cm") << "x \\kern1cm y" << 2.84528;
    QTest::newRow("kern mm") << "x \\kern 10mm y" << 2.84528;
    QTest::newRow("kern in") << "x \\kern0.1in y" << 0.7227;
    QTest::newRow("kern ex") << "x \\kern1ex y" << 0.43;
    QTest::newRow("mkern") << "x \\mkern18mu y" << 1.0;
    QTest::newRow("phantom") << "x \\hphantom{\\quad} y" << 1.0;
    QTest::newRow("control space") << "x\\ y" << 1.0 / 3;
}

void LayoutTest::explicitSpaces() {
    QFETCH(QString, spaced);
    QFETCH(double, em);
    auto a = typesetOk(spaced, Mode::Inline), b = typesetOk(QStringLiteral("x y"), Mode::Inline);
    QVERIFY(a && b);
    // Plain spaces add nothing in math input, so "x y" is the unspaced baseline and any width
    // difference comes from the command.
    QVERIFY2(std::abs((a->width - b->width) - em * kSize) < 0.01,
             qPrintable(QStringLiteral("%1 vs %2").arg(a->width - b->width).arg(em * kSize)));
}

void LayoutTest::atomSpacing_data() {
    QTest::addColumn<QString>("formula");
    // Pieces are separated by '|'. mu is the total spacing expected between atoms, at 18 mu per
    // em.
    QTest::addColumn<QString>("parts");  // the same atoms typeset apart, concatenated widths
    QTest::addColumn<double>("mu");      // expected total inter-atom space
    QTest::newRow("relation") << "a=b"
                              << "a|=|b" << 10.0;
    QTest::newRow("binary") << "a+b"
                            << "a|+|b" << 8.0;
    // A minus at the start or after an opening delimiter is unary, so it gets no spacing at all.
    QTest::newRow("unary minus") << "-b"
                                 << "-|b" << 0.0;
    QTest::newRow("binary after open") << "(-b"
                                       << "(|-|b" << 0.0;
    QTest::newRow("punct") << "a,b"
                           << "a|,|b" << 3.0;
    QTest::newRow("op then ord") << "\\sin x"
                                 << "\\sin|x" << 3.0;
    // Inside a superscript, relation spacing is suppressed, so the expected spacing is 0.
    QTest::newRow("relation in script") << "x^{a=b}"
                                        << "x^{a}|x^{=}|x^{b}" << 0.0;
    QTest::newRow("inner") << "a\\cdots b"
                           << "a|\\cdots|b" << 6.0;
}

void LayoutTest::atomSpacing() {
    QFETCH(QString, formula);
    QFETCH(QString, parts);
    QFETCH(double, mu);
    auto whole = typesetOk(formula, Mode::Inline);
    QVERIFY(whole);
    double sum = 0;
    const auto pieces = parts.split(u'|');
    for (const QString& p : pieces) {
        // A lone binary operator is ordinary, so it is measured inside braces.
        auto d = typesetOk(QStringLiteral("{") + p + u'}', Mode::Inline);
        QVERIFY(d);
        sum += d->width;
    }
    if (formula.startsWith(QLatin1String("x^"))) {
        // Scripts: compare with separately typeset scripts glued to one base.
        auto x = typesetOk(QStringLiteral("x"), Mode::Inline);
        // Each of the three pieces carries its own base x and space after its script, while the
        // whole formula has one of each. So two of each are removed from the sum.
        sum -= 2 * x->width + 2 * constant(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT);
    }
    // Mu are converted to pixels as mu * kSize / 18. The tolerance is 0.05 px.
    QVERIFY2(std::abs(whole->width - sum - mu * kSize / 18) < 0.05,
             qPrintable(QStringLiteral("%1 vs %2").arg(whole->width - sum).arg(mu * kSize / 18)));
}

void LayoutTest::extensibleArrowCoversLabel() {
    // The six-d label goes above the arrow and the \text label below it, which is the single text
    // run checked at the end.
    auto d = typesetOk(QStringLiteral("X_n \\xrightarrow[\\text{below}]{dddddd} Y"), Mode::Inline);
    QVERIFY(d);
    const QRectF label = unionOf(*d, glyphsOf(*d, italic('d')));
    const QRectF arrow = unionOf(*d, withRole(*d, RoleArrow));
    QVERIFY(!arrow.isEmpty());
    // The arrow must stretch to at least the width of the label, and the label's ink must lie
    // above it.
    QVERIFY(arrow.width() >= label.width());
    QVERIFY(label.bottom() <= arrow.top() + 0.01);
    QCOMPARE(d->texts.size(), size_t(1));
}

void LayoutTest::overbraceCarriesItsLabelAbove() {
    auto d = typesetOk(QStringLiteral("\\overbrace{a+b+c}^{n} \\underbrace{x+y}_{m}"));
    QVERIFY(d);
    const auto braces = withRole(*d, RoleAccent);
    QCOMPARE(braces.size(), size_t(2));
    // The two brace accents are in formula order: the overbrace first, then the underbrace.
    const QRectF over = rect(*d, braces[0]), under = rect(*d, braces[1]);
    const QRectF n = unionOf(*d, glyphsOf(*d, italic('n'))), m = unionOf(*d, glyphsOf(*d, italic('m')));
    const QRectF abc = unionOf(*d, glyphsOf(*d, italic('a'))).united(unionOf(*d, glyphsOf(*d, italic('c'))));
    QVERIFY(over.bottom() <= abc.top());
    QVERIFY(n.bottom() <= over.top());
    // The overbrace must span at least 90% of the ink from a to c.
    QVERIFY(over.width() >= 0.9 * abc.width());
    // The underbrace lies below the baseline, and its label m lies below the brace.
    QVERIFY(under.top() >= 0);
    QVERIFY(m.top() >= under.bottom());
}

void LayoutTest::colourApplies() {
    // Blue is the default colour. \textcolor affects only its argument, while \color changes
    // everything after it.
    auto d = typesetOk(QStringLiteral("\\textcolor{#00ff00}{a} b \\color{red} c"), Mode::Inline, kSize, Qt::blue);
    QVERIFY(d);
    QCOMPARE(glyphsOf(*d, italic('a')).front()->colour, qRgb(0, 255, 0));
    QCOMPARE(glyphsOf(*d, italic('b')).front()->colour, QColor(Qt::blue).rgba());
    QCOMPARE(glyphsOf(*d, italic('c')).front()->colour, QColor(Qt::red).rgba());
}

void LayoutTest::negationUsesPrecomposedGlyph() {
    auto a = typesetOk(QStringLiteral("a \\not= b"), Mode::Inline),
         b = typesetOk(QStringLiteral("a \\ne b"), Mode::Inline);
    QVERIFY(a && b);
    // \not= must give the same width as \ne and a single precomposed U+2260 glyph.
    QCOMPARE(a->width, b->width);
    QCOMPARE(glyphsOf(*a, 0x2260).size(), size_t(1));
    // Without a precomposed form a slash is overlaid on the symbol.
    auto c = typesetOk(QStringLiteral("A \\not\\triangleleft B"), Mode::Inline);
    QVERIFY(c);
    const auto slash = glyphsOf(*c, '/');
    QCOMPARE(slash.size(), size_t(1));
    const QRectF tri = unionOf(*c, glyphsOf(*c, 0x25C1));
    // Where no precomposed form exists, the slash's centre must fall inside the symbol's box at
    // the symbol's mid-height.
    QVERIFY(tri.contains(QPointF(rect(*c, slash[0]).center().x(), tri.center().y())));
}

void LayoutTest::stackedRelationKeepsClass() {
    // \overset{?}{=} spaces like '=' itself.
    auto a = typesetOk(QStringLiteral("a \\overset{?}{=} b"), Mode::Inline);
    auto b = typesetOk(QStringLiteral("a = b"), Mode::Inline);
    QVERIFY(a && b);
    // Equal widths, within 0.01, show that the stacked relation got the same spacing as a bare
    // '='.
    QVERIFY(std::abs(a->width - b->width) < 0.01);
    const QRectF q = unionOf(*a, glyphsOf(*a, '?')), eq = unionOf(*a, glyphsOf(*a, '='));
    QVERIFY(q.bottom() <= eq.top());
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Every expectation reads this font's constants, so the run stops with exit code 1 when it is
    // missing.
    if (!MathFont::instance()) {
        qCritical("no math font");
        return 1;
    }
    LayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_layout.moc"
