/*
 * Turns the formula buffer into tokens and reads the pieces that bypass the token stream: raw
 * brace groups, bracketed words, delimiters, colours, dimensions and \text contents. All readers
 * share the cursor m_pos over m_src and report errors through fail(), which throws Failure, so no
 * reader returns a partial result. lex expands a defined macro as soon as its name is read: it
 * rewrites m_src at the call and lexes again from the same offset, so later readers see the
 * expansion rather than the call. readText calls back into parseList for $…$ math and recurses for
 * nested style commands.
 */
#include "parser_impl.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace texmath {

// Skips blanks and TeX comments; a '%' comment runs to the newline, which the next pass then skips
// as a blank, so "a % note\n b" leaves m_pos on 'b'.
void Parser::skipSpace() {
    while (m_pos < m_n) {
        const char16_t c = m_src[m_pos].unicode();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++m_pos;
        } else if (c == '%') {
            while (m_pos < m_n && m_src[m_pos] != u'\n') ++m_pos;
        } else {
            break;
        }
    }
}

// At the end of input this returns an End token whose pos equals its end, so callers can keep
// calling lex there without reading past the buffer.
Token Parser::lex() {
    skipSpace();
    Token t;
    t.pos = m_pos;
    if (m_pos >= m_n) {
        t.end = m_pos;
        return t;
    }
    const char16_t c = m_src[m_pos].unicode();
    ++m_pos;
    switch (c) {
        case '{':
            t.type = Tok::Open;
            break;
        case '}':
            t.type = Tok::Close;
            break;
        case '^':
            t.type = Tok::Sup;
            break;
        case '_':
            t.type = Tok::Sub;
            break;
        case '\'':
            t.type = Tok::Prime;
            break;
        case '&':
            t.type = Tok::Tab;
            break;
        case '~':
            t.type = Tok::Tilde;
            break;
        case '\\': {
            t.type = Tok::Command;
            if (m_pos >= m_n) fail(t.pos, QStringLiteral("lone backslash at the end"));
            if (isLetter(m_src[m_pos].unicode())) {
                // Command names stop at 40 letters, which fits Name's 48-byte buffer; a further
                // letter fails the whole command instead of silently splitting it.
                while (m_pos < m_n && isLetter(m_src[m_pos].unicode()) && t.name.size() < 40)
                    t.name.push_back(static_cast<char>(m_src[m_pos++].unicode()));
                if (m_pos < m_n && isLetter(m_src[m_pos].unicode())) fail(t.pos, QStringLiteral("unknown command"));
                // A user macro shadows a built-in command of the same name. expand rewrites the
                // buffer from t.pos and moves m_pos back there, so the recursive lex returns the
                // first token of the expansion; the expansion count and depth limits bound this
                // recursion.
                if (!m_state.macros.empty()) {
                    const auto it = m_state.macros.find(QString::fromLatin1(t.name.data(), int(t.name.size())));
                    if (it != m_state.macros.end()) {
                        expand(t.pos, MacroDef(it->second));
                        return lex();
                    }
                }
            } else {
                const char16_t d = m_src[m_pos].unicode();
                if (d >= 0x80 || d < 0x20) {
                    if (d == '\n' || d == '\t' || d == '\r') {
                        t.name.push_back(' ');
                        ++m_pos;
                        break;
                    }
                    fail(t.pos, QStringLiteral("unknown command"));
                }
                t.name.push_back(static_cast<char>(d));
                ++m_pos;
                if (!m_state.macros.empty()) {
                    const auto it = m_state.macros.find(QString(QChar(d)));
                    if (it != m_state.macros.end()) {
                        expand(t.pos, MacroDef(it->second));
                        return lex();
                    }
                }
            }
            break;
        }
        default: {
            t.type = Tok::Char;
            char32_t cp = c;
            // Characters outside the BMP arrive as a surrogate pair and become one code point; a
            // surrogate without its partner is rejected.
            if (QChar::isHighSurrogate(c) && m_pos < m_n && m_src[m_pos].isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(c, m_src[m_pos].unicode());
                ++m_pos;
            } else if (QChar::isSurrogate(c)) {
                fail(t.pos, QStringLiteral("invalid character"));
            }
            t.ch = cp;
        }
    }
    t.end = m_pos;
    return t;
}

