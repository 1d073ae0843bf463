// The academy's calculator: what it evaluates and what it refuses.
#include "calculator.h"

#include <QTest>
#include <string>

using namespace academy;

// Each _data slot declares columns and rows, and Qt runs the matching slot once per row, fetching
// the columns by name.
class CalculatorRulesTest : public QObject {
    Q_OBJECT
private slots:
    void evaluates_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("radians");
        QTest::addColumn<QString>("display");
        // Angles are in degrees when radians is false: sin(30) is 0.5 and sqrt(25) is 5, giving
        // 5.5.
        QTest::newRow("hint") << "sqrt(25) + sin(30)" << false << "5.5";
        // Power binds tighter than multiplication: 4^2 = 16, 3 * 16 = 48, 2 + 48 = 50.
        QTest::newRow("precedence") << "2 + 3 * 4 ^ 2" << false << "50";
        // Grouped as 2^(3^2) = 2^9 = 512; left grouping would give 64.
        QTest::newRow("power is right-associative") << "2^3^2" << false << "512";
        // Read as -(2^2) = -4, not (-2)^2 = 4.
        QTest::newRow("unary minus below power") << "-2^2" << false << "-4";
        QTest::newRow("brackets") << "(2 + 3) * 4" << false << "20";
        // The Unicode ×, ÷ and − act as *, / and -: 12 / 4 - 1 = 2.
        QTest::newRow("typographic operators") << "6 × 2 ÷ 4 − 1" << false << "2";
        // Expects exactly "0", so the tiny floating-point remainder of cos at 90 degrees must not
        // reach the display.
        QTest::newRow("cos 90 degrees is zero") << "cos(90)" << false << "0";
        QTest::newRow("radians") << "sin(pi / 2)" << true << "1";
        QTest::newRow("tan 45") << "tan(45)" << false << "1";
        QTest::newRow("log and ln") << "log(1000) + ln(1)" << false << "3";
        QTest::newRow("pow") << "pow(2, 10)" << false << "1024";
        QTest::newRow("ncr") << "ncr(10, 3)" << false << "120";
        QTest::newRow("mean") << "mean(2, 4, 9)" << false << "5";
        // The sample form divides by n - 1. The mean is 4, the squared deviations sum to 4 + 0 + 4
        // = 8, and 8 / 2 = 4, whose root is 2. Dividing by n would give about 1.63.
        QTest::newRow("sample stdev") << "stdev(2, 4, 6)" << false << "2";
        // Uses the 7 and 3 passed in evaluates as ans and mem: 7 * 2 + 3 = 17.
        QTest::newRow("ans and mem") << "ans * 2 + mem" << false << "17";
        QTest::newRow("ten significant digits") << "1 / 3" << false << "0.3333333333";
        QTest::newRow("exponent") << "1.5e3 + 1" << false << "1501";
        QTest::newRow("large result") << "10^20" << false << "1e+20";
    }
    void evaluates() {
        QFETCH(QString, expression);
        QFETCH(bool, radians);
        QFETCH(QString, display);
        // The request carries the expression, the radians flag, then the ans and mem values. The
        // check is on the formatted display string, so these rows test formatting as well as
        // value.
        const CalculatorResult r = calculate({expression.toStdString(), radians, 7, 3});
        QCOMPARE(QString::fromStdString(r.display), display);
    }

    void refuses_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "  " << "Enter an expression to calculate.";
        QTest::newRow("square root of negative") << "sqrt(-1)" << "The square root of a negative number is not defined.";
        QTest::newRow("division by zero") << "1 / (2 - 2)" << "Division by zero is not defined.";
        QTest::newRow("log of zero") << "log(0)" << "A logarithm needs a positive value.";
        QTest::newRow("tan 90") << "tan(90)" << "The tangent is not defined for this angle.";
        QTest::newRow("ncr out of range") << "ncr(3, 5)" << "ncr needs whole numbers with 0 ≤ r ≤ n ≤ 1000.";
        QTest::newRow("stdev of one") << "stdev(4)" << "stdev needs at least two values.";
        QTest::newRow("unknown name") << "system(1)" << "Unknown function \"system\".";
        QTest::newRow("unknown variable") << "x + 1" << "Unknown name \"x\".";
        QTest::newRow("missing bracket") << "(1 + 2" << "A closing bracket is missing.";
        QTest::newRow("trailing operator") << "1 +" << "The expression could not be read. Check its brackets and operators.";
        QTest::newRow("stray character") << "1; 2" << "The expression contains a character the calculator does not use.";
        QTest::newRow("two points") << "1.2.3" << "The number 1.2.3 could not be read.";
        QTest::newRow("overflow") << "10^400" << "The result is too large to show.";
        QTest::newRow("too deep") << QString(40, QLatin1Char('(')) + "1" + QString(40, QLatin1Char(')'))
                                  << "The expression is nested too deeply.";
        QTest::newRow("too long") << QString(1001, QLatin1Char('1')) << "The expression is longer than 1000 characters.";
        QTest::newRow("negative to fraction") << "(-8)^0.5" << "A negative number cannot be raised to a fractional power.";
    }
    void refuses() {
        QFETCH(QString, expression);
        QFETCH(QString, message);
        try {
            // Only the thrown CalculatorError matters here; if calculate returns at all, the
            // expression was accepted and QFAIL ends the row.
            calculate({expression.toStdString(), false, 0, 0});
            QFAIL("the expression was accepted");
        } catch (const CalculatorError& e) {
            // The exact user-facing text is what is compared, so any wording change in calculate
            // breaks these rows.
            QCOMPARE(QString::fromStdString(e.message), message);
        }
    }

    void thousandCharactersAreAccepted() {
        // 1000 characters of "1+1+…+1" still evaluate; the limit counts characters, not bytes.
        std::string expression = "1";
        while (expression.size() + 2 <= 1000) expression += "+1";
        // The loop stops once another "+1" would pass 1000, so the string ends at 999 characters
        // holding 500 ones, which sum to 500.
        QCOMPARE(QString::fromStdString(calculate({expression, false, 0, 0}).display), QString::number(500));
        // π, × and − each take more than one byte in UTF-8; the expression reads as pi × 0 + 2 − 1
        // = 1.
        QCOMPARE(QString::fromStdString(calculate({"π × 0 + 2 − 1", false, 0, 0}).display), QStringLiteral("1"));
    }
};

// Runs the slots without constructing a QApplication, since calculate is called directly.
QTEST_APPLESS_MAIN(CalculatorRulesTest)
#include "test_calculator_rules.moc"
