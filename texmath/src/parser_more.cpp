/*
 * Parses the less common math commands that the main dispatcher passes on: generalised fractions,
 * substacks, overlaps, raised and coloured text boxes, equation tags, definitions, \verb, \char
 * and line segments. handleMore switches on the command's Cmd value, fills the Node it was handed
 * and appends it to out. The exceptions are \tag, whose node goes to the current tag slot, and
 * \notag and definitions, which append nothing to out. Every reader advances the shared cursor
 * m_pos over m_src, so each case must consume its arguments in the order the command takes them.
 * Errors go through fail with a source position.
 */
#include "parser_impl.h"

#include <algorithm>

namespace texmath {

// Each appending case moves n into out and returns at once, so n must not be used after the push.
// Only a command with no case here reaches default, which fails at the token's position.
void Parser::handleMore(MathList& out, const Token& t, const Command* c, Node& n) {
    switch (c->cmd) {
        case Cmd::Genfrac:
            genfrac(n);
            out.push_back(std::move(n));
            return;
        case Cmd::Substack: {
            // \substack{a\\b} is a one-column subarray, centred.
            expectOpen("\\substack");
            auto data = std::make_shared<ArrayData>();
            data->kind = ArrayKind::SubArray;
            ArrayData rows = parseRows(StopBrace, data.get(), 0);
            *data = std::move(rows);
            expectClose(t.pos);
            // Each row must hold one cell. A row with two or more cells means an & was typed, and
            // that fails at the command's position.
            for (const auto& r : data->rows)
                if (r.size() > 1) fail(t.pos, QStringLiteral("'&' in \\substack"));
            // The array is one centred column with two empty vertical-rule entries.
            data->align = {'c'};
            data->vrules.assign(2, std::string());
            n.kind = Kind::Array;
            n.array = std::move(data);
            out.push_back(std::move(n));
            return;
        }
        case Cmd::Lap:
            n.kind = Kind::Lap;
            // The low two bits of the command's argument go to aux. Bit 4 chooses how the body is
            // read: as text through readText, or as one math argument.
            n.aux = static_cast<std::uint8_t>(c->arg & 3);
            if (c->arg & 4) {
                Node text;
                text.kind = Kind::Text;
                text.source = t.pos;
                text.spans = readText(TextSpan{}, 0);
                n.body.push_back(std::move(text));
            } else {
                n.body = parseArg("an overlap");
            }
            out.push_back(std::move(n));
            return;
        case Cmd::Raise: {
            n.kind = Kind::Raise;
            // The shift amount comes before the box, so it is read first.
            n.value = readDimension(false, true);
            Node text;
            text.kind = Kind::Text;
            text.source = t.pos;
            text.spans = readText(TextSpan{}, 0);
            n.body.push_back(std::move(text));
            out.push_back(std::move(n));
            return;
        }
        case Cmd::ColourBox: {
            n.kind = Kind::ColourBox;
            // Argument 1 means two colours are given. The first goes to colour2 and flag marks it
            // as present; the second always goes to colour.
            if (c->arg == 1) {
                n.flag = true;
                n.colour2 = readColour();
            }
            n.colour = readColour();
            Node text;
            text.kind = Kind::Text;
            text.source = t.pos;
            text.spans = readText(TextSpan{}, 0);
            n.body.push_back(std::move(text));
            out.push_back(std::move(n));
            return;
        }
        case Cmd::Tag: {
            // A null m_tagSlot fails as a tag outside a display, and a slot that already holds a
            // node fails as a second tag.
            if (!m_tagSlot) fail(t.pos, QStringLiteral("\\tag outside a display equation"));
            if (!m_tagSlot->empty()) fail(t.pos, QStringLiteral("multiple \\tag"));
            // \tag* keeps the text as typed. Without the star the spans are wrapped in
            // parentheses, so \tag{3} gives the spans (, 3, ).
            const bool star = peekIs('*');
            if (star) ++m_pos;
            n.kind = Kind::Text;
            n.spans = readText(TextSpan{}, 0);
            if (!star) {
                TextSpan open, close;
                open.text = QStringLiteral("(");
                close.text = QStringLiteral(")");
                n.spans.insert(n.spans.begin(), open);
                n.spans.push_back(close);
            }
            // The tag goes into the slot, not into out, so it is not part of the inline formula.
            m_tagSlot->push_back(std::move(n));
            return;
        }
        case Cmd::NoTag:
            // With no m_noNumber target, \notag is accepted and does nothing.
            if (m_noNumber) *m_noNumber = true;
            return;
        case Cmd::Define:
            define(t, c->arg);
            return;
        case Cmd::Verb:
            out.push_back(verbatim(t));
            return;
        case Cmd::Char:
            out.push_back(symbol(readCharCode(t.pos), AtomClass::Ord, t.pos));
            return;
        case Cmd::Segment:
            n.kind = Kind::Segment;
            n.aux = static_cast<std::uint8_t>(c->arg);
            n.body = parseArg("a line segment");
            out.push_back(std::move(n));
            return;
        default:
            fail(t.pos, unexpectedReason(t));
    }
}

// Reads the six arguments in order into a Fraction node of class Inner. cp and cp2 hold the
// delimiters, with 0 for an empty group. value2 holds the rule thickness, value the style and flag
// whether a rule is drawn; body and body2 hold the numerator and denominator.
void Parser::genfrac(Node& n) {
    // \genfrac{left}{right}{thickness}{style}{numerator}{denominator}
    n.kind = Kind::Fraction;
    n.cls = AtomClass::Inner;
    // The group is trimmed, so { ( } counts as (.
    auto group = [this]() { return readMacroArg(m_pos).trimmed(); };  // a braced group or one token
    char32_t* sides[] = {&n.cp, &n.cp2};
    for (char32_t* side : sides) {
        const int at = m_pos;
        const QString d = group();
        long cp = 0;
        // A single non-brace character is looked up as a delimiter character, and a backslash word
        // as a delimiter command. An empty group leaves 0 and anything else is -1. A negative
        // result, whether from a failed lookup or from {xy}, fails at the argument's start.
        if (d.size() == 1 && d[0] != u'{' && d[0] != u'}')
            cp = delimiterForChar(d[0].unicode());
        else if (d.size() > 1 && d[0] == u'\\')
            cp = delimiterForCommand(d.mid(1).toStdString());
        else if (!d.isEmpty())
            cp = -1;
        if (cp < 0) fail(at, QStringLiteral("not a delimiter"));
        *side = static_cast<char32_t>(cp);
    }
    const int thicknessAt = m_pos;
    const QString thickness = group();
    n.value2 = -1;  // empty: the font's rule
    if (!thickness.isEmpty()) {
        // The group has already been consumed. The cursor is rewound to where it began so that
        // readDimension parses it, then set back past it.
        const int end = m_pos;
        m_pos = thicknessAt;
        n.value2 = readDimension(false, true);
        m_pos = end;
    }
    // A zero thickness such as 0pt clears flag, and the speech code reads that as a fraction
    // without a rule. The -1 default keeps flag set.
    n.flag = n.value2 != 0;
    const int at = m_pos;
    const QString style = group();
    n.value = -1;
    if (!style.isEmpty()) {
        bool ok = false;
        const int level = style.toInt(&ok);
        if (!ok || level < 0 || level > 3) fail(at, QStringLiteral("invalid \\genfrac style"));
        // Levels 0 to 3 map to 0, 2, 4 and 6, so level 2 gives 4. A non-number or a level outside
        // 0..3 fails.
        n.value = level == 0 ? 0 : level == 1 ? 2 : level == 2 ? 4 : 6;
    }
    n.body = parseArg("a fraction");
    n.body2 = parseArg("a fraction");
}

Node Parser::verbatim(const Token& t) {
    // \verb|text| and \verb*|text|: the characters as typed, in the typewriter face.
    bool star = false;
    // The star is taken before the delimiter is checked, so \verb* takes its delimiter from the
    // next character.
    if (m_pos < m_n && m_src[m_pos] == u'*') {
        star = true;
        ++m_pos;
    }
    // The delimiter is any one character that is not a letter or whitespace. An input that ends
    // right after \verb also fails here.
    if (m_pos >= m_n || isLetter(m_src[m_pos].unicode()) || m_src[m_pos].isSpace())
        fail(t.pos, QStringLiteral("missing \\verb delimiter"));
    const QChar delim = m_src[m_pos++];
    const int from = m_pos;
    while (m_pos < m_n && m_src[m_pos] != delim && m_src[m_pos] != u'\n') ++m_pos;
    // Reaching the end or a newline before the delimiter fails as unterminated. For example,
    // \verb|a b| yields the text a b.
    if (m_pos >= m_n || m_src[m_pos] != delim) fail(t.pos, QStringLiteral("unterminated \\verb"));
    TextSpan span;
    span.mono = true;
    // The post-increment steps over the closing delimiter after the length has been taken.
    span.text = m_src.mid(from, m_pos++ - from);
    // The starred form shows each space as U+2423; the speech code's cleanText turns it back into
    // a space.
    if (star) span.text.replace(u' ', QChar(0x2423));
    for (QChar& ch : span.text)
        if (ch.unicode() < 0x20) ch = u' ';
    Node n;
    n.kind = Kind::Text;
    n.source = t.pos;
    // An empty \verb|| gives a Text node with no spans.
    if (!span.text.isEmpty()) n.spans.push_back(std::move(span));
    return n;
}

char32_t Parser::readCharCode(int at) {
    // \char"41 (hexadecimal), \char'101 (octal), \char65 (decimal)
    skipSpace();
    // A double-quote prefix selects base 16 and an apostrophe base 8; otherwise the base is 10.
    int base = 10;
    if (m_pos < m_n && m_src[m_pos] == u'"') {
        base = 16;
        ++m_pos;
    } else if (m_pos < m_n && m_src[m_pos] == u'\'') {
        base = 8;
        ++m_pos;
    }
    const int from = m_pos;
    long value = 0;
    // At most eight characters are read. digitValue also accepts non-ASCII digits, so the u > 0x7f
    // test stops at them, and hex letters are matched by hand in either case. A digit too large
    // for the base ends the number, so \char'19 reads 1 and leaves the 9 in the source.
    while (m_pos < m_n && m_pos - from < 8) {
        const int d = QChar(m_src[m_pos]).digitValue();
        const char16_t u = m_src[m_pos].unicode();
        int v = -1;
        if (d >= 0 && d < base)
            v = d;
        else if (base == 16 && u >= 'A' && u <= 'F')
            v = u - 'A' + 10;
        else if (base == 16 && u >= 'a' && u <= 'f')
            v = u - 'a' + 10;
        if (v < 0 || u > 0x7f) break;
        // For example, \char"41 gives 4*16 + 1 = 65, and \char'101 gives (1*8 + 0)*8 + 1 = 65.
        value = value * base + v;
        ++m_pos;
    }
    // A code with no digits at all, such as \char x, fails at the command's position.
    if (m_pos == from) fail(at, QStringLiteral("missing character code"));
    // The code is refused if it is below 0x20, above 0x10FFFF, a UTF-16 surrogate, or in
    // 0x7F..0x9F.
    if (value < 0x20 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000) || (value >= 0x7f && value < 0xa0))
        fail(at, QStringLiteral("invalid character code"));
    return static_cast<char32_t>(value);
}

}  // namespace texmath
