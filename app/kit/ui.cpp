/*
 * Builds the app's shared widgets and layouts: icons painted in code on a 24-unit grid, plain-text
 * labels, cards and buttons tagged with dynamic properties, a scrollable centred column for
 * screens, a button that takes its size from an inner layout, and a wrapping flow layout. The text
 * helpers keep a caller's string literal. mnemonicFree doubles each "&", plainToolTip escapes a
 * tip that Qt would read as markup, and text() forces plain format. FlowLayout owns its items and
 * positions them in one routine, arrange(). The same routine measures the height for a width and
 * places the items.
 */
#include "ui.h"

#include "theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

namespace corvalix::app::ui {

// The policy must report height-for-width so that parent layouts ask heightForWidth(). That call
// only returns a layout-based value once a layout has been set on the button.
LayoutButton::LayoutButton(QWidget* parent) : QPushButton(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// With no layout set through setLayout(), every size method falls back to plain QPushButton
// behaviour.
QSize LayoutButton::sizeHint() const { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }

QSize LayoutButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
}

// Nests the widgets as screen → scroll area → canvas → body, with a margin-free column layout on
// body. The body has stretch 1 between two stretches and a capped width, so it grows to maxWidth
// and the stretches share the rest. Example: a 1000-wide canvas with 24-unit margins leaves 952;
// the body takes 600 and each side gets 176.
CentredColumn centredColumn(QWidget* screen, int maxWidth, int spacing, QMargins margins) {
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(screen);
    // A resizable widget makes the canvas follow the viewport's width, so the column wraps its
    // content to that width and scrolls only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    // The canvas has no parent yet; setWidget() at the end reparents it into the scroll area,
    // which then owns it.
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(margins);
    auto* body = new QWidget(canvas);
    body->setMaximumWidth(maxWidth);
    centre->addStretch(0);
    centre->addWidget(body, 1);
    centre->addStretch(0);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    scroll->setWidget(canvas);
    return {scroll, body, column};
}

bool LayoutButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int LayoutButton::heightForWidth(int width) const {
    // totalHeightForWidth() adds the layout's own contents margins, which heightForWidth() leaves
    // out.
    return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
}

// Draws each symbol twice, at device pixel ratios 1 and 2, so the icon has a sharp pixmap on
// high-density screens. All coordinates are on a 24×24 grid scaled by size/24. Example: at size 16
// the scale is 0.667, so the 2-unit pen is about 1.33 logical pixels. At ratio 2 the pixmap is
// 32×32 physical pixels but still 16×16 logical.
QIcon symbolIcon(Symbol symbol, const QColor& colour, int size) {
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        // A new QPixmap's contents are undefined, so it is cleared to transparent before drawing.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (symbol) {
            case Symbol::Lock:
                p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
                // Arc angles are in sixteenths of a degree: 0 to 180×16 draws the upper
                // half-ellipse that forms the shackle.
                p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
                // These short strokes join the shackle's ends at y 10 to the top of the body at y
                // 10.5.
                p.drawLine(QPointF(8, 10), QPointF(8, 10.5));
                p.drawLine(QPointF(16, 10), QPointF(16, 10.5));
                // The brush is set only now, so the body above stays an outline and only the
                // keyhole dot is filled.
                p.setBrush(colour);
                p.drawEllipse(QPointF(12, 15.5), 1.2, 1.2);
                break;
            case Symbol::Check:
                p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
                break;
            case Symbol::Forward:
                p.drawLine(QPointF(5, 12), QPointF(19, 12));
                p.drawPolyline(QPolygonF({QPointF(13, 6), QPointF(19, 12), QPointF(13, 18)}));
                break;
            case Symbol::Back:
                p.drawLine(QPointF(5, 12), QPointF(19, 12));
                p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
                break;
            case Symbol::Refresh: {
                // The arc starts at 60° and runs for 300°, leaving a 60° gap at the upper right
                // where the filled arrowhead sits.
                p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 300 * 16);
                p.setBrush(colour);
                // The arrowhead is filled with no pen, so the round-joined 2-unit outline does not
                // enlarge it.
                p.setPen(Qt::NoPen);
                p.drawPolygon(QPolygonF({QPointF(14, 2.5), QPointF(19.5, 6.5), QPointF(13.5, 9.5)}));
                break;
            }
            case Symbol::Assignment:
                p.drawRoundedRect(QRectF(5, 4, 14, 17), 2, 2);
                p.drawLine(QPointF(8.5, 9), QPointF(15.5, 9));
                p.drawLine(QPointF(8.5, 13), QPointF(15.5, 13));
                p.drawLine(QPointF(8.5, 17), QPointF(12.5, 17));
                break;
            case Symbol::Menu:
                p.drawLine(QPointF(4, 7), QPointF(20, 7));
                p.drawLine(QPointF(4, 12), QPointF(20, 12));
                p.drawLine(QPointF(4, 17), QPointF(20, 17));
                break;
        }
        // The painter must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QLabel* symbolLabel(Symbol symbol, const QColor& colour, int size, const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    // QIcon::pixmap() picks between the two drawn resolutions for the requested logical size.
    label->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
    label->setFixedSize(size, size);
    label->setAccessibleName(name);
    return label;
}

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", true);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

