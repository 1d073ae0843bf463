// Speech for formulas, in the ClearSpeak style, from the parsed math list.
#include <texmath/speech.h>

#include "parser.h"
#include "speech_list.h"
#include "symbols.h"

#include <QHash>

#include <algorithm>

namespace texmath {
namespace {

// ---- characters

struct Letter {
    char32_t base = 0;  // ASCII letter or digit, or a Greek letter (U+0391...U+03F5), or 0
    const char* style = "";  // "bold ", "double-struck " ...
    bool upright = false;    // typed in an upright alphabet (\mathrm, \operatorname)
};

// The letter a math-alphabet character stands for.
Letter letterOf(char32_t cp) {
    // Returns a Letter with base 0 for a code point it does not know. Plain ASCII letters are the
    // only ones marked upright. ASCII digits and Greek in U+0391..U+03C9 and U+03D0..U+03F5 pass
    // through with no style.
    Letter l;
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
        l.base = cp;
        l.upright = true;
        return l;
    }
    if (cp >= '0' && cp <= '9') {
        l.base = cp;
        return l;
    }
    if ((cp >= 0x391 && cp <= 0x3C9) || (cp >= 0x3D0 && cp <= 0x3F5)) {
        l.base = cp;
        return l;
    }
    // The Latin alphabets come as consecutive blocks of 52 code points, capitals A..Z followed by
    // small a..z. The block index picks the style at the same position in this table.
    static constexpr const char* latinStyles[] = {"bold ",          "",          "bold ",      "script ",
                                                  "bold script ",   "fraktur ",  "double-struck ", "bold fraktur ",
                                                  "sans-serif ",    "bold sans-serif ", "sans-serif ", "bold sans-serif ",
                                                  "monospace "};
    if (cp >= 0x1D400 && cp < 0x1D400 + 13 * 52) {
        // For example, cp = 0x1D400 + 52 + 30 lies in block 1 at k = 30, so it reads as base 'e'
        // with the empty style.
        const int block = static_cast<int>((cp - 0x1D400) / 52), k = static_cast<int>((cp - 0x1D400) % 52);
        l.base = k < 26 ? U'A' + static_cast<char32_t>(k) : U'a' + static_cast<char32_t>(k - 26);
        l.style = latinStyles[block];
        return l;
    }
    // These two code points read as i and j with no style.
    if (cp == 0x1D6A4 || cp == 0x1D6A5) {
        l.base = cp == 0x1D6A4 ? U'i' : U'j';
        return l;
    }
    // Greek blocks are 58 wide. k 0..24 are the capitals (k 17 is remapped below), k 25 is nabla,
    // k 26..50 are the small letters, and k 51..57 are the seven forms listed in variants.
    if (cp >= 0x1D6A8 && cp < 0x1D6A8 + 5 * 58) {
        static constexpr const char* greekStyles[] = {"bold ", "", "bold ", "bold sans-serif ", "bold sans-serif "};
        const int block = static_cast<int>((cp - 0x1D6A8) / 58), k = static_cast<int>((cp - 0x1D6A8) % 58);
        l.style = greekStyles[block];
        if (k < 25) {
            l.base = 0x391 + static_cast<char32_t>(k);  // U+03A2 is unassigned; the fonts put Theta symbol there
            if (k == 17) l.base = 0x398;
        } else if (k == 25) {
            l.base = 0x2207;
        } else if (k < 51) {
            // For example, k = 26 gives U+03B1, which greekName reads as alpha.
            l.base = 0x3B1 + static_cast<char32_t>(k - 26);
        } else {
            static constexpr char32_t variants[] = {0x2202, 0x3F5, 0x3D1, 0x3F0, 0x3D5, 0x3F1, 0x3D6};
            l.base = variants[k - 51];
        }
        return l;
    }
    // The digits come in five blocks of ten: the quotient by 10 picks the style and the remainder
    // picks the digit.
    if (cp >= 0x1D7CE && cp <= 0x1D7FF) {
        static constexpr const char* digitStyles[] = {"bold ", "double-struck ", "sans-serif ", "bold sans-serif ",
                                                      "monospace "};
        l.base = U'0' + (cp - 0x1D7CE) % 10;
        l.style = digitStyles[(cp - 0x1D7CE) / 10];
        return l;
    }
    // Letterlike symbols the math alphabets use for their gaps.
    struct Gap {
        char32_t cp;
        char base;
        const char* style;
    };
    static constexpr Gap gaps[] = {
        {0x210E, 'h', ""},          {0x212C, 'B', "script "},   {0x2130, 'E', "script "},
        {0x2131, 'F', "script "},   {0x210B, 'H', "script "},   {0x2110, 'I', "script "},
        {0x2112, 'L', "script "},   {0x2133, 'M', "script "},   {0x211B, 'R', "script "},
        {0x212F, 'e', "script "},   {0x210A, 'g', "script "},   {0x2134, 'o', "script "},
        {0x212D, 'C', "fraktur "},  {0x210C, 'H', "fraktur "},  {0x2111, 'I', "fraktur "},
        {0x211C, 'R', "fraktur "},  {0x2128, 'Z', "fraktur "},  {0x2102, 'C', "double-struck "},
        {0x210D, 'H', "double-struck "}, {0x2115, 'N', "double-struck "}, {0x2119, 'P', "double-struck "},
        {0x211A, 'Q', "double-struck "}, {0x211D, 'R', "double-struck "}, {0x2124, 'Z', "double-struck "},
    };
    // A linear search over the 24 gap entries. A code point found nowhere gives an empty Letter
    // whose base is 0, and callers test for that.
    for (const Gap& g : gaps)
        if (g.cp == cp) {
            l.base = static_cast<char32_t>(g.base);
            l.style = g.style;
            return l;
        }
    return {};
}

const char* greekName(char32_t cp) {
    static constexpr const char* lower[] = {"alpha", "beta",  "gamma", "delta", "epsilon", "zeta",    "eta",
                                            "theta", "iota",  "kappa", "lambda", "mu",     "nu",      "xi",
                                            "omicron", "pi",  "rho",   "final sigma", "sigma", "tau", "upsilon",
                                            "phi",   "chi",   "psi",   "omega"};
    // Small Greek letters index the table directly, with U+03C2 read as final sigma. The variant
    // forms map to their plain names. Anything else, including the capitals, returns null.
    if (cp >= 0x3B1 && cp <= 0x3C9) return lower[cp - 0x3B1];
    switch (cp) {
        case 0x3F5: return "epsilon";
        case 0x3D1: return "theta";
        case 0x3F0: return "kappa";
        case 0x3D5: return "phi";
        case 0x3F1: return "rho";
        case 0x3D6: return "pi";
        case 0x3DD: return "digamma";
        case 0x3D0: return "beta";
        default: return nullptr;
    }
}

// Words for symbols; relations are read with their verb ("is less than").
const char* symbolWords(char32_t cp) {
    // Returns null for an unknown code point, so callers fall through to other lookups. Comma and
    // semicolon return themselves, which joined and tidy treat as punctuation rather than words.
    switch (cp) {
        case '+': return "plus";
        case 0x2212: case '-': return "minus";
        case 0xB1: return "plus or minus";
        case 0x2213: return "minus or plus";
        case 0xD7: return "times";
        case 0xF7: return "divided by";
        case 0x22C5: return "times";
        case 0x2217: case '*': return "star";
        case 0x22C6: return "star";
        case 0x2218: return "composed with";
        case 0x2219: return "bullet";
        case '/': return "over";
        case '=': return "equals";
        case '<': return "is less than";
        case '>': return "is greater than";
        case 0x2264: case 0x2A7D: case 0x2266: return "is less than or equal to";
        case 0x2265: case 0x2A7E: case 0x2267: return "is greater than or equal to";
        case 0x2260: return "is not equal to";
        case 0x2261: return "is equivalent to";
        case 0x2248: return "is approximately equal to";
        case 0x2245: return "is congruent to";
        case 0x223C: return "is similar to";
        case 0x2243: return "is asymptotically equal to";
        case 0x221D: return "is proportional to";
        case 0x226A: return "is much less than";
        case 0x226B: return "is much greater than";
        case 0x226E: return "is not less than";
        case 0x226F: return "is not greater than";
        case 0x2270: return "is not less than or equal to";
        case 0x2271: return "is not greater than or equal to";
        case 0x2282: return "is a subset of";
        case 0x2283: return "is a superset of";
        case 0x2286: return "is a subset of or equal to";
        case 0x2287: return "is a superset of or equal to";
        case 0x2284: return "is not a subset of";
        case 0x2285: return "is not a superset of";
        case 0x2288: return "is not a subset of or equal to";
        case 0x2208: return "is a member of";
        case 0x2209: return "is not a member of";
        case 0x220B: return "contains the member";
        case 0x2223: return "divides";
        case 0x2224: return "does not divide";
        case 0x2225: return "is parallel to";
        case 0x2226: return "is not parallel to";
        case 0x27C2: return "is perpendicular to";
        case 0x22A5: return "bottom";
        case 0x22A4: return "top";
        case 0x2254: return "is defined as";
        case 0x225C: return "is defined as";
        case 0x2192: return "to";
        case 0x2190: return "left arrow";
        case 0x2194: return "left right arrow";
        case 0x21A6: case 0x27FC: return "maps to";
        case 0x21D2: case 0x27F9: return "implies";
        case 0x21D0: case 0x27F8: return "is implied by";
        case 0x21D4: case 0x27FA: return "if and only if";
        case 0x27F6: return "long right arrow";
        case 0x27F5: return "long left arrow";
        case 0x2191: return "up arrow";
        case 0x2193: return "down arrow";
        case 0x2197: return "north east arrow";
        case 0x2198: return "south east arrow";
        case 0x2196: return "north west arrow";
        case 0x2199: return "south west arrow";
        case 0x21CC: return "right left harpoons";
        case 0x2234: return "therefore";
        case 0x2235: return "because";
        case 0x2229: return "intersection";
        case 0x222A: return "union";
        case 0x2216: return "set minus";
        case 0x2227: return "and";
        case 0x2228: return "or";
        case 0xAC: return "not";
        case 0x2295: return "direct sum";
        case 0x2296: return "circled minus";
        case 0x2297: return "tensor product";
        case 0x2299: return "circled dot";
        case 0x2020: return "dagger";
        case 0x2021: return "double dagger";
        case 0x221E: return "infinity";
        case 0x2202: return "partial";
        case 0x2207: return "nabla";
        case 0x2200: return "for all";
        case 0x2203: return "there exists";
        case 0x2204: return "there does not exist";
        case 0x2205: case 0x2300: return "the empty set";
        case 0x2220: return "angle";
        case 0x25B3: return "triangle";
        case 0xB0: return "degrees";
        case 0x2032: return "prime";
        case 0x210F: return "h bar";
        case 0x2113: return "script l";
        case 0x2118: return "Weierstrass p";
        case 0x2135: return "aleph";
        case 0x2026: case 0x22EF: return "dot dot dot";
        case 0x22EE: return "vertical dots";
        case 0x22F1: return "diagonal dots";
        case '!': return "factorial";
        case '%': return "percent";
        case '#': return "number sign";
        case '$': return "dollars";
        case '&': return "and";
        case '_': return "underscore";
        case '\\': return "backslash";
        case '^': return "caret";
        case '|': return "vertical bar";
        case 0x2016: return "double vertical bar";
        case '(': return "open paren";
        case ')': return "close paren";
        case '[': return "open bracket";
        case ']': return "close bracket";
        case '{': return "open brace";
        case '}': return "close brace";
        case 0x27E8: return "left angle bracket";
        case 0x27E9: return "right angle bracket";
        case 0x230A: return "left floor";
        case 0x230B: return "right floor";
        case 0x2308: return "left ceiling";
        case 0x2309: return "right ceiling";
        case ',': return ",";
        case ';': return ";";
        case ':': return "colon";
        case '.': return "point";
        case '?': return "question mark";
        case '\'': return "prime";
        case '"': return "quote";
        case '@': return "at";
        case 0xA7: return "section";
        case 0xB6: return "paragraph";
        case 0x2713: return "check mark";
        case 0x25A1: return "square";
        case 0xA3: return "pounds";
        case 0x20AC: return "euros";
        case 0xA5: return "yen";
        case 0xA9: return "copyright";
        default: return nullptr;
    }
}

QString ordinal(const QString& number) {
    // Only the exact strings 1, 2 and 3 become words. Other input gets a suffix based on toInt:
    // last two digits 11 to 13 take th, so 12 gives 12th, 21 gives 21st and 112 gives 112th. Text
    // that is not a number converts to 0 and takes th.
    if (number == QLatin1String("1")) return QStringLiteral("first");
    if (number == QLatin1String("2")) return QStringLiteral("second");
    if (number == QLatin1String("3")) return QStringLiteral("third");
    const int n = number.toInt();
    const int tens = n % 100, ones = n % 10;
    if (tens >= 11 && tens <= 13) return number + QStringLiteral("th");
    if (ones == 1) return number + QStringLiteral("st");
    if (ones == 2) return number + QStringLiteral("nd");
    if (ones == 3) return number + QStringLiteral("rd");
    return number + QStringLiteral("th");
}

// Spoken names of named operators and functions.
QString functionWords(const QString& name) {
    static const std::pair<const char*, const char*> names[] = {
        {"sin", "sine"}, {"cos", "cosine"}, {"tan", "tangent"}, {"cot", "cotangent"}, {"sec", "secant"},
        {"csc", "cosecant"}, {"cosec", "cosecant"}, {"arcsin", "arc sine"}, {"arccos", "arc cosine"},
        {"arctan", "arc tangent"}, {"arcsec", "arc secant"}, {"arccsc", "arc cosecant"}, {"arccot", "arc cotangent"},
        {"sinh", "hyperbolic sine"}, {"cosh", "hyperbolic cosine"}, {"tanh", "hyperbolic tangent"},
        {"coth", "hyperbolic cotangent"}, {"sech", "hyperbolic secant"}, {"csch", "hyperbolic cosecant"},
        {"ln", "natural log"}, {"log", "log"}, {"lg", "log"}, {"exp", "exponential"}, {"det", "determinant"},
        {"dim", "dimension"}, {"ker", "kernel"}, {"deg", "degree"}, {"gcd", "greatest common divisor"},
        {"lcm", "least common multiple"}, {"max", "maximum"}, {"min", "minimum"}, {"sup", "supremum"},
        {"inf", "infimum"}, {"lim", "limit"}, {"lim inf", "limit inferior"}, {"lim sup", "limit superior"},
        {"Pr", "probability"}, {"arg", "argument"}, {"arg max", "arg max"}, {"arg min", "arg min"},
        {"Var", "variance"}, {"Cov", "covariance"}, {"Corr", "correlation"}, {"Tr", "trace"}, {"tr", "trace"},
        {"sgn", "sign"}, {"mod", "mod"}, {"hom", "hom"}, {"rank", "rank"}, {"diag", "diagonal"},
        {"SE", "S E"}, {"SD", "S D"}, {"Re", "real part"}, {"Im", "imaginary part"}, {"erf", "error function"},
    };
    // The match on the TeX name is exact and case-sensitive. An unknown name is returned
    // unchanged, so a custom operator reads as typed.
    for (const auto& [tex, words] : names)
        if (name == QLatin1String(tex)) return QString::fromLatin1(words);
    return name;
}

bool isLimitLike(const QString& name) {
    return name == QLatin1String("lim") || name == QLatin1String("lim inf") || name == QLatin1String("lim sup");
}

// ---- the speaker

bool spaced(const QString& s) {
    // A space means a phrase of more than one word. Callers use this to decide on pauses and on
    // choosing "over" rather than the long fraction form.
    return s.contains(u' ');
}

QString joined(const QStringList& parts) {
    QString out;
    qsizetype size = 0;
    // The reserve counts one separator per part.
    for (const QString& p : parts) size += p.size() + 1;
    out.reserve(size);
    for (const QString& p : parts) {
        // Empty parts are skipped. A lone comma, semicolon or colon is attached to the word before
        // it, so {"a", ",", "b"} gives "a, b".
        if (p.isEmpty()) continue;
        if (!out.isEmpty() && p != QLatin1String(",") && p != QLatin1String(";") && p != QLatin1String(":"))
            out += u' ';
        out += p;
    }
    return out;
}

// Walks a MathList and builds an English phrase. list reads a whole list through range, which
// splits it into items and feeds them to a Run. Item handlers recurse into list and range for
// nested lists, so one Speaker reads a whole formula. m_limit is its only member.
class Speaker {
public:
    // Reading the empty list gives an empty string.
    QString list(const MathList& l) { return range(l, 0, l.size()); }

private:
    // Records what the run last emitted. This decides whether a following operand needs "times"
    // and whether a parenthesis reads "of".
    enum class Last { None, Operand, Function, Operator };

