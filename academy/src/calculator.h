#pragma once

#include <string>

namespace academy {

// The timed tests' scientific calculator: a bounded recursive-descent evaluator over a small
// grammar. Nothing is ever executed; every refusal is a CalculatorError with a readable text.
struct CalculatorError {
    std::string message;
};

struct CalculatorInput {
    std::string expression;  // UTF-8, at most kMaxCharacters code points
    bool radians = false;
    double ans = 0;
    double memory = 0;
};

struct CalculatorResult {
    double value = 0;
    std::string display;  // the value to about ten significant digits
};

inline constexpr std::size_t kMaxCharacters = 1000;
inline constexpr int kMaxNesting = 32;

// Throws CalculatorError for a malformed expression, a domain error or a non-finite result.
CalculatorResult calculate(const CalculatorInput& input);

// Ten significant digits without trailing zeros; "-0" shows as "0".
std::string displayOf(double value);

}  // namespace academy
