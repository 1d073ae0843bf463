/*
 * Derives the application's colours from one seed and applies them through Fusion, a QPalette and
 * a single style sheet. tonalColour() converts the seed to CIE Lab, keeps its hue, and finds the
 * largest chroma at a requested lightness that still fits sRGB. themeColours() calls it at fixed
 * chroma and tone for each derived role; the error, message and background colours are fixed
 * values. The palette, the contrast pairs and the style sheet all read the same ThemeColours. A
 * file-level text scale, taken from the desktop font or set with setTextScale(), drives scaled()
 * for font and sheet sizes.
 */
#include "theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QStyleFactory>
#include <cmath>

namespace corvalix::app {

namespace {

// Zero means unset: textScale() then reports 1, and applyTheme() reads the desktop scale. Any
// value that is set lies in 1 to 2.
double g_textScale = 0;

struct Lab {
    double l, a, b;
};

// The sRGB transfer function, mapping an encoded 0..1 channel to linear light; gamma() is its
// inverse, used when writing colours back.
double linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double gamma(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}
// CIE Lab's cube-root compression with a linear segment below (6/29)^3 = 216/24389; fInv undoes it
// for the reverse conversion.
double fLab(double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
}
double fInv(double t) {
    return t * t * t > 216.0 / 24389 ? t * t * t : (116 * t - 16) / (24389.0 / 27);
}

// D65 reference white in XYZ, matching the sRGB matrices used here.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

// Linearises each 8-bit channel, applies the sRGB-to-XYZ matrix, normalises by the white point,
// then compresses to L*, a* and b*.
Lab toLab(QRgb rgb) {
    const double r = linear(qRed(rgb) / 255.0), g = linear(qGreen(rgb) / 255.0), b = linear(qBlue(rgb) / 255.0);
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const double fx = fLab(x / kXn), fy = fLab(y / kYn), fz = fLab(z / kZn);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Linear sRGB of a Lab colour; false when it is outside the gamut.
bool fromLab(const Lab& lab, double out[3]) {
    const double fy = (lab.l + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
    const double x = kXn * fInv(fx), y = kYn * fInv(fy), z = kZn * fInv(fz);
    out[0] = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    out[1] = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    out[2] = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    // A channel more than 1e-4 outside 0..1 has no sRGB equivalent; the small tolerance keeps
    // exact edge colours from failing through rounding.
    for (int i = 0; i < 3; ++i)
        if (out[i] < -1e-4 || out[i] > 1 + 1e-4) return false;
    return true;
}

}  // namespace

// Declared ahead because applyTheme() calls it before its definition further down.
double systemTextScale();

QColor tonalColour(QRgb seed, double chroma, double tone) {
    const Lab s = toLab(seed);
    const double hue = std::atan2(s.b, s.a);
    double lo = 0, hi = chroma, rgb[3];
    // Largest chroma up to the asked one that fits sRGB at this tone.
    if (!fromLab({tone, hi * std::cos(hue), hi * std::sin(hue)}, rgb)) {
        // Bisection keeps lo inside the gamut (it starts at zero chroma, a grey) and hi outside;
        // 30 halvings narrow the gap to chroma / 2^30, about 4e-8 for chroma 40.
        for (int i = 0; i < 30; ++i) {
            const double mid = (lo + hi) / 2;
            if (fromLab({tone, mid * std::cos(hue), mid * std::sin(hue)}, rgb))
                lo = mid;
            else
                hi = mid;
        }
        // The loop may end on an out-of-gamut probe, so the last in-gamut chroma is converted
        // again to leave rgb holding it.
        fromLab({tone, lo * std::cos(hue), lo * std::sin(hue)}, rgb);
    }
    auto channel = [](double v) {
        // Clamping before and after gamma keeps the 1e-4 gamut tolerance from pushing a channel
        // outside 0..255.
        return static_cast<int>(std::lround(std::clamp(gamma(std::clamp(v, 0.0, 1.0)), 0.0, 1.0) * 255));
    };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

ThemeColours themeColours() {
    // Palettes of a tonal-spot scheme: primary, secondary, neutral and neutral variant chroma.
    constexpr double kPrimary = 40, kSecondary = 16, kNeutral = 2, kNeutralVariant = 5;
    const auto p = [](double t) { return tonalColour(kSeedColour, kPrimary, t); };
    const auto s = [](double t) { return tonalColour(kSeedColour, kSecondary, t); };
    const auto n = [](double t) { return tonalColour(kSeedColour, kNeutral, t); };
    const auto nv = [](double t) { return tonalColour(kSeedColour, kNeutralVariant, t); };
    // Each role is paired with an on-role far across the L* scale, such as 40 with 100, 90 with 10
    // or 99 with 10, so text on any of these roles differs by at least 60 in lightness.
    ThemeColours c;
    c.primary = p(40);
    c.onPrimary = p(100);
    c.primaryContainer = p(90);
    c.onPrimaryContainer = p(10);
    c.secondary = s(40);
    c.onSecondary = s(100);
    c.secondaryContainer = s(90);
    c.onSecondaryContainer = s(10);
    c.surface = n(99);
    c.onSurface = n(10);
    c.surfaceVariant = nv(90);
    c.onSurfaceVariant = nv(30);
    c.surfaceContainer = n(94);
    c.outline = nv(50);
    c.outlineVariant = nv(80);
    // These colours are fixed rather than derived from the seed, so they stay the same if
    // kSeedColour changes.
    c.error = QColor(0xBA, 0x1A, 0x1A);
    c.onError = Qt::white;
    c.errorContainer = QColor(0xFF, 0xDA, 0xD6);
    c.onErrorContainer = QColor(0x41, 0x00, 0x02);
    c.background = QColor::fromRgb(kBackgroundColour);
    c.darkRed = QColor(0x9A, 0x1B, 0x1B);
    c.warning = QColor(0x7A, 0x4A, 0x00);
    c.success = QColor(0x1D, 0x6B, 0x3A);
    c.information = QColor(0x2A, 0x5A, 0x8C);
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
    p.setColor(QPalette::ToolTipBase, c.onSurface);
    p.setColor(QPalette::ToolTipText, c.surface);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    // These must follow the all-group setColor calls above, which would otherwise overwrite them;
    // only disabled button text and window text get their own colours.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.outline);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.onSurfaceVariant);
    return p;
}

std::vector<ColourPair> themeColourPairs(const ThemeColours& c) {
    const QPalette p = themePalette(c);
    auto role = [&](const char* use, QPalette::ColorRole text, QPalette::ColorRole background) {
        // Colours are read back from the built palette's Active group, so each checked pair is
        // exactly what widgets receive.
        return ColourPair{QString::fromLatin1(use), p.color(QPalette::Active, text), p.color(QPalette::Active, background)};
    };
    std::vector<ColourPair> pairs = {
        role("window text", QPalette::WindowText, QPalette::Window),
        role("text", QPalette::Text, QPalette::Base),
        role("alternate rows", QPalette::Text, QPalette::AlternateBase),
        role("placeholder", QPalette::PlaceholderText, QPalette::Base),
        role("button text", QPalette::ButtonText, QPalette::Button),
        role("selection", QPalette::HighlightedText, QPalette::Highlight),
        role("link", QPalette::Link, QPalette::Base),
        role("link on window", QPalette::Link, QPalette::Window),
        role("tool tip", QPalette::ToolTipText, QPalette::ToolTipBase),
    };
    // Each message colour is checked on all three backgrounds a message can sit on. Six entries
    // give 18 pairs, which with the nine palette pairs and the three added below makes 30; none
    // sets `large`.
    const std::pair<const char*, QColor> messages[] = {{"error message", c.darkRed},
                                                       {"warning message", c.warning},
                                                       {"success message", c.success},
                                                       {"information message", c.information},
                                                       {"progress message", c.onSurfaceVariant},
                                                       {"muted text", c.onSurfaceVariant}};
    for (const auto& [use, colour] : messages) {
        pairs.push_back({QString::fromLatin1(use) + QStringLiteral(" on window"), colour, c.background});
        pairs.push_back({QString::fromLatin1(use) + QStringLiteral(" on card"), colour, c.surface});
        pairs.push_back({QString::fromLatin1(use) + QStringLiteral(" on panel"), colour, c.surfaceContainer});
    }
    pairs.push_back({QStringLiteral("chosen option"), c.onSecondaryContainer, c.secondaryContainer});
    pairs.push_back({QStringLiteral("error container"), c.onErrorContainer, c.errorContainer});
    pairs.push_back({QStringLiteral("error fill"), c.onError, c.error});
    return pairs;
}

namespace {
// WCAG relative luminance, using the same sRGB linearisation as toLab; alpha is ignored, so
// translucent colours must be composited first.
double luminance(const QColor& colour) {
    const QRgb rgb = colour.rgb();
    return 0.2126 * linear(qRed(rgb) / 255.0) + 0.7152 * linear(qGreen(rgb) / 255.0) +
           0.0722 * linear(qBlue(rgb) / 255.0);
}
}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The lighter luminance goes over the darker, each plus 0.05. White on black gives (1 + 0.05)
    // / (0 + 0.05) = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor& colour, const QColor& under) {
    const double alpha = colour.alphaF();
    // Each channel blends as top × alpha + bottom × (1 − alpha), and the result is opaque.
    // Example: top 49 at alpha 0.08 over 255 gives lround(3.92 + 234.6) = 239.
    auto mix = [alpha](int top, int bottom) { return static_cast<int>(std::lround(top * alpha + bottom * (1 - alpha))); };
    return QColor(mix(colour.red(), under.red()), mix(colour.green(), under.green()), mix(colour.blue(), under.blue()));
}

QString themeStyleSheet(const ThemeColours& c) {
    // A disabled button is grey on the panel colour with a dashed edge, never a faded copy of an
    // enabled one: the dash tells them apart without relying on colour.
    const QString disabledText = c.outline.name();
    const QString disabledFill = c.surfaceContainer.name();
    // The first arg() fills %1–%9; the second fills the lowest markers left, %10–%15, in order:
    // disabled fill, disabled text, secondary container, its on-colour, on-surface variant for
    // muted text, and dark red for messages. %6 is primary at 8% alpha, used for hover.
    return QStringLiteral(
               "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
               " border: 1px solid black; border-radius: 4px; padding: 6px 8px; background: %1; }"
               "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %2; padding: 5px 7px; }"
               "QPushButton { border-radius: 20px; padding: 0px 24px; min-height: 40px; font-size: 14px;"
               " font-weight: 600; background: transparent; color: %2; border: none; }"
               "QPushButton:focus { outline: none; border: 2px solid %8; }"
               "QPushButton[variant=\"filled\"] { background: %2; color: %3; border: 1px solid %2; }"
               "QPushButton[variant=\"filled\"]:hover { background: %9; }"
               "QPushButton[variant=\"filled\"]:disabled { background: %10; color: %11; border: 1px dashed %4; }"
               "QPushButton[variant=\"outlined\"] { color: %2; border: 1px solid %4; }"
               "QPushButton[variant=\"outlined\"]:focus { border: 2px solid %8; }"
               "QPushButton[variant=\"text\"] { padding: 0px 12px; }"
               "QPushButton[variant=\"text\"]:hover, QPushButton[variant=\"outlined\"]:hover { background: %6; }"
               "QPushButton:disabled { color: %11; }"
               "QPushButton[variant=\"outlined\"]:disabled { border: 1px dashed %5; }"
               "QFrame[card=\"true\"] { background: %1; border: 1px solid %5; border-radius: 12px; }"
               "QFrame[card=\"true\"] QLabel { background: transparent; border: none; }"
               "QFrame[activation=\"true\"]:hover { background: %6; }"
               "QFrame[activation=\"true\"]:focus { border: 2px solid %8; }"
               "QPushButton[cardRow=\"true\"] { text-align: left; background: %1; border: 1px solid %5;"
               " border-radius: 12px; padding: 0px; color: %7; }"
               "QPushButton[cardRow=\"true\"]:hover { background: %6; }"
               "QPushButton[cardRow=\"true\"]:focus { border: 2px solid %8; }"
               "QPushButton[sidebarEntry=\"true\"] { text-align: left; border-radius: 24px; padding: 0px 16px;"
               " min-height: 48px; color: %7; font-weight: 500; }"
               "QPushButton[sidebarEntry=\"true\"]:checked { background: %12; color: %13; font-weight: 700; }"
               "QPushButton[sidebarEntry=\"true\"]:hover:!checked { background: %6; }"
               "QLabel[muted=\"true\"] { color: %14; }"
               "QLabel[message=\"true\"] { color: %15; }"
               "QProgressBar { border: none; background: %12; max-height: 4px; min-height: 4px; }"
               "QProgressBar::chunk { background: %2; }"
               "QMenu { background: %1; border: 1px solid %5; padding: 4px 0px; }"
               "QMenu::item { padding: 15px 24px; font-size: 14px; color: %7; }"
               "QMenu::item:selected { background: %6; }"
               "QMenu::item:disabled { color: %11; }"
               "QToolTip { background: %7; color: %1; border: none; padding: 4px 8px; }"
               "QScrollArea { background: transparent; border: none; }"
               // Check boxes large enough to hit, beside their text.
               "QCheckBox { spacing: 12px; }"
               "QCheckBox::indicator { width: 20px; height: 20px; }"
               // Combo popups as a plain list in the body colours, roomy rows, the chosen row shaded.
               "QComboBox { combobox-popup: 0; }"
               "QComboBox QAbstractItemView { background: %1; color: %7; border: 1px solid %5; outline: none;"
               " selection-background-color: %12; selection-color: %13; padding: 4px 0px; }"
               "QComboBox QAbstractItemView::item { min-height: 36px; padding: 0px 12px; }")
        .arg(c.surface.name(), c.primary.name(), c.onPrimary.name(), c.outline.name(), c.outlineVariant.name(),
             QStringLiteral("rgba(%1,%2,%3,0.08)").arg(c.primary.red()).arg(c.primary.green()).arg(c.primary.blue()),
             c.onSurface.name(), c.onPrimaryContainer.name(), c.primary.lighter(115).name())
        .arg(disabledFill, disabledText, c.secondaryContainer.name(), c.onSecondaryContainer.name(),
             c.onSurfaceVariant.name(), c.darkRed.name());
}

void applyTheme(QApplication& app) {
    // The desktop scale is read only when none is set, so a setTextScale() call made before
    // applyTheme() wins.
    if (g_textScale <= 0) g_textScale = systemTextScale();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const ThemeColours colours = themeColours();
    app.setPalette(themePalette(colours));
    QFont font = app.font();
    // Body text is 16 units: at scale 1.25 it becomes 20 pixels, and the sheet's "font-size: 14px"
    // entries become lround(17.5) = 18. Sizes written any other way in the sheet stay unscaled.
    font.setPixelSize(scaled(16));
    app.setFont(font);
    // Label-sized text in the sheet follows the user's text scale like every other text.
    app.setStyleSheet(themeStyleSheet(colours).replace(QStringLiteral("font-size: 14px"),
                                                       QStringLiteral("font-size: %1px").arg(scaled(14))));
}

double textScale() {
    return g_textScale > 0 ? g_textScale : 1.0;
}

double systemTextScale() {
    // The desktop's body font against its usual 9-point (12-pixel) default.
    const QFont system = QGuiApplication::font();
    // A font given in pixels is used as is; a point size converts at 96 dpi, so 9 points is 12
    // pixels and 12 points is 16 pixels, a scale of 1.33.
    const double px = system.pixelSize() > 0 ? system.pixelSize() : system.pointSizeF() * 96.0 / 72.0;
    // A smaller desktop font never shrinks the text: 8 points gives 10.67 / 12 = 0.89, raised to
    // 1.
    return std::clamp(px / 12.0, 1.0, 2.0);
}

void setTextScale(double scale) {
    // Zero or a negative value clears the scale back to unset; anything else is clamped to 1–2, so
    // 3 becomes 2.
    g_textScale = scale > 0 ? std::clamp(scale, 1.0, 2.0) : 0;
}

int scaled(double units) {
    // The result is rounded to whole pixels: scaled(14) at scale 1.1 is lround(15.4) = 15.
    return static_cast<int>(std::lround(units * textScale()));
}

}  // namespace corvalix::app