    // One run of a list: operands, operators and relations in order.
    struct Run {
        QStringList out = reserved();
        static QStringList reserved() {
            QStringList l;
            l.reserve(8);  // most runs are a few words: one allocation, no regrowth
            return l;
        }
        Last last = Last::None;
        int termStart = 0;  // index in out after the last operator
        bool pause = false;  // the last operand ends in a compound part: pause before what follows
        bool multiplies = false;  // the last operand is a fraction: a following operand is read "times"

        // An operator or relation ends the current term. A pending pause becomes a comma before
        // the word, and because last becomes Operator, the next operand does not get "times".
        void op(const QString& words, bool relation = false) {
            if (pause) out << QStringLiteral(",");
            pause = false;
            multiplies = false;
            out << words;
            last = Last::Operator;
            termStart = static_cast<int>(out.size());
            (void)relation;
        }
        // `times`: the operand is set off from a preceding one by "times" (fractions, roots, groups).
        void operand(const QString& words, bool times = false, bool function = false) {
            // Empty words add nothing and leave the state untouched. "times" is inserted only
            // between two operands, when the new one asks for it or the previous one was a
            // fraction, so \frac12 x reads "1 over 2 times x".
            if (words.isEmpty()) return;
            if (pause) out << QStringLiteral(",");
            if (last == Last::Operand && (times || multiplies)) out << QStringLiteral("times");
            pause = false;
            multiplies = false;
            out << words;
            last = function ? Last::Function : Last::Operand;
        }
        // Gives the words since the last operator. item uses it to decide whether a / needs a
        // comma before it.
        QString term() const { return joined(out.mid(termStart)); }
    };

