#pragma once

#include <memory>

#include "embedding/json.h"
#include "inline_paragraph.h"
#include "text_style.h"

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

namespace texmath {
class Document;
}

namespace corvalix::app {

// A read-only view of one lesson document: block nodes stacked top to bottom, the inline nodes of
// a paragraph as the runs of one paragraph, TeX runs through NativeMathText and span tables
// through NativeMergedTable. Nodes that break the expected JSON types show the unsupported text.
class NativeRichLesson : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kUnsupportedText = "This material requires an additional native viewer.";
    static constexpr const char* kUnverifiedTableText =
        "This table layout could not be verified. Reopen the lesson or contact your trainer.";
    // Deeper block nesting than this shows the unsupported text, so hostile documents cannot
    // exhaust the stack.
    static constexpr int kMaxDepth = 32;

    // Builds the view at once and keeps no reference to the document, so hostile documents are
    // never copied (copying a deeply nested value recurses).
    explicit NativeRichLesson(const Json& document, QWidget* parent = nullptr);

    // The view of a whole document as a block (the widget shown inside this one).
    QWidget* build(const Json& document) const;
    // The view of one node as a block; the caller owns it.
    QWidget* block(const Json& node) const;
    // The paragraph of a node's inline children in `style`.
    InlineParagraph* inlineParagraph(const Json& node, const TextStyle& style) const;
    // The table's span-table view, or the verification text.
    QWidget* mergedTable(const Json& table) const;

    static std::vector<Json> children(const Json& node);
    // The same children without copying: an empty array when "content" is absent or not an array.
    static const Json& childNodes(const Json& node);
    static TextStyle marked(const Json& node, const TextStyle& style);
    static std::optional<QColor> color(const Json& value);
    // Whether a node's own members have the expected JSON types (its children are checked when
    // they are rendered).
    static bool wellTyped(const Json& node);

private:
    QWidget* blockAt(const Json& node, int depth) const;
    QWidget* paragraphBlock(const Json& node, TextStyle style, bool heading) const;
    QWidget* listBlock(const Json& node, const QString& kind, int depth) const;
    QWidget* tableBlock(const Json& node, int depth) const;
    QWidget* simpleTable(const Json& table, int depth) const;
    QWidget* mergedTableAt(const Json& table, int depth) const;
    QWidget* cellContent(const Json& cell, int depth) const;
    static QWidget* textBlock(const QString& text, const TextStyle& style);

    // The lesson's formulas share definitions (\newcommand ...) and equation numbers.
    std::shared_ptr<texmath::Document> m_mathDocument;
};

}  // namespace corvalix::app
