#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace corvalix::app {

// The colour roles the screens draw with, generated from the seed colour.
struct ThemeColours {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant, surfaceContainer;
    QColor outline, outlineVariant, error, onError, errorContainer, onErrorContainer;
    QColor background;
};

inline constexpr QRgb kSeedColour = 0xFF315F55;
inline constexpr QRgb kBackgroundColour = 0xFFF6F5F1;

ThemeColours themeColours();
QPalette themePalette(const ThemeColours& colours);
QString themeStyleSheet(const ThemeColours& colours);
// Fusion, the palette and one application style sheet.
void applyTheme(QApplication& app);

}  // namespace corvalix::app
