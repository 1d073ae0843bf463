// Every text colour the theme draws meets WCAG AA contrast against what it is drawn on: the
// palette's roles, the message kinds and every rule of the application style sheet.
#include "app/kit/theme.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <map>
#include <optional>

using namespace corvalix::app;

namespace {

// A style sheet colour: #rrggbb, rgba(r,g,b,a) or transparent (absent).
std::optional<QColor> parseColour(const QString& value) {
    const QString v = value.trimmed();
    if (v == QLatin1String("transparent")) return std::nullopt;
    static const QRegularExpression rgba(QStringLiteral(R"(^rgba\((\d+),(\d+),(\d+),([0-9.]+)\)$)"));
    if (const auto m = rgba.match(QString(v).remove(QLatin1Char(' '))); m.hasMatch())
        return QColor::fromRgbF(m.captured(1).toFloat() / 255, m.captured(2).toFloat() / 255,
                                m.captured(3).toFloat() / 255, m.captured(4).toFloat());
    const QColor c = QColor::fromString(v);
    return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
}

struct Rule {
    std::map<QString, QString> properties;
};

// selector -> its declarations, one entry per selector of a comma list; later rules win.
std::map<QString, Rule> parseSheet(const QString& sheet) {
    std::map<QString, Rule> rules;
    static const QRegularExpression block(QStringLiteral(R"(([^{}]+)\{([^}]*)\})"));
    for (auto it = block.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        for (QString selector : m.captured(1).split(QLatin1Char(','))) {
            selector = selector.trimmed();
            for (const QString& declaration : m.captured(2).split(QLatin1Char(';'))) {
                const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
                if (colon < 0) continue;
                rules[selector].properties[declaration.left(colon).trimmed()] = declaration.mid(colon + 1).trimmed();
            }
        }
    }
    return rules;
}

// A property of `selector`; else of the same selector with its state but not its attributes (a
// state rule is as specific as an attribute one and comes later in the sheet), then without its
// state, then of its bare type.
std::optional<QString> lookup(const std::map<QString, Rule>& rules, const QString& selector, const QString& property) {
    static const QRegularExpression state(QStringLiteral(R"((:!?[a-z-]+)+$)"));
    static const QRegularExpression attribute(QStringLiteral(R"(\[[^\]]*\])"));
    const QString stateless = QString(selector).remove(state);
    for (const QString& candidate : {selector, QString(selector).remove(attribute), stateless,
                                     QString(stateless).remove(attribute)}) {
        if (const auto rule = rules.find(candidate); rule != rules.end()) {
            if (const auto p = rule->second.properties.find(property); p != rule->second.properties.end())
                return p->second;
        }
    }
    return std::nullopt;
}

}  // namespace

class ThemeContrastTest : public QObject {
    Q_OBJECT
private slots:
    void ratio_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77) << 1.0;
        // WCAG's own example threshold: #767676 on white is the lightest grey at 4.5:1.
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    }
    void ratio() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY(std::abs(contrastRatio(a, b) - ratio) < 0.01);
        QVERIFY(std::abs(contrastRatio(b, a) - ratio) < 0.01);
    }

    void pairs_data() {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("large");
        const ThemeColours c = themeColours();
        for (const ColourPair& pair : themeColourPairs(c))
            QTest::newRow(qPrintable(pair.use)) << pair.text << pair.background << pair.large;

        // The style sheet: each rule's text colour against its own background, or against the window
        // and a card where it sets none. Disabled controls are exempt (WCAG 1.4.3) and checked apart.
        const auto rules = parseSheet(themeStyleSheet(c));
        for (const auto& [selector, rule] : rules) {
            if (selector.contains(QLatin1String(":disabled"))) continue;
            // A progress bar shows no text: its fills are not text backgrounds.
            if (selector.startsWith(QLatin1String("QProgressBar"))) continue;
            for (const auto& [textProperty, backgroundProperty] :
                 {std::pair{QStringLiteral("color"), QStringLiteral("background")},
                  std::pair{QStringLiteral("selection-color"), QStringLiteral("selection-background-color")}}) {
                const bool own = rule.properties.count(textProperty) || rule.properties.count(backgroundProperty);
                if (!own) continue;
                const auto textValue = lookup(rules, selector, textProperty);
                const std::optional<QColor> text =
                    textValue ? parseColour(*textValue) : std::optional<QColor>(c.onSurface);
                if (!text) continue;
                const auto backgroundValue = lookup(rules, selector, backgroundProperty);
                const std::optional<QColor> fill = backgroundValue ? parseColour(*backgroundValue) : std::nullopt;
                for (const QColor& under : {c.background, c.surface}) {
                    // A translucent fill lies over what is beneath; an opaque one hides it.
                    const QColor background = fill ? composite(*fill, under) : under;
                    QTest::newRow(qPrintable(selector + QStringLiteral(" ") + textProperty + QStringLiteral(" over ") +
                                             under.name()))
                        << composite(*text, background) << background << false;
                    if (fill && fill->alpha() == 255) break;
                }
            }
        }
    }
    void pairs() {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        QFETCH(bool, large);
        const double ratio = contrastRatio(text, background);
        const double needed = large ? 3.0 : 4.5;
        QVERIFY2(ratio >= needed, qPrintable(QStringLiteral("%1 on %2: %3:1, needs %4:1")
                                                 .arg(text.name(), background.name())
                                                 .arg(ratio, 0, 'f', 2)
                                                 .arg(needed)));
    }

    // A disabled button differs from an enabled one in fill, text and edge, not in shade alone.
    void disabledButtonsDistinct_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("filled") << QStringLiteral("QPushButton[variant=\"filled\"]");
        QTest::newRow("outlined") << QStringLiteral("QPushButton[variant=\"outlined\"]");
    }
    void disabledButtonsDistinct() {
        QFETCH(QString, variant);
        const ThemeColours c = themeColours();
        const auto rules = parseSheet(themeStyleSheet(c));
        const QString disabled = variant + QStringLiteral(":disabled");
        const auto enabledText = lookup(rules, variant, QStringLiteral("color"));
        const auto disabledText = lookup(rules, disabled, QStringLiteral("color"));
        QVERIFY(enabledText && disabledText);
        QVERIFY(parseColour(*enabledText) != parseColour(*disabledText));
        // The disabled text stays legible, though the rule does not require it.
        const auto disabledFill = lookup(rules, disabled, QStringLiteral("background"));
        const QColor under = disabledFill && parseColour(*disabledFill) ? *parseColour(*disabledFill) : c.surface;
        QVERIFY(contrastRatio(*parseColour(*disabledText), under) >= 3.0);
        const auto edge = lookup(rules, disabled, QStringLiteral("border"));
        QVERIFY(edge && edge->contains(QLatin1String("dashed")));
    }
};

QTEST_MAIN(ThemeContrastTest)
#include "test_theme_contrast.moc"
