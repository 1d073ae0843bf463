/*
 * Expands user macros in place and records new ones. expand gathers a call's arguments and
 * substitutes them into the body; splice then replaces the call in m_src with the result and
 * updates m_shift, m_expandedEnd and m_openExpansions, so that sourcePosition can map buffer
 * offsets back to the formula as written. Pieces are joined so that a control word never merges
 * with letters that follow it. define parses the definition forms and stores a MacroDef in
 * m_state.macros, which lex and readText look up for each command name they read.
 */
#include "parser_impl.h"

#include <algorithm>

namespace texmath {
namespace {

// Whether `text` ends in a control word, which a following letter would extend.
bool endsInControlWord(const QString& text) {
    // Walks back over trailing letters. "a\alpha" is true, while "\alpha1", "abc" and "\" are
    // false, because at least one letter must directly follow the backslash.
    int i = int(text.size());
    while (i > 0 && isLetter(text[i - 1].unicode())) --i;
    return i < int(text.size()) && i > 0 && text[i - 1] == u'\\';
}

// Joins expansion pieces as TeX joins tokens: a control word never runs into following letters.
void join(QString& out, const QString& piece) {
    // "\alpha" followed by the piece "x" becomes "\alpha x", so it still reads as \alpha then x; a
    // piece starting with a non-letter is appended as it is.
    if (!piece.isEmpty() && isLetter(piece[0].unicode()) && endsInControlWord(out)) out += u' ';
    out += piece;
}

}  // namespace

int Parser::sourcePosition(int pos) const {
    // Without expansions, buffer and formula offsets agree; the result is only clamped to the
    // formula.
    if (m_expansions == 0) return std::clamp(pos, 0, m_origLen);
    // Past all expanded text the buffer differs from the formula only by the total length change.
    // For "\f+y" with \f defined as "abc", the buffer is "abc+y" with shift 1 and expanded end 3;
    // buffer offset 4 ('y') maps to 3, the 'y' of the formula.
    if (pos >= m_expandedEnd) return std::clamp(pos - m_shift, 0, m_origLen);
    return std::clamp(m_lastExpansionAt, 0, m_origLen);  // inside expanded text: the call
}

bool Parser::isDefined(const QString& name) const {
    // arraystretch counts as defined even though it is neither a macro nor a command, which
    // matters for the existence checks in define and \let.
    return m_state.macros.count(name) != 0 || findCommand(name.toStdString()) != nullptr ||
           name == QLatin1String("arraystretch");
}

// Expects m_pos on the '{'. Returns the text between it and its matching '}' without the outer
// braces, and leaves m_pos after the '}'.
QString Parser::readBalanced() {
    const int open = m_pos++;
    const int from = m_pos;
    int depth = 0;
    for (;;) {
        if (m_pos >= m_n) fail(open, QStringLiteral("missing closing brace"));
        const QChar c = m_src[m_pos];
        if (c == u'\\') {
            m_pos += 2;  // \{ and \} do not count
            continue;
        }
        if (c == u'{') {
            // Nesting deeper than kMaxDepth fails.
            if (++depth > kMaxDepth) fail(m_pos, QStringLiteral("nesting too deep"));
        } else if (c == u'}') {
            if (depth == 0) break;
            --depth;
        }
        ++m_pos;
    }
    const QString s = m_src.mid(from, m_pos - from);
    ++m_pos;
    return s;
}

// Reads one undelimited argument raw: a braced group's contents, a whole control word, a control
// symbol, a surrogate pair or a single character. Errors point at `at`, the call or definition
// being read.
QString Parser::readMacroArg(int at) {
    skipSpace();
    if (m_pos >= m_n || m_src[m_pos] == u'}') fail(at, QStringLiteral("missing argument for a macro"));
    const QChar c = m_src[m_pos];
    if (c == u'{') return readBalanced();
    const int from = m_pos++;
    if (c == u'\\') {
        if (m_pos >= m_n) fail(from, QStringLiteral("lone backslash at the end"));
        if (isLetter(m_src[m_pos].unicode())) {
            while (m_pos < m_n && isLetter(m_src[m_pos].unicode())) ++m_pos;
        } else {
            ++m_pos;
        }
    } else if (c.isHighSurrogate() && m_pos < m_n && m_src[m_pos].isLowSurrogate()) {
        ++m_pos;
    }
    return m_src.mid(from, m_pos - from);
}

// A macro name as \newcommand takes it: \name or {\name}; returned without the backslash.
QString Parser::readMacroName(int at) {
    skipSpace();
    const bool braced = m_pos < m_n && m_src[m_pos] == u'{';
    if (braced) {
        ++m_pos;
        skipSpace();
    }
    // At least one character must follow the backslash.
    if (m_pos + 1 >= m_n || m_src[m_pos] != u'\\') fail(at, QStringLiteral("expected a macro name"));
    const int from = ++m_pos;
    if (isLetter(m_src[m_pos].unicode())) {
        while (m_pos < m_n && isLetter(m_src[m_pos].unicode())) ++m_pos;
    } else {
        // A one-character name must be printable ASCII other than space.
        if (m_src[m_pos].unicode() < 0x21 || m_src[m_pos].unicode() >= 0x7f) fail(at, QStringLiteral("invalid macro name"));
        ++m_pos;
    }
    const QString name = m_src.mid(from, m_pos - from);
    // 40 is the longest command name lex reads, so a longer macro name could never be called.
    if (name.size() > 40) fail(at, QStringLiteral("macro name too long"));
    if (braced) {
        skipSpace();
        if (m_pos >= m_n || m_src[m_pos] != u'}') fail(at, QStringLiteral("expected a macro name"));
        ++m_pos;
    }
    return name;
}

void Parser::splice(int from, int to, QString text) {
    // Keeps a control word at the end of the inserted text from absorbing the letters after the
    // call: text "\alpha" before "b" becomes "\alpha b".
    if (to < m_n && endsInControlWord(text) && isLetter(m_src[to].unicode())) text += u' ';
    const int delta = int(text.size()) - (to - from);
    if (m_n + delta > kMaxExpandedLength) fail(from, QStringLiteral("macro expansion too long"));
    // Expansions whose text the call used up are finished; the others contain the new one.
    while (!m_openExpansions.empty() && m_openExpansions.back() <= to) m_openExpansions.pop_back();
    // Expansions still open contain the call, so their ends move by the length change. For an open
    // end of 10 and a call at 4..6 replaced by 5 characters (delta 3), that end becomes 13 and 9
    // is pushed for the new text.
    for (int& end : m_openExpansions) end += delta;
    m_openExpansions.push_back(from + int(text.size()));
    // The stack size is how deeply expansions are nested inside expansions, capped by
    // kMaxExpansionDepth.
    if (int(m_openExpansions.size()) > kMaxExpansionDepth) fail(from, QStringLiteral("macro expansion too deep"));
    // This is computed before m_shift and m_expandedEnd change, so `from` is mapped with the state
    // in which it was read.
    m_lastExpansionAt = sourcePosition(from);
    int end = from + int(text.size());
    // From the second expansion on, if earlier expanded text reached the call's end, the expanded
    // region keeps covering that text, now moved by delta. The first expansion has no earlier
    // region, since m_expansions is already 1 by then.
    if (m_expansions > 1 && m_expandedEnd >= to) end = std::max(end, m_expandedEnd + delta);
    m_expandedEnd = end;
    m_shift += delta;
    m_src.replace(from, to - from, text);
    // m_n must track the buffer length, because every reader bounds its loops by it.
    m_n = int(m_src.size());
}

void Parser::expand(int start, const MacroDef& def) {
    // Every expansion, nested or not, counts against kMaxExpansions.
    if (++m_expansions > kMaxExpansions) fail(start, QStringLiteral("too many macro expansions"));
    QString args[9];
    int next = 0;
    // With a default, the first parameter is the optional one: a "[...]" right after the call
    // fills #1, otherwise defaultArg does. The remaining parameters are then read as undelimited
    // arguments.
    if (def.hasDefault) {
        skipSpace();
        if (m_pos < m_n && m_src[m_pos] == u'[') {
            // The optional argument runs to the first ']' outside braces.
            const int open = m_pos++;
            const int from = m_pos;
            int depth = 0;
            // Brackets inside braces do not end the argument, so "[{a]}]" gives "{a]}"; a '}'
            // without its '{' fails.
            while (m_pos < m_n && !(depth == 0 && m_src[m_pos] == u']')) {
                if (m_src[m_pos] == u'{') ++depth;
                if (m_src[m_pos] == u'}' && --depth < 0) fail(open, QStringLiteral("missing ']'"));
                ++m_pos;
            }
            if (m_pos >= m_n) fail(open, QStringLiteral("missing ']'"));
            args[next++] = m_src.mid(from, m_pos++ - from);
        } else {
            args[next++] = def.defaultArg;
        }
    }
    while (next < def.params) args[next++] = readMacroArg(start);
    QString text;
    const QString& body = def.body;
    QString literal;
    // Substitutes the body: "##" gives '#', "#1" to "#9" give the arguments, and a number above
    // the parameter count inserts nothing; any other '#' stays.
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == u'#' && i + 1 < body.size()) {
            const QChar d = body[i + 1];
            if (d == u'#') {
                literal += u'#';
                ++i;
                continue;
            }
            if (d >= u'1' && d <= u'9') {
                // Literal text and arguments go through join, so the body "\foo#1" with argument
                // "x" becomes "\foo x".
                join(text, literal);
                literal.clear();
                const int k = d.unicode() - '1';
                if (k < def.params) join(text, args[k]);
                ++i;
                continue;
            }
        }
        literal += c;
    }
    join(text, literal);
    // The same rule applies to the text before the call: in "\alpha\f" with \f defined as "x", the
    // result is "\alpha x", not "\alphax".
    if (start > 0 && !text.isEmpty() && isLetter(text[0].unicode()) && endsInControlWord(m_src.left(start)))
        text.prepend(u' ');
    // The call and its arguments, up to m_pos, are replaced, and m_pos goes back to start so the
    // caller lexes the expansion first.
    splice(start, m_pos, std::move(text));
    m_pos = start;
}

