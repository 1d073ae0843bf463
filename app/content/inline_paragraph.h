#pragma once

#include "text_style.h"

#include <QTextCursor>
#include <QWidget>

#include <memory>
#include <vector>

class QTextDocument;

namespace corvalix::app {

class InlineObjectHandler;

// One paragraph of styled runs and inline elements, broken into lines when it is laid out, since
// the width of every element depends on the width then available. Text is selectable with the
// mouse and copied with the usual shortcut.
class InlineParagraph : public QWidget {
    Q_OBJECT
public:
    enum class RunKind { Text, LineBreak, Element, Script };
    enum class Placement { Middle, Top, Bottom };

    struct Run {
        RunKind kind = RunKind::Text;
        QString text;            // Text and Script runs
        TextStyle style;         // Text and Script runs: complete style
        Placement placement = Placement::Middle;
        QWidget* element = nullptr;  // Element runs: owned as a Qt child
    };

    explicit InlineParagraph(const TextStyle& baseStyle, QWidget* parent = nullptr);
    ~InlineParagraph() override;

    void addText(const QString& text, const TextStyle& style);
    void addLineBreak();
    // An element centred vertically on its line; its width is its size hint's width, limited to the
    // available width, and its height the one it asks for at that width. An element that sets the
    // property kBaselineProperty (a double: its baseline, from its top) is moved onto the line's
    // text baseline instead. One that sets kFillLineProperty (true) takes the whole available width.
    void addElement(QWidget* element);
    static constexpr const char* kBaselineProperty = "inlineBaseline";
    static constexpr const char* kFillLineProperty = "inlineFillLine";
    // A text run drawn as its own element, aligned to the top (raised) or bottom of its line.
    void addScript(const QString& text, const TextStyle& style, bool raised);

    void setTextAlignment(Qt::Alignment alignment);
    void setIndent(double indent);
    void setHeading(bool heading) { m_heading = heading; }

    const TextStyle& baseStyle() const { return m_baseStyle; }
    const std::vector<Run>& runs() const { return m_runs; }
    Qt::Alignment textAlignment() const { return m_alignment; }
    double indent() const { return m_indent; }
    bool isHeading() const { return m_heading; }

    // The text runs and line breaks ("\n") in order; elements are left out.
    QString plainText() const;
    // The paragraph as a screen reader reads it: its text with each element that sets
    // kSpokenProperty (a formula's speech) in its place, scripts in place, line breaks as "\n".
    // It is the accessible name unless one is set; such elements are then left out of the
    // accessible children, so nothing is read twice.
    QString spokenText() const;
    static constexpr const char* kSpokenProperty = "inlineSpoken";
    // Spoken lines: each trimmed, empty ones dropped, joined by "\n".
    static QString spokenLines(const QString& text);
    // A paragraph that only shows what another control already names (an option's label) is
    // hidden from assistive technology.
    void setHiddenFromAccessibility(bool hidden) { m_accessibleHidden = hidden; }
    bool isHiddenFromAccessibility() const { return m_accessibleHidden; }
    QString selectedText() const;
    void selectAll();
    // After layout: number of lines, and the rectangle an element or script run was given.
    int lineCount() const;
    QRect runRect(int runIndex) const;
    // After layout: the baseline of the line that holds a run, from the top of the paragraph.
    double lineBaseline(int runIndex) const;
    // Where the text layout last drew an element or script run (empty before the first paint).
    QRectF drawnRect(int runIndex) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class InlineObjectHandler;

    QTextDocument& document() const;
    void layoutAt(double width) const;
    void measure() const;
    void placeElements();
    QSizeF runSize(int runIndex) const;
    void invalidateDocument();

    TextStyle m_baseStyle;
    std::vector<Run> m_runs;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    double m_indent = 0;
    bool m_heading = false;
    bool m_accessibleHidden = false;

    std::unique_ptr<InlineObjectHandler> m_handler;
    mutable std::unique_ptr<QTextDocument> m_document;  // built on first layout
    mutable double m_layoutWidth = -2;
    mutable double m_measuredWidth = -3;
    mutable QSize m_naturalSize;                         // invalid until measured
    mutable std::vector<int> m_runPositions;             // document position of each object run
    mutable std::vector<QRectF> m_drawnRects;            // recorded when drawn
    QTextCursor m_selection;
};

// The accessible interface of paragraphs (static text, or a heading) is installed once.
void installParagraphAccessibility();

}  // namespace corvalix::app
