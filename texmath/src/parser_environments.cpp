#include "parser_impl.h"

#include <algorithm>

namespace texmath {

ArrayData Parser::parseRows(unsigned stops, ArrayData* into) {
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

void Parser::skipHlines(int& count) {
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

void Parser::parseEnvironment(MathList& out, const Token& begin) {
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
        if (name.endsWith(u'*') && peekIs('[')) {
            const QString a = readBracketWord();
            if (a != QLatin1String("l") && a != QLatin1String("c") && a != QLatin1String("r"))
                fail(begin.pos, QStringLiteral("invalid column alignment"));
            colAlign.push_back(static_cast<char>(a[0].unicode()));
        }
    } else if (name == QLatin1String("smallmatrix")) {
        data->kind = ArrayKind::SmallMatrix;
    } else if (name == QLatin1String("cases") || name == QLatin1String("dcases") || name == QLatin1String("rcases")) {
        data->kind = ArrayKind::Cases;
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
        const QString format = readRawGroup("array");
        vrules.push_back(0);
        for (QChar ch : format) {
            if (ch == u'l' || ch == u'c' || ch == u'r') {
                colAlign.push_back(static_cast<char>(ch.unicode()));
                vrules.push_back(0);
            } else if (ch == u'|') {
                if (vrules.back() < 4) ++vrules.back();
            } else if (ch != u' ') {
                fail(at, QStringLiteral("invalid column format"));
            }
            if (colAlign.size() > 256) fail(at, QStringLiteral("too many columns"));
        }
        if (colAlign.empty()) fail(at, QStringLiteral("empty column format"));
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
    if (endName != name)
        fail(end.pos, QStringLiteral("mismatched environment: \\begin{") + name + QStringLiteral("} ended by \\end{") +
                          endName + u'}');
    size_t used = 0;
    for (auto& r : data->rows) used = std::max(used, r.size());
    if (columns > 0 && used > size_t(columns) &&
        (isArray || data->kind == ArrayKind::Cases || data->kind == ArrayKind::Gathered))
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

}  // namespace texmath