QString plainToolTip(const QString& text) {
    // Text that Qt would not guess to be markup is returned as it is. Otherwise it is escaped and
    // wrapped in a paragraph with pre-wrap, so spaces and line breaks still show. Example: "a<b>"
    // becomes "a&lt;b&gt;" inside that paragraph.
    if (!Qt::mightBeRichText(text)) return text;
    return QLatin1String(kPlainToolTipOpen) + text.toHtmlEscaped() + QLatin1String(kPlainToolTipClose);
}

QString mnemonicFree(const QString& text) {
    // Copies before replacing, because replace() works in place. Example: "R&D.pdf" becomes
    // "R&&D.pdf", which a button shows as "R&D.pdf".
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QPushButton* button(const QString& label, Variant variant, QWidget* parent) {
    // The shown text is made mnemonic-free, but the accessible name gets the raw label, so a
    // screen reader does not hear a doubled "&".
    auto* b = new QPushButton(mnemonicFree(label), parent);
    // Any variant other than Filled or Outlined maps to "text".
    b->setProperty("variant", variant == Variant::Filled     ? "filled"
                              : variant == Variant::Outlined ? "outlined"
                                                             : "text");
    b->setAccessibleName(label);
    b->setCursor(Qt::PointingHandCursor);
    // Without this, the button could become a dialog's default and fire on Enter.
    b->setAutoDefault(false);
    return b;
}

void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight) {
    QFont f = widget->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    widget->setFont(f);
}

QLabel* text(const QString& value, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPixelFont(label, pixelSize, weight);
    return label;
}

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (auto* item : m_items) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // An out-of-range index gives nullptr, which is how QLayout callers detect the end of the
    // items.
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

// The item is handed back to the caller, who then owns it; the destructor deletes only the items
// still held.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Gives the widest and the tallest single item, since each item can wrap onto a row of its own.
// sizeHint() returns the same value.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (auto* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
}

// Walks the items in order, skipping hidden widgets without leaving a gap for them, and with apply
// true it also places them. The test x > rect.x() keeps the first item of a row from wrapping even
// when it is too wide. rect.right() + 1 is the exclusive right edge. Example: width 100, gap 8,
// items 40 wide. Items go at x 0 and 48 (48+40=88 fits), and the third would reach 136 at x 96, so
// it starts a new row at y = row height + 8.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (auto* item : m_items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        const QSize hint = item->sizeHint();
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + m_gap;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The height is measured from rect's top. It is 0 when there are no visible items, because
    // rowHeight never grows.
    return y + rowHeight - rect.y();
}

}  // namespace corvalix::app::ui
