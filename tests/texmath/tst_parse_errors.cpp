/*
 * Checks the parser's refusals and limits through typeset, which returns either a Formula or a
 * ParseError carrying a reason and a position. One table of malformed sources fixes the reason
 * text and the index into the source where each error is reported, in both inline and display
 * mode. A second table lists unusual sources that must be accepted. Further tests cut every shared
 * formula at every length, nest groups and roots past a bound, nest \middle groups thirty deep and
 * pass absurd dimensions. These only check that a result comes back with sane values.
 */
#include "support.h"

#include <QGuiApplication>

using namespace texmath;
using namespace texmath::test;

class ParseErrorTest : public QObject {
    Q_OBJECT

private slots:
    void malformedInputIsRefused_data();
    void malformedInputIsRefused();
    void acceptedEdgeCases_data();
    void acceptedEdgeCases();
    void everyPrefixOfTheSharedSetIsHandled();
    void deepNestingIsBounded();
    void nestedMiddlesStayLinear();
    void hugeDimensionsAreClamped();
};

// Positions are indices into the source and may equal its length when input runs out. In \frac{a}
// the second argument is sought at 8, the end of the source. In x^1^2 the error is at 3, the
// second caret.
void ParseErrorTest::malformedInputIsRefused_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("reason");
    // The error points at the opening brace at index 4, not at the end of the source where the
    // brace stays unclosed.
    QTest::newRow("unclosed brace") << "x + {a" << 4 << "missing closing brace";
    QTest::newRow("stray closing brace") << "a}" << 1 << "unmatched closing brace";
    QTest::newRow("unknown command") << "a + \\foo" << 4 << "unknown command \\foo";
    QTest::newRow("frac missing argument") << "\\frac{a}" << 8 << "missing argument";
    // Position 9 is the group's closing brace, which is not taken as the missing second argument
    // of \frac.
    QTest::newRow("frac argument is brace") << "{\\frac{a}}" << 9 << "missing argument";
    QTest::newRow("sqrt without argument") << "\\sqrt" << 5 << "missing argument";
    QTest::newRow("superscript without argument") << "x^" << 2 << "missing argument for superscript";
    QTest::newRow("double superscript") << "x^1^2" << 3 << "double superscript";
    QTest::newRow("double subscript") << "x_1_2" << 3 << "double subscript";
    QTest::newRow("prime after superscript") << "x^2'" << 3 << "double superscript";
    // An unclosed \left is reported at its own start, 0, as the missing \end row is.
    QTest::newRow("left without right") << "\\left( x" << 0 << "\\left without matching \\right";
    QTest::newRow("right without left") << "x \\right)" << 2 << "\\right without \\left";
    // The source is 15 characters long, so the delimiter is sought at its very end.
    QTest::newRow("right without delimiter") << "\\left( x \\right" << 15 << "missing delimiter";
    QTest::newRow("not a delimiter") << "\\left\\alpha x \\right)" << 5 << "not a delimiter";
    QTest::newRow("middle outside left") << "x \\middle| y" << 2 << "\\middle without \\left";
    QTest::newRow("mismatched environment") << "\\begin{matrix} a \\end{pmatrix}" << 17 << "mismatched environment";
    QTest::newRow("missing end") << "\\begin{matrix} a & b" << 0 << "missing \\end{matrix}";
    QTest::newRow("unknown environment") << "\\begin{foo} x \\end{foo}" << 0 << "unknown environment";
    QTest::newRow("end without begin") << "x \\end{matrix}" << 2 << "\\end without \\begin";
    QTest::newRow("tab outside environment") << "a & b" << 2 << "'&' outside an environment";
    QTest::newRow("line break in group") << "{a \\\\ b}" << 3 << "line break outside an environment";
    QTest::newRow("two infix") << "a \\over b \\over c" << 10 << "ambiguous fraction";
    QTest::newRow("unknown colour") << "\\color{nocolour} x" << 6 << "unknown colour";
    QTest::newRow("missing unit") << "\\hspace{3}" << 9 << "missing or unknown unit";
    QTest::newRow("mu outside mkern") << "\\kern3mu" << 6 << "mu not allowed";
    QTest::newRow("bad column format") << "\\begin{array}{lq} a \\end{array}" << 13 << "invalid column format";
    QTest::newRow("too many cells") << "\\begin{array}{l} a & b \\end{array}" << 23 << "more cells than columns";
    QTest::newRow("unclosed text") << "\\text{abc" << 5 << "missing closing brace";
    QTest::newRow("unknown command in text") << "\\text{a \\foo}" << 8 << "unknown command in text";
    QTest::newRow("limits without operator") << "x\\limits_0" << 1 << "limit controls must follow a math operator";
    QTest::newRow("lone backslash") << "x\\" << 1 << "lone backslash";
    QTest::newRow("unclosed optional") << "\\sqrt[3 x" << 5 << "missing ']'";
    QTest::newRow("dollar") << "a $ b" << 2 << "unexpected '$'";
    // A lone high surrogate is refused, while the astral letter row below, a proper surrogate
    // pair, is accepted.
    QTest::newRow("unpaired surrogate") << QString(QChar(0xD800)) << 0 << "invalid character";
    // 20001 characters are refused at index 20000, the first character past the limit.
    QTest::newRow("too long") << QString(20001, u'x') << 20000 << "formula too long";
    // The definition takes the first 12 characters, so these macro rows report the use of \a at
    // 12, not a place inside the body.
    QTest::newRow("self-calling macro") << "\\def\\a{\\a}x+\\a" << 12 << "too many macro expansions";
    QTest::newRow("growing macro") << "\\def\\a{\\a x}\\a" << 12 << "macro expansion too deep";
    QTest::newRow("doubling macro") << "\\def\\a{\\a\\a}\\a" << 12 << "macro expansion too deep";
    // The error is reported at 28, where \b is first used after its 28-character definition.
    QTest::newRow("doubling argument") << "\\newcommand{\\b}[1]{\\b{#1#1}}\\b{x}" << 28 << "macro expansion too long";
    // A body that reopens a group on each expansion hits the nesting limit before any expansion
    // limit.
    QTest::newRow("macro in its own group") << "\\def\\a{{\\a}}\\a" << 12 << "nesting too deep";
    QTest::newRow("newcommand of a command") << "\\newcommand{\\frac}{x}" << 0 << "\\frac is already defined";
    QTest::newRow("renewcommand of nothing") << "\\renewcommand{\\foo}{x}" << 0 << "\\foo is not defined";
    QTest::newRow("parameters out of order") << "\\def\\a#2{x}" << 6 << "parameters must be numbered in order";
    QTest::newRow("delimited parameter") << "\\def\\a#1.{x}" << 8 << "delimited macro parameters are not supported";
    QTest::newRow("macro missing argument") << "\\newcommand{\\a}[1]{#1}\\a" << 22 << "missing argument for a macro";
    QTest::newRow("too many parameters") << "\\newcommand{\\a}[10]{x}" << 0 << "invalid number of parameters";
    QTest::newRow("let to nothing") << "\\let\\a\\nothing" << 6 << "unknown command \\nothing";
    QTest::newRow("tag in a matrix") << "\\begin{matrix} a \\tag{1} \\end{matrix}" << 17 << "\\tag outside a display equation";
    QTest::newRow("two tags") << "a \\tag{1} \\tag{2}" << 10 << "multiple \\tag";
    QTest::newRow("equation with two lines") << "\\begin{equation} a \\\\ b \\end{equation}" << 24 << "line break in an equation";
    QTest::newRow("starred gathered") << "\\begin{gathered*} a \\end{gathered*}" << 0 << "unknown environment";
    QTest::newRow("bad cline") << "\\begin{array}{cc} \\cline{2-1} a & b \\end{array}" << 18 << "invalid \\cline range";
    QTest::newRow("unterminated verb") << "\\verb|abc" << 0 << "unterminated \\verb";
    QTest::newRow("char out of range") << "\\char\"110000" << 0 << "invalid character code";
    QTest::newRow("unclosed math in text") << "\\text{if $x > 0}" << 9 << "missing closing '$'";
    QTest::newRow("bad genfrac style") << "\\genfrac{}{}{}{5}{a}{b}" << 14 << "invalid \\genfrac style";
    // A size switch such as \Large at 5 is not accepted as an argument.
    QTest::newRow("size as argument") << "\\frac\\Large{a}" << 5 << "missing argument";
    QTest::newRow("bad smash option") << "\\smash[x]{a}" << 0 << "invalid \\smash option";
}

