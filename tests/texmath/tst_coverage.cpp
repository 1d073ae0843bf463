/*
 * Typesets a fixed list of formulas, each a batch of commands, in both display and inline mode,
 * and checks each result. A result must have positive width, no text-face runs, and no glyph item
 * whose index is 0. The data function turns each string into a numbered row. The test function
 * fetches that row and runs the checks once per mode. main builds a QGuiApplication and then hands
 * the test object to QTest::qExec.
 */
#include "support.h"

#include <QGuiApplication>

using namespace texmath;
using namespace texmath::test;

// Every command the typesetter accepts must draw from the math face, never a missing glyph.
class CoverageTest : public QObject {
    Q_OBJECT

private slots:
    void commandsTypesetWithRealGlyphs_data();
    void commandsTypesetWithRealGlyphs();
};

// Rows are named by their position in the list, so the third string becomes row "03" and a failure
// points straight at one string.
void CoverageTest::commandsTypesetWithRealGlyphs_data() {
    QTest::addColumn<QString>("formula");
    const char* const list[] = {
        "\\frac{a}{b} \\dfrac{a}{b} \\tfrac{a}{b} \\cfrac{a}{b} \\binom{n}{k} \\dbinom{n}{k} \\tbinom{n}{k}",
        "{a \\over b} {n \\choose k} \\sqrt[n]{x} x^2_i f' f'' \\sum\\limits_i \\int\\nolimits_0",
        "\\sum \\prod \\coprod \\int \\iint \\iiint \\oint \\bigcup \\bigcap \\bigoplus \\bigotimes",
        "\\lim \\max \\min \\sup \\inf \\det \\gcd \\Pr \\sin \\cos \\tan \\log \\ln \\exp \\arctan \\sinh \\cosh",
        "\\operatorname{rank} \\operatorname*{argmax} \\mathop{T}",
        "\\left( \\middle| \\right) \\big( \\Big[ \\bigg\\{ \\Bigg\\langle \\bigl( \\bigr) \\bigm| \\Bigl. \\Bigr|",
        "\\left\\langle x \\right\\rangle \\left\\lfloor x \\right\\rfloor \\left\\lceil x \\right\\rceil",
        "\\left\\| x \\right\\| \\left\\vert x \\right\\Vert \\left\\{ x \\right\\} \\left. x \\right/",
        "\\begin{matrix} a \\end{matrix} \\begin{pmatrix} a \\end{pmatrix} \\begin{bmatrix} a \\end{bmatrix}",
        "\\begin{Bmatrix} a \\end{Bmatrix} \\begin{vmatrix} a \\end{vmatrix} \\begin{Vmatrix} a \\end{Vmatrix}",
        "\\begin{smallmatrix} a & b \\end{smallmatrix} \\begin{cases} a & b \\end{cases}",
        "\\begin{dcases} a & b \\end{dcases} \\begin{aligned} a &= b \\end{aligned}",
        "\\begin{alignedat}{1} a &= b \\end{alignedat} \\begin{gathered} a \\\\ b \\end{gathered}",
        "\\begin{split} a &= b \\newline &= c \\end{split} \\begin{array}{lcr|} a & b & c \\end{array}",
        "\\hat{x} \\widehat{xy} \\check{x} \\tilde{x} \\widetilde{xy} \\bar{x} \\overline{x} \\underline{x}",
        "\\vec{x} \\overrightarrow{AB} \\overleftarrow{AB} \\dot{x} \\ddot{x} \\dddot{x} \\acute{x} \\grave{x}",
        "\\breve{x} \\mathring{x} \\overbrace{x}^{a} \\underbrace{x}_{b} \\overset{a}{b} \\underset{a}{b}",
        "\\stackrel{a}{=} \\mathrm{x} \\mathit{x} \\mathbf{x} \\mathsf{x} \\mathtt{x} \\mathcal{X} \\mathscr{X}",
        "\\mathfrak{x} \\mathbb{X} \\boldsymbol{x} \\bm{\\alpha}",
        "a\\,b\\:c\\;d\\!e\\ f\\quad g\\qquad h\\enspace i\\hspace{1em}j\\kern1pt k\\mkern3mu l",
        "\\phantom{x} \\hphantom{x} \\vphantom{x} \\displaystyle x \\textstyle x \\scriptstyle x \\scriptscriptstyle x",
        "\\color{red} x \\textcolor{#00ff00}{y} \\cancel{x} \\bcancel{x} \\xcancel{x} \\boxed{x} \\not\\subset",
        "\\ldots \\cdots \\vdots \\ddots \\dots",
        "\\alpha \\beta \\gamma \\delta \\epsilon \\varepsilon \\zeta \\eta \\theta \\vartheta \\iota \\kappa",
        "\\lambda \\mu \\nu \\xi \\omicron \\pi \\varpi \\rho \\varrho \\sigma \\varsigma \\tau \\upsilon \\phi",
        "\\varphi \\chi \\psi \\omega \\Gamma \\Delta \\Theta \\Lambda \\Xi \\Pi \\Sigma \\Upsilon \\Phi \\Psi \\Omega",
        "\\le \\ge \\ne \\leq \\geq \\neq \\equiv \\approx \\cong \\sim \\simeq \\propto \\ll \\gg \\subset \\supset",
        "\\subseteq \\supseteq \\in \\notin \\ni \\mid \\parallel \\perp \\vdash \\models \\prec \\succ",
        "\\to \\gets \\leftarrow \\rightarrow \\Leftarrow \\Rightarrow \\leftrightarrow \\Leftrightarrow",
        "\\mapsto \\longmapsto \\longrightarrow \\longleftarrow \\Longrightarrow \\Longleftarrow \\iff \\implies",
        "\\uparrow \\downarrow \\nearrow \\searrow \\nwarrow \\swarrow \\hookrightarrow \\rightleftharpoons",
        "\\xrightarrow[a]{b} \\xleftarrow{c} \\xRightarrow{d}",
        "\\pm \\mp \\times \\div \\cdot \\ast \\star \\circ \\bullet \\oplus \\ominus \\otimes \\oslash \\odot",
        "\\cap \\cup \\sqcap \\sqcup \\vee \\wedge \\setminus \\dagger \\ddagger \\amalg",
        "\\leqslant \\geqslant \\leqq \\geqq \\lesssim \\gtrsim \\therefore \\because \\triangleq \\approxeq",
        "\\mathbb{R} \\mathbb{N} \\mathbb{Z} \\mathbb{Q} \\mathbb{C} \\complement \\nexists \\square",
        "\\infty \\partial \\nabla \\forall \\exists \\emptyset \\varnothing \\angle \\triangle \\degree",
        "\\hbar \\ell \\Re \\Im \\aleph \\wp \\top \\bot \\neg \\prime \\flat \\sharp \\clubsuit \\checkmark",
        "\\lbrace \\rbrace \\langle \\rangle \\lvert \\rvert \\lVert \\rVert \\{ \\} \\| \\% \\# \\& \\_ \\$",
    };
    int i = 0;
    // The pre-increment makes the first row "01". fromLatin1 is enough because every string is
    // plain ASCII.
    for (const char* f : list) QTest::addRow("%02d", ++i) << QString::fromLatin1(f);
}

void CoverageTest::commandsTypesetWithRealGlyphs() {
    QFETCH(QString, formula);
    // Each formula runs in both modes because display mode picks larger operators and stacks
    // limits, so it can reach glyphs that inline mode does not.
    for (Mode mode : {Mode::Display, Mode::Inline}) {
        auto d = typesetOk(formula, mode);
        QVERIFY(d);
        // Only \text would use the text face; none of these do.
        QVERIFY2(d->texts.empty(), qPrintable(d->texts.empty() ? QString() : d->texts[0].text));
        for (const Item& it : d->items)
            if (it.type == Item::Type::Glyph) QVERIFY(it.index != 0);
        // A formula that produced nothing drawable would have zero width, so this catches commands
        // that were silently dropped.
        QVERIFY(d->width > 0);
    }
}

int main(int argc, char** argv) {
    // Qt's font handling needs a QGuiApplication instance, so it is created before the test object
    // runs.
    QGuiApplication app(argc, argv);
    CoverageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_coverage.moc"
