/*
 * Derives the app's colours from one seed colour and applies them. themeColours builds the set of
 * roles, and themePalette maps those roles onto widget palette entries. themeStyleSheet fills the
 * style sheet's placeholders from the same roles. applyTheme sets the Fusion style, the palette
 * and the sheet on the application.
 */
#include "theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace corvalix::app {

namespace {

// A tone of the seed's hue: lightness in percent (0 black, 100 white) at the given chroma share.
QColor tone(QRgb seed, double saturationShare, int lightness) {
    // Keeps the seed's hue, scales its saturation by the share (capped at 1) and sets lightness
    // from percent. A seed saturation of 0.8 with share 0.35 gives 0.28, and lightness 88 becomes
    // 0.88.
    const QColor base = QColor::fromRgb(seed).toHsl();
    const double saturation = std::min(1.0, base.hslSaturationF() * saturationShare);
    // Qt reports hue -1 for achromatic colours; clamping to 0 keeps a grey seed usable.
    return QColor::fromHslF(std::max(0.0f, base.hslHueF()), static_cast<float>(saturation),
                            static_cast<float>(lightness / 100.0));
}

}  // namespace

ThemeColours themeColours() {
    ThemeColours c;
    // Primary is the seed itself. Its container and on-container tones sit at lightness 88 and 12
    // so that text stays readable on them.
    c.primary = QColor::fromRgb(kSeedColour);
    c.onPrimary = Qt::white;
    c.primaryContainer = tone(kSeedColour, 1.0, 88);
    c.onPrimaryContainer = tone(kSeedColour, 1.0, 12);
    c.secondary = tone(kSeedColour, 0.35, 38);
    c.onSecondary = Qt::white;
    c.secondaryContainer = tone(kSeedColour, 0.35, 90);
    c.onSecondaryContainer = tone(kSeedColour, 0.35, 12);
    c.surface = tone(kSeedColour, 0.1, 99);
    c.onSurface = tone(kSeedColour, 0.1, 11);
    c.surfaceVariant = tone(kSeedColour, 0.15, 91);
    c.onSurfaceVariant = tone(kSeedColour, 0.15, 30);
    c.surfaceContainer = tone(kSeedColour, 0.1, 95);
    c.outline = tone(kSeedColour, 0.15, 50);
    c.outlineVariant = tone(kSeedColour, 0.15, 80);
    // The error roles are fixed colours, not derived from the seed.
    c.error = QColor(0xBA, 0x1A, 0x1A);
    c.onError = Qt::white;
    c.errorContainer = QColor(0xFF, 0xDA, 0xD6);
    c.onErrorContainer = QColor(0x41, 0x00, 0x02);
    c.background = QColor::fromRgb(kBackgroundColour);
    return c;
}

QPalette themePalette(const ThemeColours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    // Tooltips invert the surface colours, giving dark tips with light text.
    p.setColor(QPalette::ToolTipBase, c.onSurface);
    p.setColor(QPalette::ToolTipText, c.surface);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    return p;
}

// The placeholders map to roles: %1 surface, %2 primary, %3 onPrimary, %4 outline, %5
// outlineVariant, %6 primaryContainer. Button styles are chosen by each button's "variant"
// property, and cards by their "card" property.
QString themeStyleSheet(const ThemeColours& c) {
    return QStringLiteral(
               "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
               " border: 1px solid black; border-radius: 4px; padding: 6px 8px; background: %1; }"
               "QPushButton { border-radius: 18px; padding: 8px 20px; min-height: 20px; }"
               "QPushButton[variant=\"filled\"] { background: %2; color: %3; border: none; }"
               "QPushButton[variant=\"outlined\"] { background: transparent; color: %2; border: 1px solid %4; }"
               "QPushButton[variant=\"text\"] { background: transparent; color: %2; border: none; }"
               "QPushButton:disabled { color: rgba(0,0,0,0.38); }"
               "QFrame[card=\"true\"] { background: %1; border: 1px solid %5; border-radius: 12px; }"
               "QProgressBar { border: none; background: %6; max-height: 4px; }"
               "QProgressBar::chunk { background: %2; }")
        .arg(c.surface.name(), c.primary.name(), c.onPrimary.name(), c.outline.name(), c.outlineVariant.name(),
             c.primaryContainer.name());
}

void applyTheme(QApplication& app) {
    // Fusion draws the same on every platform and follows the palette set next.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const ThemeColours colours = themeColours();
    app.setPalette(themePalette(colours));
    app.setStyleSheet(themeStyleSheet(colours));
}

}  // namespace corvalix::app