// One-token lookahead. Lexing may expand a macro, and that expansion stays in the buffer;
// restoring m_pos is still correct because a splice only rewrites text from the call onward, which
// is at or after save.
Token Parser::peek() {
    const int save = m_pos;
    Token t = lex();
    m_pos = save;
    return t;
}

// Checks the raw next character after blanks without lexing, so it never triggers macro expansion;
// the skipped blanks stay consumed.
bool Parser::peekIs(char16_t c) {
    skipSpace();
    return m_pos < m_n && m_src[m_pos] == QChar(c);
}

// Builds the message for a token the caller cannot accept. Specific wording covers the structural
// tokens that only make sense inside a group, a \left…\right pair or an environment.
QString Parser::unexpectedReason(const Token& t) {
    switch (t.type) {
        case Tok::Close:
            return QStringLiteral("unmatched closing brace");
        case Tok::Tab:
            return QStringLiteral("'&' outside an environment");
        case Tok::Command:
            if (t.name == "right") return QStringLiteral("\\right without \\left");
            if (t.name == "end") return QStringLiteral("\\end without \\begin");
            if (t.name == "middle") return QStringLiteral("\\middle without \\left");
            if (t.name == "\\" || t.name == "newline" || t.name == "cr")
                return QStringLiteral("line break outside an environment");
            return QStringLiteral("unexpected \\") + QString::fromLatin1(t.name.data(), int(t.name.size()));
        default:
            return QStringLiteral("unexpected input");
    }
}

void Parser::expectClose(int openPos) {
    Token t = lex();
    // openPos is used when the input runs out, so the error points at the brace that was never
    // closed instead of the end of the formula.
    if (t.type != Tok::Close) fail(t.type == Tok::End ? openPos : t.pos, QStringLiteral("missing closing brace"));
}

void Parser::expectOpen(const char* what) {
    Token t = lex();
    if (t.type != Tok::Open) fail(t.pos, QStringLiteral("expected '{' after ") + QString::fromLatin1(what));
}

// Reads straight from the buffer, with no nested braces, no escapes and no macro expansion.
// Surrounding blanks are trimmed, so "{ red }" gives "red", and m_pos ends after the '}'.
QString Parser::readRawGroup(const char* what) {
    skipSpace();
    const int start = m_pos;
    if (m_pos >= m_n || m_src[m_pos] != u'{')
        fail(m_pos, QStringLiteral("expected '{' after ") + QString::fromLatin1(what));
    ++m_pos;
    const int from = m_pos;
    while (m_pos < m_n && m_src[m_pos] != u'}') {
        if (m_src[m_pos] == u'{') fail(m_pos, QStringLiteral("unexpected '{'"));
        ++m_pos;
    }
    if (m_pos >= m_n) fail(start, QStringLiteral("missing closing brace"));
    QString s = m_src.mid(from, m_pos - from).trimmed();
    ++m_pos;
    return s;
}

bool Parser::readOptionalBracket(MathList& out) {
    if (!peekIs('[')) return false;
    // peekIs skipped blanks, so m_pos is on the '[' and the increment steps past it; parseList
    // then stops at the matching ']' and leaves it unread.
    const int open = m_pos;
    ++m_pos;
    out = parseList(StopBracket);
    Token t = lex();
    if (!(t.type == Tok::Char && t.ch == ']')) fail(open, QStringLiteral("missing ']'"));
    return true;
}

// Expects m_pos, after blanks, to be on an opening bracket, which it steps over. Words are limited
// to 32 characters; a longer one is reported as a missing ']'.
QString Parser::readBracketWord() {
    skipSpace();
    const int open = m_pos++;
    const int from = m_pos;
    while (m_pos < m_n && m_src[m_pos] != u']' && m_pos - from < 32) ++m_pos;
    if (m_pos >= m_n || m_src[m_pos] != u']') fail(open, QStringLiteral("missing ']'"));
    return m_src.mid(from, m_pos++ - from).trimmed();
}

