/*
 * Evaluates a calculator expression in three stages: tokenize turns the UTF-8 text into number,
 * name, operator and bracket tokens ending in an End token, Parser walks those tokens by recursive
 * descent with one method per precedence level, and calculate wraps both with input limits and a
 * check that the result is finite. Parser reads the angle mode, ans and memory through the
 * CalculatorInput it holds by reference, so it must not outlive that input. Depth counts nested
 * expression and unary calls against kMaxNesting, and displayOf formats the final value.
 */
#include "calculator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <vector>

namespace academy {

namespace {

enum class Kind { Number, Name, Plus, Minus, Times, Divide, Power, Open, Close, Comma, End };

// number is meaningful only for Number tokens and name only for Name tokens; operator and bracket
// tokens carry neither.
struct Token {
    Kind kind;
    double number = 0;
    std::string name;
};

// Counts UTF-8 code points by skipping continuation bytes (top two bits 10), so a two-byte π
// counts as one character toward the kMaxCharacters limit.
std::size_t codePoints(std::string_view text) {
    std::size_t n = 0;
    for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Scans left to right with i as the cursor; each branch consumes its token and advances i, and any
// byte that starts no token throws, so the loop always ends. Names are lowercased, so SIN and Pi
// match sin and pi.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    // Compares at the current cursor; substr clamps at the end of the text, so a multibyte
    // sequence cut off at the end never matches.
    const auto startsWith = [&](std::string_view word) { return s.substr(i, word.size()) == word; };
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if ((c >= '0' && c <= '9') || c == '.') {
            // A number is first taken as a whole run of digits and dots and only then checked, so
            // 1.2.3 is one token that is refused rather than two numbers.
            std::size_t j = i;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
            // An exponent only when digits follow, so "2e" is refused rather than misread.
            if (j + 1 < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                // k moves only in this local, so when no digit follows, j stays at the mantissa:
                // in 2e+x the e becomes a name token.
                std::size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
                    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
                    j = k;
                }
            }
            const std::string text(s.substr(i, j - i));
            // A lone dot or several dots would let strtod stop early; they get the same message as
            // any other unreadable number.
            if (std::count(text.begin(), text.end(), '.') > 1 || text == ".")
                throw CalculatorError{"The number " + text + " could not be read."};
            char* end = nullptr;
            // strtod must consume the whole text, and a value such as 1e999 that overflows to
            // infinity is refused, so every Number token is finite.
            const double value = std::strtod(text.c_str(), &end);
            if (end != text.c_str() + text.size() || !std::isfinite(value))
                throw CalculatorError{"The number " + text + " could not be read."};
            tokens.push_back({Kind::Number, value, {}});
            i = j;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            std::size_t j = i;
            while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) ++j;
            std::string name(s.substr(i, j - i));
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            tokens.push_back({Kind::Name, 0, std::move(name)});
            i = j;
        } else if (c == '+') {
            tokens.push_back({Kind::Plus}), ++i;
        } else if (c == '-') {
            tokens.push_back({Kind::Minus}), ++i;
        } else if (c == '*') {
            tokens.push_back({Kind::Times}), ++i;
        } else if (c == '/') {
            tokens.push_back({Kind::Divide}), ++i;
        } else if (c == '^') {
            tokens.push_back({Kind::Power}), ++i;
        } else if (c == '(') {
            tokens.push_back({Kind::Open}), ++i;
        } else if (c == ')') {
            tokens.push_back({Kind::Close}), ++i;
        } else if (c == ',') {
            tokens.push_back({Kind::Comma}), ++i;
        } else if (startsWith("\xC3\x97")) {  // ×
            tokens.push_back({Kind::Times}), i += 2;
        } else if (startsWith("\xC3\xB7")) {  // ÷
            tokens.push_back({Kind::Divide}), i += 2;
        } else if (startsWith("\xE2\x88\x92")) {  // −
            tokens.push_back({Kind::Minus}), i += 3;
        } else if (startsWith("\xCF\x80")) {  // π
            tokens.push_back({Kind::Name, 0, "pi"}), i += 2;
        } else {
            throw CalculatorError{"The expression contains a character the calculator does not use."};
        }
    }
    // The End sentinel lets peek index without bounds checks: no method ever accepts End, so m_pos
    // never moves past it.
    tokens.push_back({Kind::End});
    return tokens;
}

// Precedence from loosest to tightest: expression (+ -), term (* /), unary (signs), power (^),
// primary (numbers, names, brackets, calls). m_pos only moves forward, through accept.
class Parser {
public:
    Parser(std::vector<Token> tokens, const CalculatorInput& input) : m_tokens(std::move(tokens)), m_input(input) {}

