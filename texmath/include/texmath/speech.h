#pragma once

#include <texmath/texmath.h>

#include <QString>

namespace texmath {

// English speech for a TeX formula, in the ClearSpeak style ("the fraction with numerator a plus b
// and denominator 2", "x sub i squared", "the sum from i equals 1 to n of x sub i"), read from the
// parsed math list. The text never holds TeX syntax: no backslash, brace, caret or underscore. A
// formula that does not parse is read from its source, each command spoken by its name.
// `options.document` is used as `typeset` uses it (definitions, equation numbers) and is updated the
// same way; pass a snapshot to speak a formula that has been typeset already.
QString speak(const QString& source, Mode mode = Mode::Inline, const Options& options = {});

}  // namespace texmath
