/*
 * Checks speak, which turns a formula source into English words, and typesetSpoken and
 * typesetPiecesSpoken, which return a typeset result together with the same words from one parse.
 * Tables fix exact readings and, for awkward input, words that must appear. A fuzzing test and the
 * shared formula set check that no TeX syntax character reaches the output. A Document passed
 * through Options carries macro definitions and the equation counter from call to call, so those
 * tests depend on the order of their calls. The last test checks that a combined call advances the
 * document only once.
 */
#include "support.h"

#include <texmath/speech.h>

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace texmath;

// Speech of formulas: the examples a learner hears, and TeX syntax never reaching the words.
class SpeechTest : public QObject {
    Q_OBJECT

private slots:
    void speaks_data();
    void speaks();
    void neverSpeaksTexSyntax_data();
    void neverSpeaksTexSyntax();
    void sharedSetSpeaksEveryFormulaThatTypesets();
    void numberedEquationsSayTheirNumber();
    void speakingWithADocumentUsesItsDefinitions();
    void garbageNeverLeaksSyntax();
    void typesetAndSpeakFromOneParse_data();
    void typesetAndSpeakFromOneParse();
    void oneParseMovesTheDocumentOnce();
};

namespace {

// What no speech may hold: a backslash, a brace, a caret or an underscore.
const QRegularExpression& texSyntax() {
    // The pattern is static, so it is compiled once and shared by every check.
    static const QRegularExpression pattern(QStringLiteral(R"([\\{}^_])"));
    return pattern;
}

}  // namespace

void SpeechTest::speaks_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("speech");
    // The source string doubles as the row name, so a failing row is reported by its formula.
    auto row = [](const char* source, const char* speech) {
        QTest::newRow(source) << QString::fromUtf8(source) << QString::fromUtf8(speech);
    };
    // Fractions: a simple one is "over", a compound one spells out its parts.
    row(R"(\frac{15}{2})", "15 over 2");
    // Because the numerator a+b is compound, the reading names numerator and denominator rather
    // than using "over".
    row(R"(\frac{a+b}{2})", "the fraction with numerator a plus b and denominator 2");
    // Accents, scripts and powers.
    row(R"(\bar{x})", "x bar");
    row(R"(\hat{p})", "p hat");
    row(R"(z_{0.975})", "z sub 0.975");
    // Powers 2 and 3 get their own words, while other exponents take an ordinal.
    row(R"(x^2)", "x squared");
    row(R"(x^3)", "x cubed");
    row(R"(x^n)", "x to the n-th power");
    // Braces around the 4 do not change the ordinal reading.
    row(R"(x^{4})", "x to the 4th power");
    row(R"(e^{-x})", "e to the minus x");
    row(R"(x_i^2)", "x sub i squared");
    row(R"(f'(x))", "f prime of x");
    // Roots.
    row(R"(\sqrt{n})", "the square root of n");
    row(R"(\sqrt[3]{x})", "the cube root of x");
    row(R"(\sqrt[n]{2})", "the n-th root of 2");
    // Big operators and their operands.
    row(R"(\sum_{i=1}^{n} x_i)", "the sum from i equals 1 to n of x sub i");
    row(R"(\int_0^1 f(x)\,dx)", "the integral from 0 to 1 of f of x, d x");
    // Commas mark off the differential "d x" from the relation that follows it.
    row(R"(\int_0^1 x^2\,dx = \frac{1}{3})", "the integral from 0 to 1 of x squared, d x, equals 1 over 3");
    row(R"(\lim_{h \to 0} f(h))", "the limit as h approaches 0 of f of h");
    // A confidence interval as a statistics course writes it.
    row(R"(\hat{p} \pm 1.96\sqrt{\hat{p}(1-\hat{p})/n})",
        "p hat plus or minus 1.96 times the square root of p hat times 1 minus p hat, over n");
    // Greek letters by name, relations with their verbs, binomials.
    row(R"(\alpha + \beta = \Gamma)", "alpha plus beta equals capital gamma");
    row(R"(\mu \le \sigma)", "mu is less than or equal to sigma");
    row(R"(x \ne y)", "x is not equal to y");
    row(R"(\binom{n}{k})", "n choose k");
    // Matrices and cases.
    row(R"(\begin{pmatrix} a & b \\ c & d \end{pmatrix})", "the 2 by 2 matrix; row 1: a, b; row 2: c, d");
    row(R"(\begin{vmatrix} a & b \\ c & d \end{vmatrix})", "the 2 by 2 determinant; row 1: a, b; row 2: c, d");
    row(R"(|x| = \begin{cases} x & \text{if } x \ge 0 \\ -x & \text{otherwise} \end{cases})",
        "the absolute value of x equals the cases; case 1: x, if x is greater than or equal to 0; case 2: minus x, "
        "otherwise");
    // Text runs as their words, operator names as words.
    row(R"(P(\text{heads}) = \frac{1}{2})", "P of heads equals 1 over 2");
    row(R"(\operatorname{Var}(X))", "variance of X");
    row(R"(\operatorname{logit} p)", "logit of p");
    row(R"(\sin x)", "sine of x");
    row(R"(\log_b x)", "log base b of x");
    // Sets, numbers and functions.
    row(R"(\{ x \mid x^2 < 4 \})", "the set of all x such that x squared is less than 4");
    row(R"(\pi \approx 3.14159)", "pi is approximately equal to 3.14159");
    row(R"(\mathbb{P}(A \cap B))", "double-struck P of A intersection B");
    row(R"(\bar{x} = \frac{1}{n}\sum_{i=1}^{n} x_i)",
        "x bar equals 1 over n times the sum from i equals 1 to n of x sub i");
    // An unknown command is spoken by its name, without the backslash.
    row(R"(\foo{x})", "foo x");
    row(R"(\frac{a}{\unknownthing})", "fraction a unknownthing");
}

