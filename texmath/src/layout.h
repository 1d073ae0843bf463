#pragma once

#include "layout_impl.h"
#include "math_font.h"
#include "math_list.h"

#include <texmath/display_list.h>
#include <texmath/texmath.h>

namespace texmath {

// Lays the math list out in the given style and fills `out` (dimensions and display list).
// With `placed`, also records where each top-level piece went.
void layoutFormula(const MathFont& font, const MathList& list, Style style, const Options& options, FormulaData& out,
                   std::vector<Layout::Placed>* placed = nullptr);

}  // namespace texmath