    double run() {
        // Blank input leaves just the End token. After a full expression any leftover token, such
        // as the second 2 in "2 2" or a stray ')', is an error rather than being ignored.
        if (m_tokens.size() == 1) throw CalculatorError{"Enter an expression to calculate."};
        const double value = expression();
        if (peek().kind != Kind::End) throw CalculatorError{"The expression could not be read. Check its brackets and operators."};
        return value;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    // Advances only on a match, which is how every level looks ahead by one token.
    bool accept(Kind kind) {
        if (peek().kind != kind) return false;
        ++m_pos;
        return true;
    }
    void expect(Kind kind, const char* message) {
        if (!accept(kind)) throw CalculatorError{message};
    }

    // Raises the shared depth on entry, throwing once it passes kMaxNesting, and lowers it in the
    // destructor on every exit, exceptions included. The top level costs 2 and each bracket pair 2
    // more (expression plus unary), so 15 nested pairs reach 32 and a 16th throws.
    struct Depth {
        explicit Depth(int& d) : depth(d) {
            if (++depth > kMaxNesting) throw CalculatorError{"The expression is nested too deeply."};
        }
        ~Depth() { --depth; }
        int& depth;
    };

    // Loops instead of recursing per operator, so 8-3-2 folds left as (8-3)-2 = 3.
    double expression() {
        Depth guard(m_depth);
        double value = term();
        for (;;) {
            if (accept(Kind::Plus)) value = value + term();
            else if (accept(Kind::Minus)) value = value - term();
            else return value;
        }
    }

    double term() {
        double value = unary();
        for (;;) {
            if (accept(Kind::Times)) {
                value = value * unary();
            } else if (accept(Kind::Divide)) {
                const double divisor = unary();
                // This also matches -0, so 1/-0 is refused as well.
                if (divisor == 0) throw CalculatorError{"Division by zero is not defined."};
                value = value / divisor;
            } else {
                return value;
            }
        }
    }

    // Signs bind looser than ^: -2^2 reads as -(2^2) = -4. Each sign recurses and counts toward
    // the depth limit.
    double unary() {
        Depth guard(m_depth);
        if (accept(Kind::Minus)) return -unary();
        if (accept(Kind::Plus)) return unary();
        return power();
    }

    // The exponent is parsed by unary, so 2^-1 is accepted and gives 0.5.
    double power() {
        const double base = primary();
        if (!accept(Kind::Power)) return base;
        return raise(base, unary());  // right-associative: 2^3^2 is 2^9
    }

    // Shared by ^ and pow(). Refuses 0^-1 and cases like (-8)^0.5 where pow would give infinity or
    // NaN; (-8)^2 passes because 2 is whole and gives 64. Overflow such as 10^400 still returns
    // infinity here and is refused by calculate.
    static double raise(double base, double exponent) {
        if (base == 0 && exponent < 0) throw CalculatorError{"Zero cannot be raised to a negative power."};
        if (base < 0 && exponent != std::floor(exponent))
            throw CalculatorError{"A negative number cannot be raised to a fractional power."};
        return std::pow(base, exponent);
    }

    double primary() {
        // Copied before accept moves past it, since the name is needed afterwards.
        const Token token = peek();
        if (accept(Kind::Number)) return token.number;
        if (accept(Kind::Open)) {
            const double value = expression();
            expect(Kind::Close, "A closing bracket is missing.");
            return value;
        }
        if (!accept(Kind::Name)) throw CalculatorError{"The expression could not be read. Check its brackets and operators."};
        if (token.name == "pi") return std::numbers::pi;
        if (token.name == "ans") return m_input.ans;
        if (token.name == "mem") return m_input.memory;
        // Any other name must be followed by a bracket to be a call, so "sin 30" is refused as an
        // unknown name.
        if (peek().kind != Kind::Open) throw CalculatorError{"Unknown name \"" + token.name + "\"."};
        return function(token.name, arguments());
    }

    // Each argument is a full expression, so a call nested inside another keeps its own commas.
    // Empty brackets give no values, which count then refuses for fixed-arity functions; the size
    // check runs before each push, so the 101st value throws.
    std::vector<double> arguments() {
        expect(Kind::Open, "An opening bracket is missing.");
        std::vector<double> args;
        if (accept(Kind::Close)) return args;
        do {
            if (args.size() >= 100) throw CalculatorError{"A function takes at most 100 values."};
            args.push_back(expression());
        } while (accept(Kind::Comma));
        expect(Kind::Close, "A closing bracket is missing.");
        return args;
    }

    // With radians off, sin(30) becomes sin(0.5236) = 0.5.
    double angle(double value) const { return m_input.radians ? value : value * std::numbers::pi / 180.0; }

    // Used through the comma operator in function, which evaluates count first, so args[0] is read
    // only after the size is checked.
    static void count(const std::string& name, const std::vector<double>& args, std::size_t n) {
        if (args.size() != n)
            throw CalculatorError{name + " takes " + std::to_string(n) + (n == 1 ? " value." : " values.")};
    }

    // Values within rounding of zero are zero, so sin(180) in degrees shows 0.
    static double tidy(double value) { return std::abs(value) < 1e-12 ? 0.0 : value; }

    double function(const std::string& name, const std::vector<double>& args) const {
        if (name == "sin") return count(name, args, 1), tidy(std::sin(angle(args[0])));
        if (name == "cos") return count(name, args, 1), tidy(std::cos(angle(args[0])));
        if (name == "tan") {
            count(name, args, 1);
            const double c = tidy(std::cos(angle(args[0])));
            // The cosine is tidied first, so tan(90) in degrees, where cos gives about 6e-17, is
            // refused rather than returning a huge number.
            if (c == 0) throw CalculatorError{"The tangent is not defined for this angle."};
            return tidy(std::sin(angle(args[0]))) / c;
        }
        if (name == "sqrt") {
            count(name, args, 1);
            if (args[0] < 0) throw CalculatorError{"The square root of a negative number is not defined."};
            return std::sqrt(args[0]);
        }
        if (name == "log" || name == "ln") {
            count(name, args, 1);
            if (args[0] <= 0) throw CalculatorError{"A logarithm needs a positive value."};
            return name == "log" ? std::log10(args[0]) : std::log(args[0]);
        }
        if (name == "pow") return count(name, args, 2), raise(args[0], args[1]);
        if (name == "ncr") {
            count(name, args, 2);
            const double n = args[0], r = args[1];
            if (n != std::floor(n) || r != std::floor(r) || n < 0 || r < 0 || r > n || n > 1000)
                throw CalculatorError{"ncr needs whole numbers with 0 ≤ r ≤ n ≤ 1000."};
            // Multiplies k factors, k being the smaller of r and n-r; ncr(5,2): k=2, 1*4/1 = 4,
            // then 4*5/2 = 10. After each step value is C(n-k+i, i), a whole number, and the final
            // round removes floating error.
            const double k = std::min(r, n - r);
            double value = 1;
            for (double i = 1; i <= k; ++i) value = value * (n - k + i) / i;
            // Non-finite values pass through unrounded and are refused later by calculate.
            return std::round(value) == value || !std::isfinite(value) ? value : std::round(value);
        }
        if (name == "mean" || name == "stdev") {
            // stdev(2,4): mean 3, squared deviations 1+1 = 2, divided by n-1 = 1, gives about
            // 1.414.
            if (args.empty()) throw CalculatorError{name + " needs at least one value."};
            if (name == "stdev" && args.size() < 2) throw CalculatorError{"stdev needs at least two values."};
            double sum = 0;
            for (const double a : args) sum += a;
            const double mean = sum / static_cast<double>(args.size());
            if (name == "mean") return mean;
            double squares = 0;
            for (const double a : args) squares += (a - mean) * (a - mean);
            return std::sqrt(squares / static_cast<double>(args.size() - 1));  // sample deviation
        }
        throw CalculatorError{"Unknown function \"" + name + "\"."};
    }

    std::vector<Token> m_tokens;
    const CalculatorInput& m_input;
    std::size_t m_pos = 0;
    int m_depth = 0;
};

}  // namespace

