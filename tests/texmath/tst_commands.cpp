/*
 * Checks the layout of less common TeX commands by typesetting small formulas and measuring the
 * drawn items. Most slots use typesetOk at the 40 px default. Those that need a display width or a
 * shared Document build Options themselves and call typesetWith, which likewise returns null on a
 * parse error. A Document carried in Options keeps macros, \arraystretch and the equation counter
 * from one formula to the next, so those tests depend on the order of their typeset calls.
 * Expected values come from font constants, other typeset formulas or hand-computed sizes,
 * compared with small pixel tolerances.
 */
#include "support.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>

using namespace texmath;
using namespace texmath::test;

// Layout properties of the less common commands: generalised fractions and stacks, boxes, sizes,
// array rules, numbered environments and tags, overlaps, extensible arrows, macros and math in text.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void documentedFormulasTypeset_data();
    void documentedFormulasTypeset();
    void generalisedFractions_data();
    void generalisedFractions();
    void genfracStyleSetsTheSize();
    void substackRowsCentredUnderTheOperator();
    void boxesPadTheirContent_data();
    void boxesPadTheirContent();
    void sizeCommandsScaleTheRestOfTheGroup_data();
    void sizeCommandsScaleTheRestOfTheGroup();
    void arrayRulesSolidAndDashed();
    void clineSpansItsColumns();
    void arraystretchScalesRows();
    void tagSitsAtTheRightMargin_data();
    void tagSitsAtTheRightMargin();
    void tagGoesBelowWhenTheDisplayIsNarrow_data();
    void tagGoesBelowWhenTheDisplayIsNarrow();
    void numberedEnvironmentsCountRows();
    void multlineAlignsFirstLeftLastRight();
    void overlapsTakeNoWidth_data();
    void overlapsTakeNoWidth();
    void smashAndRaise();
    void extensibleArrowsSpanTheLongerLabel_data();
    void extensibleArrowsSpanTheLongerLabel();
    void lineDecorations_data();
    void lineDecorations();
    void verbatimAndCharacterCodes();
    void macrosExpandTheirArgumentsInOrder_data();
    void macrosExpandTheirArgumentsInOrder();
    void definitionsCarryAcrossFormulasOfADocument();
    void runawayMacrosFailWithinTheBound_data();
    void runawayMacrosFailWithinTheBound();
    void mathInsideTextIsTypeset();
    void inlineFormulaCutsAfterOuterRelationsAndOperators_data();
    void inlineFormulaCutsAfterOuterRelationsAndOperators();
};

namespace {

// Same as typesetOk, but with caller-built Options. It is needed wherever displayWidth or a
// Document must be set.
std::shared_ptr<const FormulaData> typesetWith(const QString& source, const Options& options,
                                               Mode mode = Mode::Display) {
    auto result = typeset(source, mode, options);
    if (auto* e = std::get_if<ParseError>(&result)) {
        qWarning("parse error at %d: %s", e->position, qPrintable(e->reason));
        return nullptr;
    }
    return std::make_shared<FormulaData>(std::get<Formula>(result).data());
}

// Options with only the pixel size set; every other field keeps its default.
Options sized(double px = kSize) {
    Options o;
    o.fontSizePx = px;
    return o;
}

// Concatenates, in item order, the text runs of text items with the given role. Items whose index
// falls outside texts are skipped.
QString textOf(const FormulaData& d, std::uint16_t role) {
    QString s;
    for (const Item& it : d.items)
        if (it.type == Item::Type::Text && it.role == role && it.index < d.texts.size()) s += d.texts[it.index].text;
    return s;
}

// Ink (glyphs) and advance (text) bounds of the tags.
QRectF tagBounds(const FormulaData& d) {
    QRectF bounds;
    for (const Item& it : d.items) {
        if (it.role != RoleTag) continue;
        // For text, the box starts at the item's origin and spans the font's full advance. It
        // reaches from the ascent above the baseline down by the font's height, so its right edge
        // is where a next character would start rather than where the ink ends.
        QRectF r = itemBounds(d, it);
        if (it.type == Item::Type::Text && it.index < d.texts.size()) {
            const QFontMetricsF metrics(d.texts[it.index].font);
            r = QRectF(it.x, it.y - metrics.ascent(), metrics.horizontalAdvance(d.texts[it.index].text), metrics.height());
        }
        bounds = bounds.united(r);
    }
    return bounds;
}

double scriptScale() {
    // The font stores script sizes as percentages. A value of 70, for example, yields a factor of
    // 0.7.
    return font().constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
}
double scriptScriptScale() {
    return font().constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN) / 100.0;
}

}  // namespace

void CommandsTest::documentedFormulasTypeset_data() {
    // texmath/doc/commands.tsv, the formulas of the command sheet.
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("mode");
    QFile f(QStringLiteral(TEXMATH_DOC "/commands.tsv"));
    // A missing sheet fails here. The size check at the end catches a sheet cut short.
    QVERIFY(f.open(QIODevice::ReadOnly));
    const auto lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (int i = 1; i < lines.size(); ++i) {
        const auto cols = lines[i].split(u'\t');
        // Column 0 is the formula, column 1 names the test row with the line number, and column 2
        // is the mode.
        if (cols.size() >= 3) QTest::addRow("%02d-%s", i, qPrintable(cols[1])) << cols[0] << cols[2].trimmed();
    }
    QVERIFY(lines.size() > 20);
}

void CommandsTest::documentedFormulasTypeset() {
    QFETCH(QString, formula);
    QFETCH(QString, mode);
    auto d = typesetOk(formula, mode == QLatin1String("display") ? Mode::Display : Mode::Inline);
    QVERIFY(d);
    QVERIFY(d->width > 0 && d->ascent > 0);
    // Glyph index 0 is a font's missing-glyph slot, so any glyph drawn with it means a character
    // the font could not map.
    for (const Item& it : d->items)
        if (it.type == Item::Type::Glyph) QVERIFY(it.index != 0);
}

