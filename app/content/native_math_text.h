#pragma once

#include "horizontal_scroll.h"
#include "inline_paragraph.h"
#include "text_style.h"

#include <QRegularExpression>

#include <memory>
#include <optional>
#include <vector>

namespace texmath {
class Document;
class Formula;
}  // namespace texmath

namespace corvalix::app {

// One formula of a math text: the typeset formula, or the "Equation source: " text when it is not
// typeset, inside a sideways-scrolling area. Its accessible name is its speech (a numbered display
// formula ends in "equation 3"), which the paragraph holding it reads in its place. A long inline
// formula comes as several pieces, cut where a line may break; the pieces after the first are
// continuations, silent since the first piece speaks the whole formula.
class FormulaView : public HorizontalScroll {
    Q_OBJECT
public:
    FormulaView(const QString& match, const TextStyle& style, QWidget* parent = nullptr,
                const std::shared_ptr<texmath::Document>& document = {});

    // The views of an inline formula: one per piece, or one showing the source.
    static std::vector<FormulaView*> inlinePieces(const QString& match, const TextStyle& style,
                                                  const std::shared_ptr<texmath::Document>& document = {});

    // Math size for a text style: the math font's x-height matches the text font's.
    static double mathSizeFor(const TextStyle& style);
    // Room left on each side of a formula: italic overhang and accents may reach past its advance box.
    static constexpr int kInkMargin = 2;

    const QString& source() const { return m_source; }
    // English speech for the formula (empty for a continuation piece).
    const QString& speech() const { return m_speech; }
    bool isDisplay() const { return m_display; }
    bool isTypeset() const { return m_typeset; }
    bool isContinuation() const { return m_continuation; }
    // The text shown instead of the formula; empty when it is typeset.
    const QString& fallbackText() const { return m_fallback; }
    // Distance from the top of the view to the formula's baseline (0 when not typeset).
    double baseline() const { return m_baseline; }
    // The typeset formula as shown now: a display formula with a tag is set for the view's width,
    // the tag at its right end. Empty when not typeset.
    std::optional<texmath::Formula> shownFormula() const;
    // Left end of the shown formula's baseline in the view's content (display formulas are centred).
    QPointF formulaOrigin() const;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct DisplaySetting;

    FormulaView(const QString& match, const texmath::Formula& piece, const TextStyle& style, bool continuation,
                bool last, const QString& speech);
    void setContent(QWidget* content);
    void setSpeech(const QString& speech);

    // Display formulas with a tag only: set again for each width.
    std::shared_ptr<DisplaySetting> m_setting;
    QString m_source;
    QString m_speech;
    bool m_display;
    bool m_typeset;
    bool m_continuation = false;
    QString m_fallback;
    double m_baseline = 0;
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
    // One view per formula: continuation pieces are left out.
    std::vector<FormulaView*> formulas() const;

    // Delimited formulas, non-overlapping, left to right, across line breaks.
    static const QRegularExpression& formulaPattern();
    // `body` as a screen reader reads it: each formula replaced by its speech, a display formula on a
    // line of its own. For the accessible names of controls that show math text.
    static QString spoken(const QString& body);
    // Whether a TeX source may be typeset: at most 5,000 code units, no dimension above 10.
    static bool withinLimits(const QString& source);
    // Adds the runs of `body` to `paragraph`: plain text in `style`, each formula as an element (a
    // long inline one as several). Formulas of one document share `document`'s definitions.
    static void appendTo(InlineParagraph& paragraph, const QString& body, const TextStyle& style,
                         const std::shared_ptr<texmath::Document>& document = {});

private:
    QString m_body;
};

}  // namespace corvalix::app
