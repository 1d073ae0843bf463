#pragma once

#include "macros.h"
#include "math_list.h"
#include "parser.h"
#include "symbols.h"

#include <QString>

#include <string_view>

// The parser: parser.cpp has lists, atoms and commands; parser_lexer.cpp tokens and the raw readers
// (groups, delimiters, colours, dimensions, text); parser_environments.cpp rows and environments.
namespace texmath {

struct Failure {
    int position;
    QString reason;
};

enum Stop : unsigned {
    StopBrace = 1,    // '}'
    StopBracket = 2,  // ']'
    StopCell = 4,     // '&', '\\', \end
    StopRight = 8,    // \right, and \middle is allowed
    StopTop = 16,     // top level: '\\' ends a line
    StopDollar = 32,  // '$' ends math inside text
};

enum class Tok { End, Char, Command, Open, Close, Sup, Sub, Prime, Tab, Tilde };

// A command name without the backslash; short and fixed so lexing never allocates.
class Name {
public:
    void push_back(char c) {
        if (m_len < sizeof(m_buf)) m_buf[m_len++] = c;
    }
    std::size_t size() const { return m_len; }
    const char* data() const { return m_buf; }
    operator std::string_view() const { return {m_buf, m_len}; }
    bool operator==(std::string_view other) const { return std::string_view(*this) == other; }

private:
    char m_buf[48] = {};
    std::size_t m_len = 0;
};

struct Token {
    Tok type = Tok::End;
    int pos = 0;
    int end = 0;
    char32_t ch = 0;
    Name name;
};

inline bool isLetter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Parser {
public:
    Parser(const QString& src, double fontSizePx, const Document::State* state)
        : m_src(src), m_n(static_cast<int>(src.size())), m_px(fontSizePx), m_origLen(m_n) {
        if (state) m_state = *state;
    }

    MathList parseTop();
    const Document::State& state() const { return m_state; }

private:
    [[noreturn]] void fail(int pos, const QString& reason) { throw Failure{sourcePosition(pos), reason}; }

    // Offset in the formula as written for an offset in the (possibly expanded) buffer.
    int sourcePosition(int pos) const;

    // ---- macros

    bool isDefined(const QString& name) const;
    // Replaces the macro call starting at `start` (the name just read) by its expansion.
    void expand(int start, const MacroDef& def);
    void splice(int from, int to, QString text);
    QString readMacroArg(int at);
    QString readBalanced();
    QString readMacroName(int at);
    void define(const Token& t, int kind);

    struct DepthGuard {
        Parser& p;
        DepthGuard(Parser& parser, int pos) : p(parser) {
            if (++p.m_depth > kMaxDepth) p.fail(pos, QStringLiteral("nesting too deep"));
        }
        ~DepthGuard() { --p.m_depth; }
    };

    // ---- tokens

    void skipSpace();

    Token lex();

    Token peek();

    bool peekIs(char16_t c);

    static QString unexpectedReason(const Token& t);

    // ---- lists

    // Reads atoms until a token that `stops` allows to end the list (left unread) or the end.
    MathList parseList(unsigned stops);

    // A braced group or a single token's atoms.
    MathList parseArg(const char* what);

    void expectClose(int openPos);

    void expectOpen(const char* what);

    // Text of a braced group with no interpretation ({name}, colours, dimensions).
    QString readRawGroup(const char* what);

    bool readOptionalBracket(MathList& out);

    // ---- atoms

    Node symbol(char32_t cp, AtomClass cls, int pos);

    void appendChar(MathList& out, const Token& t);

    static bool scriptable(const Node& n);

    void attachScript(MathList& out, const Token& t);

    char32_t readDelimiter();

    QRgb readColour();

    // A TeX dimension, returned in em (of the style's font), or in mu when `mu`.
    double readDimension(bool mu, bool braced);

    std::vector<TextSpan> readText(TextSpan style, int depth);

    void handleCommand(MathList& out, const Token& t, const Command* c);
    void handleMore(MathList& out, const Token& t, const Command* c, Node& n);
    void genfrac(Node& n);
    Node verbatim(const Token& t);
    char32_t readCharCode(int at);

    QString readBracketWord();

    // Rows of cells separated by '&' and '\\', up to \end (left unread) or the end of input.
    // numbering: 0 no tags, 1 \tag allowed, 2 rows also numbered automatically.
    ArrayData parseRows(unsigned stops, ArrayData* into, int numbering);

    void skipHlines(std::vector<HRule>& rules);

    void parseEnvironment(MathList& out, const Token& begin);

    QString m_src;  // the formula, with macro calls replaced by their expansions as they are read
    int m_n;
    double m_px;
    int m_pos = 0;
    int m_depth = 0;
    MathVariant m_variant = MathVariant::Default;

    Document::State m_state;
    int m_origLen;
    int m_expansions = 0;
    int m_shift = 0;             // length change of the buffer against the formula
    int m_expandedEnd = 0;       // buffer offset after the last expanded text
    int m_lastExpansionAt = 0;   // formula offset of the latest macro call
    std::vector<int> m_openExpansions;  // buffer ends of the expansions the position is inside

    MathList* m_tagSlot = nullptr;  // the current row's \tag, when tags are allowed
    bool* m_noNumber = nullptr;     // the current row's \notag
};

}  // namespace texmath