void CommandsTest::generalisedFractions_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<double>("rule");  // px; 0: no rule, -1: the font's
    QTest::addColumn<int>("delimiters");
    // Thickness in pt is scaled at a tenth of the em per pt: 2 pt gives 0.2 × 40 = 8 px.
    QTest::newRow("genfrac parens 2pt") << "\\genfrac(){2pt}{}{a}{b}" << 0.2 * kSize << 2;
    QTest::newRow("genfrac brackets no rule") << "\\genfrac[]{0pt}{}{a}{b}" << 0.0 << 2;
    // An empty thickness argument selects the font's own rule, marked by -1.
    QTest::newRow("genfrac braces font rule") << "\\genfrac\\{\\}{}{}{a}{b}" << -1.0 << 2;
    // '.' is the null delimiter, so only the opening delimiter is drawn.
    QTest::newRow("genfrac left only") << "\\genfrac\\langle.{1pt}{}{a}{b}" << 0.1 * kSize << 1;
    QTest::newRow("above") << "{a \\above 1.5pt b}" << 0.15 * kSize << 0;
    QTest::newRow("atop") << "{a \\atop b}" << 0.0 << 0;
    // \brace and \brack set n over k with no rule, inside two delimiters.
    QTest::newRow("brace") << "{n \\brace k}" << 0.0 << 2;
    QTest::newRow("brack") << "{n \\brack k}" << 0.0 << 2;
}

void CommandsTest::generalisedFractions() {
    QFETCH(QString, formula);
    QFETCH(double, rule);
    QFETCH(int, delimiters);
    auto d = typesetOk(formula);
    QVERIFY(d);
    const auto rules = withRole(*d, RoleFractionRule);
    // A zero expects no rule item. Otherwise exactly one is expected, and its h is the thickness.
    if (rule == 0) {
        QVERIFY(rules.empty());
    } else {
        QCOMPARE(rules.size(), size_t(1));
        const double expected = rule > 0 ? rule : constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS);
        QVERIFY2(std::abs(rules[0]->h - expected) < 0.01, qPrintable(QString::number(rules[0]->h)));
    }
    const auto delims = withRole(*d, RoleDelimiter);
    QCOMPARE(int(delims.size()), delimiters);
    // The numerator stands above the denominator, each centred on the other.
    const QRectF num = unionOf(*d, glyphsOf(*d, italic(formula.contains(QLatin1String("{n ")) ? 'n' : 'a')));
    const QRectF den = unionOf(*d, glyphsOf(*d, italic(formula.contains(QLatin1String("{n ")) ? 'k' : 'b')));
    QVERIFY(num.bottom() < den.top());
    // Centring is checked to within a tenth of the em, which is 4 px.
    QVERIFY(std::abs(num.center().x() - den.center().x()) < 0.1 * kSize);
    // Delimiters reach past both.
    for (auto* it : delims) {
        const QRectF r = rect(*d, it);
        // Each delimiter must reach from the numerator's top to the denominator's bottom, with
        // 0.01 px of slack.
        QVERIFY(r.top() <= num.top() + 0.01 && r.bottom() >= den.bottom() - 0.01);
    }
}

void CommandsTest::genfracStyleSetsTheSize() {
    // Style 0..3 is display, text, script, scriptscript; the numerator is one step smaller.
    const double expected[] = {kSize, scriptScale() * kSize, scriptScriptScale() * kSize, scriptScriptScale() * kSize};
    for (int style = 0; style < 4; ++style) {
        // The style is the fourth \genfrac argument. Style 3 already sets the numerator at the
        // smallest size, so it matches style 2.
        auto d = typesetOk(QStringLiteral("\\genfrac{}{}{}{%1}{a}{b}").arg(style), Mode::Inline);
        QVERIFY(d);
        const auto a = glyphsOf(*d, italic('a'));
        QCOMPARE(a.size(), size_t(1));
        QVERIFY2(std::abs(a[0]->w - expected[style]) < 0.01, qPrintable(QString::number(a[0]->w)));
    }
}

void CommandsTest::substackRowsCentredUnderTheOperator() {
    // The middle row is the widest, so the narrower a and c rows show whether each row is centred.
    auto d = typesetOk(QStringLiteral("\\sum_{\\substack{a \\\\ b+b+b+b \\\\ c}} x"));
    QVERIFY(d);
    const QRectF sum = unionOf(*d, withRole(*d, RoleBigOperator));
    const QRectF a = unionOf(*d, glyphsOf(*d, italic('a')));
    const QRectF b = unionOf(*d, glyphsOf(*d, italic('b')));
    const QRectF c = unionOf(*d, glyphsOf(*d, italic('c')));
    QVERIFY(!sum.isEmpty() && !a.isEmpty() && !b.isEmpty() && !c.isEmpty());
    for (const QRectF& row : {a, b, c}) {
        QVERIFY2(std::abs(row.center().x() - sum.center().x()) < 0.05 * kSize,
                 qPrintable(QStringLiteral("%1 vs %2").arg(row.center().x()).arg(sum.center().x())));
        // Every row hangs entirely below the operator's ink.
        QVERIFY(row.top() > sum.bottom());
    }
    QVERIFY(a.bottom() < b.top() && b.bottom() < c.top());
    // Rows are in the subscript's size.
    QVERIFY(std::abs(glyphsOf(*d, italic('a'))[0]->w - scriptScale() * kSize) < 0.01);
}

void CommandsTest::boxesPadTheirContent_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("background");
    QTest::addColumn<int>("frameRules");
    QTest::addColumn<bool>("mathContent");
    QTest::newRow("colorbox text") << "\\colorbox{yellow}{text}" << true << 0 << false;
    QTest::newRow("colorbox math") << "\\colorbox{yellow}{$x^2$}" << true << 0 << true;
    QTest::newRow("fcolorbox") << "\\fcolorbox{red}{yellow}{text}" << true << 4 << false;
    QTest::newRow("fbox") << "\\fbox{text}" << false << 4 << false;
    QTest::newRow("fbox math") << "\\fbox{$x$}" << false << 4 << true;
    QTest::newRow("boxed") << "\\boxed{x}" << false << 4 << true;
}