void SpeechTest::speaks() {
    QFETCH(QString, source);
    QFETCH(QString, speech);
    QCOMPARE(speak(source), speech);
}

void SpeechTest::neverSpeaksTexSyntax_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mustHold");
    // Characters TeX writes with a backslash are spoken by name, in math and in text.
    QTest::newRow("escaped braces") << QStringLiteral(R"(\{1, 2\})") << QStringLiteral("the set 1, 2");
    QTest::newRow("text with braces") << QStringLiteral(R"(\text{a \{ b \} c})") << QStringLiteral("a");
    QTest::newRow("backslash symbol") << QStringLiteral(R"(A \backslash B)") << QStringLiteral("backslash");
    // The caret inside \verb must come out as the word "caret".
    QTest::newRow("verb") << QStringLiteral(R"(\verb|x^2_{i}\y|)") << QStringLiteral("caret");
    // An unclosed group is still read up to the end of the source.
    QTest::newRow("unbalanced") << QStringLiteral(R"(x^{2)") << QStringLiteral("x to the 2");
    QTest::newRow("lone backslash") << QStringLiteral(R"(a \)") << QStringLiteral("a");
    QTest::newRow("unknown environment") << QStringLiteral(R"(\begin{foo} a \end{foo})") << QStringLiteral("foo");
    QTest::newRow("text underscore") << QStringLiteral(R"(\text{snake\_case})") << QStringLiteral("snake");
}

void SpeechTest::neverSpeaksTexSyntax() {
    QFETCH(QString, source);
    QFETCH(QString, mustHold);
    const QString words = speak(source);
    QVERIFY2(!words.contains(texSyntax()), qPrintable(words));
    QVERIFY2(words.contains(mustHold), qPrintable(words));
}

void SpeechTest::sharedSetSpeaksEveryFormulaThatTypesets() {
    const auto rows = test::sharedRows();
    // More than 50 rows are required, so an empty or truncated shared set cannot pass the loop
    // trivially.
    QVERIFY(rows.size() > 50);
    for (const auto& r : rows) {
        // Any mode string other than "display" is read as inline.
        const Mode mode = r.mode == QLatin1String("display") ? Mode::Display : Mode::Inline;
        // Rows that fail to typeset are skipped; garbage input is covered by
        // garbageNeverLeaksSyntax.
        if (!std::holds_alternative<Formula>(typeset(r.formula, mode))) continue;
        const QString words = speak(r.formula, mode);
        QVERIFY2(!words.trimmed().isEmpty(), qPrintable(r.formula));
        QVERIFY2(!words.contains(texSyntax()), qPrintable(r.formula + QStringLiteral(" -> ") + words));
    }
}

void SpeechTest::numberedEquationsSayTheirNumber() {
    auto document = std::make_shared<Document>();
    Options options;
    // All three calls share this document, so the counter carries over between them.
    options.document = document;
    // The first numbered equation gets number 1.
    QCOMPARE(speak(QStringLiteral(R"(\begin{equation} a = b \end{equation})"), Mode::Display, options),
             QStringLiteral("a equals b, equation 1"));
    // Each line of align gets its own number, here 2 and 3.
    QCOMPARE(speak(QStringLiteral(R"(\begin{align} x &= 1 \\ y &= 2 \end{align})"), Mode::Display, options),
             QStringLiteral("x equals 1, equation 2; y equals 2, equation 3"));
    // The tagged starred equation is read with its tag, and the counter check below shows it did
    // not advance the counter.
    QCOMPARE(speak(QStringLiteral(R"(\begin{equation*} c = d \tag{A} \end{equation*})"), Mode::Display, options),
             QStringLiteral("c equals d, equation A"));
    QCOMPARE(document->equationCounter(), 3);
}

void SpeechTest::speakingWithADocumentUsesItsDefinitions() {
    auto document = std::make_shared<Document>();
    Options options;
    options.document = document;
    // Typesetting the definition with the document stores \half in it. This call must come before
    // the speak call that uses the macro.
    QVERIFY(std::holds_alternative<Formula>(typeset(QStringLiteral(R"(\newcommand{\half}{\frac{1}{2}})"),
                                                    Mode::Inline, options)));
    QCOMPARE(speak(QStringLiteral(R"(\half x)"), Mode::Inline, options), QStringLiteral("1 over 2 times x"));
    // Without the document the macro is unknown and spoken by its name.
    QCOMPARE(speak(QStringLiteral(R"(\half x)")), QStringLiteral("half x"));
}

