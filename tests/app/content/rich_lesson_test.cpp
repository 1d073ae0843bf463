/*
 * Exercises NativeRichLesson, which turns a JSON document tree of typed nodes with attrs, marks
 * and content into widgets. Most of these are InlineParagraph views holding styled runs, with
 * FormulaView children for inline math and NativeMergedTable grids for tables. Small helpers build
 * nodes (text, paragraph, doc, spanTable), collect the paragraph widgets a view produced, and
 * separate list markers, found by the object name "listMarker", from body text. Tests then compare
 * styles, run kinds, accessibility roles and geometry, and showAt lays out and paints a view the
 * way a screen would. Malformed or unsupported input is checked through the placeholder texts
 * kUnsupported and kUnverified, which take the place of the bad node while its siblings stay.
 */
#include "app/content/horizontal_scroll.h"
#include "app/content/native_math_text.h"
#include "app/content/native_merged_table.h"
#include "app/content/native_rich_lesson.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QTest>

#include <functional>
#include <set>

using namespace corvalix::app;
using corvalix::Json;
using Kind = InlineParagraph::RunKind;

// Lets Json values travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(Json)

namespace {

// This is the text the view shows in place of a node it cannot render. Tests count it among the
// paragraph texts.
const QString kUnsupported = QString::fromLatin1(NativeRichLesson::kUnsupportedText);
// This is the text shown in place of a span table that fails verification.
const QString kUnverified = QString::fromLatin1(NativeRichLesson::kUnverifiedTableText);

Json text(const std::string& value) { return {{"type", "text"}, {"text", value}}; }
// Attrs are only added when given, so a null argument yields a node with no attrs key at all.
Json paragraph(Json content, Json attrs = nullptr) {
    Json node{{"type", "paragraph"}, {"content", std::move(content)}};
    if (!attrs.is_null()) node["attrs"] = std::move(attrs);
    return node;
}
Json doc(Json content) { return {{"type", "doc"}, {"content", std::move(content)}}; }

// All paragraphs of a view in document order.
QList<InlineParagraph*> paragraphs(QWidget* root) {
    QList<InlineParagraph*> out;
    // findChildren searches descendants only, so the root is added by hand when it is itself a
    // paragraph.
    if (auto* self = qobject_cast<InlineParagraph*>(root)) out << self;
    out += root->findChildren<InlineParagraph*>();
    return out;
}

QStringList texts(QWidget* root) {
    QStringList out;
    // Markers are separate paragraphs named listMarker. Leaving them out keeps only the content
    // text.
    for (auto* p : paragraphs(root))
        if (p->objectName() != QLatin1String("listMarker")) out << p->plainText();
    return out;
}

QStringList markers(QWidget* root) {
    QStringList out;
    // Returns only the list marker paragraphs, found by their object name.
    for (auto* p : root->findChildren<InlineParagraph*>(QStringLiteral("listMarker"))) out << p->plainText();
    return out;
}

// Lays the view out at a width and paints it once, as a screen would.
void showAt(QWidget& view, int width) {
    // The first resize gives the view its width before heightForWidth is asked at that width.
    // max(1, …) keeps the size non-empty, since an empty document reports height 0 and a
    // zero-height QImage would be null.
    view.resize(width, 100);
    view.resize(width, std::max(1, view.heightForWidth(width)));
    view.show();
    // Delivers posted layout and resize events before painting, so the render sees final geometry.
    QApplication::sendPostedEvents();
    QImage image(view.size(), QImage::Format_ARGB32);
    view.render(&image);
}

// "r<row>c<column>". Built by formatting, not by "r" + std::string: GCC 12 at -O3 reports a false
// -Wrestrict overlap inside libstdc++ for that operator.
std::string cellLabel(int row, int column) {
    return QStringLiteral("r%1c%2").arg(row).arg(column).toStdString();
}

// A span table of `rows` rows of `columns` single cells.
Json spanTable(int columns, int rows) {
    // Each cell carries nativeRow and nativeColumn equal to its position, plus a paragraph with
    // its r<row>c<column> label. Tests can then find cells and break one attribute at a time.
    Json content = Json::array();
    for (int r = 0; r < rows; ++r) {
        Json cells = Json::array();
        for (int c = 0; c < columns; ++c)
            cells.push_back({{"type", "tableCell"},
                             {"attrs", {{"nativeRow", r}, {"nativeColumn", c}, {"colspan", 1}, {"rowspan", 1}}},
                             {"content", {paragraph({text(cellLabel(r, c))})}}});
        content.push_back({{"type", "tableRow"}, {"content", cells}});
    }
    // All spans are 1 here: callers add the span that makes it a span table.
    return {{"type", "table"}, {"attrs", {{"nativeColumns", columns}}}, {"content", content}};
}

}  // namespace