void CommandsTest::boxesPadTheirContent() {
    QFETCH(QString, formula);
    QFETCH(bool, background);
    QFETCH(int, frameRules);
    QFETCH(bool, mathContent);
    auto d = typesetOk(formula);
    QVERIFY(d);
    QRectF content;
    if (mathContent) {
        const auto x = glyphsOf(*d, italic('x'));
        content = unionOf(*d, x);
        // For math content, only the left edge is moved, from the ink to the glyph's origin; the
        // rest stays the ink union.
        content.setLeft(x[0]->x);  // the glyph's origin, not its ink
    } else {
        QCOMPARE(textOf(*d, RoleNone), QStringLiteral("text"));
        // The text's advance box: its origin and advance, the ink's height.
        for (const Item& it : d->items)
            if (it.type == Item::Type::Text) {
                const QRectF ink = itemBounds(*d, it);
                const QFontMetricsF fm(d->texts[it.index].font);
                // Only one text item is expected, and the loop keeps the last one it sees.
                content = QRectF(it.x, ink.top(), fm.horizontalAdvance(d->texts[it.index].text), ink.height());
            }
    }
    QVERIFY(!content.isEmpty());
    // The padding is taken as 0.3 em, which is 12 px.
    const double pad = 0.3 * kSize;
    const auto fill = withRole(*d, RoleBackground);
    QCOMPARE(fill.size(), size_t(background ? 1 : 0));
    if (background) {
        const QRectF r = rect(*d, fill[0]);
        QCOMPARE(QColor::fromRgba(fill[0]->colour), QColor(Qt::yellow));
        // \fboxsep on the left; the content's advance plus \fboxsep on the right.
        QVERIFY2(std::abs(content.left() - r.left() - pad) < 0.5,
                 qPrintable(QStringLiteral("%1 %2").arg(content.left()).arg(r.left())));
        // The right edge gets 1.5 px of slack. The bottom only needs to reach the content, with no
        // padding required below.
        QVERIFY(r.right() >= content.right() + pad - 1.5);
        QVERIFY(r.top() <= content.top() - pad + 0.5 && r.bottom() >= content.bottom() + 0.5);
        // The fill is drawn first, under the content.
        QCOMPARE(&d->items.front(), fill[0]);
    }
    const auto frame = withRole(*d, RoleFrame);
    // A frame is four rules. Only its left and top padding are checked.
    QCOMPARE(int(frame.size()), frameRules);
    if (frameRules) {
        const QRectF box = unionOf(*d, frame);
        QVERIFY(box.left() <= content.left() - pad + 0.01 && box.top() <= content.top() - pad + 0.5);
        if (formula.startsWith(QLatin1String("\\fcolorbox")))
            QCOMPARE(QColor::fromRgba(frame[0]->colour), QColor(Qt::red));
    }
}

void CommandsTest::sizeCommandsScaleTheRestOfTheGroup_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("factor");
    // Each step from normalsize up is a factor of 1.2. Large is 1.2² = 1.44, LARGE is 1.2³ =
    // 1.728, huge is 1.2⁴ ≈ 2.074 and Huge is 1.2⁵ ≈ 2.488.
    const std::pair<const char*, double> sizes[] = {{"tiny", 0.5},  {"scriptsize", 0.7}, {"footnotesize", 0.8},
                                                    {"small", 0.9}, {"normalsize", 1.0}, {"large", 1.2},
                                                    {"Large", 1.44}, {"LARGE", 1.728},   {"huge", 2.074},
                                                    {"Huge", 2.488}};
    for (const auto& [name, factor] : sizes) QTest::newRow(name) << QString::fromLatin1(name) << factor;
}

void CommandsTest::sizeCommandsScaleTheRestOfTheGroup() {
    QFETCH(QString, command);
    QFETCH(double, factor);
    // The size command sits after a inside the braces. It must scale b and its script c, but
    // neither a before it nor d after the group. With \large, b is 48 px and c is 48 px times the
    // script scale.
    auto d = typesetOk(QStringLiteral("{a \\%1 b^c} d").arg(command));
    QVERIFY(d);
    auto size = [&](char c) { return glyphsOf(*d, italic(c))[0]->w; };
    QCOMPARE(size('a'), float(kSize));
    QVERIFY(std::abs(size('b') - factor * kSize) < 0.01);
    QVERIFY(std::abs(size('c') - factor * scriptScale() * kSize) < 0.01);
    QCOMPARE(size('d'), float(kSize));  // the group ends the size
}

void CommandsTest::arrayRulesSolidAndDashed() {
    auto d = typesetOk(QStringLiteral("\\begin{array}{c:c|c} a & b & c \\\\ \\hdashline d & e & f \\\\ \\hline g & h & i"
                                      "\\end{array}"));
    QVERIFY(d);
    const auto rules = withRole(*d, RoleArrayRule);
    const QRectF all = unionOf(*d, rules);
    std::vector<QRectF> vertical, horizontal;
    // Items taller than wide count as column rules; the rest are row rules.
    for (auto* it : rules) (it->h > it->w ? vertical : horizontal).push_back(rect(*d, it));
    // The dashed column rule is a column of short dashes left of the solid one, which is one rule.
    const double solidX = std::max_element(vertical.begin(), vertical.end(), [](auto& l, auto& r) {
                              return l.height() < r.height();
                          })->left();
    int dashes = 0;
    for (const QRectF& r : vertical) {
        if (std::abs(r.left() - solidX) < 0.01) {
            QVERIFY(std::abs(r.height() - all.height()) < 0.01);
        } else {
            QVERIFY(r.left() < solidX);
            QVERIFY(r.height() <= 0.4 * kSize + 0.01);
            ++dashes;
        }
    }
    QVERIFY(dashes >= 3);
    // \hdashline gives dashes across the full width; \hline one rule.
    int hdashes = 0, hsolid = 0;
    for (const QRectF& r : horizontal) {
        // A row rule spanning the full width is the \hline. Each shorter one counts as a dash.
        if (r.width() > all.width() - 0.01)
            ++hsolid;
        else
            ++hdashes;
    }
    QCOMPARE(hsolid, 1);
    QVERIFY(hdashes >= 3);
    // The dashed line runs between the first and second rows.
    const double ay = unionOf(*d, glyphsOf(*d, italic('a'))).bottom(), dy = unionOf(*d, glyphsOf(*d, italic('d'))).top();
    for (const QRectF& r : horizontal)
        if (r.width() < all.width() - 0.01) QVERIFY(r.top() > ay && r.bottom() < dy);
}

void CommandsTest::clineSpansItsColumns() {
    auto d = typesetOk(QStringLiteral("\\begin{array}{ccc} a & b & c \\\\ \\cline{2-3} d & e & f \\end{array}"));
    QVERIFY(d);
    const auto rules = withRole(*d, RoleArrayRule);
    QCOMPARE(rules.size(), size_t(1));
    const QRectF r = rect(*d, rules[0]);
    const QRectF a = unionOf(*d, glyphsOf(*d, italic('a'))), b = unionOf(*d, glyphsOf(*d, italic('b')));
    const QRectF c = unionOf(*d, glyphsOf(*d, italic('c')));
    // The rule must start between columns 1 and 2 and end exactly at the formula's right edge.
    QVERIFY(r.left() > a.right() && r.left() < b.left());  // starts in the gap before column 2
    QVERIFY(r.right() >= c.right());                       // runs to the right edge
    QVERIFY(std::abs(r.right() - d->width) < 0.01);
}

