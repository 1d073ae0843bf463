#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <vector>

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

// A text colour and the background it is drawn on; `large` text (24 units, or 18.7 bold) needs 3:1
// contrast, other text 4.5:1 (WCAG AA).
struct ColourPair {
    QString use;
    QColor text, background;
    bool large = false;
};
// The pairs the palette and the message kinds draw with; the style sheet's own pairs are read from
// the sheet itself.
std::vector<ColourPair> themeColourPairs(const ThemeColours& colours);
// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `colour` with its alpha laid over the opaque `under`.
QColor composite(const QColor& colour, const QColor& under);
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
