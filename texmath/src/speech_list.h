#pragma once

#include "math_list.h"

#include <texmath/texmath.h>

#include <QString>

#include <variant>

namespace texmath {

// Speech for a parsed math list (what `speak` reads once the source is parsed).
QString speakList(const MathList& list);

// What `speak` gives once its source is parsed: the list's speech, or the source read aloud when it
// did not parse (or parsed to silence).
QString speakParsed(const std::variant<MathList, ParseError>& parsed, const QString& source);

}  // namespace texmath