void CommandsTest::arraystretchScalesRows() {
    const QString rows = QStringLiteral("\\begin{array}{c} a \\\\ b \\end{array}");
    auto gapOf = [&](const std::shared_ptr<const FormulaData>& d) {
        // The gap is measured between the ink bottoms of a and b, which rest on their row
        // baselines.
        return rect(*d, glyphsOf(*d, italic('b'))[0]).bottom() - rect(*d, glyphsOf(*d, italic('a'))[0]).bottom();
    };
    auto plain = typesetOk(rows);
    auto stretched = typesetOk(QStringLiteral("\\renewcommand{\\arraystretch}{2}") + rows);
    QVERIFY(plain && stretched);
    // Plain rows are 1.2 em apart, which is 48 px. A stretch of 2 doubles the gap to 96 px.
    QVERIFY(std::abs(gapOf(plain) - 1.2 * kSize) < 0.01);  // \baselineskip
    QVERIFY(std::abs(gapOf(stretched) - 2.4 * kSize) < 0.01);
    // Set in one formula of a document, it holds for the next.
    Options o = sized();
    o.document = std::make_shared<Document>();
    // The definition formula draws nothing but must still parse for the Document to keep the
    // setting.
    QVERIFY(typesetWith(QStringLiteral("\\renewcommand\\arraystretch{1.5}"), o));
    auto later = typesetWith(rows, o);
    QVERIFY(later);
    // A stretch of 1.5 gives 1.5 × 48 = 72 px.
    QVERIFY(std::abs(gapOf(later) - 1.8 * kSize) < 0.01);
}

void CommandsTest::tagSitsAtTheRightMargin_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("tag");
    QTest::newRow("tag") << "x = 1 \\tag{3}" << "(3)";
    // The starred form adds no parentheses around the tag.
    QTest::newRow("tag star") << "x = 1 \\tag*{A.1}" << "A.1";
    // Math inside the tag is drawn as glyphs, so the tag's text runs hold only the parentheses.
    QTest::newRow("equation") << "\\begin{equation} x = 1 \\tag{$\\ast$} \\end{equation}" << "()";
    QTest::newRow("align star") << "\\begin{align*} x &= 1 \\tag{4} \\end{align*}" << "(4)";
    QTest::newRow("gather star") << "\\begin{gather*} x = 1 \\tag{5} \\end{gather*}" << "(5)";
}

void CommandsTest::tagSitsAtTheRightMargin() {
    QFETCH(QString, formula);
    QFETCH(QString, tag);
    Options o = sized();
    o.displayWidth = 600;
    auto d = typesetWith(formula, o);
    QVERIFY(d);
    // With a display width set, the formula is exactly that wide.
    QCOMPARE(d->width, 600.0);
    const auto tagItems = withRole(*d, RoleTag);
    QVERIFY(!tagItems.empty());
    QCOMPARE(textOf(*d, RoleTag), tag);
    // The tag ends at the right margin, on the equation's baseline; the equation stays centred.
    const double right = tagBounds(*d).right();
    for (auto* it : tagItems)
        if (it->type == Item::Type::Text) QVERIFY(std::abs(it->y - glyphsOf(*d, italic('x'))[0]->y) < 0.01);
    QVERIFY2(std::abs(right - 600) < 1, qPrintable(QString::number(right)));
    const QRectF x = unionOf(*d, glyphsOf(*d, italic('x')));
    // The equation must stay near the middle: x starts between 200 and 300 px of the 600 px
    // display.
    QVERIFY(x.left() > 200 && x.left() < 300);
    // Without a display width the tag follows at a quad.
    auto natural = typesetOk(formula);
    QVERIFY(natural && natural->width < 300);
}

void CommandsTest::tagGoesBelowWhenTheDisplayIsNarrow_data() {
    // Display widths relative to the equation's own width: between it and the width it needs with
    // its tag beside it, and below it (the equation then scrolls).
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("untagged");
    QTest::addColumn<double>("room");  // display width = untagged equation's width + room × em
    QTest::newRow("tag, a little room") << "x + y = 1 \\tag{3}" << "x + y = 1" << 0.5;
    // Negative room makes the display narrower than the equation, whose own width then sets the
    // formula's width.
    QTest::newRow("tag, equation wider") << "x + y = 1 \\tag{3}" << "x + y = 1" << -2.0;
    QTest::newRow("tag star") << "x + y = 1 \\tag*{A.1}" << "x + y = 1" << 1.0;
    QTest::newRow("align, two rows") << "\\begin{align} x &= 1 \\\\ y + x &= 2 \\end{align}"
                                     << "\\begin{align*} x &= 1 \\\\ y + x &= 2 \\end{align*}" << 0.5;
}

void CommandsTest::tagGoesBelowWhenTheDisplayIsNarrow() {
    // As TeX sets an equation number that does not fit beside its equation: on a line of its own
    // below, flush right; the equation stays centred in the display.
    QFETCH(QString, formula);
    QFETCH(QString, untagged);
    QFETCH(double, room);
    auto plain = typesetOk(untagged);
    QVERIFY(plain);
    Options o = sized();
    // For example, an untagged width of 200 px with room 0.5 gives a display of 220 px.
    const double width = plain->width + room * kSize;
    o.displayWidth = width;
    auto d = typesetWith(formula, o);
    QVERIFY(d);
    const auto xs = glyphsOf(*d, italic('x'));
    QVERIFY(!xs.empty());
    const QRectF equation = unionOf(*d, xs);
    const QRectF tag = tagBounds(*d);
    QVERIFY(!tag.isEmpty());
    // Flush right at the display width, or at the equation's end where that is wider.
    QCOMPARE(d->width, std::max(width, plain->width));
    QVERIFY2(std::abs(tag.right() - d->width) < 1, qPrintable(QString::number(tag.right())));
    // Below the row it numbers: the first x belongs to the first row.
    QVERIFY2(tag.top() > xs[0]->y, qPrintable(QStringLiteral("%1 vs %2").arg(tag.top()).arg(xs[0]->y)));
    QVERIFY(tag.top() >= unionOf(*d, {xs[0]}).bottom());
    // Centred: the equation's x's sit where they sit in the untagged formula, shifted by half the room.
    const double shift = std::max(0.0, room * kSize / 2);
    QVERIFY(std::abs(equation.left() - (unionOf(*plain, glyphsOf(*plain, italic('x'))).left() + shift)) < 0.5);
    if (formula.contains(QLatin1String("align"))) {
        // Each tag under its own row, above the next one.
        QCOMPARE(textOf(*d, RoleTag), QStringLiteral("(1)(2)"));
        const auto ys = glyphsOf(*d, italic('y'));
        float first = 1e9;
        for (const Item& it : d->items)
            if (it.role == RoleTag) first = std::min(first, it.y);
        // The first tag of an align must lie between the rows holding x and y.
        QVERIFY(first > xs[0]->y && first < ys[0]->y);
    }
    // With room for both, the tag is back beside the equation.
    o.displayWidth = plain->width + 6 * kSize;
    auto wide = typesetWith(formula, o);
    QVERIFY(wide);
    float firstTag = 1e9;
    for (const Item& it : wide->items)
        if (it.role == RoleTag) firstTag = std::min(firstTag, it.y);
    QCOMPARE(firstTag, glyphsOf(*wide, italic('x'))[0]->y);
}