    QString range(const MathList& l, std::size_t from, std::size_t to);
    std::size_t item(const MathList& l, std::size_t i, std::size_t to, Run& run);
    std::size_t symbolRun(const MathList& l, std::size_t i, std::size_t to, Run& run);
    std::size_t bigOperator(const MathList& l, std::size_t i, std::size_t to, Run& run, const QString& name,
                            bool integral);
    std::size_t function(const MathList& l, std::size_t i, std::size_t to, Run& run, const QString& name);
    std::size_t bracket(const MathList& l, std::size_t i, std::size_t to, Run& run);
    QString node(const Node& n);
    QString withScripts(const Node& n, QString base, bool* pause = nullptr);
    QString superscript(const MathList& sup, bool* compound);
    QString fraction(const Node& n);
    QString radical(const Node& n);
    QString accent(const Node& n);
    QString leftRight(const Node& n);
    QString array(const ArrayData& a, char32_t left);
    QString text(const std::vector<TextSpan>& spans);
    QString tag(const MathList& tag);
    QString symbolName(char32_t cp);

    int m_limit = 0;  // inside the subscript of a limit: arrows read "approaches"
};

QString cleanText(QString t) {
    // Turns the no-break space, the em space and the visible-space sign from \verb* into plain
    // spaces before the text is simplified.
    t.replace(QChar(0xA0), u' ');
    t.replace(QChar(0x2003), u' ');
    t.replace(QChar(0x2423), u' ');
    return t;
}

QString Speaker::text(const std::vector<TextSpan>& spans) {
    QStringList parts;
    // A plain span is read as its text with whitespace collapsed. A span holding math is read as a
    // list.
    for (const TextSpan& s : spans) parts << (s.math ? list(*s.math) : cleanText(s.text).simplified());
    return joined(parts);
}

QString Speaker::tag(const MathList& t) {
    // Removes a surrounding pair of parentheses in either form, the spoken one (11 and 12
    // characters cut) or the literal one. A \tag{3} text node reads "( 3 )", is trimmed to 3, and
    // becomes "equation 3".
    QString words = list(t).trimmed();
    if (words.startsWith(QLatin1String("open paren ")) && words.endsWith(QLatin1String(" close paren")))
        words = words.mid(11, words.size() - 23);
    if (words.startsWith(u'(') && words.endsWith(u')')) words = words.mid(1, words.size() - 2).trimmed();
    return QStringLiteral("equation ") + words;
}

QString symbolWordsFor(char32_t cp);

QString Speaker::symbolName(char32_t cp) {
    // Names are few and shared: a cache spares building the same text for every formula. ASCII, Greek
    // and the math alphabets (where the parser puts letters and digits) are read by index.
    static thread_local QString ascii[0x80], greek[0x400 - 0x370], alphabets[0x1D800 - 0x1D400];
    // Results are cached per thread. Code points in the three index ranges get a slot in a fixed
    // array, filled on first use; a null QString marks a slot not yet filled.
    QString* slot = cp < 0x80                       ? &ascii[cp]
                    : cp >= 0x370 && cp < 0x400     ? &greek[cp - 0x370]
                    : cp >= 0x1D400 && cp < 0x1D800 ? &alphabets[cp - 0x1D400]
                                                    : nullptr;
    if (slot) {
        if (slot->isNull()) *slot = symbolWordsFor(cp);
        return *slot;
    }
    static thread_local QHash<char32_t, QString> cache;
    const auto found = cache.constFind(cp);
    if (found != cache.constEnd()) return *found;
    QString name = symbolWordsFor(cp);
    // Other code points go to a hash that stops growing at 4096 entries. After that, names outside
    // it are computed each time.
    if (cache.size() < 4096) cache.insert(cp, name);
    return name;
}

QString symbolWordsFor(char32_t cp) {
    // Tries the lookups in this order: a letter or digit from letterOf, the symbol words, the
    // command name for cp, the character itself if it is a letter, number, symbol or punctuation,
    // and finally "symbol". The style prefix goes first, so a bold capital A reads "bold A".
    const Letter l = letterOf(cp);
    if (l.base) {
        QString name;
        if (const char* g = greekName(l.base)) {
            name = QString::fromLatin1(g);
        } else if (l.base >= 0x391 && l.base <= 0x3A9) {
            // A capital Greek letter is named from its small form 0x20 higher, so U+0394 reads
            // "capital delta".
            name = QStringLiteral("capital ") + QString::fromLatin1(greekName(l.base + 0x20));
        } else if (l.base == 0x2207) {
            name = QStringLiteral("nabla");
        } else if (l.base == 0x2202) {
            name = QStringLiteral("partial");
        } else {
            // Latin letters and digits are read as the character itself.
            name = QString(QChar(static_cast<char16_t>(l.base)));
        }
        return QString::fromLatin1(l.style) + name;
    }
    if (const char* w = symbolWords(cp)) return QString::fromLatin1(w);
    const std::string_view command = commandNameFor(cp);
    if (!command.empty()) {
        return QString::fromLatin1(command.data(), static_cast<int>(command.size()));
    }
    const QString s = QString::fromUcs4(&cp, 1);
    // fromUcs4 gives an empty string for nothing it can encode, and the size check guards s[0].
    if (s.size() && (s[0].isLetterOrNumber() || s[0].isSymbol() || s[0].isPunct())) return s;
    return QStringLiteral("symbol");
}

QString Speaker::superscript(const MathList& sup, bool* compound) {
    *compound = false;
    // A lone unscripted symbol as the exponent gets a fixed word: x^2 reads "squared", x^* reads
    // "star", and a degree or ring sign reads "degrees".
    if (sup.size() == 1 && sup[0].kind == Kind::Symbol && !sup[0].hasSub && !sup[0].hasSup) {
        const char32_t cp = sup[0].cp;
        if (cp == '2') return QStringLiteral("squared");
        if (cp == '3') return QStringLiteral("cubed");
        if (cp == 0x2217 || cp == '*' || cp == 0x22C6) return QStringLiteral("star");
        if (cp == 0x2020) return QStringLiteral("dagger");
        if (cp == 0x2218 || cp == 0xB0) return QStringLiteral("degrees");
        if (cp == 0x2032) return QStringLiteral("prime");
        if (cp == '+') return QStringLiteral("plus");
        if (cp == 0x2212) return QStringLiteral("minus");
        const Letter l = letterOf(cp);
        // An unstyled single letter or digit gets an ordinal if it is a digit and -th if it is a
        // letter. So x^4 reads "to the 4th power" and x^n reads "to the n-th power"; 2 and 3 were
        // caught above.
        if (l.base && !*l.style && l.base < 0x80) {
            const QString s = symbolName(cp);
            return QStringLiteral("to the ") + (l.base <= '9' ? ordinal(s) : s + QStringLiteral("-th")) +
                   QStringLiteral(" power");
        }
    }
    const QString inner = list(sup);
    // A longer exponent whose words are all digits, such as 10, gets an ordinal: "to the 10th
    // power". Otherwise it reads "to the" plus its words with no "power", as in x^{n+1}, which
    // reads "to the n plus 1" and is compound.
    bool allDigits = !inner.isEmpty();
    for (QChar c : inner) allDigits = allDigits && c.isDigit();
    if (allDigits) return QStringLiteral("to the ") + ordinal(inner) + QStringLiteral(" power");
    *compound = spaced(inner);
    return QStringLiteral("to the ") + inner;
}

QString Speaker::withScripts(const Node& n, QString base, bool* pause) {
    if (pause) *pause = false;
    // Only primes, a subscript or a caret superscript add words. Otherwise the base is returned as
    // given.
    if (!n.primes && !n.hasSub && !n.supCaret) return base;
    QStringList parts{std::move(base)};
    bool compound = false;
    if (n.primes) {
        static const char* primes[] = {"prime", "double prime", "triple prime", "quadruple prime"};
        // One to four primes have names; five or more read as a count, "5 primes".
        parts << (n.primes <= 4 ? QString::fromLatin1(primes[n.primes - 1])
                                : QString::number(n.primes) + QStringLiteral(" primes"));
    }
    if (n.hasSub) {
        const QString sub = list(n.sub);
        parts << QStringLiteral("sub") << sub;
        // A compound subscript puts a comma before the superscript, so x_{i+1}^2 reads "x sub i
        // plus 1, squared". pause then reports whether the last script read was compound.
        compound = spaced(sub);
    }
    if (n.supCaret) {
        if (compound) parts << QStringLiteral(",");
        parts << superscript(n.sup, &compound);
    }
    if (pause) *pause = compound;
    return joined(parts);
}

QString Speaker::fraction(const Node& n) {
    const QString top = list(n.body), bottom = list(n.body2);
    // A fraction without a rule and with ( as its left delimiter is a binomial, "n choose k". Any
    // other fraction without a rule reads "atop".
    if (n.cp == '(' && !n.flag) return top + QStringLiteral(" choose ") + bottom;
    if (!n.flag) return joined({top, QStringLiteral("atop"), bottom});
    // "a over b" is used only when both parts are single words. A longer or empty part gives the
    // numerator-and-denominator form, and item checks for that form to decide on a pause.
    if (!spaced(top) && !spaced(bottom) && !top.isEmpty() && !bottom.isEmpty())
        return top + QStringLiteral(" over ") + bottom;
    return QStringLiteral("the fraction with numerator ") + top + QStringLiteral(" and denominator ") + bottom;
}

QString Speaker::radical(const Node& n) {
    const QString body = list(n.body);
    // A missing index or an index of 2 gives a square root, and 3 gives a cube root. An all-digit
    // index takes an ordinal, "the 4th root of x", and anything else takes -th, "the n-th root of
    // x".
    if (n.body2.empty()) return QStringLiteral("the square root of ") + body;
    const QString degree = list(n.body2);
    if (degree == QLatin1String("2")) return QStringLiteral("the square root of ") + body;
    if (degree == QLatin1String("3")) return QStringLiteral("the cube root of ") + body;
    bool digits = !degree.isEmpty();
    for (QChar c : degree) digits = digits && c.isDigit();
    return QStringLiteral("the ") + (digits ? ordinal(degree) : degree + QStringLiteral("-th")) +
           QStringLiteral(" root of ") + body;
}

QString Speaker::accent(const Node& n) {
    const QString body = list(n.body);
    QString mark;
    // The 0x20D7 mark reads as a "vector" prefix. Every other mark follows the body, and aux
    // selects the "below" wording for the two arrows. An unknown mark reads as "with" plus its
    // symbol name.
    switch (n.cp) {
        case 0x302: mark = QStringLiteral("hat"); break;
        case 0x30C: mark = QStringLiteral("check"); break;
        case 0x303: case 0x330: mark = QStringLiteral("tilde"); break;
        case 0x304: case 0x305: mark = QStringLiteral("bar"); break;
        case 0x20D7: return QStringLiteral("vector ") + body;
        case 0x307: mark = QStringLiteral("dot"); break;
        case 0x308: mark = QStringLiteral("double dot"); break;
        case 0x20DB: mark = QStringLiteral("triple dot"); break;
        case 0x20DC: mark = QStringLiteral("quadruple dot"); break;
        case 0x301: mark = QStringLiteral("acute"); break;
        case 0x300: mark = QStringLiteral("grave"); break;
        case 0x306: mark = QStringLiteral("breve"); break;
        case 0x30A: mark = QStringLiteral("ring"); break;
        case 0x2192: mark = n.aux ? QStringLiteral("with right arrow below") : QStringLiteral("with right arrow"); break;
        case 0x2190: mark = n.aux ? QStringLiteral("with left arrow below") : QStringLiteral("with left arrow"); break;
        case 0x2194: mark = QStringLiteral("with left right arrow"); break;
        default: mark = QStringLiteral("with ") + symbolName(n.cp); break;
    }
    // A body of several words is followed by a comma before the mark, so \hat x reads "x hat" and
    // a longer body reads "x plus y, hat".
    return spaced(body) ? body + QStringLiteral(", ") + mark : body + u' ' + mark;
}

QString Speaker::array(const ArrayData& a, char32_t left) {
    std::size_t cols = 0;
    // cols is the length of the longest row, so ragged rows still count in full.
    for (const auto& r : a.rows) cols = std::max(cols, r.size());
    const std::size_t rows = a.rows.size();
    QStringList out;
    auto cells = [&](const std::vector<MathList>& row, const QString& sep) {
        QStringList c;
        for (const MathList& cell : row) c << list(cell);
        while (!c.isEmpty() && c.back().isEmpty()) c.removeLast();
        return c.join(sep);
    };
    auto tagOf = [&](std::size_t r) {
        return r < a.tags.size() && !a.tags[r].empty() ? QStringLiteral(", ") + tag(a.tags[r]) : QString();
    };
    switch (a.kind) {
        case ArrayKind::Matrix:
        case ArrayKind::SmallMatrix:
        case ArrayKind::Array: {
            // Single or double bars on the left make a determinant. A plain array with no
            // delimiter stays "array", and everything else is a matrix. A 2 by 2 matrix reads "the
            // 2 by 2 matrix; row 1: a, b; row 2: c, d".
            const QString what = left == '|' || left == 0x2016 ? QStringLiteral("determinant")
                                 : a.kind == ArrayKind::Array && !left ? QStringLiteral("array")
                                                                      : QStringLiteral("matrix");
            QString head = QStringLiteral("the ") + QString::number(rows) + QStringLiteral(" by ") +
                           QString::number(cols) + u' ' + what;
            out << head;
            for (std::size_t r = 0; r < rows; ++r)
                out << QStringLiteral("row ") + QString::number(r + 1) + QStringLiteral(": ") +
                           cells(a.rows[r], QStringLiteral(", "));
            return out.join(QStringLiteral("; "));
        }
        case ArrayKind::Cases: {
            out << QStringLiteral("the cases");
            for (std::size_t r = 0; r < rows; ++r)
                out << QStringLiteral("case ") + QString::number(r + 1) + QStringLiteral(": ") +
                           cells(a.rows[r], QStringLiteral(", "));
            return out.join(QStringLiteral("; "));
        }
        case ArrayKind::SubArray:
            // Substack lines are joined by commas with no heading.
            for (std::size_t r = 0; r < rows; ++r) out << cells(a.rows[r], QStringLiteral(", "));
            return out.join(QStringLiteral(", "));
        default:
            // Aligned and gathered lines: each line a sentence of its own, with its number.
            for (std::size_t r = 0; r < rows; ++r) {
                // Cells of an aligned line are joined by spaces, so "x &= 1" reads as one clause.
                // A line with a tag gets ", equation N" appended, and empty lines are dropped.
                const QString line = cells(a.rows[r], QStringLiteral(" ")) + tagOf(r);
                if (!line.isEmpty()) out << line;
            }
            return out.join(QStringLiteral("; "));
    }
}

QString Speaker::leftRight(const Node& n) {
    // Environments with delimiters: the matrix speaks for itself.
    if (n.body.size() == 1 && n.body[0].kind == Kind::Array) {
        const ArrayData& a = *n.body[0].array;
        if (a.kind == ArrayKind::Matrix || a.kind == ArrayKind::Cases || a.kind == ArrayKind::SmallMatrix ||
            a.kind == ArrayKind::Array)
            return array(a, n.cp);
    }
    const QString body = list(n.body);
    const char32_t l = n.cp, r = n.cp2;
    // Known pairs become function words: bars give "the absolute value of", double bars "the norm
    // of", and floor and ceiling brackets their names.
    if (l == '|' && r == '|') return QStringLiteral("the absolute value of ") + body;
    if (l == 0x2016 && r == 0x2016) return QStringLiteral("the norm of ") + body;
    if (l == 0x230A && r == 0x230B) return QStringLiteral("the floor of ") + body;
    if (l == 0x2308 && r == 0x2309) return QStringLiteral("the ceiling of ") + body;
    // Plain parentheses without scripts disappear, since the grouping is heard from the words. Any
    // other pair names its delimiters around the body.
    if (l == '(' && r == ')' && !n.hasSub && !n.hasSup) return body;
    if (l == 0 && r == '|' && (n.hasSub || n.supCaret)) return body;  // scripts: "evaluated from"
    QStringList parts;
    if (l) parts << symbolName(l);
    parts << body;
    if (r) parts << symbolName(r);
    return joined(parts);
}

QString Speaker::node(const Node& n) {
    // Reads one node on its own, without the context a Run gives. item calls it for nodes that
    // have no handling of their own there.
    switch (n.kind) {
        case Kind::Symbol: return symbolName(n.cp);
        case Kind::Group:
            if (n.cls == AtomClass::Op && !n.isOperatorLarge) {
                // \operatorname: its letters as one word.
                QString word;
                for (const Node& c : n.body) {
                    if (c.kind == Kind::Symbol) {
                        // An ASCII base letter is added as the character itself, so an operator
                        // name typed as letters assembles into a word that functionWords can look
                        // up. Other symbols add their spoken names.
                        const Letter l = letterOf(c.cp);
                        word += l.base && l.base < 0x80 ? QString(QChar(static_cast<char16_t>(l.base))) : symbolName(c.cp);
                    } else {
                        word += node(c);
                    }
                }
                return functionWords(word);
            }
            return list(n.body);
        case Kind::OpName: return functionWords(n.text);
        case Kind::Fraction: return fraction(n);
        case Kind::Radical: return radical(n);
        case Kind::Accent: return accent(n);
        case Kind::Overline: {
            const QString body = list(n.body);
            // Two or more plain capitals under a bar, as in \overline{AB}, read as a line segment.
            // One letter or anything else reads as the body followed by "bar".
            bool capitals = n.body.size() >= 2;
            for (const Node& c : n.body) {
                const Letter l = letterOf(c.cp);
                capitals = capitals && c.kind == Kind::Symbol && l.base >= 'A' && l.base <= 'Z';
            }
            if (capitals) return QStringLiteral("the line segment ") + body;
            return spaced(body) ? body + QStringLiteral(", bar") : body + QStringLiteral(" bar");
        }
        case Kind::Underline: return list(n.body) + QStringLiteral(" underlined");
        case Kind::LeftRight: return leftRight(n);
        // A middle bar or a divides sign reads "given", as in a conditional probability.
        case Kind::Middle: return n.cp == '|' || n.cp == 0x2223 ? QStringLiteral("given") : symbolName(n.cp);
        case Kind::BigDelim: return symbolName(n.cp);
        case Kind::Space:
        case Kind::StyleChange: return {};
        case Kind::Phantom: return n.aux >= 3 ? list(n.body) : QString();  // \smash shows its body
        case Kind::Colour:
        case Kind::Sized:
        case Kind::Lap:
        case Kind::Raise:
        case Kind::ColourBox:
        case Kind::Segment: return list(n.body);
        case Kind::Boxed: return QStringLiteral("boxed ") + list(n.body);
        case Kind::Text: return text(n.spans);
        case Kind::Cancel: return QStringLiteral("crossed out ") + list(n.body);
        case Kind::Not: return QStringLiteral("not ") + list(n.body);
        case Kind::Stack: {
            QStringList parts{list(n.body)};
            // aux bit 1 adds the part above and bit 2 the part below.
            if (n.aux & 1) parts << QStringLiteral("with") << list(n.body2) << QStringLiteral("above");
            if (n.aux & 2) parts << QStringLiteral("with") << list(n.body3) << QStringLiteral("below");
            return joined(parts);
        }
        case Kind::Brace: {
            QStringList parts{list(n.body)};
            if (n.hasSup) parts << QStringLiteral(", with") << list(n.sup) << QStringLiteral("above");
            if (n.hasSub) parts << QStringLiteral(", with") << list(n.sub) << QStringLiteral("below");
            return joined(parts);
        }
        case Kind::XArrow: {
            // The right arrow gets a fixed name here, because its symbol word is "to".
            QStringList parts{n.cp == 0x2192 ? QStringLiteral("right arrow") : symbolName(n.cp)};
            if (!n.body2.empty()) parts << QStringLiteral("with") << list(n.body2) << QStringLiteral("above");
            if (!n.body3.empty()) parts << QStringLiteral("with") << list(n.body3) << QStringLiteral("below");
            return joined(parts);
        }
        case Kind::Array: return array(*n.array, 0);
    }
    return {};
}

bool isOpen(const Node& n) {
    // Only symbols and big delimiters count as brackets, judged by their atom class.
    return (n.kind == Kind::Symbol || n.kind == Kind::BigDelim) && n.cls == AtomClass::Open;
}
bool isClose(const Node& n) {
    return (n.kind == Kind::Symbol || n.kind == Kind::BigDelim) && n.cls == AtomClass::Close;
}

// Index of the delimiter closing the one at `i`, or `to`.
std::size_t matching(const MathList& l, std::size_t i, std::size_t to) {
    // Counts nesting depth from i, which is expected to be an opener, and returns the first closer
    // that brings the depth back to 0. In ( a ( b ) ) that is the last closer. Without a match it
    // returns to.
    int depth = 0;
    for (std::size_t j = i; j < to; ++j) {
        if (isOpen(l[j])) ++depth;
        if (isClose(l[j]) && --depth == 0) return j;
    }
    return to;
}

bool isDigitNode(const Node& n) {
    // Styled digits count too; callers check the style separately.
    if (n.kind != Kind::Symbol || n.hasSub || n.hasSup) return false;
    const Letter l = letterOf(n.cp);
    return l.base >= '0' && l.base <= '9';
}

bool isRelation(const Node& n) {
    return n.cls == AtomClass::Rel;
}

// A letter read as the name of a function when a parenthesis follows: f(x) is "f of x".
bool functionLetter(const Node& n) {
    // Operator names and operator groups always count. An accent counts if it wraps one such
    // letter. Styled capitals count, as do the listed ASCII letters and a few Greek letters and
    // ell.
    if (n.kind == Kind::OpName) return true;
    if (n.kind == Kind::Group && n.cls == AtomClass::Op) return true;
    if (n.kind == Kind::Accent) return n.body.size() == 1 && functionLetter(n.body[0]);
    if (n.kind != Kind::Symbol) return false;
    const Letter l = letterOf(n.cp);
    if (*l.style) return l.base >= 'A' && l.base <= 'Z';  // \mathbb{P}, \mathcal{N} ...
    static const QString letters = QStringLiteral("fghFGHPLRQTVEUWZ");
    if (l.base && l.base < 0x80 && letters.contains(QChar(static_cast<char16_t>(l.base)))) return true;
    return l.base == 0x393 || l.base == 0x3C6 || l.base == 0x3C8 || n.cp == 0x2113;  // Gamma, phi, psi, ell
}

std::size_t Speaker::symbolRun(const MathList& l, std::size_t i, std::size_t to, Run& run) {
    // Numbers: digits with a decimal point inside; upright letters: one word.
    const Node& first = l[i];
    const Letter fl = letterOf(first.cp);
    QString word;
    std::size_t j = i;
    // Digits and decimal points merge into one word, so 3 . 1 4 gives "3.14". A point joins only
    // when a digit follows it, so a trailing full stop is left to the caller.
    if (isDigitNode(first) && !*fl.style) {
        while (j < to) {
            const Node& n = l[j];
            if (isDigitNode(n) && !*letterOf(n.cp).style) {
                word += QChar(static_cast<char16_t>(letterOf(n.cp).base));
            } else if (n.kind == Kind::Symbol && n.cp == '.' && !n.hasSub && !n.hasSup && j + 1 < to &&
                       isDigitNode(l[j + 1])) {
                word += u'.';
            } else if (n.kind == Kind::Symbol && !n.hasSub && !n.hasSup && isDigitNode(n) == false &&
                       letterOf(n.cp).base >= '0' && letterOf(n.cp).base <= '9') {
                break;
            } else {
                break;
            }
            ++j;
        }
        // A script on the last digit belongs to the whole number.
        if (j < to && l[j].kind == Kind::Symbol && letterOf(l[j].cp).base >= '0' && letterOf(l[j].cp).base <= '9' &&
            !*letterOf(l[j].cp).style) {
            // The scripted digit stopped the loop above because isDigitNode rejects scripts. It is
            // appended here and its scripts are applied to the whole word, so 10^2 reads "10
            // squared".
            word += QChar(static_cast<char16_t>(letterOf(l[j].cp).base));
            bool pause = false;
            run.operand(withScripts(l[j], word, &pause));
            run.pause = pause;
            return j + 1;
        }
        run.operand(word);
        return j;
    }
    // Plain ASCII letters merge into one word, stopping after the first letter that has a script.
    // The word takes the scripts of its last letter, and functionWords names it, so the letters s
    // i n read "sine".
    if (fl.upright && fl.base < 0x80 && !first.hasSub && !first.hasSup) {
        while (j < to && l[j].kind == Kind::Symbol && letterOf(l[j].cp).upright && !*letterOf(l[j].cp).style &&
               letterOf(l[j].cp).base < 0x80 && l[j].cp < 0x80 && (l[j].cp | 0x20) >= 'a' && (l[j].cp | 0x20) <= 'z') {
            word += QChar(static_cast<char16_t>(l[j].cp));
            const bool scripted = l[j].hasSub || l[j].hasSup;
            ++j;
            if (scripted) break;
        }
        if (word.size() > 1) {
            const Node& last = l[j - 1];
            bool pause = false;
            const QString spoken = withScripts(last, functionWords(word), &pause);
            // A ( right after the word marks it as a function, so bracket reads "of".
            const bool fn = j < to && isOpen(l[j]) && l[j].cp == '(';
            run.operand(spoken, fn, fn);
            run.pause = pause;
            return j;
        }
        // A single letter is not a word, so reading falls back to the single symbol at i.
        j = i;
    }
    bool pause = false;
    const QString spoken = withScripts(first, symbolName(first.cp), &pause);
    // A letter that looks like a function and is followed by ( reads "f of x". Any other letter,
    // as in x(y+1), reads "x times y plus 1".
    const bool fn = functionLetter(first) && i + 1 < to && isOpen(l[i + 1]) && l[i + 1].cp == '(';
    run.operand(spoken, fn, fn);
    run.pause = pause;
    return i + 1;
}

std::size_t Speaker::bracket(const MathList& l, std::size_t i, std::size_t to, Run& run) {
    const Node& open = l[i];
    const std::size_t close = matching(l, i, to);
    // The inner words are built only for a matched pair. An unmatched opener is read by name as an
    // operator.
    const QString inner = close < to ? range(l, i + 1, close) : QString();
    if (close >= to) {  // unmatched: the delimiter by name
        run.op(symbolName(open.cp));
        return i + 1;
    }
    const Node& end = l[close];
    const bool scripted = end.hasSub || end.hasSup;
    if (open.cp == '{' && end.cp == '}') {
        // Set-builder notation: { x | condition }.
        for (std::size_t k = i + 1; k < close; ++k) {
            // The first bar, divides sign or colon splits the braces, so {x | x > 0} reads "the
            // set of all x such that x is greater than 0". Braces without one read as "the set"
            // followed by the elements.
            if (l[k].kind == Kind::Symbol && (l[k].cp == 0x2223 || l[k].cp == '|' || l[k].cp == ':') &&
                matching(l, i, close + 1) == close) {
                run.operand(QStringLiteral("the set of all ") + range(l, i + 1, k) + QStringLiteral(" such that ") +
                                range(l, k + 1, close),
                            true);
                return close + 1;
            }
        }
        run.operand(QStringLiteral("the set ") + inner, true);
        return close + 1;
    }
    if (open.cp == '|' && end.cp == '|') {
        // The closing bar's scripts apply to the whole value, so |x|^2 reads "the absolute value
        // of x squared".
        run.operand(withScripts(end, QStringLiteral("the absolute value of ") + inner), true);
        return close + 1;
    }
    // A factorial or a script after the closing parenthesis keeps the parentheses spoken, so the
    // listener hears what they apply to.
    const bool postfix = close + 1 < to && l[close + 1].kind == Kind::Symbol && l[close + 1].cp == '!';
    if (open.cp == '(' && end.cp == ')' && !scripted && !postfix) {
        // After a function, (x) reads "of x". A multi-word argument then pauses, so f(x+1) = 2
        // reads "f of x plus 1, equals 2".
        if (run.last == Last::Function) {
            run.out << QStringLiteral("of");
            run.out << inner;
            run.last = Last::Operand;
            run.pause = spaced(inner);
            return close + 1;
        }
        // Parentheses after an operand read as multiplication, so (a)(b) reads "a times b", with
        // no pause after.
        run.operand(inner, true);
        run.pause = false;
        return close + 1;
    }
    // Here both delimiters are named, so (n+1)! reads "open paren n plus 1 close paren", and item
    // then adds "factorial".
    QStringList parts{symbolName(open.cp), inner, symbolName(end.cp)};
    if (open.cp == '(' && end.cp == ')' && run.last == Last::Function) {
        run.out << QStringLiteral("of");
        run.last = Last::Operand;
    }
    bool pause = false;
    run.operand(withScripts(end, joined(parts), &pause), true);
    run.pause = pause;
    return close + 1;
}

// Where the operand of a big operator, a limit or a function ends: at a relation, or at a binary
// operator when `atBinary`.
std::size_t operandEnd(const MathList& l, std::size_t i, std::size_t to, bool atBinary) {
    // Only the top nesting level counts, and a closer that brings the depth back to 0 is itself
    // checked. A full stop in the punctuation class does not end the operand. For example, \sum_i
    // a_i + b stops at +, so "plus b" falls outside the sum.
    int depth = 0;
    for (std::size_t j = i; j < to; ++j) {
        if (isOpen(l[j])) ++depth;
        if (isClose(l[j])) --depth;
        if (depth > 0) continue;
        if (isRelation(l[j]) || (l[j].cls == AtomClass::Punct && l[j].cp != '.')) return j;
        if (atBinary && l[j].cls == AtomClass::Bin) return j;
    }
    return to;
}

bool isItalicD(const Node& n) {
    // Matches d either as an ASCII letter or as its italic code point, without scripts.
    return n.kind == Kind::Symbol && !n.hasSub && !n.hasSup && (n.cp == 0x1D451 || n.cp == 'd');
}
bool isVariable(const Node& n) {
    // A font group (aux 1) with one child is judged by that child. Otherwise any letter from
    // letterOf counts, but digits do not.
    if (n.kind == Kind::Group && n.aux == 1 && n.body.size() == 1) return isVariable(n.body[0]);
    if (n.kind != Kind::Symbol) return false;
    const Letter l = letterOf(n.cp);
    return l.base && !(l.base >= '0' && l.base <= '9');
}

std::size_t Speaker::bigOperator(const MathList& l, std::size_t i, std::size_t to, Run& run, const QString& name,
                                 bool integral) {
    const Node& op = l[i];
    // Builds "the" plus the name, with its limits. It then reads the operand up to operandEnd, and
    // an integral also looks for a differential and closes the operand there.
    QString head = QStringLiteral("the ") + name;
    if (isLimitLike(op.text) && op.hasSub) {
        // Limits read "as", with m_limit raised so that arrows read "approaches", so \lim_{x\to 0}
        // reads "the limit as x approaches 0". Both limits read "from ... to ...", a lone
        // subscript reads "over", and a lone superscript reads "to".
        ++m_limit;
        head += QStringLiteral(" as ") + list(op.sub);
        --m_limit;
    } else if (op.hasSub && op.supCaret) {
        head += QStringLiteral(" from ") + list(op.sub) + QStringLiteral(" to ") + list(op.sup);
    } else if (op.hasSub) {
        head += QStringLiteral(" over ") + list(op.sub);
    } else if (op.supCaret) {
        head += QStringLiteral(" to ") + list(op.sup);
    }
    std::size_t start = i + 1;
    while (start < to && l[start].kind == Kind::Space) ++start;
    // Sums and products stop at the first top-level binary operator. Integrals stop only at a
    // relation or punctuation, so the integrand can contain plus and minus.
    std::size_t end = operandEnd(l, start, to, !integral);
    QString differential;
    if (integral) {
        // The first d followed by a variable ends the integrand, so \int_0^1 x^2 dx reads "the
        // integral from 0 to 1 of x squared, d x". With nothing before it, as in \int dx, it reads
        // "the integral d x".
        for (std::size_t j = start; j + 1 < end; ++j)
            if (isItalicD(l[j]) && isVariable(l[j + 1]) && (j == start || l[j - 1].kind == Kind::Space || j > start)) {
                differential = QStringLiteral("d ") + withScripts(l[j + 1], symbolName(l[j + 1].kind == Kind::Symbol ? l[j + 1].cp : 0));
                if (l[j + 1].kind == Kind::Group) differential = QStringLiteral("d ") + node(l[j + 1]);
                const std::size_t after = j + 2;
                end = j;
                if (end > start && l[end - 1].cls == AtomClass::Bin) {  // E \cdot dA: the dot goes with the differential
                    differential = symbolName(l[end - 1].cp) + u' ' + differential;
                    // The dot operator's word is "times", and its five letters are replaced by
                    // "dot", so E \cdot dA ends in "dot d A".
                    if (differential.startsWith(QLatin1String("times "))) differential.replace(0, 5, QStringLiteral("dot"));
                    --end;
                }
                const QString body = range(l, start, end);
                QString words = head + (body.isEmpty() ? QString() : QStringLiteral(" of ") + body);
                words += (body.isEmpty() ? QStringLiteral(" ") : QStringLiteral(", ")) + differential;
                run.operand(words, true);
                // A pause follows only when more of the list comes after the differential.
                run.pause = after < to;
                return after;
            }
    }
    const QString body = range(l, start, end);
    run.operand(body.isEmpty() ? head : head + QStringLiteral(" of ") + body, true);
    // A pause follows a multi-word body only when something comes after it.
    run.pause = spaced(body) && end < to;
    return end;
}

std::size_t Speaker::function(const MathList& l, std::size_t i, std::size_t to, Run& run, const QString& name) {
    const Node& f = l[i];
    // The subscript follows "base" and a superscript reads as a power, so \log_2 x reads "log base
    // 2 of x" and \sin^2 x reads "sine squared of x".
    QStringList head{name};
    bool compound = false;
    if (f.hasSub) head << QStringLiteral("base") << list(f.sub);
    if (f.supCaret) head << superscript(f.sup, &compound);
    std::size_t j = i + 1;
    while (j < to && l[j].kind == Kind::Space) ++j;
    // With nothing to apply to (the end, a relation, an operator, punctuation or a closer), the
    // name stands alone: \sin + 1 reads "sine plus 1".
    if (j >= to || isRelation(l[j]) || l[j].cls == AtomClass::Bin || l[j].cls == AtomClass::Punct ||
        l[j].cls == AtomClass::Close) {
        run.operand(joined(head), true);
        return j;
    }
    if (isOpen(l[j]) && l[j].cp == '(') {
        run.operand(joined(head), true, true);
        return j;  // the bracket reads "of ..."
    }
    // The argument: the next operand with its scripts (sin x, log_b x, det A).
    Run arg;
    // The argument is read into its own Run so that its words join under "of" as one phrase.
    // Letters that follow a symbol keep joining it, so \sin 2x reads "sine of 2 x". Reading stops
    // at the first operator, so in \sin x + 1 the "plus 1" falls outside the argument.
    std::size_t next = item(l, j, to, arg);
    // Letters multiplied on (sin 2x): the operand runs on while only letters and digits follow.
    while (next < to && ((l[next].kind == Kind::Symbol && l[next].cls == AtomClass::Ord && letterOf(l[next].cp).base &&
                          l[next - 1].kind == Kind::Symbol) ||
                         (arg.last == Last::Function && isOpen(l[next]))))
        next = item(l, next, to, arg);
    run.operand(joined(head) + QStringLiteral(" of ") + joined(arg.out), true);
    // A pause follows when the argument ended in a compound part, or when it has several words and
    // more of the list follows.
    run.pause = arg.pause || (spaced(joined(arg.out)) && next < to);
    return next;
}

std::size_t Speaker::item(const MathList& l, std::size_t i, std::size_t to, Run& run) {
    const Node& n = l[i];
    // Reads the node at i, together with any later nodes it takes, into run, and returns where the
    // next item starts. Spaces and style changes are consumed silently.
    if (n.kind == Kind::Space || n.kind == Kind::StyleChange) return i + 1;
    // Big operators and named operators with limits.
    if (n.isOperatorLarge) {
        QString name;
        bool integral = false;
        // Each known big operator has a name, and integrals are flagged for differential handling.
        // Any other large operator uses its symbol name.
        switch (n.cp) {
            case 0x2211: name = QStringLiteral("sum"); break;
            case 0x220F: name = QStringLiteral("product"); break;
            case 0x2210: name = QStringLiteral("coproduct"); break;
            case 0x222B: name = QStringLiteral("integral"); integral = true; break;
            case 0x222C: name = QStringLiteral("double integral"); integral = true; break;
            case 0x222D: name = QStringLiteral("triple integral"); integral = true; break;
            case 0x2A0C: name = QStringLiteral("quadruple integral"); integral = true; break;
            case 0x222E: name = QStringLiteral("contour integral"); integral = true; break;
            case 0x222F: name = QStringLiteral("surface integral"); integral = true; break;
            case 0x2230: name = QStringLiteral("volume integral"); integral = true; break;
            case 0x22C3: name = QStringLiteral("union"); break;
            case 0x22C2: name = QStringLiteral("intersection"); break;
            case 0x2A01: name = QStringLiteral("direct sum"); break;
            case 0x2A02: name = QStringLiteral("tensor product"); break;
            case 0x22C1: name = QStringLiteral("join"); break;
            case 0x22C0: name = QStringLiteral("meet"); break;
            default: name = symbolName(n.cp); break;
        }
        return bigOperator(l, i, to, run, name, integral);
    }
    if (n.kind == Kind::OpName || (n.kind == Kind::Group && n.cls == AtomClass::Op)) {
        const QString name = node(n);
        // A named operator in the binary class reads as an operator word in the run, not as a
        // function.
        if (n.cls == AtomClass::Bin) {
            run.op(name);
            return i + 1;
        }
        const QString raw = n.kind == Kind::OpName ? n.text : QString();
        // Names that take limits go through bigOperator when they have a subscript. lim, lim inf
        // and lim sup go there even without one, so a bare \lim reads "the limit of ...". Other
        // names are read as functions.
        const bool takesLimits = isLimitLike(raw) || raw == QLatin1String("max") || raw == QLatin1String("min") ||
                                 raw == QLatin1String("sup") || raw == QLatin1String("inf") ||
                                 raw.startsWith(QLatin1String("arg ")) || raw == QLatin1String("Pr") ||
                                 n.limits == Limits::Limits;
        if (takesLimits && (n.hasSub || isLimitLike(raw))) return bigOperator(l, i, to, run, name, false);
        return function(l, i, to, run, name);
    }
    if (n.kind == Kind::Symbol) {
        if (isOpen(n)) return bracket(l, i, to, run);
        if (n.cls == AtomClass::Rel) {
            QString words = symbolName(n.cp);
            // Inside a limit's subscript, a right arrow or a long right arrow becomes
            // "approaches".
            if (m_limit && (n.cp == 0x2192 || n.cp == 0x27F6)) words = QStringLiteral("approaches");
            if (n.hasSub || n.hasSup) words = withScripts(n, words);
            run.op(words, true);
            return i + 1;
        }
        if (n.cls == AtomClass::Bin || (n.cp == '/' && !n.hasSub && !n.hasSup)) {
            // A / whose term so far has several words gets a comma first, so (a+b)/c reads "a plus
            // b, over c".
            if (n.cp == '/' && spaced(run.term())) run.out << QStringLiteral(",");
            run.op(n.hasSub || n.hasSup ? withScripts(n, symbolName(n.cp)) : symbolName(n.cp));
            return i + 1;
        }
        // Punctuation is appended as it is and starts a new term, like an operator, but a pending
        // pause adds no comma before it.
        if (n.cls == AtomClass::Punct) {
            const QString w = symbolName(n.cp);
            run.out << w;
            run.pause = false;
            run.last = Last::Operator;
            run.termStart = static_cast<int>(run.out.size());
            return i + 1;
        }
        if (n.cp == '|' || n.cp == 0x2223) {
            // |x| as a pair reads "the absolute value of"; a lone bar in P(A|B) reads "given".
            for (std::size_t k = i + 1; k < to; ++k)
                if (l[k].kind == Kind::Symbol && l[k].cp == n.cp && n.cp == '|') {
                    run.operand(withScripts(l[k], QStringLiteral("the absolute value of ") + range(l, i + 1, k)), true);
                    return k + 1;
                }
            run.op(QStringLiteral("given"));
            return i + 1;
        }
        // Postfix marks attach to the operand before them without "times", so 5! reads "5
        // factorial".
        if (n.cp == '!' || n.cp == '%' || n.cp == 0xB0 || n.cp == 0x2032) {
            run.out << withScripts(n, symbolName(n.cp));
            run.last = Last::Operand;
            return i + 1;
        }
        return symbolRun(l, i, to, run);
    }
    if (n.kind == Kind::BigDelim && n.cls == AtomClass::Open) return bracket(l, i, to, run);
    // A group with no left delimiter, a right bar and scripts is an evaluation bar. A body F(x)
    // with scripts 0 and 1 reads "F of x, evaluated from 0 to 1", followed by a pause.
    if (n.kind == Kind::LeftRight && n.cp == 0 && n.cp2 == '|' && (n.hasSub || n.supCaret)) {
        QString words = list(n.body) + QStringLiteral(", evaluated");
        if (n.hasSub) words += QStringLiteral(" from ") + list(n.sub);
        if (n.supCaret) words += QStringLiteral(" to ") + list(n.sup);
        run.operand(words, true);
        run.pause = true;
        return i + 1;
    }
    const QString words = node(n);
    // Text goes in as it is and is marked as an operator, so the next operand does not get
    // "times".
    if (n.kind == Kind::Text) {
        run.out << words;
        run.last = Last::Operator;
        run.pause = false;
        return i + 1;
    }
    if (n.cls == AtomClass::Rel) {
        run.op(withScripts(n, words), true);
        return i + 1;
    }
    if (n.cls == AtomClass::Bin) {
        run.op(words);
        return i + 1;
    }
    bool pause = false;
    const QString spoken = withScripts(n, words, &pause);
    // Fractions, roots, delimited groups and arrays are set off by "times" after an operand. A
    // fraction also makes the next operand take "times".
    const bool times = n.kind == Kind::Fraction || n.kind == Kind::Radical || n.kind == Kind::LeftRight ||
                       n.kind == Kind::Array;
    run.operand(spoken, times, n.kind == Kind::Accent && functionLetter(n) && i + 1 < to && isOpen(l[i + 1]));
    run.multiplies = n.kind == Kind::Fraction;
    // What follows a long fraction, root or script is set apart by a pause.
    run.pause = pause || ((n.kind == Kind::Fraction || n.kind == Kind::Radical) && spaced(words) && !words.contains(u'.') &&
                          words.contains(QLatin1String(" and denominator ")));
    // A root over more than one node, or over one scripted node, always pauses after it, so the
    // listener hears where it ends.
    if (n.kind == Kind::Radical && (n.body.size() > 1 || (n.body.size() == 1 && (n.body[0].hasSub || n.body[0].hasSup))))
        run.pause = true;
    return i + 1;
}

// A font group (\mathbb{P}, \mathrm{Re}) reads as the letters it holds, so P(A) is still "P of A".
bool transparent(const Node& n) {
    // Only font groups (aux 1) with content qualify. A scripted group qualifies only when it holds
    // one unscripted, unprimed node, so its scripts can move onto that node.
    if (n.kind != Kind::Group || n.aux != 1 || n.body.empty()) return false;
    if (!n.hasSub && !n.hasSup) return true;
    return n.body.size() == 1 && !n.body[0].hasSub && !n.body[0].hasSup && n.body[0].primes == 0;
}

QString Speaker::range(const MathList& l, std::size_t from, std::size_t to) {
    // Most scripts and limits are one plain symbol: its cached name, with no run to build.
    if (to == from + 1) {
        const Node& n = l[from];
        // Bars are kept off the fast path because they may pair up as an absolute value or read
        // "given".
        if (n.kind == Kind::Symbol && !n.hasSub && !n.hasSup && !n.primes && !n.isOperatorLarge &&
            (n.cls == AtomClass::Ord) && n.cp != '|' && n.cp != 0x2223)
            return symbolName(n.cp);
    }
    if (std::any_of(l.begin() + static_cast<std::ptrdiff_t>(from), l.begin() + static_cast<std::ptrdiff_t>(to),
                    transparent)) {
        // Font groups are spliced into a copy of the list, which is then read. A group's scripts
        // move onto its last child, so \mathbb{P}(A) reads "double-struck P of A".
        MathList flat;
        for (std::size_t i = from; i < to; ++i) {
            if (!transparent(l[i])) {
                flat.push_back(l[i]);
                continue;
            }
            for (const Node& c : l[i].body) flat.push_back(c);
            if (l[i].hasSub || l[i].hasSup) {
                Node& last = flat.back();
                last.hasSub = l[i].hasSub;
                last.hasSup = l[i].hasSup;
                last.supCaret = l[i].supCaret;
                last.primes = l[i].primes;
                last.sub = l[i].sub;
                last.sup = l[i].sup;
            }
        }
        return range(flat, 0, flat.size());
    }
    Run run;
    std::size_t i = from;
    while (i < to) {
        const std::size_t next = item(l, i, to, run);
        // The guard moves the loop on by at least one node even if a handler returns i.
        i = next > i ? next : i + 1;
    }
    return joined(run.out);
}

// ---- source fallback: a formula that does not parse is read from its text

QString speakSource(const QString& source) {
    // Reads raw TeX from left to right. Symbol commands and function commands become their words,
    // and layout commands become nothing. ^ reads "to the", _ reads "sub" and & reads as a comma.
    // Runs of letters and digits stay as typed, and other characters use their symbol words.
    // joined drops the empty parts.
    QStringList parts;
    const int n = static_cast<int>(source.size());
    int i = 0;
    while (i < n) {
        const QChar c = source[i];
        if (c == u'\\') {
            int j = i + 1;
            while (j < n && source[j].isLetter() && source[j].unicode() < 0x80) ++j;
            QString name = source.mid(i + 1, j - i - 1);
            if (name.isEmpty() && j < n) {
                name = source.mid(j, 1);
                ++j;
            }
            i = j;
            // A backslash at the very end has no name and is skipped.
            if (name.isEmpty()) continue;
            const Command* command = findCommand(name.toStdString());
            QString words;
            if (command && (command->cmd == Cmd::Symbol || command->cmd == Cmd::BigOp)) {
                // A symbol command is read through a Speaker on a one-node list, so it gets the
                // same name as in a parsed formula.
                Speaker s;
                Node sym;
                sym.cp = command->cp;
                MathList one{sym};
                words = s.list(one);
            } else if (command && command->cmd == Cmd::Function) {
                words = functionWords(QString::fromLatin1(command->text.data(), int(command->text.size())));
            } else if (command && (command->cmd == Cmd::Space || command->cmd == Cmd::Font ||
                                   command->cmd == Cmd::StyleSwitch || command->cmd == Cmd::Left ||
                                   command->cmd == Cmd::Right || command->cmd == Cmd::Text ||
                                   command->cmd == Cmd::Begin || command->cmd == Cmd::End || command->cmd == Cmd::Big ||
                                   command->cmd == Cmd::Ignore || command->cmd == Cmd::Size)) {
                words.clear();
            } else if (command && command->cmd == Cmd::Sqrt) {
                words = QStringLiteral("square root of");
            } else if (command && command->cmd == Cmd::Frac) {
                words = QStringLiteral("fraction");
            } else if (name == QLatin1String("\\")) {
                words = QStringLiteral(";");
            } else if (name.size() == 1 && !name[0].isLetter()) {
                const char* w = symbolWords(name[0].unicode());
                words = w ? QString::fromLatin1(w) : QString();
            } else {
                words = name;
            }
            parts << words;
            continue;
        }
        if (c == u'^') {
            parts << QStringLiteral("to the");
        } else if (c == u'_') {
            parts << QStringLiteral("sub");
        } else if (c == u'{' || c == u'}' || c == u'$' || c.isSpace() || c == u'~') {
            parts << QString();
        } else if (c == u'&') {
            parts << QStringLiteral(",");
        } else if (c.isLetterOrNumber() || c == u'.') {
            int j = i;
            while (j < n && (source[j].isLetterOrNumber() || (source[j] == u'.' && j > i))) ++j;
            parts << source.mid(i, j - i);
            i = j;
            continue;
        } else {
            const char* w = symbolWords(c.unicode());
            parts << (w ? QString::fromLatin1(w) : QString(c));
        }
        ++i;
    }
    return joined(parts);
}

// The invariant: no TeX syntax characters, single spaces, no space before punctuation, no
// punctuation repeated or at either end. One pass: this runs for every formula shown.
QString tidySyntax(const QString& s);

bool spaceUnit(char16_t c) {
    // ASCII whitespace is tested directly; other code units go to QChar::isSpace.
    return c < 0x80 ? (c == u' ' || (c >= u'\t' && c <= u'\r')) : QChar::isSpace(static_cast<char32_t>(c));
}

// The common case, words with no TeX syntax character: one scan over the code units into a buffer
// no longer than the input.
QString tidy(const QString& s) {
    // Any TeX syntax character sends the whole string to tidySyntax. Otherwise one pass over the
    // code units collapses whitespace and fixes punctuation.
    const char16_t* in = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (c == u'\\' || c == u'{' || c == u'}' || c == u'^' || c == u'_') return tidySyntax(s);
    }
    QString out(n, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = begin;
    bool space = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        // Whitespace is not written at once. It sets a pending flag, so a run of whitespace
        // becomes one space and trailing whitespace becomes none.
        if (spaceUnit(c)) {
            space = true;
            continue;
        }
        if (c == u',' || c == u';' || c == u':') {
            while (o > begin && o[-1] == u' ') --o;
            if (o == begin) continue;  // nothing before it
            if (o[-1] == u',' || o[-1] == u';') {
                if (c == u';') o[-1] = c;  // a row break outranks a pause
                space = true;
                continue;
            }
            *o++ = c;
            space = true;
            continue;
        }
        // The pending space is written only between two characters, not at the start.
        if (space && o > begin && o[-1] != u' ') *o++ = u' ';
        space = false;
        *o++ = c;
    }
    while (o > begin && (o[-1] == u' ' || o[-1] == u',' || o[-1] == u';')) --o;
    // The string is cut to what was written, after trailing spaces, commas and semicolons have
    // been stripped.
    out.truncate(o - begin);
    return out;
}