char32_t Parser::readDelimiter() {
    Token t = lex();
    long d = -1;
    // Code points above 0xffff are looked up as 0 instead of being truncated to 16 bits.
    if (t.type == Tok::Char)
        d = delimiterForChar(static_cast<char16_t>(t.ch > 0xffff ? 0 : t.ch));
    else if (t.type == Tok::Command)
        d = delimiterForCommand(t.name);
    // These seven code points are accepted as themselves, whatever delimiterForChar returns for
    // them.
    if (t.type == Tok::Char && (t.ch == 0x27E8 || t.ch == 0x27E9 || t.ch == 0x2016 || t.ch == 0x230A ||
                                t.ch == 0x230B || t.ch == 0x2308 || t.ch == 0x2309))
        d = static_cast<long>(t.ch);
    // A negative d means no delimiter. This includes the initial -1 kept for tokens that are
    // neither characters nor commands, and an End token gets its own message.
    if (d < 0)
        fail(t.pos, t.type == Tok::End ? QStringLiteral("missing delimiter") : QStringLiteral("not a delimiter"));
    return static_cast<char32_t>(d);
}

QRgb Parser::readColour() {
    QString model;
    skipSpace();
    // An optional [model] of at most 16 characters, as in \color[rgb]{…}; a longer or unterminated
    // one fails at the '['.
    if (m_pos < m_n && m_src[m_pos] == u'[') {
        const int from = ++m_pos;
        while (m_pos < m_n && m_src[m_pos] != u']' && m_pos - from < 16) ++m_pos;
        if (m_pos >= m_n || m_src[m_pos] != u']') fail(from - 1, QStringLiteral("missing ']'"));
        model = m_src.mid(from, m_pos - from).trimmed();
        ++m_pos;
    }
    const int at = m_pos;
    QString name = readRawGroup("\\color");
    // The HTML model is matched ignoring case and its value is turned into "#" plus the hex
    // digits, which QColor can parse. The rgb/RGB test below is case sensitive: lowercase rgb
    // means fractions and uppercase RGB means 0–255.
    if (model.compare(QLatin1String("HTML"), Qt::CaseInsensitive) == 0) name.prepend(u'#');
    if (model == QLatin1String("rgb") || model == QLatin1String("RGB")) {
        const auto parts = name.split(u',');
        if (parts.size() != 3) fail(at, QStringLiteral("invalid colour"));
        int v[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const double x = parts[i].trimmed().toDouble(&ok);
            if (!ok || !(x >= 0)) fail(at, QStringLiteral("invalid colour"));
            // rgb components are capped at 1 and rounded after scaling, so 0.5 gives lround(127.5)
            // = 128. RGB components are capped at 255 and truncated, so 12.9 gives 12. Negative
            // and NaN values were already refused by !(x >= 0).
            v[i] = model == QLatin1String("rgb") ? int(std::lround(std::min(x, 1.0) * 255)) : int(std::min(x, 255.0));
        }
        return qRgb(v[0], v[1], v[2]);
    }
    // Any other text goes to QColor::fromString, which takes named colours and '#' hex forms;
    // names longer than 32 characters and empty names are refused.
    if (name.size() > 32) fail(at, QStringLiteral("invalid colour"));
    const QColor c = QColor::fromString(name);
    if (!c.isValid() || name.isEmpty()) fail(at, QStringLiteral("unknown colour"));
    // This returns whatever alpha QColor parsed, while the rgb/RGB path always gives full opacity
    // through qRgb.
    return c.rgba();
}

