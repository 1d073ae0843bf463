/*
 * Builds the plain-text widgets the staff pages share. Labels and headings are set to
 * Qt::PlainText, so service and learner strings are never read as markup. The card button's child
 * labels and arrow let clicks pass through to the button. The preview paragraph keeps the text's
 * line breaks.
 */
#include "staff_widgets.h"

#include "app/content/inline_paragraph.h"
#include "app/content/text_style.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace corvalix::app::staff {

QLabel* plain(const QString& text, int size, QWidget* parent, QFont::Weight weight) {
    auto* label = ui::text(text, size, weight, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The caller's size goes through scaled(); subheading below uses a fixed 18 before scaling.
Heading* heading(const QString& text, QWidget* parent, int size) {
    auto* h = new Heading(text, parent);
    h->setTextFormat(Qt::PlainText);
    h->setWordWrap(true);
    ui::setPixelFont(h, scaled(size), QFont::DemiBold);
    return h;
}

Heading* subheading(const QString& text, QWidget* parent) {
    auto* h = new Heading(text, parent);
    h->setTextFormat(Qt::PlainText);
    h->setWordWrap(true);
    ui::setPixelFont(h, scaled(18), QFont::DemiBold);
    return h;
}

// Screen readers hear the whole card as one name, for example "Grading, 3 waiting", or just the
// title when the subtitle is empty.
QPushButton* forwardCard(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* button = new ui::LayoutButton(parent);
    button->setProperty("variant", "card");
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = plain(title, scaled(16), button, QFont::DemiBold);
    // Without this the label would take the press, and clicking on the text would not click the
    // card.
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(t);
    if (!subtitle.isEmpty()) {
        auto* s = plain(subtitle, scaled(13), button);
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(s);
    }
    row->addLayout(texts, 1);
    // The arrow gets no accessible text of its own, because the card's accessible name already
    // carries the title and subtitle.
    auto* arrow = ui::symbolLabel(ui::Symbol::Forward, themeColours().onSurfaceVariant, 20, QString(), button);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(arrow);
    button->setMinimumHeight(56);
    return button;
}


// The text is split on '\n', a break is added before every piece after the first, and empty pieces
// add no text. For example, "a\n\nb" gives "a", break, break, "b", so blank lines survive. The
// accessible name is the unsplit text.
QWidget* previewText(const QString& text, QWidget* parent) {
    TextStyle style = lessonBodyStyle();
    style.lineHeight = kPreviewLineHeight;
    auto* paragraph = new InlineParagraph(style, parent);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) paragraph->addLineBreak();
        if (!lines[i].isEmpty()) paragraph->addText(lines[i], style);
    }
    paragraph->setAccessibleName(text);
    return paragraph;
}

}  // namespace corvalix::app::staff
