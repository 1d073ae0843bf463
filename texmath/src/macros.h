#pragma once

#include "parser.h"

#include <texmath/texmath.h>

#include <QString>

#include <map>

namespace texmath {

// A user definition: the body with #1..#9 for its parameters; the first may have a default.
struct MacroDef {
    QString body;
    int params = 0;
    bool hasDefault = false;
    QString defaultArg;
};

struct Document::State {
    std::map<QString, MacroDef> macros;
    int equation = 0;
};

// Bounds that turn runaway definitions into parse errors: expansions per formula, expansions
// open inside one another, the expanded source (no longer than a formula may be written, which
// keeps every later stage within the bounds it has for written formulas), and the definitions one
// document may hold.
inline constexpr int kMaxExpansions = 1000;
inline constexpr int kMaxExpansionDepth = 64;
inline constexpr int kMaxExpandedLength = kMaxSourceLength;
inline constexpr int kMaxDefinitions = 512;

}  // namespace texmath
