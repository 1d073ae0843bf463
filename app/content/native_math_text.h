#pragma once

#include "horizontal_scroll.h"
#include "inline_paragraph.h"
#include "text_style.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace corvalix::app {

// One formula of a math text: the typeset formula, or the "Equation source: " text when it is not
// typeset, inside a sideways-scrolling area. Accessible as "Equation: " + its TeX source.
class FormulaView : public HorizontalScroll {
    Q_OBJECT
public:
    FormulaView(const QString& match, const TextStyle& style, QWidget* parent = nullptr);

    const QString& source() const { return m_source; }
    bool isDisplay() const { return m_display; }
    bool isTypeset() const { return m_typeset; }
    // The text shown instead of the formula; empty when it is typeset.
    const QString& fallbackText() const { return m_fallback; }

private:
    QString m_source;
    bool m_display;
    bool m_typeset;
    QString m_fallback;
};

// Text with TeX formulas between \( \) (inline) or \[ \] (display, on a line of its own).
class NativeMathText : public InlineParagraph {
    Q_OBJECT
public:
    static constexpr int kMaxSourceLength = 5000;  // UTF-16 code units
    static constexpr double kMaxDimension = 10;

    explicit NativeMathText(const QString& body, const std::optional<TextStyle>& style = std::nullopt,
                            QWidget* parent = nullptr);

    const QString& body() const { return m_body; }
    std::vector<FormulaView*> formulas() const;

    // Delimited formulas, non-overlapping, left to right, across line breaks.
    static const QRegularExpression& formulaPattern();
    // Whether a TeX source may be typeset: at most 5,000 code units, no dimension above 10.
    static bool withinLimits(const QString& source);
    // Adds the runs of `body` to `paragraph`: plain text in `style`, each formula as an element.
    static void appendTo(InlineParagraph& paragraph, const QString& body, const TextStyle& style);

private:
    QString m_body;
};

}  // namespace corvalix::app
