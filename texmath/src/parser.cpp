/*
 * Turns TeX math source into a MathList tree by recursive descent. parse() rejects long input,
 * builds a Parser and calls parseTop(), which reads lines through parseRows(). parseList() reads
 * atoms up to a stop token and handles the commands that act on the rest of their group (infix
 * fractions, sizes, colour and font switches). parseArg() reads one argument. handleCommand()
 * turns each other command into nodes. The current alphabet m_variant is shared state: font
 * switches set it, and parseList() restores it on return, so a switch lasts only to the end of its
 * group. Errors are thrown as Failure and turned into a ParseError by parse().
 */
#include "parser.h"

#include "parser_impl.h"

#include <algorithm>

namespace texmath {

MathList Parser::parseTop() {
    auto lines = parseRows(StopTop, nullptr, 1);
    // A stray \end ends the rows without being consumed by parseRows, so it is reported here.
    if (peek().type != Tok::End) fail(peek().pos, unexpectedReason(peek()));
    // The common case of one line, one cell and no tag unwraps to the plain list. Anything else
    // becomes a single-column Lines array.
    if (lines.rows.size() == 1 && lines.rows[0].size() == 1 && lines.tags.empty()) return std::move(lines.rows[0][0]);
    Node n;
    n.kind = Kind::Array;
    auto data = std::make_shared<ArrayData>(std::move(lines));
    data->kind = ArrayKind::Lines;
    data->displayCells = true;
    data->align = {'c'};
    // A single column has two boundaries, so vrules must hold two entries, both empty.
    data->vrules.assign(2, std::string());
    n.array = std::move(data);
    MathList out;
    out.push_back(std::move(n));
    return out;
}

MathList Parser::parseList(unsigned stops) {
    DepthGuard guard(*this, m_pos);
    // Restored after the loop, so a switch such as a font change inside "{...}" ends with the
    // group that contains it.
    const MathVariant savedVariant = m_variant;
    MathList out;
    // numerator receives everything parsed before an infix command. infix holds that command's
    // table argument, or -1 when there is none. aboveRule holds the thickness that infix 5 reads.
    MathList numerator;
    int infix = -1, infixPos = 0;
    double aboveRule = -1;
    for (;;) {
        // When a terminator is found, m_pos goes back here so that the caller lexes the terminator
        // itself, for example expectClose for '}'.
        const int before = m_pos;
        Token t = lex();
        bool stop = false;
        switch (t.type) {
            case Tok::End:
                stop = true;
                break;
            case Tok::Close:
                if (!(stops & StopBrace)) fail(t.pos, unexpectedReason(t));
                stop = true;
                break;
            case Tok::Tab:
                if (!(stops & StopCell)) fail(t.pos, unexpectedReason(t));
                stop = true;
                break;
            case Tok::Char:
                // ']' ends an optional bracket argument and '$' ends math inside text, but only
                // when the caller asked for it. Otherwise both are ordinary characters.
                if ((t.ch == ']' && (stops & StopBracket)) || (t.ch == '$' && (stops & StopDollar))) {
                    stop = true;
                    break;
                }
                appendChar(out, t);
                break;
            case Tok::Sup:
            case Tok::Sub:
            case Tok::Prime:
                attachScript(out, t);
                break;
            case Tok::Tilde: {
                Node n;
                n.kind = Kind::Space;
                // "~" becomes a 6 mu space; the flag marks the value as mu rather than em.
                n.value = 6;
                n.flag = true;
                n.source = t.pos;
                out.push_back(std::move(n));
                break;
            }
            case Tok::Open: {
                Node n;
                n.kind = Kind::Group;
                n.source = t.pos;
                // The group's body stops before '}', and expectClose consumes it, reporting
                // failures at the opening brace.
                n.body = parseList(StopBrace);
                expectClose(t.pos);
                out.push_back(std::move(n));
                break;
            }
            case Tok::Command: {
                const Name& nm = t.name;
                if (nm == "right" || nm == "end" || nm == "\\" || nm == "newline" || nm == "cr") {
                    const bool ok = nm == "right" ? (stops & StopRight) != 0
                                                  : (stops & StopCell) != 0 || (nm != "end" && (stops & StopTop) != 0);
                    if (!ok) fail(t.pos, unexpectedReason(t));
                    stop = true;
                    break;
                }
                if (nm == "middle") {
                    if (!(stops & StopRight)) fail(t.pos, unexpectedReason(t));
                    Node n;
                    n.kind = Kind::Middle;
                    n.source = t.pos;
                    // The delimiter is read now. Its size comes later from the enclosing
                    // LeftRight.
                    n.cp = readDelimiter();
                    out.push_back(std::move(n));
                    break;
                }
                const Command* c = findCommand(nm);
                // An infix command splits the group: the atoms so far become the numerator and the
                // rest of the group becomes the denominator. A second infix in the same group
                // fails. For example, "a+b \over c" yields one Fraction with body [a,+,b] and
                // body2 [c].
                if (c && c->cmd == Cmd::Infix) {
                    if (infix >= 0) fail(t.pos, QStringLiteral("ambiguous fraction: two infix commands in one group"));
                    infix = c->arg;
                    infixPos = t.pos;
                    if (infix == 5) aboveRule = readDimension(false, false);
                    numerator = std::move(out);
                    out.clear();
                    break;
                }
                if (c && c->cmd == Cmd::Size) {
                    Node n;
                    n.kind = Kind::Sized;
                    n.source = t.pos;
                    // The table argument is in thousandths, so an argument of 2000 gives a factor
                    // of 2.0.
                    n.value = c->arg / 1000.0;
                    // The nested call reads to the same stop as this list, so the size covers the
                    // rest of the group. The outer loop then meets the stop on its next lex.
                    n.body = parseList(stops);
                    out.push_back(std::move(n));
                    break;
                }
                if (c && c->cmd == Cmd::Colour) {
                    QRgb colour = readColour();
                    Node n;
                    n.kind = Kind::Colour;
                    n.source = t.pos;
                    n.colour = colour;
                    // Like sizes, a colour switch takes the rest of the group as its body.
                    n.body = parseList(stops);
                    out.push_back(std::move(n));
                    break;
                }
                // Font arguments of 100 and above are switches: arg-100 is the MathVariant index.
                // No node is made, and the switch lasts until this list's m_variant restore.
                if (c && c->cmd == Cmd::Font && c->arg >= 100) {
                    m_variant = static_cast<MathVariant>(c->arg - 100);
                    break;
                }
                handleCommand(out, t, c);
                break;
            }
        }
        if (stop) {
            m_pos = before;
            break;
        }
    }
    m_variant = savedVariant;
    if (infix >= 0) {
        Node f;
        f.kind = Kind::Fraction;
        f.source = infixPos;
        f.cls = AtomClass::Inner;
        // Infix 0 always draws a rule. Infix 5 draws one only for a positive thickness. Infix 1, 3
        // and 4 add delimiters, while infix 2 gets neither rule nor delimiters.
        f.flag = infix == 0 || (infix == 5 && aboveRule > 0);  // rule
        f.value = -1;                                          // default style
        if (infix == 5) f.value2 = aboveRule;
        if (infix == 1) {
            f.cp = '(';
            f.cp2 = ')';
        }
        if (infix == 3) {
            f.cp = '{';
            f.cp2 = '}';
        }
        if (infix == 4) {
            f.cp = '[';
            f.cp2 = ']';
        }
        f.body = std::move(numerator);
        f.body2 = std::move(out);
        MathList one;
        one.push_back(std::move(f));
        return one;
    }
    return out;
}

// Reads one argument: a braced group, a single character or "~", or a single command with whatever
// nodes handleCommand makes for it. It peeks first, so errors point at the offending token.
MathList Parser::parseArg(const char* what) {
    DepthGuard guard(*this, m_pos);
    Token t = peek();
    switch (t.type) {
        case Tok::Open: {
            lex();
            MathList body = parseList(StopBrace);
            expectClose(t.pos);
            return body;
        }
        case Tok::End:
        case Tok::Close:
        case Tok::Tab:
            fail(t.pos, QStringLiteral("missing argument for ") + QString::fromLatin1(what));
        case Tok::Sup:
        case Tok::Sub:
        case Tok::Prime:
            fail(t.pos, QStringLiteral("missing argument for ") + QString::fromLatin1(what));
        case Tok::Command: {
            const Name& nm = t.name;
            // Commands that end a list cannot serve as arguments, and neither can those that act
            // on the rest of a list.
            if (nm == "right" || nm == "end" || nm == "\\" || nm == "middle" || nm == "newline" || nm == "cr")
                fail(t.pos, QStringLiteral("missing argument for ") + QString::fromLatin1(what));
            const Command* c = findCommand(nm);
            if (c && (c->cmd == Cmd::Infix || c->cmd == Cmd::Colour || c->cmd == Cmd::Size || c->cmd == Cmd::Limits ||
                      c->cmd == Cmd::NoLimits || (c->cmd == Cmd::Font && c->arg >= 100)))
                fail(t.pos, QStringLiteral("missing argument for ") + QString::fromLatin1(what));
            lex();
            MathList out;
            handleCommand(out, t, c);
            return out;
        }
        case Tok::Char:
        case Tok::Tilde: {
            lex();
            MathList out;
            if (t.type == Tok::Tilde) {
                Node n;
                n.kind = Kind::Space;
                n.value = 6;
                n.flag = true;
                out.push_back(std::move(n));
            } else {
                appendChar(out, t);
            }
            return out;
        }
    }
    // Any other token type gives an empty argument.
    return {};
}

Node Parser::symbol(char32_t cp, AtomClass cls, int pos) {
    Node n;
    n.kind = Kind::Symbol;
    n.cp = cp;
    n.cls = cls;
    n.source = pos;
    return n;
}

// Assigns TeX atom classes to typed characters. '-' and '*' become U+2212 and U+2217 as binary
// operators and skip the alphabet mapping. '$', '#' and control characters fail. Everything else
// is passed through mapToVariant with the current alphabet.
void Parser::appendChar(MathList& out, const Token& t) {
    char32_t c = t.ch;
    AtomClass cls = AtomClass::Ord;
    switch (c) {
        case '+':
            cls = AtomClass::Bin;
            break;
        case '-':
            c = 0x2212;
            cls = AtomClass::Bin;
            break;
        case '*':
            c = 0x2217;
            cls = AtomClass::Bin;
            break;
        case '=':
        case '<':
        case '>':
        case ':':
            cls = AtomClass::Rel;
            break;
        case ',':
        case ';':
            cls = AtomClass::Punct;
            break;
        case '(':
        case '[':
            cls = AtomClass::Open;
            break;
        case ')':
        case ']':
            cls = AtomClass::Close;
            break;
        case '$':
        case '#':
            fail(t.pos, QStringLiteral("unexpected '") + QChar(char16_t(c)) + u'\'');
        default:
            if (c < 0x20 || (c >= 0x7f && c < 0xa0)) fail(t.pos, QStringLiteral("invalid character"));
            break;
    }
    if (c == 0x2212 || c == 0x2217) {
        // already mapped
    } else {
        c = mapToVariant(c, m_variant);
    }
    // Unicode relation and operator characters typed directly keep their usual class.
    if (c == 0x2264 || c == 0x2265 || c == 0x2260 || c == 0x2248 || c == 0x2261 || c == 0x2192 || c == 0x2208)
        cls = AtomClass::Rel;
    // These class checks run on the code point after mapping.
    if (c == 0xB1 || c == 0xD7 || c == 0xF7 || c == 0x22C5) cls = AtomClass::Bin;
    out.push_back(symbol(c, cls, t.pos));
}

// Spaces, style changes, colour and size wrappers and \middle cannot carry scripts. A script after
// one of them gets an empty base instead.
bool Parser::scriptable(const Node& n) {
    return n.kind != Kind::Space && n.kind != Kind::StyleChange && n.kind != Kind::Colour && n.kind != Kind::Middle &&
           n.kind != Kind::Sized;
}

void Parser::attachScript(MathList& out, const Token& t) {
    // A script with no usable base, such as a leading "^2", hangs on an inserted empty Group.
    if (out.empty() || !scriptable(out.back())) {
        Node empty;
        empty.kind = Kind::Group;
        empty.source = t.pos;
        out.push_back(std::move(empty));
    }
    Node& base = out.back();
    if (t.type == Tok::Prime) {
        // Primes are counted on the base and also set hasSup. They may come before "^" (f'^2) but
        // not after it, because supCaret is already set by then.
        if (base.supCaret) fail(t.pos, QStringLiteral("double superscript"));
        if (base.primes >= 16) fail(t.pos, QStringLiteral("too many primes"));
        ++base.primes;
        base.hasSup = true;
        return;
    }
    const bool sup = t.type == Tok::Sup;
    // Only a caret superscript blocks another one, so primes followed by "^" combine into one
    // superscript.
    if (sup && base.supCaret) fail(t.pos, QStringLiteral("double superscript"));
    if (!sup && base.hasSub) fail(t.pos, QStringLiteral("double subscript"));
    MathList arg = parseArg(sup ? "superscript" : "subscript");
    Node& b = out.back();
    if (sup) {
        b.hasSup = true;
        b.supCaret = true;
        b.sup = std::move(arg);
    } else {
        b.hasSub = true;
        b.sub = std::move(arg);
    }
}

void Parser::handleCommand(MathList& out, const Token& t, const Command* c) {
    // A null table entry means the name is unknown. Every case below sets n.source from the
    // command token.
    if (!c) fail(t.pos, QStringLiteral("unknown command \\") + QString::fromLatin1(t.name.data(), int(t.name.size())));
    Node n;
    n.source = t.pos;
    switch (c->cmd) {
        case Cmd::Symbol: {
            char32_t cp = c->cp;
            // Greek and the dotless letters follow the selected alphabet; other symbols do not.
            if ((cp >= 0x391 && cp <= 0x3F5) || cp == 0x2202) cp = mapToVariant(cp, m_variant);
            out.push_back(symbol(cp, c->cls, t.pos));
            return;
        }
        case Cmd::BigOp:
            n = symbol(c->cp, AtomClass::Op, t.pos);
            n.isOperatorLarge = true;
            // A zero table argument forces NoLimits. Otherwise placement is left at Default.
            n.limits = c->arg ? Limits::Default : Limits::NoLimits;
            out.push_back(std::move(n));
            return;
        case Cmd::Function:
            n.kind = Kind::OpName;
            n.cls = AtomClass::Op;
            n.text = QString::fromLatin1(c->text.data(), int(c->text.size()));
            n.limits = c->arg ? Limits::Default : Limits::NoLimits;
            out.push_back(std::move(n));
            return;
        case Cmd::OperatorName: {
            // The star form takes Default limits and the plain form NoLimits. The name is read in
            // Roman letters, and the previous alphabet is restored afterwards.
            const bool star = peekIs('*');
            if (star) ++m_pos;
            const MathVariant saved = m_variant;
            m_variant = MathVariant::Roman;
            n.body = parseArg("\\operatorname");
            m_variant = saved;
            n.kind = Kind::Group;
            n.cls = AtomClass::Op;
            n.limits = star ? Limits::Default : Limits::NoLimits;
            out.push_back(std::move(n));
            return;
        }
        case Cmd::ClassOf:
            n.kind = Kind::Group;
            n.cls = c->cls;
            n.body = parseArg("\\mathop");
            // \mathop around a single large operator, such as \mathop{\sum}, yields that operator
            // node itself, keeping its large flag and limits, with its source moved to the
            // command.
            if (c->cls == AtomClass::Op && n.body.size() == 1 && n.body[0].isOperatorLarge) {
                Node inner = std::move(n.body[0]);  // moved out first: n owns it
                n = std::move(inner);
                n.source = t.pos;
            }
            out.push_back(std::move(n));
            return;
        case Cmd::Limits:
        case Cmd::NoLimits:
            // A limit control must directly follow an operator that has no scripts yet.
            // "\sum\limits_a" is valid; "\sum_a\limits" fails.
            if (out.empty() || out.back().cls != AtomClass::Op || out.back().hasSup || out.back().hasSub)
                fail(t.pos, QStringLiteral("limit controls must follow a math operator"));
            out.back().limits = c->cmd == Cmd::Limits ? Limits::Limits : Limits::NoLimits;
            return;
        case Cmd::Accent:
            n.kind = Kind::Accent;
            n.cp = c->cp;
            // Bit 1 of the table argument marks a stretchy accent and bit 2 an under accent,
            // stored in aux as 1.
            n.flag = (c->arg & 1) != 0;
            n.aux = (c->arg & 2) ? 1 : 0;
            n.body = parseArg("an accent");
            out.push_back(std::move(n));
            return;
        case Cmd::Overline:
        case Cmd::Underline:
            n.kind = c->cmd == Cmd::Overline ? Kind::Overline : Kind::Underline;
            n.body = parseArg(c->cmd == Cmd::Overline ? "\\overline" : "\\underline");
            out.push_back(std::move(n));
            return;
        case Cmd::Brace:
            n.kind = Kind::Brace;
            n.cp = c->cp;
            n.aux = static_cast<std::uint8_t>(c->arg & 1);  // under
            // Its labels come later as sup and sub, which Limits places above and below the brace.
            n.cls = AtomClass::Op;                          // labels go above/below like limits
            n.limits = Limits::Limits;
            n.body = parseArg("a brace");
            out.push_back(std::move(n));
            return;
        case Cmd::Frac:
        case Cmd::Binom:
            n.kind = Kind::Fraction;
            n.cls = AtomClass::Inner;
            // Only \frac-type commands draw a rule. value carries the table argument as the
            // fraction's style, and \binom adds parentheses.
            n.flag = c->cmd == Cmd::Frac;
            n.value = c->arg;
            if (c->cmd == Cmd::Binom) {
                n.cp = '(';
                n.cp2 = ')';
            }
            if (c->arg == 8) {  // \cfrac takes an optional alignment
                MathList ignored;
                if (peekIs('[')) {
                    const QString a = readBracketWord();
                    if (a != QLatin1String("l") && a != QLatin1String("r") && a != QLatin1String("c"))
                        fail(t.pos, QStringLiteral("invalid \\cfrac alignment"));
                    // The alignment letter's character code is stored in aux, for example 'l'.
                    n.aux = static_cast<std::uint8_t>(a[0].unicode());
                }
            }
            n.body = parseArg("a fraction");
            n.body2 = parseArg("a fraction");
            out.push_back(std::move(n));
            return;
        case Cmd::Sqrt:
            n.kind = Kind::Radical;
            // An optional [n] becomes the degree in body2 before the radicand is read.
            readOptionalBracket(n.body2);
            n.body = parseArg("\\sqrt");
            out.push_back(std::move(n));
            return;
        case Cmd::Left: {
            n.kind = Kind::LeftRight;
            n.cls = AtomClass::Inner;
            n.cp = readDelimiter();
            // The body stops before \right without consuming it, so the next lex must return it.
            // If input runs out instead, the error points at \left.
            n.body = parseList(StopRight);
            Token r = lex();
            if (!(r.type == Tok::Command && r.name == "right"))
                fail(r.type == Tok::End ? t.pos : r.pos, QStringLiteral("\\left without matching \\right"));
            n.cp2 = readDelimiter();
            out.push_back(std::move(n));
            return;
        }
        case Cmd::Middle:
        case Cmd::Right:
            fail(t.pos, unexpectedReason(t));
        case Cmd::Big:
            n.kind = Kind::BigDelim;
            n.cls = c->cls;
            n.value = c->arg;
            n.cp = readDelimiter();
            // Ord-class sizes such as \big take Open or Close from the shape of the delimiter,
            // while \bigl-style entries keep their table class.
            if (n.cls == AtomClass::Ord) {
                // \big( behaves as an opening, \big) as a closing delimiter.
                if (n.cp == '(' || n.cp == '[' || n.cp == '{' || n.cp == 0x27E8 || n.cp == 0x230A || n.cp == 0x2308)
                    n.cls = AtomClass::Open;
                else if (n.cp == ')' || n.cp == ']' || n.cp == '}' || n.cp == 0x27E9 || n.cp == 0x230B ||
                         n.cp == 0x2309)
                    n.cls = AtomClass::Close;
            }
            out.push_back(std::move(n));
            return;
        case Cmd::Space:
            n.kind = Kind::Space;
            n.value = c->arg;
            n.flag = true;  // mu
            out.push_back(std::move(n));
            return;
        case Cmd::Hspace:
            // A star is skipped. The width comes from readDimension in its braced form.
            if (peekIs('*')) ++m_pos;
            n.kind = Kind::Space;
            n.value = readDimension(false, true);
            out.push_back(std::move(n));
            return;
        case Cmd::Kern:
        case Cmd::Mkern: {
            skipSpace();
            // \kern accepts a dimension with or without braces, so it checks for '{' after
            // skipping spaces.
            const bool braced = m_pos < m_n && m_src[m_pos] == u'{';
            n.kind = Kind::Space;
            n.value = readDimension(c->cmd == Cmd::Mkern, braced);
            if (c->cmd == Cmd::Mkern) {
                // readDimension's result is scaled by 18 (mu per em) and flagged as mu.
                n.value *= 18;
                n.flag = true;
            }
            out.push_back(std::move(n));
            return;
        }
        case Cmd::StyleSwitch:
            n.kind = Kind::StyleChange;
            n.style = static_cast<Style>(c->arg);
            out.push_back(std::move(n));
            return;
        case Cmd::Font: {
            const MathVariant saved = m_variant;
            // With an argument below 100, the font applies only to this argument (as in
            // \mathbf{x}), and the previous alphabet comes back right after.
            m_variant = static_cast<MathVariant>(c->arg);
            n.kind = Kind::Group;
            n.body = parseArg("a font command");
            m_variant = saved;
            n.aux = 1;  // transparent: the group keeps the class of a single atom
            out.push_back(std::move(n));
            return;
        }
        case Cmd::Text: {
            TextSpan style;
            // The table argument is a bit set: 1 bold, 2 italic, 4 sans, 8 mono. For example, 3
            // gives bold italic text.
            style.bold = c->arg & 1;
            style.italic = c->arg & 2;
            style.sans = c->arg & 4;
            style.mono = c->arg & 8;
            n.kind = Kind::Text;
            n.spans = readText(style, 0);
            out.push_back(std::move(n));
            return;
        }
        case Cmd::Colour:
            // parseList consumes colour switches before handleCommand, and parseArg refuses them,
            // so no node is made here.
            return;  // handled by the list
        case Cmd::TextColour:
            n.kind = Kind::Colour;
            n.colour = readColour();
            n.body = parseArg("\\textcolor");
            out.push_back(std::move(n));
            return;
        case Cmd::Phantom:
            n.kind = Kind::Phantom;
            n.aux = static_cast<std::uint8_t>(c->arg);
            // The aux modes come from the table. \smash[t] gives 4 and [b] gives 5, while "tb" or
            // "bt" keep the full smash of 3.
            if (c->arg == 3 && peekIs('[')) {  // \smash[t] drops the height only, [b] the depth
                const QString which = readBracketWord();
                if (which == QLatin1String("t"))
                    n.aux = 4;
                else if (which == QLatin1String("b"))
                    n.aux = 5;
                else if (which != QLatin1String("tb") && which != QLatin1String("bt"))
                    fail(t.pos, QStringLiteral("invalid \\smash option"));
            }
            n.body = parseArg("a phantom");
            out.push_back(std::move(n));
            return;
        case Cmd::Boxed:
            n.kind = Kind::Boxed;
            // Argument 1 reads text rather than math and wraps the resulting Text node in a Boxed
            // node.
            if (c->arg == 1) {
                n.kind = Kind::Text;
                n.spans = readText(TextSpan{}, 0);
                Node b;
                b.kind = Kind::Boxed;
                b.source = t.pos;
                b.body.push_back(std::move(n));
                out.push_back(std::move(b));
                return;
            }
            n.body = parseArg("\\boxed");
            out.push_back(std::move(n));
            return;
        case Cmd::Cancel:
            n.kind = Kind::Cancel;
            n.aux = static_cast<std::uint8_t>(c->arg);
            n.body = parseArg("a cancel");
            out.push_back(std::move(n));
            return;
        case Cmd::Not: {
            MathList next = parseArg("\\not");
            // negated() returns nonzero when a precomposed negated form exists. A single
            // unscripted symbol is then replaced by that form. Anything else becomes a Not node
            // with the single atom's class, or Rel.
            if (next.size() == 1 && next[0].kind == Kind::Symbol && negated(next[0].cp) && !next[0].hasSup &&
                !next[0].hasSub) {
                next[0].cp = negated(next[0].cp);
                out.push_back(std::move(next[0]));
                return;
            }
            n.kind = Kind::Not;
            n.cls = next.size() == 1 ? next[0].cls : AtomClass::Rel;
            n.body = std::move(next);
            out.push_back(std::move(n));
            return;
        }
        case Cmd::Overset:
        case Cmd::Underset:
        case Cmd::Stackrel: {
            n.kind = Kind::Stack;
            // The label comes first in the source and the base second. Overset and stackrel put
            // the label above (body2, aux 1), while underset puts it below (body3, aux 2).
            MathList label = parseArg("a stacked label");
            n.body = parseArg("a stacked base");
            if (c->cmd == Cmd::Underset) {
                n.body3 = std::move(label);
                n.aux = 2;
            } else {
                n.body2 = std::move(label);
                n.aux = 1;
            }
            n.cls = c->cmd == Cmd::Stackrel ? AtomClass::Rel : (n.body.size() == 1 ? n.body[0].cls : AtomClass::Ord);
            out.push_back(std::move(n));
            return;
        }
        case Cmd::XArrow:
            n.kind = Kind::XArrow;
            n.cls = AtomClass::Rel;
            n.cp = c->cp;
            // The optional [below] label is read before the mandatory label above.
            readOptionalBracket(n.body3);
            n.body2 = parseArg("an extensible arrow");
            out.push_back(std::move(n));
            return;
        case Cmd::Begin:
            parseEnvironment(out, t);
            return;
        case Cmd::End:
        case Cmd::Newline:
        case Cmd::Infix:
            fail(t.pos, unexpectedReason(t));
        case Cmd::Hline:
            fail(t.pos, QStringLiteral("\\hline outside an array"));
        case Cmd::Mod: {
            // \bmod is a binary operator; \pmod and \mod add their own spacing.
            if (c->arg == 1) {
                n.kind = Kind::OpName;
                n.cls = AtomClass::Bin;
                n.text = QStringLiteral("mod");
                out.push_back(std::move(n));
                return;
            }
            Node space;
            space.kind = Kind::Space;
            space.flag = true;
            // \pmod (arg 2) leads with 18 mu and \mod with 12 mu. space is pushed by copy, so
            // setting it to 6 for the gap after "mod" leaves the leading space unchanged.
            space.value = c->arg == 2 ? 18 : 12;
            out.push_back(space);
            MathList arg = parseArg("\\pmod");
            Node name;
            name.kind = Kind::OpName;
            name.cls = AtomClass::Ord;
            name.text = QStringLiteral("mod");
            if (c->arg == 2) {
                // \pmod gives "( mod 6mu arg )", while \mod gives the same without the
                // parentheses. The argument is kept as one Group.
                out.push_back(symbol('(', AtomClass::Open, t.pos));
                out.push_back(std::move(name));
                space.value = 6;
                out.push_back(space);
                Node g;
                g.kind = Kind::Group;
                g.body = std::move(arg);
                out.push_back(std::move(g));
                out.push_back(symbol(')', AtomClass::Close, t.pos));
            } else {
                out.push_back(std::move(name));
                space.value = 6;
                out.push_back(space);
                Node g;
                g.kind = Kind::Group;
                g.body = std::move(arg);
                out.push_back(std::move(g));
            }
            return;
        }
        case Cmd::Ignore:
            return;
        default:
            // Command kinds not listed here are built by handleMore, which receives the node with
            // its source already set.
            handleMore(out, t, c, n);
            return;
    }
}

std::variant<MathList, ParseError> parse(const QString& source, double fontSizePx, Document* document) {
    // The length check happens before any lexing, and the error is placed at the limit.
    if (source.size() > kMaxSourceLength) return ParseError{kMaxSourceLength, QStringLiteral("formula too long")};
    try {
        // A non-positive font size falls back to 16 px.
        Parser p(source, fontSizePx > 0 ? fontSizePx : 16, document ? &document->state() : nullptr);
        MathList list = p.parseTop();
        // Document state is written back only after the whole formula parses, so a failing formula
        // changes no definitions or equation numbers.
        if (document) document->state() = p.state();
        return list;
    } catch (const Failure& f) {
        return ParseError{f.position, f.reason};
    }
}

}  // namespace texmath
