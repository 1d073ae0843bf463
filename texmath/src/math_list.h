#pragma once

#include <QRgb>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace texmath {

enum class AtomClass : std::uint8_t { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

// Alphabet a symbol is drawn from; letters and Greek are mapped to the Unicode math alphabets.
enum class MathVariant : std::uint8_t {
    Default,
    Roman,
    Italic,
    Bold,
    BoldItalic,
    Sans,
    SansBold,
    Mono,
    Calligraphic,
    Fraktur,
    BlackboardBold,
    BoldSymbol
};

enum class Limits : std::uint8_t { Default, Limits, NoLimits };

// TeX styles; odd values are the cramped forms.
enum class Style : std::uint8_t { D, Dc, T, Tc, S, Sc, SS, SSc };

struct Node;
using MathList = std::vector<Node>;

struct TextSpan {
    QString text;
    bool bold = false, italic = false, mono = false, sans = false;
    std::shared_ptr<const MathList> math;  // $...$ inside text: typeset instead of `text`
};

enum class Kind : std::uint8_t {
    Symbol,    // cp in the math font (already mapped to its alphabet)
    Group,     // body as a sub-formula
    OpName,    // text spelt in upright letters (sin, lim, operatorname)
    Fraction,  // body over body2; flags: thickness (value<0 default), delimiters cp/cp2, style
    Radical,   // body, body2 degree
    Accent,    // body under accent cp; stretchy flag; under flag
    Overline,
    Underline,
    LeftRight,    // body with delimiters cp, cp2 and middles inside as Middle nodes
    Middle,       // delimiter cp sized by the enclosing LeftRight
    BigDelim,     // cp at a fixed size level (value)
    Space,        // value in em (mu converted later when mu flag)
    StyleChange,  // style
    Colour,       // body drawn in colour
    Text,         // spans
    Phantom,      // body; phantom mode in aux (0 full, 1 h, 2 v, 3 smash)
    Boxed,
    Cancel,  // aux: 1 cancel, 2 bcancel, 3 xcancel
    Not,     // body: the negated atom
    Stack,   // body: base, body2: over (aux&1), body3: under (aux&2) ; overset/underset/stackrel
    Brace,   // body with horizontal brace cp over/under (under flag), labels from scripts
    XArrow,  // arrow cp stretched over labels body2 (above) and body3 (below)
    Array,   // rows of cells
    Sized,   // body at value times the normal size (\tiny ... \Huge), rest of the group
    Lap,     // body overlapping with zero width; aux 0 right, 1 left, 2 centred
    Raise,   // body raised by value em
    ColourBox,  // body on a colour background; flag: frame in colour2
    Segment,    // \overlinesegment, \underlinesegment: a line with end ticks; aux 1 under
};

enum class ArrayKind : std::uint8_t {
    Matrix,
    SmallMatrix,
    Cases,
    Aligned,
    AlignedAt,
    Gathered,
    Array,
    Lines,
    Multline,
    SubArray
};

// A horizontal rule between rows: \hline, \hdashline, or \cline{first-last} (columns from 0).
struct HRule {
    bool dashed = false;
    int first = -1, last = -1;  // -1: the full width
};

struct ArrayData {
    ArrayKind kind = ArrayKind::Matrix;
    bool displayCells = false;
    double stretch = 1;             // \arraystretch
    std::vector<char> align;        // per column: 'l' 'c' 'r'
    std::vector<std::string> vrules;  // per column boundary (size cols+1): '|' solid, ':' dashed
    std::vector<std::vector<MathList>> rows;
    std::vector<double> rowGap;                // extra space after each row, em
    std::vector<std::vector<HRule>> hrules;    // rules above each row (size rows+1)
    std::vector<MathList> tags;                // per row when any row is tagged; empty list: none
    std::vector<char> numbered;                // per row: takes the next equation number without a tag
};

struct Node {
    Kind kind = Kind::Symbol;
    AtomClass cls = AtomClass::Ord;
    Limits limits = Limits::Default;
    Style style = Style::D;
    bool hasSup = false, hasSub = false;
    bool supCaret = false;         // sup came from ^ (primes may precede it)
    bool flag = false;             // stretchy accent / mu space / under / fraction has rule
    bool isOperatorLarge = false;  // big operator symbol (grows in display style)
    std::uint8_t aux = 0;
    std::uint8_t primes = 0;
    char32_t cp = 0, cp2 = 0;
    double value = 0;
    double value2 = -1;  // fraction rule thickness in em (<0: the font's)
    QRgb colour = 0, colour2 = 0;
    int source = 0;  // UTF-16 offset where the node began
    QString text;
    std::vector<TextSpan> spans;
    MathList body, body2, body3;
    MathList sup, sub;
    std::shared_ptr<ArrayData> array;
};

}  // namespace texmath
