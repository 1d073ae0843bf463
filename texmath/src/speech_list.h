#pragma once

#include "math_list.h"

#include <QString>

namespace texmath {

// Speech for a parsed math list (what `speak` reads once the source is parsed).
QString speakList(const MathList& list);

}  // namespace texmath
