#pragma once

#include "math_list.h"

#include <texmath/texmath.h>

#include <variant>

namespace texmath {

// Inputs longer than this are refused outright, which bounds every later stage.
inline constexpr int kMaxSourceLength = 20000;
inline constexpr int kMaxDepth = 40;

// Definitions made by the formula are written back to `document` only when it parses.
std::variant<MathList, ParseError> parse(const QString& source, double fontSizePx, Document* document = nullptr);

}  // namespace texmath