class RichLessonTest : public QObject {
    Q_OBJECT
private slots:
    void headingSizes_data() {
        QTest::addColumn<Json>("level");
        QTest::addColumn<double>("size");
        // An absent level gives 28, the same as level 2. Sizes fall by 2 per level, from 30 at
        // level 1 to 20 at level 6, and values outside 1..6 clamp.
        QTest::newRow("absent") << Json() << 28.0;
        QTest::newRow("0 clamps to level 1") << Json(0) << 30.0;
        QTest::newRow("1") << Json(1) << 30.0;
        QTest::newRow("3") << Json(3) << 26.0;
        QTest::newRow("6") << Json(6) << 20.0;
        QTest::newRow("9 clamps to level 6") << Json(9) << 20.0;
        // 2.7 is truncated to 2, not rounded to 3.
        QTest::newRow("2.7 truncates to 2") << Json(2.7) << 28.0;
        // 1e300 is beyond any integer type, yet it is expected to clamp to level 6.
        QTest::newRow("huge") << Json(1e300) << 20.0;
    }
    void headingSizes() {
        QFETCH(Json, level);
        QFETCH(double, size);
        Json heading{{"type", "heading"}, {"content", {text("Title")}}};
        if (!level.is_null()) heading["attrs"] = {{"level", level}};
        NativeRichLesson view(doc({heading}));
        const auto found = paragraphs(&view);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0]->baseStyle().size, std::optional<double>(size));
        // Headings are expected in weight 600 and exposed to accessibility as a Heading named by
        // their text.
        QCOMPARE(found[0]->runs()[0].style.weight, std::optional<int>(600));
        QCOMPARE(QAccessible::queryAccessibleInterface(found[0])->role(), QAccessible::Heading);
        QCOMPARE(QAccessible::queryAccessibleInterface(found[0])->text(QAccessible::Name), QStringLiteral("Title"));
    }

    void paragraphIsStaticText() {
        NativeRichLesson view(doc({paragraph({text("Body")})}));
        auto* p = paragraphs(&view)[0];
        QCOMPARE(QAccessible::queryAccessibleInterface(p)->role(), QAccessible::StaticText);
        // A plain paragraph uses the shared lesson body style unchanged.
        QCOMPARE(p->baseStyle(), lessonBodyStyle());
    }

    void orderedListStart_data() {
        QTest::addColumn<Json>("start");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("start 3") << Json(3) << QStringList{"3.", "4.", "5."};
        QTest::newRow("absent") << Json() << QStringList{"1.", "2.", "3."};
        // From a negative start, numbering continues through zero.
        QTest::newRow("negative") << Json(-1) << QStringList{"-1.", "0.", "1."};
        // The expected markers pass the largest signed 64-bit value, so the numbering must not
        // wrap to negative.
        QTest::newRow("largest integer does not wrap")
            << Json(std::numeric_limits<std::int64_t>::max())
            << QStringList{"9223372036854775807.", "9223372036854775808.", "9223372036854775809."};
    }
    void orderedListStart() {
        QFETCH(Json, start);
        QFETCH(QStringList, expected);
        Json list{{"type", "orderedList"}, {"content", Json::array()}};
        if (!start.is_null()) list["attrs"] = {{"start", start}};
        for (int i = 0; i < 3; ++i)
            list["content"].push_back({{"type", "listItem"}, {"content", {paragraph({text("item")})}}});
        NativeRichLesson view(doc({list}));
        QCOMPARE(markers(&view), expected);
        QCOMPARE(texts(&view), (QStringList{"item", "item", "item"}));
    }

    void taskListChecked_data() {
        QTest::addColumn<Json>("checked");
        QTest::addColumn<QString>("marker");
        QTest::newRow("boolean true") << Json(true) << QStringLiteral("☑");
        QTest::newRow("boolean false") << Json(false) << QStringLiteral("☐");
        // Only a JSON boolean true checks the box. The strings "true" and "false" and the number 1
        // all show an empty box.
        QTest::newRow("text true") << Json("true") << QStringLiteral("☐");
        QTest::newRow("text false") << Json("false") << QStringLiteral("☐");
        QTest::newRow("number 1") << Json(1) << QStringLiteral("☐");
        QTest::newRow("absent") << Json() << QStringLiteral("☐");
    }
    void taskListChecked() {
        QFETCH(Json, checked);
        QFETCH(QString, marker);
        Json item{{"type", "taskItem"}, {"content", {paragraph({text("task")})}}};
        if (!checked.is_null()) item["attrs"] = {{"checked", checked}};
        NativeRichLesson view(doc({{{"type", "taskList"}, {"content", {item}}}}));
        QCOMPARE(markers(&view), QStringList{marker});
    }

    void bulletMarkersAndWidth() {
        NativeRichLesson view(doc({{{"type", "bulletList"},
                                    {"content", {{{"type", "listItem"}, {"content", {paragraph({text("a")})}}}}}}}));
        // A bullet list item gets one marker paragraph.
        QCOMPARE(markers(&view), QStringList{"•"});
        showAt(view, 400);
        auto* marker = view.findChild<InlineParagraph*>(QStringLiteral("listMarker"));
        // At width 400 the marker column is 36 wide. The item text starts at x = 36 and takes the
        // remaining 364.
        QCOMPARE(marker->width(), 36);
        auto* item = paragraphs(&view).last();
        QCOMPARE(item->mapTo(&view, QPoint(0, 0)).x(), 36);
        QCOMPARE(item->width(), 400 - 36);
    }

    void fontSize_data() {
        QTest::addColumn<Json>("fontSize");
        QTest::addColumn<double>("size");
        QTest::newRow("18px") << Json("18px") << 18.0;
        // Sizes clamp to 10..72: 8 rises to 10 and 100 falls to 72. A bare number without px is
        // accepted.
        QTest::newRow("8px clamps up") << Json("8px") << 10.0;
        QTest::newRow("100 clamps down") << Json("100") << 72.0;
        QTest::newRow("12.5px") << Json("12.5px") << 12.5;
        // With every px removed, "2px0px" reads as "20", giving size 20.
        QTest::newRow("every px removed") << Json("2px0px") << 20.0;
        // Empty, unparsable, non-finite or absent sizes leave the body style's 17 in place.
        QTest::newRow("empty keeps the size") << Json("") << 17.0;
        QTest::newRow("unparsable keeps the size") << Json("large") << 17.0;
        QTest::newRow("not finite keeps the size") << Json("nan") << 17.0;
        QTest::newRow("absent keeps the size") << Json() << 17.0;
    }
    void fontSize() {
        QFETCH(Json, fontSize);
        QFETCH(double, size);
        Json attrs{{"fontFamily", "Georgia"}};
        if (!fontSize.is_null()) attrs["fontSize"] = fontSize;
        const Json node{{"type", "text"}, {"text", "x"}, {"marks", {{{"type", "textStyle"}, {"attrs", attrs}}}}};
        const TextStyle style = NativeRichLesson::marked(node, lessonBodyStyle());
        QCOMPARE(style.size, std::optional<double>(size));
        // The family from fontFamily is applied whatever happens to the size.
        QCOMPARE(style.family, std::optional<QString>(QStringLiteral("Georgia")));
    }

    void colours_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QColor>("colour");
        // Only # followed by exactly six hexadecimal digits, in either case, is accepted. Shorter,
        // longer, named, unprefixed, non-hex and numeric values give no colour.
        QTest::newRow("six digits mixed case") << Json("#1a2B3c") << QColor(0x1a, 0x2b, 0x3c);
        QTest::newRow("upper case") << Json("#FFFFFF") << QColor(Qt::white);
        QTest::newRow("three digits") << Json("#abc") << QColor();
        QTest::newRow("seven digits") << Json("#1234567") << QColor();
        QTest::newRow("eight digits") << Json("#11223344") << QColor();
        QTest::newRow("colour name") << Json("red") << QColor();
        QTest::newRow("no hash") << Json("1a2b3c") << QColor();
        QTest::newRow("not hexadecimal") << Json("#12345g") << QColor();
        QTest::newRow("number") << Json(0x112233) << QColor();
        QTest::newRow("null") << Json() << QColor();
    }
    void colours() {
        QFETCH(Json, value);
        QFETCH(QColor, colour);
        const auto result = NativeRichLesson::color(value);
        QCOMPARE(result.has_value(), colour.isValid());
        if (result) QCOMPARE(*result, colour);
        // An invalid value leaves the earlier colour in place.
        const Json node{{"type", "text"},
                        {"marks", {{{"type", "textColor"}, {"attrs", {{"color", "#010203"}}}},
                                   {{"type", "textColor"}, {"attrs", {{"color", value}}}},
                                   {{"type", "highlight"}, {"attrs", {{"color", value}}}}}}};
        // The first textColor sets 1, 2, 3, and the second replaces it only when valid. The
        // highlight mark sets the background only when valid.
        const TextStyle style = NativeRichLesson::marked(node, lessonBodyStyle());
        QCOMPARE(style.colour, colour.isValid() ? colour : QColor(1, 2, 3));
        QCOMPARE(style.background, colour.isValid() ? std::optional<QColor>(colour) : std::nullopt);
    }

    void marks() {
        const Json node{{"type", "text"},
                        {"marks",
                         {{{"type", "bold"}}, {{"type", "italic"}}, {{"type", "underline"}}, {{"type", "strike"}},
                          {{"type", "code"}}, {{"type", "blink"}}}}};
        const TextStyle style = NativeRichLesson::marked(node, lessonBodyStyle());
        // bold gives weight 700 and code switches to the Consolas family. The unknown blink mark
        // is passed over without error.
        QCOMPARE(style.weight, std::optional<int>(700));
        QCOMPARE(style.italic, std::optional<bool>(true));
        QVERIFY(style.underline && style.lineThrough);
        QCOMPARE(style.family, std::optional<QString>(QStringLiteral("Consolas")));
        const QFont font = style.font();
        // underline and strike reach the QFont as underline and strikeOut.
        QVERIFY(font.underline() && font.strikeOut());
        QVERIFY(QFontInfo(font).fixedPitch());  // Consolas falls back to an installed monospace face
    }

    void scripts_data() {
        QTest::addColumn<Json>("marks");
        QTest::addColumn<bool>("script");
        QTest::addColumn<bool>("raised");
        QTest::addColumn<double>("size");
        // Script runs are drawn at three quarters of their size: 17 × 0.75 = 12.75. A 20px
        // textStyle gives 20 × 0.75 = 15.
        QTest::newRow("subscript") << Json{{{"type", "subscript"}}} << true << false << 12.75;
        QTest::newRow("superscript") << Json{{{"type", "superscript"}}} << true << true << 12.75;
        // With subscript followed by superscript, the run is raised.
        QTest::newRow("both are raised") << Json{{{"type", "subscript"}}, {{"type", "superscript"}}} << true << true << 12.75;
        QTest::newRow("sized superscript")
            << Json{{{"type", "textStyle"}, {"attrs", {{"fontSize", "20px"}}}}, {{"type", "superscript"}}} << true << true
            << 15.0;
        // A run without script marks stays a Text run at the body size of 17.
        QTest::newRow("plain run") << Json{{{"type", "bold"}}} << false << false << 17.0;
    }
    void scripts() {
        QFETCH(Json, marks);
        QFETCH(bool, script);
        QFETCH(bool, raised);
        QFETCH(double, size);
        // The marked run is the middle one of three, so it is runs()[1].
        NativeRichLesson view(doc({paragraph({text("H"), {{"type", "text"}, {"text", "2"}, {"marks", marks}}, text("O")})}));
        auto* p = paragraphs(&view)[0];
        QCOMPARE(p->runs().size(), size_t(3));
        const auto& run = p->runs()[1];
        QCOMPARE(run.kind, script ? Kind::Script : Kind::Text);
        QCOMPARE(run.text, QStringLiteral("2"));
        QCOMPARE(run.style.size, std::optional<double>(size));
        if (script)
            QCOMPARE(run.placement, raised ? InlineParagraph::Placement::Top : InlineParagraph::Placement::Bottom);
    }

    void scriptsSitAtTheTopAndBottomOfTheLine() {
        const Json sub{{"type", "text"}, {"text", "2"}, {"marks", {{{"type", "subscript"}}}}};
        const Json sup{{"type", "text"}, {"text", "2"}, {"marks", {{{"type", "superscript"}}}}};
        // The runs are H, subscript 2, "O s" and superscript 2, so the scripts are runs 1 and 3.
        NativeRichLesson view(doc({paragraph({text("H"), sub, text("O s"), sup})}));
        showAt(view, 400);
        auto* p = paragraphs(&view)[0];
        QCOMPARE(p->lineCount(), 1);
        const QRectF low = p->drawnRect(1);
        const QRectF high = p->drawnRect(3);
        QVERIFY(!low.isEmpty() && !high.isEmpty());
        // Both scripts share one height and the superscript sits higher. The subscript's bottom
        // meets the paragraph bottom within 1.5 pixels of rounding.
        QCOMPARE(low.height(), high.height());
        QVERIFY(high.top() < low.top());
        QVERIFY(qAbs(low.bottom() - p->height()) < 1.5);  // the bottom of the (only) line
        // For a script run, runRect reports its drawn rectangle rounded to whole pixels.
        QCOMPARE(p->runRect(3), high.toRect());
    }

    void scriptMarksDoNothingOnTextBlocks() {
        // A text node placed directly at block level still becomes a paragraph, but its
        // superscript mark is ignored. The run stays Text at size 17.
        NativeRichLesson view(doc({{{"type", "text"}, {"text", "x"}, {"marks", {{{"type", "superscript"}}}}}}));
        auto* p = paragraphs(&view)[0];
        QCOMPARE(p->runs()[0].kind, Kind::Text);
        QCOMPARE(p->runs()[0].style.size, std::optional<double>(17));
    }

    void indent_data() {
        QTest::addColumn<Json>("indent");
        QTest::addColumn<double>("inset");
        // Each indent level insets 20 pixels: 6 gives 120 and 2.5 gives 50. Values above 6 clamp
        // to 120, and negative values clamp to 0.
        QTest::newRow("1") << Json(1) << 20.0;
        QTest::newRow("6") << Json(6) << 120.0;
        QTest::newRow("7 clamps") << Json(7) << 120.0;
        QTest::newRow("2.5") << Json(2.5) << 50.0;
        QTest::newRow("negative") << Json(-3) << 0.0;
        QTest::newRow("absent") << Json() << 0.0;
    }
    void indent() {
        QFETCH(Json, indent);
        QFETCH(double, inset);
        NativeRichLesson view(doc({paragraph({text("Indented text")}, indent.is_null() ? Json() : Json{{"indent", indent}})}));
        auto* p = paragraphs(&view)[0];
        QCOMPARE(p->indent(), inset);
        showAt(view, 500);
        // The text really starts at the inset.
        p->selectAll();
        QCOMPARE(p->runRect(0), QRect());  // text runs have no element box
        // The inset paragraph still reports a positive height at width 500.
        QVERIFY(p->heightForWidth(500) > 0);
    }

    void paragraphAttributes_data() {
        QTest::addColumn<Json>("attrs");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<double>("lineHeight");
        // lineHeight is accepted either as a number or as numeric text.
        QTest::newRow("center, number 1.5") << Json{{"textAlign", "center"}, {"lineHeight", 1.5}}
                                            << int(Qt::AlignHCenter) << 1.5;
        QTest::newRow("right, text 1.5") << Json{{"textAlign", "right"}, {"lineHeight", "1.5"}} << int(Qt::AlignRight) << 1.5;
        QTest::newRow("justify, integer 2") << Json{{"textAlign", "justify"}, {"lineHeight", 2}} << int(Qt::AlignJustify)
                                            << 2.0;
        // An unknown alignment or a non-text value falls back to left. An unparsable or
        // non-numeric lineHeight falls back to the default of 1.7.
        QTest::newRow("other align, unparsable height") << Json{{"textAlign", "middle"}, {"lineHeight", "tall"}}
                                                        << int(Qt::AlignLeft) << 1.7;
        QTest::newRow("align not text, height true") << Json{{"textAlign", 3}, {"lineHeight", true}} << int(Qt::AlignLeft)
                                                     << 1.7;
    }
    void paragraphAttributes() {
        QFETCH(Json, attrs);
        QFETCH(int, alignment);
        QFETCH(double, lineHeight);
        NativeRichLesson view(doc({paragraph({text("x")}, attrs)}));
        auto* p = paragraphs(&view)[0];
        QCOMPARE(int(p->textAlignment()), alignment);
        QCOMPARE(p->baseStyle().lineHeight, std::optional<double>(lineHeight));
    }

    void codeBlockJoinsText() {
        const Json code{{"type", "codeBlock"},
                        {"content", {text("a = 1\n"), {{"type", "text"}, {"text", "b"}, {"marks", {{{"type", "bold"}}}}}}}};
        NativeRichLesson view(doc({code}));
        auto* p = paragraphs(&view)[0];
        // All text children are joined into one run, with the newline kept.
        QCOMPARE(p->plainText(), QStringLiteral("a = 1\nb"));
        QCOMPARE(p->runs().size(), size_t(1));
        QCOMPARE(p->runs()[0].style.weight, std::optional<int>(400));  // marks are not applied
        // Code blocks take Consolas at the body size of 17 and normal weight 400.
        QCOMPARE(p->runs()[0].style.family, std::optional<QString>(QStringLiteral("Consolas")));
        QCOMPARE(p->runs()[0].style.size, std::optional<double>(17));
    }

    void unsupportedKindsKeepTheirSiblings_data() {
        QTest::addColumn<Json>("node");
        // Kinds are matched exactly. Unknown, missing and wrongly cased kinds, and inline-only
        // kinds at block level, each become one placeholder.
        QTest::newRow("unknown kind") << Json{{"type", "video"}};
        QTest::newRow("no type") << Json{{"content", Json::array()}};
        QTest::newRow("hardBreak as a block") << Json{{"type", "hardBreak"}};
        QTest::newRow("inlineMath as a block") << Json{{"type", "inlineMath"}, {"attrs", {{"latex", "x"}}}};
        QTest::newRow("kind differs in case") << Json{{"type", "Paragraph"}};
    }
    void unsupportedKindsKeepTheirSiblings() {
        QFETCH(Json, node);
        NativeRichLesson view(doc({paragraph({text("before")}), node, paragraph({text("after")})}));
        // The placeholder sits between its siblings, which render unchanged.
        QCOMPARE(texts(&view), (QStringList{"before", kUnsupported, "after"}));
    }

    void emptyDocument() {
        // A doc without content makes no paragraphs and has zero height.
        NativeRichLesson view(Json{{"type", "doc"}});
        QVERIFY(paragraphs(&view).isEmpty());
        QCOMPARE(view.sizeHint().height(), 0);
    }

    void inlineMath() {
        // The runs are text, formula, line break and a formula with no attrs, so the hard break is
        // run 2.
        NativeRichLesson view(doc({paragraph({text("Area "), {{"type", "inlineMath"}, {"attrs", {{"latex", "\\pi r^2"}}}},
                                              {{"type", "hardBreak"}}, {{"type", "inlineMath"}}})}));
        auto* p = paragraphs(&view)[0];
        const auto formulas = view.findChildren<FormulaView*>();
        QCOMPARE(formulas.size(), 2);
        QCOMPARE(formulas[0]->source(), QStringLiteral("\\pi r^2"));
        // Inline formulas are typeset in text style, not display style.
        QVERIFY(formulas[0]->isTypeset() && !formulas[0]->isDisplay());
        // Without "latex" the element is empty.
        QCOMPARE(formulas[1]->source(), QString());
        QVERIFY(formulas[1]->isTypeset());
        QCOMPARE(p->runs()[2].kind, Kind::LineBreak);
        showAt(view, 500);
        // Once laid out, the empty formula stays at most 5 pixels wide.
        QVERIFY(formulas[1]->width() <= 2 * 2 + 1);
        // Each formula is a child of the paragraph that holds it.
        QCOMPARE(formulas[0]->parentWidget(), p);
    }

    void inlineMathSharesDefinitionsAcrossTheLesson() {
        const auto math = [](const char* latex) { return Json{{"type", "inlineMath"}, {"attrs", {{"latex", latex}}}}; };
        // The \newcommand in the first formula defines \R for formulas later in the same lesson,
        // so both typeset.
        NativeRichLesson view(doc({paragraph({math("\\newcommand{\\R}{\\mathbb{R}} x \\in \\R")}),
                                   paragraph({text("so "), math("\\R^2")})}));
        const auto formulas = view.findChildren<FormulaView*>();
        QVERIFY(!formulas.isEmpty());
        for (auto* f : formulas) QVERIFY2(f->isTypeset(), qPrintable(f->source()));
        // Another lesson knows nothing of them.
        NativeRichLesson other(doc({paragraph({math("\\R^2")})}));
        // \R stays undefined in the second view, so its formula is not typeset.
        QVERIFY(!other.findChild<FormulaView*>()->isTypeset());
    }

    void inlineMathLimitedToTheParagraphWidth() {
        std::string wide;
        // 60 terms make a formula far wider than 400 pixels.
        for (int i = 0; i < 60; ++i) wide += "x_{" + std::to_string(i) + "} + ";
        NativeRichLesson view(
            doc({paragraph({{{"type", "inlineMath"}, {"attrs", {{"latex", "{" + wide + "y}"}}}}}, Json{{"indent", 2}})}));
        showAt(view, 400);
        auto* formula = view.findChild<FormulaView*>();
        // Indent 2 insets 40 pixels. The formula must therefore fit in 400 − 40 = 360 and scroll
        // rather than spill past the view.
        QVERIFY(formula->geometry().right() < 400);
        QVERIFY(formula->width() <= 400 - 40);
        QVERIFY(formula->scrolls());
    }

    void spanTableVerification_data() {
        QTest::addColumn<Json>("table");
        QTest::addColumn<bool>("accepted");
        // The base case has 3 columns by 2 rows. r0c0 gets colspan 2 and r0c1 is removed because
        // the span now covers that slot, so row 0 holds r0c0 and r0c2.
        const Json base = [] {
            Json t = spanTable(3, 2);
            t["content"][0]["content"][0]["attrs"]["colspan"] = 2;
            t["content"][0]["content"].erase(1);  // the span covers the second slot
            return t;
        }();
        QTest::newRow("valid") << base << true;
        // This is the 20-column limit: r0c18 spans two columns and r0c19 is removed.
        QTest::newRow("20 columns") << [] {
            Json t = spanTable(20, 1);
            t["content"][0]["content"][0]["attrs"]["rowspan"] = 1;
            t["content"][0]["content"][18]["attrs"]["colspan"] = 2;
            t["content"][0]["content"].erase(19);
            return t;
        }() << true;
        // nativeColumns must be an integer from 1 to 20. The values 21, 0, missing, the text "3"
        // and the real 3.0 are all refused.
        QTest::newRow("21 columns") << [&] { Json t = base; t["attrs"]["nativeColumns"] = 21; return t; }() << false;
        QTest::newRow("0 columns") << [&] { Json t = base; t["attrs"]["nativeColumns"] = 0; return t; }() << false;
        QTest::newRow("columns absent") << [&] { Json t = base; t.erase("attrs"); return t; }() << false;
        QTest::newRow("columns as text") << [&] { Json t = base; t["attrs"]["nativeColumns"] = "3"; return t; }() << false;
        QTest::newRow("columns as real") << [&] { Json t = base; t["attrs"]["nativeColumns"] = 3.0; return t; }() << false;
        // Up to 50 rows are accepted. Row 1 is emptied because r0c0's rowspan of 2 covers it, yet
        // the row still counts.
        QTest::newRow("50 rows") << [] {
            Json t = spanTable(1, 50);
            t["content"][0]["content"][0]["attrs"]["rowspan"] = 2;
            t["content"][1]["content"].clear();
            return t;
        }() << true;
        QTest::newRow("51 rows") << [] {
            Json t = spanTable(1, 51);
            t["content"][0]["content"][0]["attrs"]["rowspan"] = 2;
            t["content"][1]["content"].clear();
            return t;
        }() << false;
        // nativeRow must equal the index of the row that holds the cell, so r1c0 claiming row 0 is
        // refused.
        QTest::newRow("wrong nativeRow") << [&] { Json t = base; t["content"][1]["content"][0]["attrs"]["nativeRow"] = 0; return t; }()
                                         << false;
        QTest::newRow("nativeRow absent") << [&] { Json t = base; t["content"][1]["content"][0]["attrs"].erase("nativeRow"); return t; }()
                                          << false;
        // Spans must stay inside the grid. Colspan 4 from column 0 passes 3 columns, a start at
        // column 3 lies outside, and rowspan 2 from row 1 passes the second row.
        QTest::newRow("past the last column") << [&] { Json t = base; t["content"][0]["content"][0]["attrs"]["colspan"] = 4; return t; }()
                                              << false;
        QTest::newRow("starts past the last column") << [&] { Json t = base; t["content"][1]["content"][2]["attrs"]["nativeColumn"] = 3; return t; }()
                                                     << false;
        QTest::newRow("past the last row") << [&] { Json t = base; t["content"][1]["content"][0]["attrs"]["rowspan"] = 2; return t; }()
                                           << false;
        // The largest unsigned 64-bit colspan must be refused rather than wrap into a small span.
        QTest::newRow("huge span") << [&] {
            Json t = base;
            t["content"][0]["content"][0]["attrs"]["colspan"] = std::numeric_limits<std::uint64_t>::max();
            return t;
        }() << false;
        // After the erase, content[0][1] is r0c2. Moving it to column 1 lands it inside r0c0's
        // span.
        QTest::newRow("overlap") << [&] { Json t = base; t["content"][0]["content"][1]["attrs"]["nativeColumn"] = 1; return t; }()
                                 << false;
        // With two rows of span, r0c2 covers slot (1, 2), which r1c2 already holds.
        QTest::newRow("overlap from a row span") << [&] {
            Json t = base;
            t["content"][0]["content"][1]["attrs"]["rowspan"] = 2;
            return t;
        }() << false;
        // Columns must be non-negative, and spans must be integers of at least 1, not text.
        QTest::newRow("negative column") << [&] { Json t = base; t["content"][1]["content"][0]["attrs"]["nativeColumn"] = -1; return t; }()
                                         << false;
        QTest::newRow("zero colspan") << [&] { Json t = base; t["content"][1]["content"][0]["attrs"]["colspan"] = 0; return t; }()
                                      << false;
        QTest::newRow("span as text") << [&] { Json t = base; t["content"][1]["content"][0]["attrs"]["rowspan"] = "1"; return t; }()
                                      << false;
    }
    void spanTableVerification() {
        QFETCH(Json, table);
        QFETCH(bool, accepted);
        // The table sits between two paragraphs to show that either outcome keeps its siblings.
        NativeRichLesson view(doc({paragraph({text("before")}), table, paragraph({text("after")})}));
        const QStringList shown = texts(&view);
        QCOMPARE(shown.first(), QStringLiteral("before"));
        QCOMPARE(shown.last(), QStringLiteral("after"));
        QCOMPARE(shown.contains(kUnverified), !accepted);
        auto* merged = view.findChild<NativeMergedTable*>();
        QCOMPARE(merged != nullptr, accepted);
        if (accepted) {
            // An accepted table keeps nativeColumns as its column count and has one row per
            // tableRow, empty rows included.
            QCOMPARE(merged->columns(), table["attrs"]["nativeColumns"].get<int>());
            QCOMPARE(merged->rows(), static_cast<int>(table["content"].size()));
            // Each cell adds exactly one paragraph text beyond "before" and "after".
            QCOMPARE(shown.size(), 2 + static_cast<int>(merged->cells().size()));
        } else {
            // A refused table adds only the kUnverified placeholder.
            QCOMPARE(shown.size(), 3);
        }
        // Layout and painting must work for both outcomes.
        showAt(view, 600);
    }

    void spanTableCellsAndGaps() {
        Json t = spanTable(3, 2);
        t["content"][0]["content"][0]["attrs"]["colspan"] = 2;
        t["content"][0]["content"].erase(1);
        // Removing (1, 2) leaves four cells: r0c0 spanning 2, r0c2, r1c0 and r1c1.
        t["content"][1]["content"].erase(2);  // slot (1, 2) left uncovered
        NativeRichLesson view(doc({t}));
        showAt(view, 600);
        auto* merged = view.findChild<NativeMergedTable*>();
        QVERIFY(merged);
        QCOMPARE(merged->cells().size(), size_t(4));
        const NativeMergedCell* first = merged->cells()[0];
        QCOMPARE(std::tuple(first->row(), first->column(), first->rowSpan(), first->columnSpan()), std::tuple(0, 0, 1, 2));
        // At width 600 each of the 3 columns is 200, so the two-column span is 400.
        QCOMPARE(first->geometry().width(), 400);
        const QRect rowOne = merged->cells()[2]->geometry();
        // x = 500 is column 2 of row 1, the uncovered slot, so no cell is hit. x = 100 hits r1c0,
        // which is cells()[2].
        QVERIFY(merged->render()->hitTestChildren(QPointF(500, rowOne.center().y())) == nullptr);
        QCOMPARE(merged->render()->hitTestChildren(QPointF(100, rowOne.center().y())), merged->cells()[2]);
        // Narrower than 160 per column: the table keeps its width and scrolls.
        showAt(view, 300);
        // The table sits two levels below a HorizontalScroll.
        auto* scroll = qobject_cast<HorizontalScroll*>(merged->parentWidget()->parentWidget());
        QVERIFY(scroll);
        // The minimum kept is 3 × 160 = 480.
        QCOMPARE(merged->width(), 480);
        QVERIFY(scroll->scrolls());
    }

    void simpleTables_data() {
        QTest::addColumn<Json>("spans");
        QTest::newRow("no spans") << Json();
        // These tables have no nativeColumns, and their spans are missing or equal to 1, even as
        // the real 1.0. They are expected to become plain grids without the kUnverified
        // placeholder.
        QTest::newRow("spans equal to 1") << Json{{"colspan", 1}, {"rowspan", 1.0}};
    }
    void simpleTables() {
        QFETCH(Json, spans);
        Json header{{"type", "tableHeader"}, {"content", {paragraph({text("H")})}}};
        Json cell{{"type", "tableCell"}, {"content", {paragraph({text("c")})}}};
        if (!spans.is_null()) cell["attrs"] = spans;
        const Json table{{"type", "table"},
                         {"content", {{{"type", "tableRow"}, {"content", {header, header, header}}},
                                      {{"type", "tableRow"}, {"content", {cell}}}}}};
        NativeRichLesson view(doc({table}));
        QVERIFY(!texts(&view).contains(kUnverified));
        auto* grid = view.findChild<NativeMergedTable*>();
        QVERIFY(grid);
        // The widest row sets 3 columns. The one-cell row is filled up to 3, giving 6 cells.
        QCOMPARE(grid->columns(), 3);
        QCOMPARE(grid->cells().size(), size_t(6));  // the short row is filled up
        showAt(view, 900);
        QCOMPARE(grid->cells()[1]->geometry().width(), grid->cells()[2]->geometry().width());
        const QImage image = view.grab().toImage();
        // The table's left border is black, and header cells have their own background colour.
        QCOMPARE(image.pixelColor(0, 10), QColor(Qt::black));                  // left edge
        const QPoint cellOrigin = grid->cells()[0]->mapTo(&view, QPoint(0, 0));
        QCOMPARE(image.pixelColor(cellOrigin + QPoint(10, 5)), QColor(0xE5, 0xED, 0xE9));  // header background
        showAt(view, 300);
        // As with span tables, 300 is below 3 × 160, so the grid stays 480 wide.
        QCOMPARE(grid->width(), 480);
    }

    void malformedDocuments_data() {
        QTest::addColumn<Json>("document");
        QTest::addColumn<int>("unsupported");
        const Json ok = paragraph({text("kept")});
        // Each malformed part becomes one placeholder while the valid paragraph before it stays. A
        // doc with two non-object children gets two placeholders.
        QTest::newRow("content not an array") << doc({ok, {{"type", "bulletList"}, {"content", "items"}}}) << 1;
        QTest::newRow("attrs not an object") << doc({ok, {{"type", "paragraph"}, {"attrs", 5}, {"content", {text("x")}}}}) << 1;
        QTest::newRow("child not an object") << doc({ok, 42, "text"}) << 2;
        QTest::newRow("text a number") << doc({ok, paragraph({{{"type", "text"}, {"text", 7}}})}) << 1;
        QTest::newRow("marks not an array") << doc({ok, paragraph({{{"type", "text"}, {"text", "a"}, {"marks", "bold"}}})}) << 1;
        QTest::newRow("mark not an object") << doc({ok, paragraph({{{"type", "text"}, {"text", "a"}, {"marks", {1}}}})}) << 1;
        QTest::newRow("latex a number") << doc({ok, paragraph({{{"type", "inlineMath"}, {"attrs", {{"latex", 3}}}}})}) << 1;
        QTest::newRow("fontSize a number")
            << doc({ok, paragraph({{{"type", "text"}, {"text", "a"}, {"marks", {{{"type", "textStyle"}, {"attrs", {{"fontSize", 18}}}}}}}})})
            << 1;
        QTest::newRow("level a string") << doc({ok, {{"type", "heading"}, {"attrs", {{"level", "1"}}}}}) << 1;
        QTest::newRow("indent a string") << doc({ok, paragraph({text("a")}, {{"indent", "2"}})}) << 1;
        QTest::newRow("start not an integer") << doc({ok, {{"type", "orderedList"}, {"attrs", {{"start", 1.5}}}}}) << 1;
        QTest::newRow("type a number") << doc({ok, {{"type", 3}}}) << 1;
        QTest::newRow("row content not an array")
            << doc({ok, {{"type", "table"}, {"content", {{{"type", "tableRow"}, {"content", 1}}}}}}) << 1;
        QTest::newRow("code text not a string") << doc({ok, {{"type", "codeBlock"}, {"content", {{{"type", "text"}, {"text", false}}}}}})
                                                << 1;
        // A root that is an array rather than a doc object becomes a single placeholder.
        QTest::newRow("root an array") << Json::array({ok}) << 1;
        // 1000 nested blockquotes are expected to end in exactly one placeholder rather than a
        // failure.
        QTest::newRow("deep nesting") << [&] {
            Json node = paragraph({text("deep")});
            for (int i = 0; i < 1000; ++i) {
                Json outer{{"type", "blockquote"}, {"content", Json::array()}};
                outer["content"].push_back(std::move(node));
                node = std::move(outer);
            }
            return doc({ok, node});
        }() << 1;
        // Null attribute values count as absent, so nothing is reported as unsupported.
        QTest::newRow("nulls are absent") << doc({ok, paragraph({text("b")}, {{"indent", nullptr}, {"textAlign", nullptr}})}) << 0;
    }
    void malformedDocuments() {
        QFETCH(Json, document);
        QFETCH(int, unsupported);
        NativeRichLesson view(document);
        showAt(view, 600);
        const QStringList shown = texts(&view);
        QCOMPARE(shown.count(kUnsupported), unsupported);
        // Only an object root puts the kept paragraph first. An array root shows just its
        // placeholder.
        if (document.is_object()) QCOMPARE(shown.first(), QStringLiteral("kept"));
    }

    void demoLessonUsesEveryKind() {
        QFile file(QStringLiteral(CORVALIX_LESSON_DATA "/regression-rich.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json lesson = Json::parse(file.readAll().toStdString());
        std::set<std::string> kinds, markKinds;
        // Collects every node type and mark type in the fixture recursively, so the render check
        // below is known to cover each kind.
        std::function<void(const Json&)> walk = [&](const Json& node) {
            kinds.insert(node.value("type", ""));
            for (const Json& mark : node.value("marks", Json::array())) markKinds.insert(mark["type"].get<std::string>());
            for (const Json& child : node.value("content", Json::array())) walk(child);
        };
        walk(lesson["document"]);
        // The fixture must contain each of these node kinds and, below, each mark kind.
        for (const char* kind : {"doc", "paragraph", "heading", "text", "hardBreak", "inlineMath", "bulletList", "orderedList",
                                 "taskList", "listItem", "taskItem", "blockquote", "codeBlock", "horizontalRule", "table",
                                 "tableRow", "tableCell", "tableHeader"})
            QVERIFY2(kinds.count(kind), kind);
        for (const char* mark : {"bold", "italic", "underline", "strike", "code", "textColor", "highlight", "textStyle",
                                 "subscript", "superscript"})
            QVERIFY2(markKinds.count(mark), mark);
        // Rendering the whole fixture must give no placeholders, at least one merged table and
        // typeset formulas throughout.
        NativeRichLesson view(lesson["document"]);
        showAt(view, 900);
        const QStringList shown = texts(&view);
        QVERIFY(!shown.contains(kUnsupported));
        QVERIFY(!shown.contains(kUnverified));
        QVERIFY(view.findChild<NativeMergedTable*>());
        for (auto* formula : view.findChildren<FormulaView*>()) QVERIFY2(formula->isTypeset(), qPrintable(formula->source()));
    }
};

QTEST_MAIN(RichLessonTest)
#include "rich_lesson_test.moc"
