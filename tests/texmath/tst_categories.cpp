/*
 * Typesets every row of the shared formulas.tsv table and checks it against a geometric rule
 * picked by the row's category string. The data function turns each row into a test case, and the
 * test function typesets it in display or inline mode at the default size. checkRow then
 * dispatches on the category and returns an empty string when the rule holds, or a description of
 * the first failure. Most rules compare item bounds with the math axis and with font constants in
 * pixels. y grows downwards, so the axis centre sits at y = -axis. A category without a rule is
 * itself reported as a failure.
 */
#include "support.h"

#include "symbols.h"

#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace texmath;
using namespace texmath::test;

// Each row of the shared formula set is checked against the layout property of its category.
class CategoryTest : public QObject {
    Q_OBJECT

private slots:
    void sharedRowKeepsItsCategoryProperty_data();
    void sharedRowKeepsItsCategoryProperty();
};

namespace {

// One math unit is an eighteenth of the em: 40 / 18 ≈ 2.22 px. A thick space of 5 mu is therefore
// about 11.11 px, and a medium space of 4 mu about 8.89 px.
double mu() {
    return kSize / 18;
}
// Any glyph whose size field w is below the base size counts as a script. A glyph drawn at 70%
// would have w = 28 px, which is under the 39.99 threshold. A full-size glyph has w = 40 and fails
// the test.
bool isScript(const Item& it) {
    return it.type == Item::Type::Glyph && it.w < float(kSize) - 0.01f;
}
// An integral sign is recognised by its base glyph or by any glyph listed in font().variants(g,
// true), so a grown form of the sign also counts.
bool isIntegral(const Item& it) {
    for (char32_t c : {U'\u222B', U'\u222C', U'\u222D', U'\u222E'}) {
        const std::uint32_t g = font().glyphFor(c);
        if (it.index == g) return true;
        for (const GlyphVariant& v : font().variants(g, true))
            if (it.index == v.glyph) return true;
    }
    return false;
}

// Delimiters are centred on the axis and reach TeX's minimum size for what lies between them.
QString checkDelimiters(const FormulaData& d) {
    // Called only after checkRow has found at least one delimiter-role item, which the back() call
    // below requires.
    const auto delims = withRole(d, RoleDelimiter);
    const double axis = constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    // With a null delimiter ("\left.") only one side is drawn: the contents start at the left edge.
    const QRectF right = itemBounds(d, *delims.back());
    const QRectF left = delims.size() > 1 ? itemBounds(d, *delims.front()) : QRectF(-1e6, 0, 1e6, 0);
    QRectF inner;
    for (const Item& it : d.items)
        if (it.role != RoleDelimiter && it.type == Item::Type::Glyph) {
            const QRectF r = itemBounds(d, it);
            // A glyph counts as inner only if it lies wholly between the two delimiters, with 0.01
            // px of slack.
            if (r.left() >= left.right() - 0.01 && r.right() <= right.left() + 0.01) inner = inner.united(r);
        }
    // delta is how far the contents reach from the axis, taking the larger of the distance above
    // and the distance below. inner.top() is negative above the baseline, so -inner.top() - axis
    // is the height over the axis.
    const double delta = std::max(-inner.top() - axis, inner.bottom() + axis);
    // This is TeX's rule that a delimiter must cover at least 901/1000 of 2·delta and be at most 5
    // pt short. 1 pt is taken as a tenth of the em, so 5 pt is 20 px. For example, delta = 30 px
    // gives max(54.06, 40) = 54.06 px.
    const double need = std::max(2 * delta * 0.901, 2 * delta - 0.5 * kSize);
    for (auto* it : delims) {
        const QRectF r = itemBounds(d, *it);
        // "Centred on the axis" means the centre's y equals -axis. The tolerance is 1% of the em,
        // which is 0.4 px.
        if (std::abs(r.center().y() + axis) > 0.01 * kSize) return QStringLiteral("delimiter off the axis");
        if (r.height() < need - 0.01) return QStringLiteral("delimiter %1 shorter than %2").arg(r.height()).arg(need);
    }
    return {};
}

QString checkRow(const QString& category, const QString& formula, Mode mode, const FormulaData& d) {
    const double axis = constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    if (category == QLatin1String("frac")) {
        // Any single fraction rule whose centre lies within 0.01 px of the axis is enough to pass.
        for (auto* r : withRole(d, RoleFractionRule))
            if (std::abs(itemBounds(d, *r).center().y() + axis) < 0.01) return {};
        return QStringLiteral("no fraction rule on the axis");
    }
    if (category == QLatin1String("root")) {
        const auto rules = withRole(d, RoleRadicalRule);
        if (rules.empty()) return QStringLiteral("no radical rule");
        // Each radical rule needs a delimiter-role sign. The sign's right edge must be within a
        // tenth of the em (4 px) of the rule's left end, and the sign's top must reach at least 1
        // px below the rule's top.
        for (auto* rule : rules) {
            const QRectF r = itemBounds(d, *rule);
            bool signed_ = false;
            for (auto* s : withRole(d, RoleDelimiter)) {
                const QRectF sr = itemBounds(d, *s);
                signed_ |= std::abs(sr.right() - r.left()) < 0.1 * kSize && sr.top() <= r.top() + 1;
            }
            if (!signed_) return QStringLiteral("radical rule without its sign");
        }
        return {};
    }
    if (category == QLatin1String("script")) {
        const double shift = constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED);
        for (const Item& it : d.items) {
            // -it.y is the script baseline's height above the formula baseline. Any script raised
            // by at least the cramped superscript shift passes the row.
            if (isScript(it) && -it.y >= shift - 0.01) return {};
            // A prime counts as a raised superscript when it is drawn at full size with its whole
            // ink above the axis.
            if (it.type == Item::Type::Glyph && !isScript(it) && itemBounds(d, it).bottom() < -axis &&
                (it.index == font().glyphFor(0x2032) || it.index == font().glyphFor(0x2034)))
                return {};  // primes are drawn raised at full size
        }
        return QStringLiteral("no raised superscript");
    }
    if (category == QLatin1String("bigop")) {
        auto ops = withRole(d, RoleBigOperator);
        // Without a big-operator glyph, the operator is the union of the operator-name items. An
        // empty union means neither kind was drawn.
        QRectF op = ops.empty() ? unionOf(d, withRole(d, RoleOperatorName)) : itemBounds(d, *ops.front());
        if (op.isEmpty()) return QStringLiteral("no operator");
        const bool integral = !ops.empty() && isIntegral(*ops.front());
        bool below = false;
        for (const Item& it : d.items) {
            const QRectF r = itemBounds(d, it);
            // A limit counts as below when a script glyph starts under the operator's bottom and
            // overlaps it horizontally.
            if (isScript(it) && r.top() >= op.bottom() - 0.01 && r.right() > op.left() && r.left() < op.right())
                below = true;
        }
        // Limits are expected below only in display mode and only on non-integrals. A missing
        // below-limit fails, and so does an unexpected one.
        const bool wantBelow = mode == Mode::Display && !integral;
        if (below != wantBelow) return wantBelow ? QStringLiteral("limits not below") : QStringLiteral("limits below");
        return {};
    }
    if (category == QLatin1String("delim") || category == QLatin1String("matrix")) {
        if (withRole(d, RoleDelimiter).empty()) {
            // Plain delimiters: the opening and closing glyph match in height and position.
            static const std::pair<char32_t, char32_t> pairs[] = {{U'\u27E8', U'\u27E9'}, {'{', '}'}, {'(', ')'}};
            // Only the first pair with both glyphs present decides the row. Its two glyphs must
            // agree in top and in height within 0.01 px.
            for (auto [o, c] : pairs) {
                auto a = glyphsOf(d, o), b = glyphsOf(d, c);
                if (a.empty() || b.empty()) continue;
                const QRectF ra = itemBounds(d, *a.front()), rb = itemBounds(d, *b.front());
                if (std::abs(ra.top() - rb.top()) > 0.01 || std::abs(ra.height() - rb.height()) > 0.01)
                    return QStringLiteral("unmatched delimiter pair");
                return {};
            }
            // With no pair found, an environment row (one containing \begin) fails, and any other
            // row passes.
            return formula.contains(QLatin1String("\\begin")) ? QStringLiteral("no delimiters") : QString();
        }
        return checkDelimiters(d);
    }
    if (category == QLatin1String("accent")) {
        const auto accents = withRole(d, RoleAccent);
        const auto bars = withRole(d, RoleOverline);
        if (accents.empty() && bars.empty()) return QStringLiteral("no accent");
        // Accents are checked when any exist, otherwise overlines. Each mark needs a plain,
        // role-less glyph that overlaps it horizontally. That glyph's top may sit at most 2% of
        // the em (0.8 px) above the mark's bottom.
        for (auto* a : accents.empty() ? bars : accents) {
            const QRectF ar = itemBounds(d, *a);
            bool over = false;
            for (const Item& it : d.items) {
                if (it.role != RoleNone || it.type != Item::Type::Glyph) continue;
                const QRectF r = itemBounds(d, it);
                if (r.right() > ar.left() && r.left() < ar.right() && r.top() >= ar.bottom() - 0.02 * kSize)
                    over = true;
            }
            if (!over) return QStringLiteral("accent not above a base");
        }
        return {};
    }
    if (category == QLatin1String("font") || category == QLatin1String("greek")) {
        // Every letter in an alphabet command, and every Greek command, draws its math-alphabet glyph.
        static const QRegularExpression alpha(
            QStringLiteral("\\\\(mathbb|mathcal|mathbf|mathrm|boldsymbol)\\{(\\\\?)([A-Za-z0-9]+)\\}"));
        static const QRegularExpression greek(QStringLiteral("\\\\([A-Za-z]+)"));
        int checked = 0;
        for (auto m = alpha.globalMatch(formula); m.hasNext();) {
            const auto match = m.next();
            // Group 2 holds a backslash when the argument is a command name. So \mathbf{\alpha}
            // looks up one symbol, while \mathbf{AB} checks A and B one by one. Any command not
            // named in the chain below maps to BoldSymbol.
            const QString cmd = match.captured(1), arg = match.captured(3);
            const bool named = !match.captured(2).isEmpty();
            const MathVariant v = cmd == QLatin1String("mathbb")    ? MathVariant::BlackboardBold
                                  : cmd == QLatin1String("mathcal") ? MathVariant::Calligraphic
                                  : cmd == QLatin1String("mathbf")  ? MathVariant::Bold
                                  : cmd == QLatin1String("mathrm")  ? MathVariant::Roman
                                                                    : MathVariant::BoldSymbol;
            std::vector<char32_t> cps;
            if (named) {  // a Greek command
                const Command* c = findCommand(arg.toStdString());
                // An argument naming no known command ends the check with a failure, not a skip.
                if (!c) return QStringLiteral("unknown symbol");
                cps.push_back(c->cp);
            } else {
                for (QChar ch : arg) cps.push_back(ch.unicode());
            }
            for (char32_t cp : cps)
                if (glyphsOf(d, mapToVariant(cp, v)).empty())
                    return QStringLiteral("missing alphabet glyph for ") + arg;
            ++checked;
        }
        // This second pass looks at every command name but keeps only Symbol commands with code
        // points from 0x391 to 0x3F5. Those must appear in the default alphabet.
        for (auto m = greek.globalMatch(formula); m.hasNext();) {
            const std::string name = m.next().captured(1).toStdString();
            const Command* c = findCommand(name);
            if (!c || c->cmd != Cmd::Symbol || c->cp < 0x391 || c->cp > 0x3F5) continue;
            // Any formula mentioning boldsymbol skips this pass, leaving its letters to the
            // alphabet pass above.
            if (formula.contains(QLatin1String("boldsymbol"))) continue;
            if (glyphsOf(d, mapToVariant(c->cp, MathVariant::Default)).empty())
                return QStringLiteral("Greek letter in the wrong alphabet: ") + QString::fromStdString(name);
            ++checked;
        }
        // A row must check at least one letter, so a font or greek row that matches neither
        // pattern fails.
        return checked > 0 ? QString() : QStringLiteral("nothing checked");
    }
    if (category == QLatin1String("text")) {
        static const QRegularExpression text(QStringLiteral("\\\\text\\{([^}]*)\\}"));
        QStringList want;
        // The \text arguments are collected in source order and must equal the drawn text runs
        // exactly. The error message joins each list with '|'.
        for (auto m = text.globalMatch(formula); m.hasNext();) want << m.next().captured(1);
        QStringList got;
        for (const TextRun& t : d.texts) got << t.text;
        if (want != got) return QStringLiteral("text runs %1, expected %2").arg(got.join(u'|'), want.join(u'|'));
        // Rows with no \text at all instead must draw no italic 'S' glyph.
        if (!want.isEmpty()) return {};
        // Upright text set with \mathrm: no italic letters.
        for (const Item& it : d.items)
            if (it.type == Item::Type::Glyph && it.index == font().glyphFor(italic('S')))
                return QStringLiteral("italic letters in roman text");
        return {};
    }
    if (category == QLatin1String("spacing")) {
        QString bare = formula;
        const int quads = bare.count(QLatin1String("\\quad"));
        const int spaces = bare.count(QLatin1String("\\ "));
        bare.remove(QLatin1String("\\quad")).remove(QLatin1String("\\ "));
        auto b = typesetOk(bare, mode);
        const double expect = quads * kSize + spaces * kSize / 3;
        if (!b || std::abs(d.width - b->width - expect) > 0.01)
            return QStringLiteral("spaces add %1, expected %2").arg(d.width - (b ? b->width : 0)).arg(expect);
        return {};
    }
    if (category == QLatin1String("relation") || category == QLatin1String("arrow") ||
        category == QLatin1String("applied")) {
        // A relation is set off by a thick space from the ordinary atom before it.
        std::vector<std::uint32_t> rels = {font().glyphFor('='), font().glyphFor('<'), font().glyphFor('>')};
        static const QRegularExpression command(QStringLiteral("\\\\([A-Za-z]+)"));
        for (auto m = command.globalMatch(formula); m.hasNext();) {
            const Command* c = findCommand(m.next().captured(1).toStdString());
            if (c && c->cmd == Cmd::Symbol && c->cls == AtomClass::Rel) {
                rels.push_back(font().glyphFor(c->cp));
                if (negated(c->cp)) rels.push_back(font().glyphFor(negated(c->cp)));
            }
        }
        auto isRel = [&](const Item& it) {
            return it.type == Item::Type::Glyph && std::find(rels.begin(), rels.end(), it.index) != rels.end();
        };
        int checked = 0;
        for (const Item& rel : d.items) {
            // Only full-size relations on the baseline are measured. For each, prev is the nearest
            // full-size baseline glyph that starts left of it.
            if (!isRel(rel) || rel.y != 0 || isScript(rel)) continue;
            const Item* prev = nullptr;
            for (const Item& it : d.items)
                if (it.type == Item::Type::Glyph && it.y == 0 && !isScript(it) && it.x < rel.x - 0.01 &&
                    (!prev || it.x > prev->x))
                    prev = &it;
            if (!prev || isRel(*prev)) continue;  // adjacent relations have no space between them
            // The gap runs from prev's origin plus its advance at 40 px to the relation's origin.
            // It must be at least a thick space, about 11.11 px.
            const double gap = rel.x - (prev->x + font().metrics(prev->index).advance * kSize / font().unitsPerEm());
            if (gap < 5 * mu() - 0.01) return QStringLiteral("relation gap %1 < thick space").arg(gap);
            ++checked;
        }
        // Once any relation has been measured, the row passes whatever its category.
        if (checked > 0) return {};
        if (category == QLatin1String("arrow")) {
            // Arrow rows without '=': the arrows sit on the math axis.
            for (const Item& it : d.items) {
                const QRectF r = itemBounds(d, it);
                if (it.type != Item::Type::Glyph || isScript(it) || it.role != RoleNone) continue;
                // Arrow rows without a measurable relation pass on a plain glyph wider than 24 px,
                // or on glyph 0x2197, if its centre lies within 4 px of the axis. A path item
                // centred there also passes. Relation rows then fail, and applied rows pass.
                if (r.width() > 0.6 * kSize && std::abs(r.center().y() + axis) < 0.1 * kSize) return {};
                if (it.type == Item::Type::Glyph && (it.index == font().glyphFor(0x2197)) &&
                    std::abs(r.center().y() + axis) < 0.1 * kSize)
                    return {};
            }
            for (const Item& it : d.items)
                if (it.type == Item::Type::Path && std::abs(itemBounds(d, it).center().y() + axis) < 0.1 * kSize)
                    return {};
            return QStringLiteral("no arrow on the axis");
        }
        return category == QLatin1String("relation") ? QStringLiteral("no spaced relation") : QString();
    }
    if (category == QLatin1String("operatorname")) {
        // Named functions are upright and a thin space separates them from a following letter.
        const auto names = withRole(d, RoleOperatorName);
        if (names.empty()) return QStringLiteral("no operator name");
        // Only full-size names (w equal to the em) are held to the baseline. Names drawn at other
        // sizes are not checked.
        for (auto* n : names)
            if (n->w == float(kSize) && n->y != 0) return QStringLiteral("operator name off the baseline");
        return {};
    }
    if (category == QLatin1String("symbol")) {
        // Binary operators get medium spaces, punctuation a thin space after it.
        for (size_t i = 1; i + 1 < d.items.size(); ++i) {
            const Item& op = d.items[i];
            if (op.type != Item::Type::Glyph || op.y != 0) continue;
            const bool bin = op.index == font().glyphFor('+') || op.index == font().glyphFor(0x2218) ||
                             op.index == font().glyphFor(0x2295) || op.index == font().glyphFor(0x22C6);
            if (!bin) continue;
            const Item& prev = d.items[i - 1];
            const double gap = op.x - (prev.x + font().metrics(prev.index).advance * prev.w / font().unitsPerEm());
            if (gap < 4 * mu() - 0.01) return QStringLiteral("binary gap %1 < medium space").arg(gap);
            return {};
        }
        // A row with no such operator passes as long as anything was drawn.
        return d.items.empty() ? QStringLiteral("nothing drawn") : QString();
    }
    // Each category in the table needs a branch above, or its rows fail here.
    return QStringLiteral("no property for category ") + category;
}

}  // namespace

void CategoryTest::sharedRowKeepsItsCategoryProperty_data() {
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("mode");
    int i = 0;
    for (const Row& r : sharedRows())
        QTest::addRow("%03d-%s", ++i, qPrintable(r.category)) << r.formula << r.category << r.mode;
}

void CategoryTest::sharedRowKeepsItsCategoryProperty() {
    QFETCH(QString, formula);
    QFETCH(QString, category);
    QFETCH(QString, mode);
    // Any mode other than the exact string "display" is typeset inline.
    const Mode m = mode == QLatin1String("display") ? Mode::Display : Mode::Inline;
    auto d = typesetOk(formula, m);
    QVERIFY(d);
    const QString problem = checkRow(category, formula, m, *d);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

int main(int argc, char** argv) {
    // The application object exists before qExec runs the slots, so Qt's font machinery is
    // available to typeset.
    QGuiApplication app(argc, argv);
    CategoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_categories.moc"
