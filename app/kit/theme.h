#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace corvalix::app {

// The colour roles the screens draw with: a tonal palette generated from the seed colour.
struct ThemeColours {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant, surfaceContainer;
    QColor outline, outlineVariant, error, onError, errorContainer, onErrorContainer;
    QColor background;
    QColor darkRed;  // error and lock messages
    QColor warning, success, information;  // the other kinds of message
};

inline constexpr QRgb kSeedColour = 0xFF315F55;
inline constexpr QRgb kBackgroundColour = 0xFFF6F5F1;

// A colour of the seed's hue at a lightness tone (0 black - 100 white, CIE L*) and chroma, reduced
// until it fits sRGB. Tones of one palette share hue and chroma, as in Material's tonal palettes.
QColor tonalColour(QRgb seed, double chroma, double tone);

ThemeColours themeColours();
QPalette themePalette(const ThemeColours& colours);
QString themeStyleSheet(const ThemeColours& colours);
// Fusion, the palette and one application style sheet.
void applyTheme(QApplication& app);

// The user's text scale, limited to 1-2: 16-unit text is drawn at 16 × textScale().
double textScale();
// Sets the scale (tests and the preview); applyTheme takes it from the desktop font when unset.
void setTextScale(double scale);
// A pixel size in units of 16-unit body text, scaled.
int scaled(double units);

}  // namespace corvalix::app