double Parser::readDimension(bool mu, bool braced) {
    skipSpace();
    // Kept for the error position: a missing '}' is reported at the '{'.
    int groupStart = m_pos;
    if (braced) {
        if (m_pos >= m_n || m_src[m_pos] != u'{') fail(m_pos, QStringLiteral("expected '{' with a dimension"));
        ++m_pos;
        skipSpace();
    }
    const int start = m_pos;
    double sign = 1;
    // Any run of signs is allowed, with blanks between them, and each '-' flips the sign, so "-
    // -2pt" is +2pt. The magnitude is read separately and is never negative.
    while (m_pos < m_n && (m_src[m_pos] == u'-' || m_src[m_pos] == u'+')) {
        if (m_src[m_pos] == u'-') sign = -sign;
        ++m_pos;
        skipSpace();
    }
    const int numStart = m_pos;
    while (m_pos < m_n && (m_src[m_pos].isDigit() || m_src[m_pos] == u'.' || m_src[m_pos] == u',') &&
           m_pos - numStart < 12)
        ++m_pos;
    QString num = m_src.mid(numStart, m_pos - numStart);
    num.replace(u',', u'.');
    bool ok = false;
    double v = num.toDouble(&ok);
    if (!ok) fail(start, QStringLiteral("invalid dimension"));
    skipSpace();
    // The unit is exactly two characters after optional blanks, so "3 pt" is accepted. pt is
    // divided by 10, mu by 18 and px by m_px; for example 2cm gives 2 × 2.84528 = 5.69 and 9mu
    // gives 0.5.
    QString unit = m_src.mid(m_pos, 2);
    double em = 0;
    if (unit == QLatin1String("pt"))
        em = v / 10;
    else if (unit == QLatin1String("em"))
        em = v;
    else if (unit == QLatin1String("ex"))
        em = v * 0.43;
    else if (unit == QLatin1String("px"))
        em = v / m_px;
    else if (unit == QLatin1String("cm"))
        em = v * 2.84528;
    else if (unit == QLatin1String("mm"))
        em = v * 0.284528;
    else if (unit == QLatin1String("in"))
        em = v * 7.227;
    else if (unit == QLatin1String("bp"))
        em = v * 0.100375;
    else if (unit == QLatin1String("pc"))
        em = v * 1.2;
    else if (unit == QLatin1String("mu"))
        em = v / 18;
    else
        fail(m_pos, QStringLiteral("missing or unknown unit"));
    // mu is required exactly when `mu` is set and refused otherwise; either way the value was
    // converted by the table above.
    if ((unit == QLatin1String("mu")) != mu)
        fail(m_pos, mu ? QStringLiteral("expected mu") : QStringLiteral("mu not allowed here"));
    m_pos += 2;
    if (braced) {
        skipSpace();
        if (m_pos >= m_n || m_src[m_pos] != u'}') fail(groupStart, QStringLiteral("missing closing brace"));
        ++m_pos;
    }
    // Bounded so that no input asks for absurd boxes.
    return sign * std::clamp(em, 0.0, 100.0);
}

