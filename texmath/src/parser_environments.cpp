/*
 * Reads tabular math: rows separated by \\, cells by &, with rules, row gaps, tags and equation
 * numbers. parseRows() splits a list into rows and cells and is shared by top-level lines and
 * environments. skipHlines() gathers the rule commands between rows. parseEnvironment() reads
 * \begin{name} and sets the kind, fences, columns and rules for that name. It then calls
 * parseRows(), checks the matching \end, numbers rows from m_state.equation and wraps fenced kinds
 * in a LeftRight node. \tag commands reach the current row through m_tagSlot and m_noNumber, which
 * parseRows points at its own locals while it runs.
 */
#include "parser_impl.h"

#include <algorithm>

namespace texmath {

// numbering 0 allows no tags (null slots), 1 allows tags without automatic numbers, and 2 numbers
// every row unless it is marked unnumbered. into supplies preset fields such as kind and align,
// while the row fields are reset. hrules starts with one entry for the rules above the first row.
ArrayData Parser::parseRows(unsigned stops, ArrayData* into, int numbering) {
    ArrayData data;
    if (into) data = std::move(*into);
    data.rows.clear();
    data.rowGap.clear();
    data.hrules.assign(1, {});
    data.tags.clear();
    // Each row may carry a \tag; the slots are the parser's while the row is read.
    struct Slots {
        Parser& p;
        MathList* tag;
        bool* noNumber;
        ~Slots() {
            p.m_tagSlot = tag;
            p.m_noNumber = noNumber;
        }
    } saved{*this, m_tagSlot, m_noNumber};
    std::vector<MathList> tags;
    std::vector<char> numbered;
    MathList tag;
    bool noNumber = false;
    m_tagSlot = numbering ? &tag : nullptr;
    m_noNumber = numbering ? &noNumber : nullptr;
    std::vector<MathList> row;
    for (;;) {
        skipHlines(data.hrules.back());
        // StopCell lets "&", \\, \newline, \cr and \end end the cell. Each row's cells accumulate
        // in row until a non-"&" terminator.
        row.push_back(parseList(stops | StopCell));
        Token t = lex();
        if (t.type == Tok::Tab) {
            // At top level "&" has no meaning, so it fails.
            if (stops & StopTop) fail(t.pos, unexpectedReason(t));
            if (row.size() >= 256) fail(t.pos, QStringLiteral("too many columns"));
            continue;
        }
        double gap = 0;
        // Any other command that ended the cell is a line break. \end, '}' and the end of input
        // are not.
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
            m_pos = t.pos;  // \end, '}' or the end of input
        }
        if (data.rows.size() >= 1024) fail(t.pos, QStringLiteral("too many rows"));
        data.rows.push_back(std::move(row));
        data.rowGap.push_back(gap);
        data.hrules.emplace_back();
        tags.push_back(std::move(tag));
        // A row is numbered only in mode 2 and only if it was not marked unnumbered while it was
        // read.
        numbered.push_back(numbering == 2 && !noNumber);
        tag.clear();
        noNumber = false;
        row.clear();
        if (!lineBreak) break;
        // A final \\ before \end or the end adds no empty row.
        skipHlines(data.hrules.back());
        Token next = peek();
        if (next.type == Tok::End || next.type == Tok::Close || (next.type == Tok::Command && next.name == "end"))
            break;
    }
    // Drop a trailing empty row.
    if (data.rows.size() > 1 && data.rows.back().size() == 1 && data.rows.back()[0].empty() &&
        data.hrules.back().empty() && tags.back().empty()) {
        data.rows.pop_back();
        data.rowGap.pop_back();
        data.hrules.pop_back();
        tags.pop_back();
        numbered.pop_back();
    }
    // tags and numbered stay empty unless rows are numbered or some row has a tag. Callers test
    // tags.empty() for "no tag column".
    bool anyTag = numbering == 2;
    for (const MathList& t : tags) anyTag = anyTag || !t.empty();
    if (anyTag) {
        data.tags = std::move(tags);
        data.numbered = std::move(numbered);
    }
    return data;
}