void Parser::define(const Token& t, int kind) {
    // The limit counts stored names, so once it is reached even redefining an existing name fails.
    if (int(m_state.macros.size()) >= kMaxDefinitions) fail(t.pos, QStringLiteral("too many definitions"));
    MacroDef def;
    QString name;
    if (kind == 5) {  // \let\name = token
        name = readMacroName(t.pos);
        skipSpace();
        if (m_pos < m_n && m_src[m_pos] == u'=') {
            ++m_pos;
            skipSpace();
        }
        const int at = m_pos;
        const QString target = readMacroArg(t.pos);
        // A macro target has its definition copied, so later changes to the target do not affect
        // name. A built-in command or arraystretch becomes a zero-parameter macro whose body is
        // the command itself, and an unknown control sequence fails.
        if (target.startsWith(u'\\')) {
            const QString targetName = target.mid(1);
            const auto it = m_state.macros.find(targetName);
            if (it != m_state.macros.end()) {
                m_state.macros[name] = it->second;
                return;
            }
            if (!isDefined(targetName)) fail(at, QStringLiteral("unknown command ") + target);
        } else if (target == QLatin1String("{") || target == QLatin1String("}")) {
            fail(at, QStringLiteral("cannot \\let to a brace"));
        }
        // Any other single token, or a braced group's contents, becomes the body.
        def.body = target;
        m_state.macros[name] = def;
        return;
    }
    if (kind == 6) {  // \DeclareMathOperator{\name}{text}, starred: limits in display
        // The star changes only the body, which becomes \operatorname*{text} instead of
        // \operatorname{text}.
        const bool star = peekIs('*');
        if (star) ++m_pos;
        name = readMacroName(t.pos);
        skipSpace();
        if (m_pos >= m_n || m_src[m_pos] != u'{') fail(t.pos, QStringLiteral("expected '{' after \\DeclareMathOperator"));
        const QString text = readBalanced();
        def.body = QStringLiteral("\\operatorname") + (star ? QStringLiteral("*{") : QStringLiteral("{")) + text + u'}';
        m_state.macros[name] = def;
        return;
    }
    // Kinds 0 to 2 take an optional star, a name, an optional [n] of 0 to 9 parameters and an
    // optional [default] for the first one. They differ only in the checks made after the body is
    // read.
    if (kind <= 2) {
        if (peekIs('*')) ++m_pos;
        name = readMacroName(t.pos);
        skipSpace();
        if (m_pos < m_n && m_src[m_pos] == u'[') {
            const QString count = readBracketWord();
            bool ok = false;
            def.params = count.toInt(&ok);
            if (!ok || def.params < 0 || def.params > 9) fail(t.pos, QStringLiteral("invalid number of parameters"));
            skipSpace();
            if (m_pos < m_n && m_src[m_pos] == u'[') {
                if (def.params == 0) fail(t.pos, QStringLiteral("a default needs a parameter"));
                const int open = m_pos++;
                const int from = m_pos;
                while (m_pos < m_n && m_src[m_pos] != u']') ++m_pos;
                if (m_pos >= m_n) fail(open, QStringLiteral("missing ']'"));
                def.hasDefault = true;
                def.defaultArg = m_src.mid(from, m_pos++ - from);
            }
        }
    } else {  // \def\name#1#2{body}
        name = readMacroName(t.pos);
        // Parameters must read #1, #2, … in order, with blanks allowed between them, and only '{'
        // may follow them.
        for (;;) {
            skipSpace();
            if (m_pos < m_n && m_src[m_pos] == u'#') {
                if (m_pos + 1 >= m_n || m_src[m_pos + 1].unicode() != u'1' + def.params)
                    fail(m_pos, QStringLiteral("parameters must be numbered in order"));
                ++def.params;
                m_pos += 2;
                continue;
            }
            break;
        }
        if (m_pos < m_n && m_src[m_pos] != u'{') fail(m_pos, QStringLiteral("delimited macro parameters are not supported"));
    }
    skipSpace();
    if (m_pos >= m_n || m_src[m_pos] != u'{') fail(t.pos, QStringLiteral("expected '{' with the definition"));
    def.body = readBalanced();
    // A body longer than kMaxSourceLength fails.
    if (def.body.size() > kMaxSourceLength) fail(t.pos, QStringLiteral("definition too long"));
    const bool known = isDefined(name);
    // Kind 0 needs an undefined name and kind 1 a defined one, while kind 2 keeps an existing
    // definition without error. These checks come after the body is read, so m_pos has already
    // passed the whole definition.
    if (kind == 0 && known) fail(t.pos, QStringLiteral("\\") + name + QStringLiteral(" is already defined"));
    if (kind == 1 && !known) fail(t.pos, QStringLiteral("\\") + name + QStringLiteral(" is not defined"));
    if (kind == 2 && known) return;
    m_state.macros[name] = std::move(def);
}

}  // namespace texmath