void CommandsTest::numberedEnvironmentsCountRows() {
    Options o = sized();
    o.document = std::make_shared<Document>();
    // Row 1 takes (1), row 2 takes none through \notag, and row 3 shows (x). Row 4 then takes (2),
    // because a \tag does not use up a number.
    auto d = typesetWith(QStringLiteral("\\begin{align} a &= b \\\\ c &= d \\notag \\\\ e &= f \\tag{x} \\\\ g &= h "
                                        "\\end{align}"),
                         o);
    QVERIFY(d);
    QCOMPARE(textOf(*d, RoleTag), QStringLiteral("(1)(x)(2)"));
    // Each number on its row's baseline.
    std::vector<float> tagRows;
    for (const Item& it : d->items)
        if (it.role == RoleTag && std::find(tagRows.begin(), tagRows.end(), it.y) == tagRows.end())
            tagRows.push_back(it.y);
    QCOMPARE(tagRows.size(), size_t(3));
    QCOMPARE(tagRows[0], glyphsOf(*d, italic('a'))[0]->y);
    QCOMPARE(tagRows[1], glyphsOf(*d, italic('e'))[0]->y);
    QCOMPARE(tagRows[2], glyphsOf(*d, italic('g'))[0]->y);
    // The counter runs on through the document; starred forms take no number.
    auto next = typesetWith(QStringLiteral("\\begin{gather} u \\\\ v \\nonumber \\end{gather}"), o);
    QVERIFY(next);
    QCOMPARE(textOf(*next, RoleTag), QStringLiteral("(3)"));
    auto starred = typesetWith(QStringLiteral("\\begin{alignat*}{2} a &= b & c &= d \\end{alignat*}"), o);
    QVERIFY(starred && withRole(*starred, RoleTag).empty());
    QVERIFY(typesetWith(QStringLiteral("\\begin{equation} y \\end{equation}"), o));
    // The counter reads 4: three align and gather numbers plus the equation's.
    QCOMPARE(o.document->equationCounter(), 4);
    // A formula that fails to parse takes no number.
    QVERIFY(!typesetWith(QStringLiteral("\\begin{equation} \\frac{y \\end{equation}"), o));
    QCOMPARE(o.document->equationCounter(), 4);
}

void CommandsTest::multlineAlignsFirstLeftLastRight() {
    auto d = typesetOk(QStringLiteral("\\begin{multline} a+b+c+d+e \\\\ f \\\\ g \\end{multline}"));
    QVERIFY(d);
    const QRectF a = unionOf(*d, glyphsOf(*d, italic('a'))), e = unionOf(*d, glyphsOf(*d, italic('e')));
    const QRectF f = unionOf(*d, glyphsOf(*d, italic('f'))), g = unionOf(*d, glyphsOf(*d, italic('g')));
    // The last line must end within 4 px of the first line's right end, or beyond it.
    QVERIFY(g.right() > e.right() - 0.1 * kSize);               // last line flush right
    QVERIFY(f.center().x() > a.left() && f.center().x() < g.left());  // middle line centred
    // The middle line's centre must lie within 6 px of the first line's midpoint.
    QVERIFY(std::abs(f.center().x() - (a.left() + e.right()) / 2) < 0.15 * kSize);
    QCOMPARE(textOf(*d, RoleTag), QStringLiteral("(1)"));
    // multline carries its single number on the last line's baseline.
    for (const Item& it : d->items)
        if (it.role == RoleTag) QCOMPARE(it.y, glyphsOf(*d, italic('g'))[0]->y);
}

void CommandsTest::overlapsTakeNoWidth_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("side");  // where the overlapping content lies: 1 right, -1 left, 0 centred
    QTest::newRow("mathrlap") << "a\\mathrlap{xyz}b" << 1;
    QTest::newRow("mathllap") << "a\\mathllap{xyz}b" << -1;
    QTest::newRow("mathclap") << "a\\mathclap{xyz}b" << 0;
    QTest::newRow("rlap") << "a\\rlap{$xyz$}b" << 1;
    QTest::newRow("llap") << "a\\llap{$xyz$}b" << -1;
    QTest::newRow("clap") << "a\\clap{$xyz$}b" << 0;
}

void CommandsTest::overlapsTakeNoWidth() {
    QFETCH(QString, formula);
    QFETCH(int, side);
    auto d = typesetOk(formula);
    auto plain = typesetOk(QStringLiteral("ab"));
    QVERIFY(d && plain);
    // The overlapped content adds nothing: the width equals that of plain "ab".
    QVERIFY(std::abs(d->width - plain->width) < 0.01);
    const QRectF b = rect(*d, glyphsOf(*d, italic('b'))[0]);
    // b's ink-to-origin offset is taken from the plain formula. Subtracting it from b's ink left
    // gives b's origin here, which is where the overlap is anchored.
    const double point = b.left() - (rect(*plain, glyphsOf(*plain, italic('b'))[0]).left() -
                                     glyphsOf(*plain, italic('b'))[0]->x);  // b's origin
    const QRectF lap = unionOf(*d, glyphsOf(*d, italic('x'))).united(unionOf(*d, glyphsOf(*d, italic('z'))));
    const double origin = glyphsOf(*d, italic('x'))[0]->x;
    if (side == 1) QVERIFY(std::abs(origin - point) < 0.01);
    // A left overlap must end close to that point: no more than 4 px past it and no more than 8 px
    // before it.
    if (side == -1) QVERIFY(lap.right() <= point + 0.1 * kSize && lap.right() > point - 0.2 * kSize);
    if (side == 0) QVERIFY(std::abs(lap.center().x() - point) < 0.1 * kSize);
}