void Parser::skipHlines(std::vector<HRule>& rules) {
    for (;;) {
        Token t = peek();
        if (t.type != Tok::Command || !(t.name == "hline" || t.name == "hdashline" || t.name == "cline")) return;
        lex();
        HRule rule;
        rule.dashed = t.name == "hdashline";
        if (t.name == "cline") {
            // \cline{i-j}: columns i to j, counted from 1
            const QString range = readRawGroup("\\cline");
            const auto parts = range.split(u'-');
            bool ok1 = false, ok2 = false;
            const int first = parts.size() == 2 ? parts[0].trimmed().toInt(&ok1) : 0;
            const int last = parts.size() == 2 ? parts[1].trimmed().toInt(&ok2) : 0;
            if (!ok1 || !ok2 || first < 1 || last < first || last > 256) fail(t.pos, QStringLiteral("invalid \\cline range"));
            rule.first = first - 1;
            rule.last = last - 1;
        }
        // At most 8 rules are kept per row boundary. Extra ones are consumed but dropped.
        if (rules.size() < 8) rules.push_back(rule);
    }
}

void Parser::parseEnvironment(MathList& out, const Token& begin) {
    DepthGuard guard(*this, begin.pos);
    const QString name = readRawGroup("\\begin");
    auto data = std::make_shared<ArrayData>();
    char32_t leftCp = 0, rightCp = 0;
    int columns = 0;  // 0: as many as the rows use
    std::vector<char> colAlign;
    std::vector<std::string> vrules;
    bool isArray = false;
    // The star is stripped for the family comparisons. The inner forms have no starred variant and
    // fail at once.
    const bool starred = name.endsWith(u'*');
    const QString base = starred ? name.chopped(1) : name;
    if (starred && (base == QLatin1String("aligned") || base == QLatin1String("gathered") ||
                    base == QLatin1String("alignedat") || base == QLatin1String("split")))
        fail(begin.pos, QStringLiteral("unknown environment '") + name + u'\'');
    // Numbered display environments number their rows; their starred forms and the inner forms
    // (aligned, gathered ...) take no numbers but may still carry a \tag.
    int numbering = 0;
    // numbering becomes 1 for the starred form (tags only) and 2 for the plain form (numbered
    // rows).
    auto numberedEnv = [&](bool allowStar) {
        if (starred && !allowStar) fail(begin.pos, QStringLiteral("unknown environment '") + name + u'\'');
        numbering = starred ? 1 : 2;
    };
    if (base == QLatin1String("matrix") || base == QLatin1String("pmatrix") || base == QLatin1String("bmatrix") ||
        base == QLatin1String("Bmatrix") || base == QLatin1String("vmatrix") || base == QLatin1String("Vmatrix")) {
        data->kind = ArrayKind::Matrix;
        // The first letter of the name picks the fences: p parentheses, b brackets, B braces, v
        // bars, V double bars. Plain matrix gets none.
        const QChar k = base[0];
        if (k == u'p') {
            leftCp = '(';
            rightCp = ')';
        }
        if (k == u'b') {
            leftCp = '[';
            rightCp = ']';
        }
        if (k == u'B') {
            leftCp = '{';
            rightCp = '}';
        }
        if (k == u'v') {
            leftCp = '|';
            rightCp = '|';
        }
        if (k == u'V') {
            leftCp = 0x2016;
            rightCp = 0x2016;
        }
        // matrix* accepts [l|c|r], which becomes the fill alignment of every column below.
        if (starred && peekIs('[')) {
            const QString a = readBracketWord();
            if (a != QLatin1String("l") && a != QLatin1String("c") && a != QLatin1String("r"))
                fail(begin.pos, QStringLiteral("invalid column alignment"));
            colAlign.push_back(static_cast<char>(a[0].unicode()));
        }
    } else if (name == QLatin1String("smallmatrix")) {
        data->kind = ArrayKind::SmallMatrix;
    } else if (name == QLatin1String("cases") || name == QLatin1String("dcases") || name == QLatin1String("rcases")) {
        data->kind = ArrayKind::Cases;
        // dcases sets its cells in display style. rcases puts the brace on the right, the others
        // on the left.
        data->displayCells = name[0] == u'd';
        colAlign = {'l', 'l'};
        columns = 2;
        if (name[0] == u'r')
            rightCp = '}';
        else
            leftCp = '{';
    } else if (base == QLatin1String("aligned") || base == QLatin1String("split") || base == QLatin1String("align") ||
               base == QLatin1String("eqnarray")) {
        data->kind = ArrayKind::Aligned;
        data->displayCells = true;
        if (base == QLatin1String("align") || base == QLatin1String("eqnarray"))
            numberedEnv(true);
        else
            numbering = 1;
    } else if (base == QLatin1String("alignedat") || base == QLatin1String("alignat")) {
        data->kind = ArrayKind::AlignedAt;
        data->displayCells = true;
        if (base == QLatin1String("alignat"))
            numberedEnv(true);
        else
            numbering = 1;
        bool ok = false;
        // alignedat{n} takes n pairs, from 1 to 64, giving 2n columns. For example, {3} gives 6.
        const int pairs = readRawGroup("alignedat").toInt(&ok);
        if (!ok || pairs < 1 || pairs > 64) fail(begin.pos, QStringLiteral("invalid column count"));
        columns = pairs * 2;
    } else if (base == QLatin1String("gathered") || base == QLatin1String("gather") ||
               base == QLatin1String("equation") || base == QLatin1String("multline")) {
        data->kind = base == QLatin1String("multline") ? ArrayKind::Multline : ArrayKind::Gathered;
        data->displayCells = true;
        colAlign = {'c'};
        columns = 1;
        if (base == QLatin1String("gathered"))
            numbering = 1;
        else
            numberedEnv(true);
    } else if (name == QLatin1String("array") || name == QLatin1String("subarray")) {
        isArray = true;
        data->kind = name == QLatin1String("array") ? ArrayKind::Array : ArrayKind::SubArray;
        // An optional vertical placement is read and discarded.
        if (peekIs('[')) readBracketWord();  // vertical placement: always centred
        const int at = m_pos;
        const QString format = readRawGroup("array");
        vrules.emplace_back();
        // Each l, c or r adds a column and opens a new boundary. '|' and ':' append to the current
        // boundary, up to 4 marks. For example, "|c:l|" gives align {c,l} and vrules {"|", ":",
        // "|"}.
        for (QChar ch : format) {
            if (ch == u'l' || ch == u'c' || ch == u'r') {
                colAlign.push_back(static_cast<char>(ch.unicode()));
                vrules.emplace_back();
            } else if (ch == u'|' || ch == u':') {
                if (vrules.back().size() < 4) vrules.back().push_back(static_cast<char>(ch.unicode()));
            } else if (ch != u' ') {
                fail(at, QStringLiteral("invalid column format"));
            }
            if (colAlign.size() > 256) fail(at, QStringLiteral("too many columns"));
        }
        if (colAlign.empty()) fail(at, QStringLiteral("empty column format"));
        if (data->kind == ArrayKind::SubArray && colAlign.size() > 1)
            fail(at, QStringLiteral("subarray takes one column"));
        columns = static_cast<int>(colAlign.size());
    } else {
        fail(begin.pos, QStringLiteral("unknown environment '") + name + u'\'');
    }
    if (data->kind == ArrayKind::Array || data->kind == ArrayKind::Matrix || data->kind == ArrayKind::SmallMatrix ||
        data->kind == ArrayKind::Cases) {
        // \renewcommand{\arraystretch}{f} scales the row spacing of arrays and matrices.
        const auto it = m_state.macros.find(QStringLiteral("arraystretch"));
        if (it != m_state.macros.end()) {
            bool ok = false;
            const double f = it->second.body.trimmed().toDouble(&ok);
            // !(f >= 0) also rejects NaN. Valid values are clamped to the range 0 to 10.
            if (!ok || !(f >= 0)) fail(begin.pos, QStringLiteral("invalid \\arraystretch"));
            data->stretch = std::clamp(f, 0.0, 10.0);
        }
    }
    // kind and stretch are put back after the parsed rows replace *data.
    const ArrayKind kind = data->kind;
    const double stretch = data->stretch;
    // With no stop flags, a '}' inside a cell fails. An early end of input stops the rows, and the
    // check below then reports a missing \end.
    ArrayData rows = parseRows(0, data.get(), numbering);
    *data = std::move(rows);
    data->kind = kind;
    data->stretch = stretch;
    Token end = lex();
    if (!(end.type == Tok::Command && end.name == "end"))
        fail(begin.pos, QStringLiteral("missing \\end{") + name + u'}');
    const QString endName = readRawGroup("\\end");
    if (endName != name)
        fail(end.pos, QStringLiteral("mismatched environment: \\begin{") + name + QStringLiteral("} ended by \\end{") +
                          endName + u'}');
    if (base == QLatin1String("equation") && data->rows.size() > 1)
        fail(end.pos, QStringLiteral("line break in an equation"));
    // The numbers: one per row; multline numbers its last line only.
    if (!data->tags.empty()) {
        const size_t n = data->rows.size();
        for (size_t i = 0; i < n; ++i) {
            // Each numbered row without its own tag gets "(k)" from the next value of the shared
            // counter. Multline numbers only its last row. For example, a three-row align with the
            // counter at 4 gets (5), (6) and (7).
            const bool wants = data->numbered[i] && (kind != ArrayKind::Multline || i + 1 == n);
            if (!wants || !data->tags[i].empty()) continue;
            Node number;
            number.kind = Kind::Text;
            number.source = begin.pos;
            TextSpan span;
            span.text = u'(' + QString::number(++m_state.equation) + u')';
            number.spans.push_back(std::move(span));
            data->tags[i].push_back(std::move(number));
        }
        if (kind == ArrayKind::Multline) {
            // A \tag on any line of multline goes with the last line.
            for (size_t i = 0; i + 1 < n; ++i)
                if (!data->tags[i].empty()) {
                    // In multline, a tag from an earlier line is swapped into the last line. A
                    // second tag, or a last line that already has one, fails.
                    if (!data->tags[n - 1].empty()) fail(end.pos, QStringLiteral("multiple \\tag"));
                    std::swap(data->tags[i], data->tags[n - 1]);
                }
        }
    }
    size_t used = 0;
    for (auto& r : data->rows) used = std::max(used, r.size());
    // Arrays, cases, gathered and multline have a fixed column count. Matrices and the aligned
    // kinds widen to their widest row.
    if (columns > 0 && used > size_t(columns) &&
        (isArray || data->kind == ArrayKind::Cases || data->kind == ArrayKind::Gathered ||
         data->kind == ArrayKind::Multline))
        fail(end.pos, QStringLiteral("more cells than columns"));
    const size_t cols = std::max<size_t>(used, columns > 0 ? size_t(columns) : 1);
    if (data->kind == ArrayKind::Aligned || data->kind == ArrayKind::AlignedAt) {
        colAlign.clear();
        // Aligned columns alternate right and left, so 4 columns give r l r l.
        for (size_t i = 0; i < cols; ++i) colAlign.push_back(i % 2 == 0 ? 'r' : 'l');
    }
    // A single declared alignment fills every column, as with matrix*[r] or the one 'c' of
    // gathered. Otherwise missing columns are centred.
    const char fill = colAlign.size() == 1 ? colAlign[0] : 'c';
    colAlign.resize(cols, fill);
    vrules.resize(cols + 1);
    data->align = std::move(colAlign);
    data->vrules = std::move(vrules);
    Node n;
    n.kind = Kind::Array;
    n.source = begin.pos;
    n.array = std::move(data);
    // Fenced kinds become a LeftRight around the array. One side may be 0, as with cases or
    // rcases.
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

}  // namespace texmath
