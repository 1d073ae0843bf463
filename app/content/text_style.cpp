/*
 * Resolves partial text styles into Qt fonts and character formats. A style is merged over a base,
 * and font and charFormat then fill any field still unset with fixed defaults. familyFallbacks
 * turns a single family name into an ordered list of installed substitutes. ambientTextStyle
 * builds a complete base from the application font and palette, and lessonBodyStyle layers the
 * lesson size and line height over it.
 */
#include "text_style.h"

#include <QApplication>
#include <QPalette>

#include <cmath>

namespace corvalix::app {

TextStyle TextStyle::mergedOver(const TextStyle& base) const {
    TextStyle out = base;
    if (family) out.family = family;
    if (size) out.size = size;
    if (weight) out.weight = weight;
    // An explicit false also overrides here, since only an unset italic inherits.
    if (italic) out.italic = italic;
    // Decorations combine with OR, so a child style can add an underline but cannot remove one
    // from its base.
    out.underline = base.underline || underline;
    out.lineThrough = base.lineThrough || lineThrough;
    if (colour) out.colour = colour;
    if (background) out.background = background;
    if (lineHeight) out.lineHeight = lineHeight;
    return out;
}

QStringList familyFallbacks(const QString& family) {
    static const QStringList monospaceNames = {QStringLiteral("consolas"), QStringLiteral("courier new"),
                                               QStringLiteral("menlo"), QStringLiteral("monaco"),
                                               QStringLiteral("monospace")};
    QStringList families{family};
    // The match ignores case, so "Menlo" gives [Menlo, DejaVu Sans Mono, Liberation Mono], while
    // "Georgia" gives [Georgia, the application font family, DejaVu Sans].
    if (monospaceNames.contains(family.toLower()))
        families << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono");
    else
        families << QApplication::font().family() << QStringLiteral("DejaVu Sans");
    return families;
}

QFont TextStyle::font() const {
    QFont f = QApplication::font();
    if (family) {
        const QStringList families = familyFallbacks(*family);
        f.setFamilies(families);
        // The monospace hint is set only when the fallbacks are the monospace ones, so Qt picks a
        // fixed-pitch font if no listed family exists.
        if (families.contains(QStringLiteral("DejaVu Sans Mono"))) f.setStyleHint(QFont::Monospace);
    }
    // Qt takes whole pixel sizes; fractional sizes (script runs) round to the nearest pixel.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size.value_or(16.0)))));
    f.setWeight(static_cast<QFont::Weight>(weight.value_or(400)));
    f.setItalic(italic.value_or(false));
    f.setUnderline(underline);
    f.setStrikeOut(lineThrough);
    return f;
}

QTextCharFormat TextStyle::charFormat() const {
    QTextCharFormat format;
    // All font properties, including the family list, are written; lineHeight does not enter the
    // character format.
    format.setFont(font(), QTextCharFormat::FontPropertiesAll);
    // Unset colours stay out of the format, so the text keeps whatever foreground and background
    // it would otherwise have.
    if (colour) format.setForeground(*colour);
    if (background) format.setBackground(*background);
    return format;
}

TextStyle ambientTextStyle() {
    TextStyle style;
    style.family = QApplication::font().family();
    style.size = 16;
    style.weight = 400;
    style.italic = false;
    style.colour = QApplication::palette().color(QPalette::WindowText);
    return style;
}

TextStyle lessonBodyStyle() {
    TextStyle style;
    style.size = 17;
    style.lineHeight = 1.7;
    // The 17 and 1.7 override the ambient size of 16, while family, weight, italic and colour come
    // from the ambient style.
    return style.mergedOver(ambientTextStyle());
}

}  // namespace corvalix::app