// value == 0 also matches -0, so it prints 0 instead of -0. %.10g keeps ten significant digits:
// 1/3 shows 0.3333333333 and 1.5e20 shows 1.5e+20; only the part before the e is trimmed.
std::string displayOf(double value) {
    if (value == 0) return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    std::string text = buffer;
    // Drop trailing zeros of a fraction, keeping any exponent.
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const std::string exponent = e == std::string::npos ? std::string() : text.substr(e);
    if (mantissa.find('.') != std::string::npos) {
        while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + exponent;
}

// Checks run cheapest first: code-point length before tokenizing, then ans and memory, which can
// flow into the result. The last check catches overflow such as 10^400, and a zero result is
// returned as +0.
CalculatorResult calculate(const CalculatorInput& input) {
    if (codePoints(input.expression) > kMaxCharacters)
        throw CalculatorError{"The expression is longer than 1000 characters."};
    if (!std::isfinite(input.ans) || !std::isfinite(input.memory))
        throw CalculatorError{"The stored values could not be read."};
    Parser parser(tokenize(input.expression), input);
    const double value = parser.run();
    if (!std::isfinite(value)) throw CalculatorError{"The result is too large to show."};
    return {value == 0 ? 0.0 : value, displayOf(value)};
}

}  // namespace academy