void CommandsTest::smashAndRaise() {
    auto full = typesetOk(QStringLiteral("\\frac{a}{b}"), Mode::Inline);
    auto top = typesetOk(QStringLiteral("\\smash[t]{\\frac{a}{b}}"), Mode::Inline);
    auto bottom = typesetOk(QStringLiteral("\\smash[b]{\\frac{a}{b}}"), Mode::Inline);
    auto both = typesetOk(QStringLiteral("\\smash{\\frac{a}{b}}"), Mode::Inline);
    QVERIFY(full && top && bottom && both);
    // Smashing the top zeroes the ascent and keeps the descent. Smashing the bottom does the
    // reverse, and plain \smash zeroes both.
    QCOMPARE(top->ascent, 0.0);
    QVERIFY(std::abs(top->descent - full->descent) < 0.01);
    QCOMPARE(bottom->descent, 0.0);
    QVERIFY(std::abs(bottom->ascent - full->ascent) < 0.01);
    QVERIFY(both->ascent == 0 && both->descent == 0);
    // Smashing changes only the reported extents; every item is still drawn.
    QCOMPARE(both->items.size(), full->items.size());  // still drawn
    auto flat = typesetOk(QStringLiteral("x\\raisebox{0em}{A}"));
    auto raised = typesetOk(QStringLiteral("x\\raisebox{0.5em}{A}"));
    auto lowered = typesetOk(QStringLiteral("x\\raisebox{-0.25em}{A}"));
    QVERIFY(flat && raised && lowered);
    auto textY = [](const FormulaData& d) {
        for (const Item& it : d.items)
            if (it.type == Item::Type::Text) return double(it.y);
        return 1e9;
    };
    // Raising by 0.5 em moves the text up 20 px, so y drops by 20. Lowering by 0.25 em moves it
    // down 10 px.
    QVERIFY(std::abs(textY(*raised) - (textY(*flat) - 0.5 * kSize)) < 0.01);
    QVERIFY(std::abs(textY(*lowered) - (textY(*flat) + 0.25 * kSize)) < 0.01);
    QVERIFY(raised->ascent > flat->ascent + 0.45 * kSize);
}

