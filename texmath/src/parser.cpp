#include "parser.h"

#include "symbols.h"

#include <QColor>

#include <cmath>
#include <string>

namespace texmath {
namespace {

struct Failure {
  int position;
  QString reason;
};

enum Stop : unsigned {
  StopBrace = 1,     // '}'
  StopBracket = 2,   // ']'
  StopCell = 4,      // '&', '\\', \end
  StopRight = 8,     // \right, and \middle is allowed
  StopTop = 16,      // top level: '\\' ends a line
};

enum class Tok { End, Char, Command, Open, Close, Sup, Sub, Prime, Tab, Tilde };

struct Token {
  Tok type = Tok::End;
  int pos = 0;
  int end = 0;
  char32_t ch = 0;
  std::string name;  // command name without the backslash
};

bool isLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Parser {
 public:
  Parser(const QString& src, double fontSizePx) : m_src(src), m_n(static_cast<int>(src.size())), m_px(fontSizePx) {}

  MathList parseTop() {
    auto lines = parseRows(StopTop, nullptr);
    if (peek().type != Tok::End) fail(peek().pos, unexpectedReason(peek()));
    if (lines.rows.size() == 1 && lines.rows[0].size() == 1) return std::move(lines.rows[0][0]);
    Node n;
    n.kind = Kind::Array;
    auto data = std::make_shared<ArrayData>(std::move(lines));
    data->kind = ArrayKind::Lines;
    data->displayCells = true;
    data->align = {'c'};
    data->vrules.assign(2, 0);
    n.array = std::move(data);
    MathList out;
    out.push_back(std::move(n));
    return out;
  }

 private:
  [[noreturn]] void fail(int pos, const QString& reason) { throw Failure{pos, reason}; }

  struct DepthGuard {
    Parser& p;
    DepthGuard(Parser& parser, int pos) : p(parser) {
      if (++p.m_depth > kMaxDepth) p.fail(pos, QStringLiteral("nesting too deep"));
    }
    ~DepthGuard() { --p.m_depth; }
  };

  // ---- tokens

  void skipSpace() {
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

  Token lex() {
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
      case '{': t.type = Tok::Open; break;
      case '}': t.type = Tok::Close; break;
      case '^': t.type = Tok::Sup; break;
      case '_': t.type = Tok::Sub; break;
      case '\'': t.type = Tok::Prime; break;
      case '&': t.type = Tok::Tab; break;
      case '~': t.type = Tok::Tilde; break;
      case '\\': {
        t.type = Tok::Command;
        if (m_pos >= m_n) fail(t.pos, QStringLiteral("lone backslash at the end"));
        if (isLetter(m_src[m_pos].unicode())) {
          while (m_pos < m_n && isLetter(m_src[m_pos].unicode()) && t.name.size() < 40)
            t.name.push_back(static_cast<char>(m_src[m_pos++].unicode()));
          if (m_pos < m_n && isLetter(m_src[m_pos].unicode())) fail(t.pos, QStringLiteral("unknown command"));
        } else {
          const char16_t d = m_src[m_pos].unicode();
          if (d >= 0x80 || d < 0x20) {
            if (d == '\n' || d == '\t' || d == '\r') {
              t.name = " ";
              ++m_pos;
              break;
            }
            fail(t.pos, QStringLiteral("unknown command"));
          }
          t.name.push_back(static_cast<char>(d));
          ++m_pos;
        }
        break;
      }
      default: {
        t.type = Tok::Char;
        char32_t cp = c;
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

  Token peek() {
    const int save = m_pos;
    Token t = lex();
    m_pos = save;
    return t;
  }

  bool peekIs(char16_t c) {
    skipSpace();
    return m_pos < m_n && m_src[m_pos] == QChar(c);
  }

  static QString unexpectedReason(const Token& t) {
    switch (t.type) {
      case Tok::Close: return QStringLiteral("unmatched closing brace");
      case Tok::Tab: return QStringLiteral("'&' outside an environment");
      case Tok::Command:
        if (t.name == "right") return QStringLiteral("\\right without \\left");
        if (t.name == "end") return QStringLiteral("\\end without \\begin");
        if (t.name == "middle") return QStringLiteral("\\middle without \\left");
        if (t.name == "\\" || t.name == "newline" || t.name == "cr")
          return QStringLiteral("line break outside an environment");
        return QStringLiteral("unexpected \\") + QString::fromLatin1(t.name.data(), int(t.name.size()));
      default: return QStringLiteral("unexpected input");
    }
  }

  // ---- lists

  // Reads atoms until a token that `stops` allows to end the list (left unread) or the end.
  MathList parseList(unsigned stops) {
    DepthGuard guard(*this, m_pos);
    const MathVariant savedVariant = m_variant;
    MathList out;
    MathList numerator;
    int infix = -1, infixPos = 0;
    for (;;) {
      const int before = m_pos;
      Token t = lex();
      bool stop = false;
      switch (t.type) {
        case Tok::End: stop = true; break;
        case Tok::Close:
          if (!(stops & StopBrace)) fail(t.pos, unexpectedReason(t));
          stop = true;
          break;
        case Tok::Tab:
          if (!(stops & StopCell)) fail(t.pos, unexpectedReason(t));
          stop = true;
          break;
        case Tok::Char:
          if (t.ch == ']' && (stops & StopBracket)) {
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
          n.body = parseList(StopBrace);
          expectClose(t.pos);
          out.push_back(std::move(n));
          break;
        }
        case Tok::Command: {
          const std::string& nm = t.name;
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
            n.cp = readDelimiter();
            out.push_back(std::move(n));
            break;
          }
          const Command* c = findCommand(nm);
          if (c && c->cmd == Cmd::Infix) {
            if (infix >= 0) fail(t.pos, QStringLiteral("ambiguous fraction: two infix commands in one group"));
            infix = c->arg;
            infixPos = t.pos;
            numerator = std::move(out);
            out.clear();
            break;
          }
          if (c && c->cmd == Cmd::Colour) {
            QRgb colour = readColour();
            Node n;
            n.kind = Kind::Colour;
            n.source = t.pos;
            n.colour = colour;
            n.body = parseList(stops);
            out.push_back(std::move(n));
            break;
          }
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
      f.flag = infix == 0;  // rule
      f.value = -1;         // default style
      if (infix == 1) { f.cp = '('; f.cp2 = ')'; }
      if (infix == 3) { f.cp = '{'; f.cp2 = '}'; }
      if (infix == 4) { f.cp = '['; f.cp2 = ']'; }
      f.body = std::move(numerator);
      f.body2 = std::move(out);
      MathList one;
      one.push_back(std::move(f));
      return one;
    }
    return out;
  }

  // A braced group or a single token's atoms.
  MathList parseArg(const char* what) {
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
        const std::string& nm = t.name;
        if (nm == "right" || nm == "end" || nm == "\\" || nm == "middle" || nm == "newline" || nm == "cr")
          fail(t.pos, QStringLiteral("missing argument for ") + QString::fromLatin1(what));
        const Command* c = findCommand(nm);
        if (c && (c->cmd == Cmd::Infix || c->cmd == Cmd::Colour || c->cmd == Cmd::Limits ||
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
    return {};
  }

  void expectClose(int openPos) {
    Token t = lex();
    if (t.type != Tok::Close) fail(t.type == Tok::End ? openPos : t.pos, QStringLiteral("missing closing brace"));
  }

  void expectOpen(const char* what) {
    Token t = lex();
    if (t.type != Tok::Open) fail(t.pos, QStringLiteral("expected '{' after ") + QString::fromLatin1(what));
  }

  // Text of a braced group with no interpretation ({name}, colours, dimensions).
  QString readRawGroup(const char* what) {
    skipSpace();
    const int start = m_pos;
    if (m_pos >= m_n || m_src[m_pos] != u'{') fail(m_pos, QStringLiteral("expected '{' after ") + QString::fromLatin1(what));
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

  bool readOptionalBracket(MathList& out) {
    if (!peekIs('[')) return false;
    const int open = m_pos;
    ++m_pos;
    out = parseList(StopBracket);
    Token t = lex();
    if (!(t.type == Tok::Char && t.ch == ']')) fail(open, QStringLiteral("missing ']'"));
    return true;
  }

  // ---- atoms

  Node symbol(char32_t cp, AtomClass cls, int pos) {
    Node n;
    n.kind = Kind::Symbol;
    n.cp = cp;
    n.cls = cls;
    n.source = pos;
    return n;
  }

  void appendChar(MathList& out, const Token& t) {
    char32_t c = t.ch;
    AtomClass cls = AtomClass::Ord;
    switch (c) {
      case '+': cls = AtomClass::Bin; break;
      case '-': c = 0x2212; cls = AtomClass::Bin; break;
      case '*': c = 0x2217; cls = AtomClass::Bin; break;
      case '=': case '<': case '>': case ':': cls = AtomClass::Rel; break;
      case ',': case ';': cls = AtomClass::Punct; break;
      case '(': case '[': cls = AtomClass::Open; break;
      case ')': case ']': cls = AtomClass::Close; break;
      case '$': case '#': fail(t.pos, QStringLiteral("unexpected '") + QChar(char16_t(c)) + u'\'');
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
    if (c == 0xB1 || c == 0xD7 || c == 0xF7 || c == 0x22C5) cls = AtomClass::Bin;
    out.push_back(symbol(c, cls, t.pos));
  }

  static bool scriptable(const Node& n) {
    return n.kind != Kind::Space && n.kind != Kind::StyleChange && n.kind != Kind::Colour && n.kind != Kind::Middle;
  }

  void attachScript(MathList& out, const Token& t) {
    if (out.empty() || !scriptable(out.back())) {
      Node empty;
      empty.kind = Kind::Group;
      empty.source = t.pos;
      out.push_back(std::move(empty));
    }
    Node& base = out.back();
    if (t.type == Tok::Prime) {
      if (base.supCaret) fail(t.pos, QStringLiteral("double superscript"));
      if (base.primes >= 16) fail(t.pos, QStringLiteral("too many primes"));
      ++base.primes;
      base.hasSup = true;
      return;
    }
    const bool sup = t.type == Tok::Sup;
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

  char32_t readDelimiter() {
    Token t = lex();
    long d = -1;
    if (t.type == Tok::Char) d = delimiterForChar(static_cast<char16_t>(t.ch > 0xffff ? 0 : t.ch));
    else if (t.type == Tok::Command) d = delimiterForCommand(t.name);
    if (t.type == Tok::Char && (t.ch == 0x27E8 || t.ch == 0x27E9 || t.ch == 0x2016 || t.ch == 0x230A ||
                                t.ch == 0x230B || t.ch == 0x2308 || t.ch == 0x2309))
      d = static_cast<long>(t.ch);
    if (d < 0) fail(t.pos, t.type == Tok::End ? QStringLiteral("missing delimiter") : QStringLiteral("not a delimiter"));
    return static_cast<char32_t>(d);
  }

  QRgb readColour() {
    QString model;
    skipSpace();
    if (m_pos < m_n && m_src[m_pos] == u'[') {
      const int from = ++m_pos;
      while (m_pos < m_n && m_src[m_pos] != u']' && m_pos - from < 16) ++m_pos;
      if (m_pos >= m_n || m_src[m_pos] != u']') fail(from - 1, QStringLiteral("missing ']'"));
      model = m_src.mid(from, m_pos - from).trimmed();
      ++m_pos;
    }
    const int at = m_pos;
    QString name = readRawGroup("\\color");
    if (model.compare(QLatin1String("HTML"), Qt::CaseInsensitive) == 0) name.prepend(u'#');
    if (model == QLatin1String("rgb") || model == QLatin1String("RGB")) {
      const auto parts = name.split(u',');
      if (parts.size() != 3) fail(at, QStringLiteral("invalid colour"));
      int v[3];
      for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double x = parts[i].trimmed().toDouble(&ok);
        if (!ok || !(x >= 0)) fail(at, QStringLiteral("invalid colour"));
        v[i] = model == QLatin1String("rgb") ? int(std::lround(std::min(x, 1.0) * 255)) : int(std::min(x, 255.0));
      }
      return qRgb(v[0], v[1], v[2]);
    }
    if (name.size() > 32) fail(at, QStringLiteral("invalid colour"));
    const QColor c = QColor::fromString(name);
    if (!c.isValid() || name.isEmpty()) fail(at, QStringLiteral("unknown colour"));
    return c.rgba();
  }

  // A TeX dimension, returned in em (of the style's font), or in mu when `mu`.
  double readDimension(bool mu, bool braced) {
    skipSpace();
    int groupStart = m_pos;
    if (braced) {
      if (m_pos >= m_n || m_src[m_pos] != u'{') fail(m_pos, QStringLiteral("expected '{' with a dimension"));
      ++m_pos;
      skipSpace();
    }
    const int start = m_pos;
    double sign = 1;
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
    QString unit = m_src.mid(m_pos, 2);
    double em = 0;
    if (unit == QLatin1String("pt")) em = v / 10;
    else if (unit == QLatin1String("em")) em = v;
    else if (unit == QLatin1String("ex")) em = v * 0.43;
    else if (unit == QLatin1String("px")) em = v / m_px;
    else if (unit == QLatin1String("cm")) em = v * 2.84528;
    else if (unit == QLatin1String("mm")) em = v * 0.284528;
    else if (unit == QLatin1String("in")) em = v * 7.227;
    else if (unit == QLatin1String("bp")) em = v * 0.100375;
    else if (unit == QLatin1String("pc")) em = v * 1.2;
    else if (unit == QLatin1String("mu")) em = v / 18;
    else fail(m_pos, QStringLiteral("missing or unknown unit"));
    if ((unit == QLatin1String("mu")) != mu) fail(m_pos, mu ? QStringLiteral("expected mu") : QStringLiteral("mu not allowed here"));
    m_pos += 2;
    if (braced) {
      skipSpace();
      if (m_pos >= m_n || m_src[m_pos] != u'}') fail(groupStart, QStringLiteral("missing closing brace"));
      ++m_pos;
    }
    // Bounded so that no input asks for absurd boxes.
    return sign * std::clamp(em, 0.0, 100.0);
  }

  std::vector<TextSpan> readText(TextSpan style, int depth) {
    if (depth > 8) fail(m_pos, QStringLiteral("nesting too deep"));
    skipSpace();
    std::vector<TextSpan> spans;
    if (m_pos >= m_n || m_src[m_pos] != u'{') {
      // A single token is allowed, as in \text x.
      if (m_pos >= m_n || m_src[m_pos] == u'}' || m_src[m_pos] == u'\\')
        fail(m_pos, QStringLiteral("missing argument for \\text"));
      style.text = m_src.mid(m_pos, m_src[m_pos].isHighSurrogate() ? 2 : 1);
      m_pos += int(style.text.size());
      spans.push_back(style);
      return spans;
    }
    const int open = m_pos++;
    TextSpan cur = style;
    int braces = 0;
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
      if (c == u'\\') {
        const int at = m_pos++;
        if (m_pos >= m_n) fail(at, QStringLiteral("lone backslash at the end"));
        const QChar d = m_src[m_pos];
        if (!isLetter(d.unicode())) {
          ++m_pos;
          if (QStringLiteral("{}$%&_# ").contains(d)) cur.text += d;
          else if (d == u'\\') cur.text += u' ';
          else fail(at, QStringLiteral("unknown command in text"));
          continue;
        }
        QString name;
        while (m_pos < m_n && isLetter(m_src[m_pos].unicode()) && name.size() < 40) name += m_src[m_pos++];
        TextSpan inner = cur;
        inner.text.clear();
        if (name == QLatin1String("textbf")) inner.bold = true;
        else if (name == QLatin1String("textit") || name == QLatin1String("emph")) inner.italic = true;
        else if (name == QLatin1String("texttt")) inner.mono = true;
        else if (name == QLatin1String("textsf")) inner.sans = true;
        else if (name == QLatin1String("textrm") || name == QLatin1String("text") || name == QLatin1String("textnormal") ||
                 name == QLatin1String("textup") || name == QLatin1String("mbox")) {
        } else if (name == QLatin1String("quad") || name == QLatin1String("qquad")) {
          cur.text += name.size() == 4 ? QStringLiteral("\u2003") : QStringLiteral("\u2003\u2003");
          continue;
        } else {
          fail(at, QStringLiteral("unknown command in text"));
        }
        flush();
        auto sub = readText(inner, depth + 1);
        spans.insert(spans.end(), sub.begin(), sub.end());
        continue;
      }
      if (c == u'\n' || c == u'\t' || c == u'\r') cur.text += u' ';
      else cur.text += c;
      ++m_pos;
    }
    flush();
    return spans;
  }

  void handleCommand(MathList& out, const Token& t, const Command* c) {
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
        if (c->cls == AtomClass::Op && n.body.size() == 1 && n.body[0].isOperatorLarge) {
          n = std::move(n.body[0]);
          n.source = t.pos;
        }
        out.push_back(std::move(n));
        return;
      case Cmd::Limits:
      case Cmd::NoLimits:
        if (out.empty() || out.back().cls != AtomClass::Op || out.back().hasSup || out.back().hasSub)
          fail(t.pos, QStringLiteral("limit controls must follow a math operator"));
        out.back().limits = c->cmd == Cmd::Limits ? Limits::Limits : Limits::NoLimits;
        return;
      case Cmd::Accent:
        n.kind = Kind::Accent;
        n.cp = c->cp;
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
        n.cls = AtomClass::Op;                          // labels go above/below like limits
        n.limits = Limits::Limits;
        n.body = parseArg("a brace");
        out.push_back(std::move(n));
        return;
      case Cmd::Frac:
      case Cmd::Binom:
        n.kind = Kind::Fraction;
        n.cls = AtomClass::Inner;
        n.flag = c->cmd == Cmd::Frac;
        n.value = c->arg;
        if (c->cmd == Cmd::Binom) { n.cp = '('; n.cp2 = ')'; }
        if (c->arg == 8) {  // \cfrac takes an optional alignment
          MathList ignored;
          if (peekIs('[')) {
            const QString a = readBracketWord();
            if (a != QLatin1String("l") && a != QLatin1String("r") && a != QLatin1String("c"))
              fail(t.pos, QStringLiteral("invalid \\cfrac alignment"));
            n.aux = static_cast<std::uint8_t>(a[0].unicode());
          }
        }
        n.body = parseArg("a fraction");
        n.body2 = parseArg("a fraction");
        out.push_back(std::move(n));
        return;
      case Cmd::Sqrt:
        n.kind = Kind::Radical;
        readOptionalBracket(n.body2);
        n.body = parseArg("\\sqrt");
        out.push_back(std::move(n));
        return;
      case Cmd::Left: {
        n.kind = Kind::LeftRight;
        n.cls = AtomClass::Inner;
        n.cp = readDelimiter();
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
        if (n.cls == AtomClass::Ord) {
          // \big( behaves as an opening, \big) as a closing delimiter.
          if (n.cp == '(' || n.cp == '[' || n.cp == '{' || n.cp == 0x27E8 || n.cp == 0x230A || n.cp == 0x2308)
            n.cls = AtomClass::Open;
          else if (n.cp == ')' || n.cp == ']' || n.cp == '}' || n.cp == 0x27E9 || n.cp == 0x230B || n.cp == 0x2309)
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
        if (peekIs('*')) ++m_pos;
        n.kind = Kind::Space;
        n.value = readDimension(false, true);
        out.push_back(std::move(n));
        return;
      case Cmd::Kern:
      case Cmd::Mkern: {
        skipSpace();
        const bool braced = m_pos < m_n && m_src[m_pos] == u'{';
        n.kind = Kind::Space;
        n.value = readDimension(c->cmd == Cmd::Mkern, braced);
        if (c->cmd == Cmd::Mkern) {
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
        n.body = parseArg("a phantom");
        out.push_back(std::move(n));
        return;
      case Cmd::Boxed:
        n.kind = Kind::Boxed;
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
        MathList label = parseArg("a stacked label");
        n.body = parseArg("a stacked base");
        if (c->cmd == Cmd::Underset) {
          n.body3 = std::move(label);
          n.aux = 2;
        } else {
          n.body2 = std::move(label);
          n.aux = 1;
        }
        n.cls = c->cmd == Cmd::Stackrel ? AtomClass::Rel
                                        : (n.body.size() == 1 ? n.body[0].cls : AtomClass::Ord);
        out.push_back(std::move(n));
        return;
      }
      case Cmd::XArrow:
        n.kind = Kind::XArrow;
        n.cls = AtomClass::Rel;
        n.cp = c->cp;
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
        space.value = c->arg == 2 ? 18 : 12;
        out.push_back(space);
        MathList arg = parseArg("\\pmod");
        Node name;
        name.kind = Kind::OpName;
        name.cls = AtomClass::Ord;
        name.text = QStringLiteral("mod");
        if (c->arg == 2) {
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
        if (c->arg == 1) fail(t.pos, QStringLiteral("definitions are not supported"));
        return;
    }
  }

  QString readBracketWord() {
    skipSpace();
    const int open = m_pos++;
    const int from = m_pos;
    while (m_pos < m_n && m_src[m_pos] != u']' && m_pos - from < 32) ++m_pos;
    if (m_pos >= m_n || m_src[m_pos] != u']') fail(open, QStringLiteral("missing ']'"));
    return m_src.mid(from, m_pos++ - from).trimmed();
  }

  // Rows of cells separated by '&' and '\\', up to \end (left unread) or the end of input.
  ArrayData parseRows(unsigned stops, ArrayData* into) {
    ArrayData data;
    if (into) data = std::move(*into);
    data.rows.clear();
    data.rowGap.clear();
    data.hrules.assign(1, 0);
    std::vector<MathList> row;
    for (;;) {
      skipHlines(data.hrules.back());
      row.push_back(parseList(stops | StopCell));
      Token t = lex();
      if (t.type == Tok::Tab) {
        if (stops & StopTop) fail(t.pos, unexpectedReason(t));
        if (row.size() >= 256) fail(t.pos, QStringLiteral("too many columns"));
        continue;
      }
      double gap = 0;
      const bool lineBreak = t.type == Tok::Command && t.name != "end";
      if (lineBreak) {
        if (peekIs('[')) {
          ++m_pos;
          gap = readDimension(false, false);
          skipSpace();
          if (m_pos >= m_n || m_src[m_pos] != u']') fail(m_pos, QStringLiteral("missing ']'"));
          ++m_pos;
        }
      } else {
        m_pos = t.pos;  // \end or the end of input
      }
      if (data.rows.size() >= 1024) fail(t.pos, QStringLiteral("too many rows"));
      data.rows.push_back(std::move(row));
      data.rowGap.push_back(gap);
      data.hrules.push_back(0);
      row.clear();
      if (!lineBreak) break;
      // A final \\ before \end or the end adds no empty row.
      skipHlines(data.hrules.back());
      Token next = peek();
      if (next.type == Tok::End || (next.type == Tok::Command && next.name == "end")) break;
    }
    // Drop a trailing empty row.
    if (data.rows.size() > 1 && data.rows.back().size() == 1 && data.rows.back()[0].empty() &&
        data.hrules.back() == 0) {
      data.rows.pop_back();
      data.rowGap.pop_back();
      data.hrules.pop_back();
    }
    return data;
  }

  void skipHlines(int& count) {
    for (;;) {
      Token t = peek();
      if (t.type == Tok::Command && (t.name == "hline" || t.name == "hdashline")) {
        lex();
        if (count < 4) ++count;
      } else {
        return;
      }
    }
  }

  void parseEnvironment(MathList& out, const Token& begin) {
    DepthGuard guard(*this, begin.pos);
    const QString name = readRawGroup("\\begin");
    auto data = std::make_shared<ArrayData>();
    char32_t leftCp = 0, rightCp = 0;
    int columns = 0;  // 0: as many as the rows use
    std::vector<char> colAlign;
    std::vector<int> vrules;
    bool isArray = false;
    const QString base = name.endsWith(u'*') ? name.chopped(1) : name;
    if (base == QLatin1String("matrix") || base == QLatin1String("pmatrix") || base == QLatin1String("bmatrix") ||
        base == QLatin1String("Bmatrix") || base == QLatin1String("vmatrix") || base == QLatin1String("Vmatrix")) {
      data->kind = ArrayKind::Matrix;
      const QChar k = base[0];
      if (k == u'p') { leftCp = '('; rightCp = ')'; }
      if (k == u'b') { leftCp = '['; rightCp = ']'; }
      if (k == u'B') { leftCp = '{'; rightCp = '}'; }
      if (k == u'v') { leftCp = '|'; rightCp = '|'; }
      if (k == u'V') { leftCp = 0x2016; rightCp = 0x2016; }
      if (name.endsWith(u'*') && peekIs('[')) {
        const QString a = readBracketWord();
        if (a != QLatin1String("l") && a != QLatin1String("c") && a != QLatin1String("r"))
          fail(begin.pos, QStringLiteral("invalid column alignment"));
        colAlign.push_back(static_cast<char>(a[0].unicode()));
      }
    } else if (name == QLatin1String("smallmatrix")) {
      data->kind = ArrayKind::SmallMatrix;
    } else if (name == QLatin1String("cases") || name == QLatin1String("dcases") ||
               name == QLatin1String("rcases")) {
      data->kind = ArrayKind::Cases;
      data->displayCells = name[0] == u'd';
      colAlign = {'l', 'l'};
      columns = 2;
      if (name[0] == u'r') rightCp = '}';
      else leftCp = '{';
    } else if (base == QLatin1String("aligned") || base == QLatin1String("split") || base == QLatin1String("align") ||
               base == QLatin1String("eqnarray")) {
      data->kind = ArrayKind::Aligned;
      data->displayCells = true;
    } else if (base == QLatin1String("alignedat") || base == QLatin1String("alignat")) {
      data->kind = ArrayKind::AlignedAt;
      data->displayCells = true;
      bool ok = false;
      const int pairs = readRawGroup("alignedat").toInt(&ok);
      if (!ok || pairs < 1 || pairs > 64) fail(begin.pos, QStringLiteral("invalid column count"));
      columns = pairs * 2;
    } else if (base == QLatin1String("gathered") || base == QLatin1String("gather") ||
               base == QLatin1String("equation") || base == QLatin1String("multline")) {
      data->kind = ArrayKind::Gathered;
      data->displayCells = true;
      colAlign = {'c'};
      columns = 1;
    } else if (name == QLatin1String("array") || name == QLatin1String("subarray")) {
      isArray = true;
      data->kind = ArrayKind::Array;
      if (peekIs('[')) readBracketWord();  // vertical placement: always centred
      const int at = m_pos;
      const QString spec = readRawGroup("array");
      vrules.push_back(0);
      for (QChar ch : spec) {
        if (ch == u'l' || ch == u'c' || ch == u'r') {
          colAlign.push_back(static_cast<char>(ch.unicode()));
          vrules.push_back(0);
        } else if (ch == u'|') {
          if (vrules.back() < 4) ++vrules.back();
        } else if (ch != u' ') {
          fail(at, QStringLiteral("invalid column specification"));
        }
        if (colAlign.size() > 256) fail(at, QStringLiteral("too many columns"));
      }
      if (colAlign.empty()) fail(at, QStringLiteral("empty column specification"));
      columns = static_cast<int>(colAlign.size());
    } else {
      fail(begin.pos, QStringLiteral("unknown environment '") + name + u'\'');
    }
    ArrayData rows = parseRows(0, data.get());
    *data = std::move(rows);
    Token end = lex();
    if (!(end.type == Tok::Command && end.name == "end"))
      fail(begin.pos, QStringLiteral("missing \\end{") + name + u'}');
    const QString endName = readRawGroup("\\end");
    if (endName != name) fail(end.pos, QStringLiteral("mismatched environment: \\begin{") + name + QStringLiteral("} ended by \\end{") + endName + u'}');
    size_t used = 0;
    for (auto& r : data->rows) used = std::max(used, r.size());
    if (columns > 0 && used > size_t(columns) && (isArray || data->kind == ArrayKind::Cases ||
                                                  data->kind == ArrayKind::Gathered))
      fail(end.pos, QStringLiteral("more cells than columns"));
    const size_t cols = std::max<size_t>(used, columns > 0 ? size_t(columns) : 1);
    if (data->kind == ArrayKind::Aligned || data->kind == ArrayKind::AlignedAt) {
      colAlign.clear();
      for (size_t i = 0; i < cols; ++i) colAlign.push_back(i % 2 == 0 ? 'r' : 'l');
    }
    const char fill = colAlign.size() == 1 ? colAlign[0] : 'c';
    colAlign.resize(cols, fill);
    vrules.resize(cols + 1, 0);
    data->align = std::move(colAlign);
    data->vrules = std::move(vrules);
    Node n;
    n.kind = Kind::Array;
    n.source = begin.pos;
    n.array = std::move(data);
    if (leftCp || rightCp) {
      Node lr;
      lr.kind = Kind::LeftRight;
      lr.cls = AtomClass::Inner;
      lr.source = begin.pos;
      lr.cp = leftCp;
      lr.cp2 = rightCp;
      lr.body.push_back(std::move(n));
      out.push_back(std::move(lr));
    } else {
      out.push_back(std::move(n));
    }
  }

  const QString& m_src;
  int m_n;
  double m_px;
  int m_pos = 0;
  int m_depth = 0;
  MathVariant m_variant = MathVariant::Default;
};

}  // namespace

std::variant<MathList, ParseError> parse(const QString& source, double fontSizePx) {
  if (source.size() > kMaxSourceLength)
    return ParseError{kMaxSourceLength, QStringLiteral("formula too long")};
  try {
    Parser p(source, fontSizePx > 0 ? fontSizePx : 16);
    return p.parseTop();
  } catch (const Failure& f) {
    return ParseError{f.position, f.reason};
  }
}

}  // namespace texmath