// Reads a \text argument into spans that each carry one style; depth counts nested style commands
// and is capped at 8. Inside braces characters are taken literally: '%' is kept, blanks are not
// collapsed, and line breaks become spaces.
std::vector<TextSpan> Parser::readText(TextSpan style, int depth) {
    if (depth > 8) fail(m_pos, QStringLiteral("nesting too deep"));
    skipSpace();
    std::vector<TextSpan> spans;
    if (m_pos >= m_n || m_src[m_pos] != u'{') {
        // A single token is allowed, as in \text x.
        if (m_pos >= m_n || m_src[m_pos] == u'}' || m_src[m_pos] == u'\\')
            fail(m_pos, QStringLiteral("missing argument for \\text"));
        // Without braces exactly one character is taken, or two code units when it starts a
        // surrogate pair.
        style.text = m_src.mid(m_pos, m_src[m_pos].isHighSurrogate() ? 2 : 1);
        m_pos += int(style.text.size());
        spans.push_back(style);
        return spans;
    }
    const int open = m_pos++;
    TextSpan cur = style;
    // Inner bare braces are counted only so that the right '}' ends the argument; they add no
    // text, and at most 16 may be open.
    int braces = 0;
    // Moves the pending text into spans only when there is some, so style changes and math never
    // produce empty spans.
    auto flush = [&] {
        if (!cur.text.isEmpty()) spans.push_back(cur);
        cur.text.clear();
    };
    for (;;) {
        if (m_pos >= m_n) fail(open, QStringLiteral("missing closing brace"));
        const QChar c = m_src[m_pos];
        if (c == u'}') {
            ++m_pos;
            if (braces == 0) break;
            --braces;
            continue;
        }
        if (c == u'{') {
            ++braces;
            if (braces > 16) fail(m_pos, QStringLiteral("nesting too deep"));
            ++m_pos;
            continue;
        }
        if (c == u'~') {
            cur.text += QChar(0xA0);
            ++m_pos;
            continue;
        }
        if (c == u'$') {
            // Math inside text, in the text's style.
            const int open = m_pos++;
            // The text so far is flushed first so the math span keeps its place in order.
            // m_variant is cleared for the math and restored afterwards, so a font variant active
            // around \text does not carry into it.
            flush();
            const MathVariant saved = m_variant;
            m_variant = MathVariant::Default;
            // StopBrace lets a '}' end the math too, so "{$a}" fails at the '$' as a missing '$'
            // instead of running past the text's closing brace.
            MathList math = parseList(StopDollar | StopBrace);
            m_variant = saved;
            const Token close = lex();
            if (!(close.type == Tok::Char && close.ch == '$')) fail(open, QStringLiteral("missing closing '$'"));
            // cur.text is empty after flush, so this span carries only the style and the math.
            TextSpan span = cur;
            span.math = std::make_shared<const MathList>(std::move(math));
            spans.push_back(std::move(span));
            continue;
        }
        if (c == u'\\') {
            const int at = m_pos++;
            if (m_pos >= m_n) fail(at, QStringLiteral("lone backslash at the end"));
            const QChar d = m_src[m_pos];
            if (!isLetter(d.unicode())) {
                ++m_pos;
                if (QStringLiteral("{}$%&_# ").contains(d))
                    cur.text += d;
                else if (d == u'\\')
                    cur.text += u' ';
                else
                    fail(at, QStringLiteral("unknown command in text"));
                continue;
            }
            QString name;
            while (m_pos < m_n && isLetter(m_src[m_pos].unicode()) && name.size() < 40) name += m_src[m_pos++];
            // inner starts from the current style, so nested commands combine: \textbf{\textit{x}}
            // gives a span that is both bold and italic. The plain-text commands keep the current
            // style as it is.
            TextSpan inner = cur;
            inner.text.clear();
            if (name == QLatin1String("textbf"))
                inner.bold = true;
            else if (name == QLatin1String("textit") || name == QLatin1String("emph"))
                inner.italic = true;
            else if (name == QLatin1String("texttt"))
                inner.mono = true;
            else if (name == QLatin1String("textsf"))
                inner.sans = true;
            else if (name == QLatin1String("textrm") || name == QLatin1String("text") ||
                     name == QLatin1String("textnormal") || name == QLatin1String("textup") ||
                     name == QLatin1String("mbox")) {
            } else if (name == QLatin1String("quad") || name == QLatin1String("qquad")) {
                // The name's length tells the two apart: "quad" adds one em space and "qquad" adds
                // two.
                cur.text += name.size() == 4 ? QStringLiteral("\u2003") : QStringLiteral("\u2003\u2003");
                continue;
            } else if (const auto macro = m_state.macros.find(name); macro != m_state.macros.end()) {
                // expand puts the macro's text into the buffer at `at` and moves m_pos back there,
                // so the loop reads the expansion as text.
                expand(at, MacroDef(macro->second));
                continue;
            } else {
                fail(at, QStringLiteral("unknown command in text"));
            }
            // The text before the command is flushed, then its argument is read recursively in the
            // command's style.
            flush();
            auto sub = readText(inner, depth + 1);
            spans.insert(spans.end(), sub.begin(), sub.end());
            continue;
        }
        if (c == u'\n' || c == u'\t' || c == u'\r')
            cur.text += u' ';
        else
            cur.text += c;
        ++m_pos;
    }
    flush();
    return spans;
}

}  // namespace texmath