void CommandsTest::extensibleArrowsSpanTheLongerLabel_data() {
    QTest::addColumn<QString>("command");
    for (const char* name : {"xleftarrow", "xrightarrow", "xLeftarrow", "xRightarrow", "xleftrightarrow",
                             "xLeftrightarrow", "xhookleftarrow", "xhookrightarrow", "xmapsto", "xrightharpoonup",
                             "xleftharpoondown", "xrightleftharpoons", "xtofrom", "xlongequal"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void CommandsTest::extensibleArrowsSpanTheLongerLabel() {
    QFETCH(QString, command);
    // Longer label below, then above; the arrow is as wide as it plus half a label em each side.
    for (const QString& f : {QStringLiteral("\\%1[aaaaaaaaaa]{b}"), QStringLiteral("\\%1[b]{aaaaaaaaaa}")}) {
        auto d = typesetOk(f.arg(command));
        QVERIFY(d);
        const QRectF label = unionOf(*d, glyphsOf(*d, italic('a')));
        const QRectF other = unionOf(*d, glyphsOf(*d, italic('b')));
        const QRectF arrow = unionOf(*d, withRole(*d, RoleArrow));
        QVERIFY(!arrow.isEmpty());
        // labelAdvance is ten a's at the label's size w. Each uses the advance of the first script
        // variant when the font has one, else of the base glyph, scaled from font units.
        const double labelAdvance = 10 * glyphsOf(*d, italic('a'))[0]->w *
                                    font().metrics(font().scriptGlyph(italic('a'), 1) ? font().scriptGlyph(italic('a'), 1)
                                                                                       : font().glyphFor(italic('a')))
                                        .advance /
                                    font().unitsPerEm();
        const double expected = labelAdvance + scriptScale() * kSize;
        // The arrow width may differ from the expected value by 0.08 em, which is 3.2 px.
        QVERIFY2(std::abs(arrow.width() - expected) < 0.08 * kSize,
                 qPrintable(QStringLiteral("%1 arrow %2, expected %3").arg(command).arg(arrow.width()).arg(expected)));
        QVERIFY(arrow.left() < label.left() && arrow.right() > label.right());
        // One label above the arrow, the other below.
        const bool longBelow = f.contains(QLatin1String("[aaaa"));
        const QRectF above = longBelow ? other : label, below = longBelow ? label : other;
        QVERIFY(above.bottom() <= arrow.top() + 0.01);
        QVERIFY(below.top() >= arrow.bottom() - 0.01);
    }
}

void CommandsTest::lineDecorations_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("above");
    QTest::newRow("underbar") << "\\underbar{AB}" << int(RoleUnderline) << 1 << false;
    QTest::newRow("overlinesegment") << "\\overlinesegment{AB}" << int(RoleOverline) << 3 << true;
    QTest::newRow("underlinesegment") << "\\underlinesegment{AB}" << int(RoleUnderline) << 3 << false;
    QTest::newRow("overgroup") << "\\overgroup{AB}" << int(RoleAccent) << 1 << true;
    QTest::newRow("undergroup") << "\\undergroup{AB}" << int(RoleAccent) << 1 << false;
    QTest::newRow("utilde") << "\\utilde{AB}" << int(RoleAccent) << 1 << false;
}

void CommandsTest::lineDecorations() {
    QFETCH(QString, formula);
    QFETCH(int, role);
    QFETCH(int, items);
    QFETCH(bool, above);
    auto d = typesetOk(formula);
    QVERIFY(d);
    const auto marks = withRole(*d, std::uint16_t(role));
    // Each decoration must produce at least the listed number of items in its role.
    QVERIFY(int(marks.size()) >= items);
    const QRectF base = unionOf(*d, glyphsOf(*d, italic('A'))).united(unionOf(*d, glyphsOf(*d, italic('B'))));
    const QRectF mark = unionOf(*d, marks);
    if (above)
        QVERIFY(mark.bottom() <= base.top() + 0.01);
    else
        QVERIFY(mark.top() >= base.bottom() - 0.01);
    // Wide marks span the base.
    QVERIFY(mark.width() >= base.width() * 0.8);
}

void CommandsTest::verbatimAndCharacterCodes() {
    auto d = typesetOk(QStringLiteral("\\verb|a{b}\\c| \\verb*+x y+"));
    QVERIFY(d);
    QCOMPARE(d->texts.size(), size_t(2));
    QCOMPARE(d->texts[0].text, QStringLiteral("a{b}\\c"));
    QCOMPARE(d->texts[1].text, QStringLiteral("x\u2423y"));
    QCOMPARE(d->texts[0].font.styleHint(), QFont::Monospace);
    // The hex, decimal and octal forms all denote 65 and must each give the one glyph for 'A'.
    for (const char* f : {"\\char\"41", "\\char65", "\\char'101"}) {
        auto c = typesetOk(QString::fromLatin1(f));
        QVERIFY(c);
        QCOMPARE(c->items.size(), size_t(1));
        QCOMPARE(c->items[0].index, font().glyphFor('A'));
    }
    // \pmb is bold symbol, \mathnormal the default alphabet.
    auto pmb = typesetOk(QStringLiteral("\\pmb{x}")), bold = typesetOk(QStringLiteral("\\boldsymbol{x}"));
    auto normal = typesetOk(QStringLiteral("\\mathnormal{x}")), plain = typesetOk(QStringLiteral("x"));
    QVERIFY(pmb && bold && normal && plain);
    // \pmb must pick the same glyph as \boldsymbol, and one different from the plain italic x.
    QCOMPARE(pmb->items[0].index, bold->items[0].index);
    QVERIFY(pmb->items[0].index != plain->items[0].index);
    QCOMPARE(normal->items[0].index, plain->items[0].index);
}

void CommandsTest::macrosExpandTheirArgumentsInOrder_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("same");  // a formula without macros that must lay out identically
    QTest::newRow("newcommand two") << "\\newcommand{\\pair}[2]{(#1,#2)} \\pair{a}{b}" << "(a,b)";
    QTest::newRow("def swapped") << "\\def\\f#1#2{#2-#1} \\f{x}{y}" << "y-x";
    // Undelimited parameters take single tokens, so "ab" fills #1 and #2.
    QTest::newRow("def single tokens") << "\\def\\f#1#2{#1^#2} \\f ab" << "a^b";
    QTest::newRow("default argument") << "\\newcommand{\\p}[2][1]{#1^{#2}} \\p{x} + \\p[2]{y}" << "1^{x} + 2^{y}";
    QTest::newRow("providecommand keeps") << "\\def\\a{x}\\providecommand{\\a}{y}\\a" << "x";
    QTest::newRow("renewcommand") << "\\def\\a{x}\\renewcommand{\\a}{y}\\a" << "y";
    // \gdef escapes the group. The empty group {} left behind draws nothing, so "{} z" is the
    // matching layout.
    QTest::newRow("gdef") << "{\\gdef\\g{z}} \\g" << "{} z";
    QTest::newRow("let to command") << "\\let\\al=\\alpha \\al b" << "\\alpha b";
    // \let copies the macro's current meaning, so redefining \a afterwards leaves \b as x.
    QTest::newRow("let to macro") << "\\def\\a{x}\\let\\b\\a \\def\\a{y} \\b\\a" << "xy";
    QTest::newRow("command argument") << "\\newcommand\\twice[1]{#1#1} \\twice\\alpha" << "\\alpha\\alpha";
    QTest::newRow("control word before letter") << "\\def\\s{\\alpha}\\s x" << "\\alpha x";
    QTest::newRow("macro in macro") << "\\def\\a#1{[#1]}\\def\\b#1{\\a{#1}\\a{#1}}\\b{n}" << "[n][n]";
    // ## in a macro body yields a single literal '#'.
    QTest::newRow("hash escape") << "\\def\\h{\\text{##}}\\h" << "\\text{\\#}";
    QTest::newRow("in text") << "\\def\\w{word}\\text{a \\w}" << "\\text{a word}";
    QTest::newRow("operator") << "\\DeclareMathOperator{\\Tr}{Tr} \\Tr x" << "\\operatorname{Tr} x";
}

void CommandsTest::macrosExpandTheirArgumentsInOrder() {
    QFETCH(QString, formula);
    QFETCH(QString, same);
    auto d = typesetOk(formula), e = typesetOk(same);
    QVERIFY(d && e);
    // Identical layout means the same number of items, and in the same order the same glyph at the
    // same position.
    QCOMPARE(d->items.size(), e->items.size());
    for (size_t i = 0; i < d->items.size(); ++i) {
        QCOMPARE(d->items[i].index, e->items[i].index);
        QVERIFY(std::abs(d->items[i].x - e->items[i].x) < 0.01);
        QVERIFY(std::abs(d->items[i].y - e->items[i].y) < 0.01);
    }
    QVERIFY(std::abs(d->width - e->width) < 0.01);
}

void CommandsTest::definitionsCarryAcrossFormulasOfADocument() {
    Options o = sized();
    o.document = std::make_shared<Document>();
    // The two definitions are kept in the Document even though the formula also draws content.
    QVERIFY(typesetWith(QStringLiteral("\\newcommand{\\R}{\\mathbb{R}} \\def\\sq#1{#1^2} x \\in \\R"), o));
    QCOMPARE(o.document->macroCount(), 2);
    auto later = typesetWith(QStringLiteral("\\sq{y} \\in \\R"), o);
    auto direct = typesetOk(QStringLiteral("y^2 \\in \\mathbb{R}"));
    QVERIFY(later && direct);
    QCOMPARE(later->items.size(), direct->items.size());
    // A formula that fails leaves the document's definitions as they were.
    QVERIFY(!typesetWith(QStringLiteral("\\def\\bad{x} \\frac{"), o));
    QCOMPARE(o.document->macroCount(), 2);
    QVERIFY(!typesetWith(QStringLiteral("\\bad"), o));
    // Without a document each formula starts afresh.
    QVERIFY(!typesetOk(QStringLiteral("\\sq{y}")));
    // A snapshot sets a formula again as it was first set: same definitions, same number, and the
    // document itself moves on only once.
    const int counter = o.document->equationCounter();
    // The snapshot is taken before the numbered formula. Each replay takes a fresh snapshot of it,
    // so the replays affect neither each other nor the live Document.
    const auto before = o.document->snapshot();
    const QString numbered = QStringLiteral("\\begin{equation} \\sq{x} \\newcommand\\cu[1]{#1^3} \\end{equation}");
    auto first = typesetWith(numbered, o);
    QVERIFY(first);
    QCOMPARE(o.document->equationCounter(), counter + 1);
    for (int again = 0; again < 2; ++again) {
        Options replay = o;
        replay.document = before->snapshot();
        auto same = typesetWith(numbered, replay);
        QVERIFY(same);
        QCOMPARE(textOf(*same, RoleTag), textOf(*first, RoleTag));
        QCOMPARE(same->width, first->width);
    }
    QCOMPARE(before->equationCounter(), counter);
    QCOMPARE(before->macroCount(), 2);
    // Only the live Document keeps \cu from the numbered formula, bringing it to three macros.
    QCOMPARE(o.document->macroCount(), 3);
}

void CommandsTest::runawayMacrosFailWithinTheBound_data() {
    QTest::addColumn<QString>("formula");
    QTest::newRow("self") << "\\def\\a{\\a}\\a";
    QTest::newRow("growing") << "\\def\\a{x\\a}\\a";
    QTest::newRow("doubling") << "\\def\\a{\\a\\a}\\a";
    QTest::newRow("mutual") << "\\def\\a{\\b}\\def\\b{\\a}\\a";
    // The argument doubles on each call, so growth of the source, not only depth, must be bounded.
    QTest::newRow("argument doubling") << "\\def\\a#1{\\a{#1#1}}\\a{xx}";
    QTest::newRow("in text") << "\\def\\a{\\a}\\text{\\a}";
    QTest::newRow("nested groups") << "\\def\\a{{\\a}}\\a";
    QTest::newRow("default argument") << "\\newcommand\\a[1][\\a]{#1}\\a";
    // A tail call that grows the formula by 80 letters a time stops at the length of a formula.
    QTest::newRow("long tail call") << "\\def\\a{" + QString(80, u'N') + "a\\a}\\a";
}

void CommandsTest::runawayMacrosFailWithinTheBound() {
    QFETCH(QString, formula);
    auto result = typeset(formula, Mode::Display, sized());
    QVERIFY(std::holds_alternative<ParseError>(result));
    const ParseError& e = std::get<ParseError>(result);
    QVERIFY2(e.reason.contains(QLatin1String("macro")) || e.reason.contains(QLatin1String("nesting")),
             qPrintable(e.reason));
    // The reported error position must fall within the source, with its end included.
    QVERIFY(e.position >= 0 && e.position <= formula.size());
}

void CommandsTest::mathInsideTextIsTypeset() {
    auto d = typesetOk(QStringLiteral("\\text{if $x > 0$ then}"));
    QVERIFY(d);
    QString all;
    for (const TextRun& t : d->texts) all += t.text;
    // The math between the text pieces is removed from the text runs, which leaves "if " followed
    // by " then".
    QCOMPARE(all, QStringLiteral("if  then"));
    const auto x = glyphsOf(*d, italic('x'));
    QCOMPARE(x.size(), size_t(1));
    // Math inside \text in a display formula is set in text style, at full size.
    QCOMPARE(x[0]->w, float(kSize));  // text style inside display
    QCOMPARE(glyphsOf(*d, '>').size(), size_t(1));
    QCOMPARE(glyphsOf(*d, '0').size(), size_t(1));
    // In order: "if ", the math, " then".
    const Item* first = nullptr;
    const Item* last = nullptr;
    for (const Item& it : d->items)
        if (it.type == Item::Type::Text) (first ? last : first) = &it;
    QVERIFY(first && last);
    QVERIFY(x[0]->x > first->x && x[0]->x < last->x);
    // The relation keeps its spaces inside the text.
    const QRectF gt = rect(*d, glyphsOf(*d, '>')[0]), xr = rect(*d, x[0]);
    // The relation keeps a gap of more than 8 px to x.
    QVERIFY(gt.left() - xr.right() > 0.2 * kSize);
}

void CommandsTest::inlineFormulaCutsAfterOuterRelationsAndOperators_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("pieces");
    // Cuts fall after '+', '=' and '-', giving four pieces.
    QTest::newRow("relations and operators") << "a + b = c - d" << 4;
    // Consecutive relations form one run, with a single cut after it.
    QTest::newRow("relation run") << "a \\le= b" << 2;
    QTest::newRow("group stays whole") << "{a + b} = {c + d}" << 2;
    QTest::newRow("fraction and script stay whole") << "\\frac{a+b}{c=d} x^{a+b=c}" << 1;
    // A leading minus is unary, so it causes no cut.
    QTest::newRow("unary minus") << "-a = -b" << 2;
    // A trailing relation produces no empty last piece.
    QTest::newRow("trailing relation") << "a =" << 1;
    QTest::newRow("colour at the outer level") << "\\color{red} a + b" << 2;
}