void ParseErrorTest::malformedInputIsRefused() {
    QFETCH(QString, source);
    QFETCH(int, position);
    QFETCH(QString, reason);
    // Every row must give the same reason and position in both modes.
    for (Mode mode : {Mode::Inline, Mode::Display}) {
        auto r = typeset(source, mode);
        QVERIFY2(std::holds_alternative<ParseError>(r), "accepted malformed input");
        const ParseError& e = std::get<ParseError>(r);
        // The reason is matched as a substring, so the full message may say more than the expected
        // text.
        QVERIFY2(e.reason.contains(reason), qPrintable(e.reason));
        QCOMPARE(e.position, position);
    }
}

// Each source here must typeset in display mode. When one fails, the message gives the parser's
// reason and position.
void ParseErrorTest::acceptedEdgeCases_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces and comment") << "  % nothing here";
    QTest::newRow("empty group") << "{}";
    // A script with no base is accepted, while x^ with nothing after the caret is refused.
    QTest::newRow("script on nothing") << "^2";
    QTest::newRow("prime then superscript") << "f'^2";
    QTest::newRow("limits then scripts") << "\\sum\\limits_{i}^{n}";
    QTest::newRow("null delimiters") << "\\left. x \\right.";
    // A top-level line break is accepted, while the same break inside a braced group is refused.
    QTest::newRow("lines at top level") << "a = b \\\\ c = d";
    QTest::newRow("trailing row break") << "\\begin{matrix} a \\\\ \\end{matrix}";
    QTest::newRow("empty matrix") << "\\begin{pmatrix}\\end{pmatrix}";
    QTest::newRow("row gap") << "\\begin{aligned} a &= b \\\\[4pt] c &= d \\end{aligned}";
    QTest::newRow("hline") << "\\begin{array}{c|c} a & b \\\\ \\hline c & d \\end{array}";
    QTest::newRow("alignedat") << "\\begin{alignedat}{2} a &= b & c &= d \\end{alignedat}";
    QTest::newRow("unicode symbols") << QString::fromUtf8("α ≤ β → ∞");
    QTest::newRow("astral letter") << QString::fromUcs4(U"\U0001D465 + 1");
    QTest::newRow("html colour") << "\\color[HTML]{FF8800} x";
    QTest::newRow("rgb colour") << "\\color[rgb]{0.5,0.2,1} x";
    QTest::newRow("frac shorthand") << "\\frac12 + \\frac a b";
    QTest::newRow("sqrt of sqrt") << "\\sqrt\\sqrt x";
    QTest::newRow("mod") << "a \\bmod b, \\pmod{n}";
    QTest::newRow("old font switch") << "{\\rm d}x";
    QTest::newRow("middle") << "\\left( a \\middle/ b \\right)";
    QTest::newRow("smash and vphantom") << "\\smash{y}\\vphantom{\\int}";
    // \mathop makes a new operator, so \limits after it is accepted, unlike after the plain x in
    // the refused rows.
    QTest::newRow("mathop of a big operator") << "\\mathop{\\coprod}\\limits_x \\mathop{\\sum} y";
    QTest::newRow("cancel family") << "\\cancel{a}\\bcancel{b}\\xcancel{c}\\boxed{d}";
}

