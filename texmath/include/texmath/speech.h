#pragma once

#include <texmath/texmath.h>

#include <QString>

#include <variant>
#include <vector>

namespace texmath {

// English speech for a TeX formula, in the ClearSpeak style ("the fraction with numerator a plus b
// and denominator 2", "x sub i squared", "the sum from i equals 1 to n of x sub i"), read from the
// parsed math list. The text never holds TeX syntax: no backslash, brace, caret or underscore. A
// formula that does not parse is read from its source, each command spoken by its name.
// `options.document` is used as `typeset` uses it (definitions, equation numbers) and is updated the
// same way; pass a snapshot to speak a formula that has been typeset already.
QString speak(const QString& source, Mode mode = Mode::Inline, const Options& options = {});

// `typeset` (or `typesetPieces`) and `speak` from one parse: the speech is read from the list the
// layout used, so a caller that shows and speaks a formula pays for the parse once. The speech is
// the text `speak` gives for the same source and document state, also when the formula fails to
// typeset; the document moves on once.
struct SpokenFormula {
    std::variant<Formula, ParseError> formula;
    QString speech;
};
SpokenFormula typesetSpoken(const QString& source, Mode mode, const Options& options = {});

struct SpokenPieces {
    std::variant<std::vector<Formula>, ParseError> pieces;
    QString speech;
};
SpokenPieces typesetPiecesSpoken(const QString& source, const Options& options = {});

}  // namespace texmath