void CommandsTest::inlineFormulaCutsAfterOuterRelationsAndOperators() {
    QFETCH(QString, formula);
    QFETCH(int, pieces);
    auto whole = typesetOk(formula, Mode::Inline);
    auto result = typesetPieces(formula, sized());
    QVERIFY(whole && std::holds_alternative<std::vector<Formula>>(result));
    const auto& parts = std::get<std::vector<Formula>>(result);
    QCOMPARE(int(parts.size()), pieces);
    // Side by side the pieces give the whole formula, item for item.
    double x = 0, ascent = 0, descent = 0;
    size_t item = 0;
    for (const Formula& p : parts) {
        for (const Item& it : p.data().items) {
            QVERIFY(item < whole->items.size());
            // Non-glyph items are matched by position only, since their index has a different
            // meaning.
            QCOMPARE(it.index == whole->items[item].index || it.type != Item::Type::Glyph, true);
            // Each piece's item positions are offset by the summed widths of the pieces before it.
            QVERIFY(std::abs(it.x + x - whole->items[item].x) < 0.01);
            QCOMPARE(it.y, whole->items[item].y);
            ++item;
        }
        x += p.width();
        ascent = std::max(ascent, p.ascent());
        descent = std::max(descent, p.descent());
    }
    QCOMPARE(item, whole->items.size());
    QVERIFY(std::abs(x - whole->width) < 0.01);
    QVERIFY(std::abs(ascent - whole->ascent) < 0.01 && std::abs(descent - whole->descent) < 0.01);
    // Each cut follows a relation or binary operator glyph.
    if (pieces > 1) {
        const auto& first = parts[0].data().items;
        const std::uint32_t last = first.back().index;
        // The first piece must end on one of the listed relation or operator glyphs.
        QVERIFY(last == font().glyphFor('+') || last == font().glyphFor('=') || last == font().glyphFor(0x2264) ||
                last == font().glyphFor(0x2212));
    }
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    CommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commands.moc"