void ParseErrorTest::acceptedEdgeCases() {
    QFETCH(QString, source);
    auto r = typeset(source, Mode::Display);
    if (auto* e = std::get_if<ParseError>(&r))
        QFAIL(qPrintable(QStringLiteral("%1 at %2").arg(e->reason).arg(e->position)));
}

void ParseErrorTest::everyPrefixOfTheSharedSetIsHandled() {
    // Cutting a valid formula anywhere gives a formula or an error inside the source, never a fault.
    int errors = 0;
    for (const Row& row : sharedRows()) {
        // n runs from 0 to the full length, so both the empty source and the whole formula are
        // included.
        for (int n = 0; n <= row.formula.size(); ++n) {
            const QString cut = row.formula.left(n);
            auto r = typeset(cut, Mode::Display);
            if (auto* e = std::get_if<ParseError>(&r)) {
                // The position may equal the cut length, since an argument cut off at the end is
                // reported there.
                QVERIFY(e->position >= 0 && e->position <= cut.size());
                QVERIFY(!e->reason.isEmpty());
                ++errors;
            }
        }
    }
    // At least one cut must fail, so the error branch is not left untested.
    QVERIFY(errors > 0);
}

void ParseErrorTest::deepNestingIsBounded() {
    // A thousand nested braces must be refused with the nesting reason and must not exhaust the
    // stack.
    const QString deep = QString(1000, u'{') + u'x' + QString(1000, u'}');
    auto r = typeset(deep, Mode::Display);
    QVERIFY(std::holds_alternative<ParseError>(r));
    QVERIFY(std::get<ParseError>(r).reason.contains(QLatin1String("nesting too deep")));
    QString sqrt;
    for (int i = 0; i < 500; ++i) sqrt += QStringLiteral("\\sqrt");
    // Five hundred nested roots must give some error; the reason is not checked.
    QVERIFY(std::holds_alternative<ParseError>(typeset(sqrt + u'x', Mode::Display)));
    // Moderate nesting is fine.
    QVERIFY(std::holds_alternative<Formula>(typeset(QString(20, u'{') + u'x' + QString(20, u'}'), Mode::Display)));
}

void ParseErrorTest::nestedMiddlesStayLinear() {
    // Each \middle sizes against its whole group; nesting such groups must not multiply the work.
    QString source;
    // The source repeats "\left( a \middle| " thirty times, then x, then thirty closing \right).
    // Each group therefore holds one \middle and the next group.
    for (int i = 0; i < 30; ++i) source += QStringLiteral("\\left( a \\middle| ");
    source += u'x';
    for (int i = 0; i < 30; ++i) source += QStringLiteral(" \\right)");
    auto r = typeset(source, Mode::Display);
    QVERIFY(std::holds_alternative<Formula>(r));
    // Only success and a positive width are checked.
    QVERIFY(std::get<Formula>(r).width() > 0);
}

void ParseErrorTest::hugeDimensionsAreClamped() {
    // One dimension is huge and positive, the other huge and negative. Neither may make the width
    // infinite or NaN, and the width must stay below 8000.
    auto r = typeset(QStringLiteral("x \\hspace{99999999cm} y \\kern-99999in z"), Mode::Inline);
    QVERIFY(std::holds_alternative<Formula>(r));
    const double w = std::get<Formula>(r).width();
    QVERIFY(std::isfinite(w));
    QVERIFY(w < 500 * 16);
}

int main(int argc, char** argv) {
    // A QGuiApplication must exist before typesetting, which measures text with fonts.
    QGuiApplication app(argc, argv);
    ParseErrorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_parse_errors.moc"
