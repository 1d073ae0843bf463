#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>

#include <optional>

namespace corvalix::app {

// A partial text style: unset fields inherit from the style it is merged over.
struct TextStyle {
    std::optional<QString> family;
    std::optional<double> size;        // logical units
    std::optional<int> weight;         // 100..900
    std::optional<bool> italic;
    bool underline = false;
    bool lineThrough = false;
    std::optional<QColor> colour;
    std::optional<QColor> background;
    std::optional<double> lineHeight;  // multiple of the font size

    // This style's set fields over `base`; decorations accumulate.
    TextStyle mergedOver(const TextStyle& base) const;

    QFont font() const;
    QTextCharFormat charFormat() const;

    bool operator==(const TextStyle&) const = default;
};

// The application's default text style: its font family, body size and text colour.
TextStyle ambientTextStyle();

// Size 17 with line height 1.7 in the default family and colour.
TextStyle lessonBodyStyle();

// Installed families tried in turn for a named family that may be missing; monospace names
// ("Consolas") fall back to DejaVu Sans Mono, then Liberation Mono.
QStringList familyFallbacks(const QString& family);

}  // namespace corvalix::app