void SpeechTest::garbageNeverLeaksSyntax() {
    // Random mixtures of TeX's special characters and commands: the words stay clean.
    const QStringList pieces = {QStringLiteral("\\frac"), QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("^"),
                                QStringLiteral("_"), QStringLiteral("\\"), QStringLiteral("\\left("),
                                QStringLiteral("\\right)"), QStringLiteral("x"), QStringLiteral("\\text{"),
                                QStringLiteral("\\begin{matrix}"), QStringLiteral("&"), QStringLiteral("\\\\"),
                                QStringLiteral("\\zeta"), QStringLiteral("\\qux"), QStringLiteral("$"),
                                QStringLiteral("\\verb|"), QStringLiteral("'"), QStringLiteral("\\sqrt[")};
    // The fixed seed makes every run produce the same 3000 sources, so a failure can be
    // reproduced.
    QRandomGenerator random(31);
    for (int i = 0; i < 3000; ++i) {
        QString source;
        // bounded(1, 12) excludes its upper bound, so each source joins 1 to 11 pieces.
        const int n = random.bounded(1, 12);
        for (int k = 0; k < n; ++k) source += pieces[random.bounded(pieces.size())];
        const QString words = speak(source);
        QVERIFY2(!words.contains(texSyntax()), qPrintable(source + QStringLiteral(" -> ") + words));
    }
}

void SpeechTest::typesetAndSpeakFromOneParse_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("typesets");
    QTest::addColumn<QString>("speech");
    // Columns: the source, whether display mode is used, whether it typesets, and the expected
    // speech shared by all three entry points.
    QTest::newRow("fraction") << QStringLiteral(R"(\frac{a+b}{2})") << true << true
                              << QStringLiteral("the fraction with numerator a plus b and denominator 2");
    QTest::newRow("pieces") << QStringLiteral("x_i^2 = y + 1") << false << true
                            << QStringLiteral("x sub i squared equals y plus 1");
    QTest::newRow("sum") << QStringLiteral(R"(\sum_{i=1}^n x_i)") << true << true
                         << QStringLiteral("the sum from i equals 1 to n of x sub i");
    // A parse error: no formula, the source read aloud as `speak` reads it.
    QTest::newRow("error") << QStringLiteral(R"(\frac{a}{)") << false << false << QStringLiteral("fraction a");
    // An empty source typesets and is spoken as an empty string.
    QTest::newRow("empty") << QString() << false << true << QString();
}

void SpeechTest::typesetAndSpeakFromOneParse() {
    QFETCH(QString, source);
    QFETCH(bool, display);
    QFETCH(bool, typesets);
    QFETCH(QString, speech);
    const Mode mode = display ? Mode::Display : Mode::Inline;
    // All three entry points must give the same words for the same source.
    QCOMPARE(speak(source, mode), speech);
    const SpokenFormula one = typesetSpoken(source, mode);
    QCOMPARE(one.speech, speech);
    QCOMPARE(std::holds_alternative<Formula>(one.formula), typesets);
    if (typesets) {
        const auto alone = typeset(source, mode);
        // The formula from the combined call must have the same width as a separate typeset call.
        QCOMPARE(std::get<Formula>(one.formula).width(), std::get<Formula>(alone).width());
    }
    // typesetPiecesSpoken takes no mode. Its pieces hold a vector of formulas exactly when the
    // source typesets.
    const SpokenPieces pieces = typesetPiecesSpoken(source);
    QCOMPARE(pieces.speech, speech);
    QCOMPARE(std::holds_alternative<std::vector<Formula>>(pieces.pieces), typesets);
}

void SpeechTest::oneParseMovesTheDocumentOnce() {
    auto document = std::make_shared<Document>();
    Options options;
    options.document = document;
    // A definition alone is read from its source, as `speak` reads it.
    const QString definition = QStringLiteral(R"(\newcommand{\half}{\frac{1}{2}})");
    Options before;
    // The snapshot is taken before the definition, so speak with it reads the definition as it
    // stood before \half existed.
    before.document = document->snapshot();
    QCOMPARE(typesetSpoken(definition, Mode::Inline, options).speech, speak(definition, Mode::Inline, before));
    // The macro defined by the combined call is then available to later calls on the same
    // document.
    QCOMPARE(typesetPiecesSpoken(QStringLiteral(R"(\half x)"), options).speech, QStringLiteral("1 over 2 times x"));
    const SpokenFormula numbered =
        typesetSpoken(QStringLiteral(R"(\begin{equation} a = b \end{equation})"), Mode::Display, options);
    QVERIFY(std::holds_alternative<Formula>(numbered.formula));
    QCOMPARE(numbered.speech, QStringLiteral("a equals b, equation 1"));
    // The counter ends at 1, so the numbered equation was counted once, not once for typesetting
    // and again for speech.
    QCOMPARE(document->equationCounter(), 1);
}

// QTEST_MAIN supplies main, which creates the application object and runs every private slot.
QTEST_MAIN(SpeechTest)

#include "tst_speech.moc"
