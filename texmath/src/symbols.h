#pragma once

#include "math_list.h"

#include <string_view>

namespace texmath {

enum class Cmd : std::uint8_t {
    Symbol,
    BigOp,
    Function,
    Accent,
    Frac,
    Binom,
    Sqrt,
    Left,
    Middle,
    Right,
    Big,
    Space,
    StyleSwitch,
    Font,
    Text,
    Colour,
    TextColour,
    Phantom,
    Boxed,
    Cancel,
    Not,
    Overset,
    Underset,
    Stackrel,
    Brace,
    XArrow,
    Hspace,
    Kern,
    Mkern,
    Limits,
    NoLimits,
    OperatorName,
    ClassOf,
    Begin,
    End,
    Infix,
    Newline,
    Overline,
    Underline,
    Mod,
    Ignore,
    Hline,
    Size,       // arg: size in thousandths of the normal size
    Lap,        // arg: 0 right, 1 left, 2 centred; +4 when the argument is text
    Raise,
    ColourBox,  // arg: 1 with a frame
    Genfrac,
    Substack,
    Tag,
    NoTag,
    Define,  // arg: 0 newcommand, 1 renewcommand, 2 providecommand, 3 def, 4 gdef, 5 let, 6 DeclareMathOperator
    Verb,
    Char,
    Segment,  // arg: 1 under
};

struct Command {
    std::string_view name;
    Cmd cmd;
    AtomClass cls = AtomClass::Ord;
    char32_t cp = 0;
    int arg = 0;  // command-specific: size level, style, variant, limits flag, phantom mode
    std::string_view text = {};
};

const Command* findCommand(std::string_view name);

// The delimiter a token stands for after \left, \big and friends; 0 for '.', -1 when not a delimiter.
long delimiterForChar(char16_t c);
long delimiterForCommand(std::string_view name);

// Maps a character into the math alphabet selected by the variant.
char32_t mapToVariant(char32_t cp, MathVariant variant);

// The name of the first command that gives the symbol `cp`, or empty (for speech of rare symbols).
std::string_view commandNameFor(char32_t cp);

// The precomposed negation of a relation, or 0.
char32_t negated(char32_t cp);

}  // namespace texmath