QString tidySyntax(const QString& s) {
    QString out;
    out.reserve(s.size() + 16);
    bool space = false;
    // Applies the same rules as tidy but appends to a growing string. Each TeX syntax character is
    // replaced by its name as a separate word, and the word sets the pending space so the next
    // character is spaced off.
    auto word = [&](const char* w) {
        if (!out.isEmpty()) out += u' ';
        out += QLatin1String(w);
        space = true;
    };
    for (const QChar c : s) {
        switch (c.unicode()) {
            case '\\': word("backslash"); continue;
            case '{': word("open brace"); continue;
            case '}': word("close brace"); continue;
            case '^': word("caret"); continue;
            case '_': word("underscore"); continue;
            default: break;
        }
        if (c.isSpace()) {
            space = true;
            continue;
        }
        const bool punct = c == u',' || c == u';' || c == u':';
        if (punct) {
            while (out.endsWith(u' ')) out.chop(1);
            if (out.isEmpty()) continue;  // nothing before it
            const QChar last = out.back();
            if (last == u',' || last == u';') {
                if (c == u';') out.back() = c;  // a row break outranks a pause
                space = true;
                continue;
            }
            out += c;
            space = true;
            continue;
        }
        if (space && !out.isEmpty() && !out.endsWith(u' ')) out += u' ';
        space = false;
        out += c;
    }
    while (!out.isEmpty() && (out.back() == u' ' || out.back() == u',' || out.back() == u';')) out.chop(1);
    return out;
}

}  // namespace

QString speakList(const MathList& list) {
    Speaker speaker;
    // speakList, speak and speakParsed all finish with tidy, so their output follows its spacing
    // and punctuation rules.
    return tidy(speaker.list(list));
}

QString speak(const QString& source, Mode mode, const Options& options) {
    (void)mode;  // display and inline formulas read alike; the caller places a display on its own
    // The font size defaults to 16 when the option is not positive.
    return speakParsed(parse(source, options.fontSizePx > 0 ? options.fontSizePx : 16, options.document.get()), source);
}

QString speakParsed(const std::variant<MathList, ParseError>& parsed, const QString& source) {
    // Falls back to reading the source text when parsing failed, or when the parsed list read as
    // nothing while the source is not blank.
    if (auto* list = std::get_if<MathList>(&parsed)) {
        QString words = speakList(*list);
        if (!words.isEmpty() || source.trimmed().isEmpty()) return words;
    }
    return tidy(speakSource(source));
}

}  // namespace texmath
