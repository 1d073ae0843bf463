#pragma once

#include "math_font.h"
#include "math_list.h"

#include <texmath/display_list.h>
#include <texmath/texmath.h>

namespace texmath {

// Lays the math list out in the given style and fills `out` (dimensions and display list).
void layoutFormula(const MathFont& font, const MathList& list, Style style, const Options& options, FormulaData& out);

}  // namespace texmath
