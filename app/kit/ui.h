#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace corvalix::app::ui {

enum class Symbol { Lock, Check, Forward, Refresh, Assignment, Menu, Back };
enum class Variant { Filled, Outlined, Text };

// Icons are drawn, not taken from a font, so they look the same on every desktop.
QIcon symbolIcon(Symbol symbol, const QColor& colour, int size = 24);
// A decorative symbol; `name` is what assistive technology reads (empty hides nothing but says nothing).
QLabel* symbolLabel(Symbol symbol, const QColor& colour, int size, const QString& name, QWidget* parent = nullptr);

// A flat card: surface colour, 12-unit corners, 1-unit outline-variant border, no shadow.
QFrame* card(QWidget* parent = nullptr);
// `text` is shown as it is: an "&" is a character, never a keyboard mnemonic ("R&D.pdf" stays whole).
// It is also the button's accessible name. Set later labels through mnemonicFree().
QPushButton* button(const QString& text, Variant variant, QWidget* parent = nullptr);
// A tool tip that shows `text` literally. Qt guesses whether a tip is markup; text it would take for
// markup is escaped inside a paragraph of our own, anything else is left as it is.
QString plainToolTip(const QString& text);
inline constexpr const char* kPlainToolTipOpen = "<p style='white-space:pre-wrap'>";
inline constexpr const char* kPlainToolTipClose = "</p>";
// `text` doubled up so that a button, check box or menu entry shows every "&" it holds.
QString mnemonicFree(const QString& text);
// Selectable content text of the given pixel size and weight, shown as plain text: service and
// learner words are never taken for markup. Our own markup opts in with setTextFormat(Qt::RichText).
QLabel* text(const QString& value, int pixelSize = 16, QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight = QFont::Normal);

// A screen's page: a frameless scroll area filling `screen`, holding a column at most `maxWidth`
// wide, centred, inside `margins`; the column's layout has no margins of its own.
struct CentredColumn {
    QScrollArea* scroll;
    QWidget* body;
    QVBoxLayout* column;
};
CentredColumn centredColumn(QWidget* screen, int maxWidth, int spacing = 16, QMargins margins = {24, 24, 24, 24});

// A button whose content is a layout of labels (a tappable card): it takes its size from that
// layout, including the height wrapped text needs at a given width, instead of from its own text.
class LayoutButton : public QPushButton {
public:
    explicit LayoutButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};

// Lays its items out left to right and wraps to a new row when the width runs out.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;
    std::vector<QLayoutItem*> m_items;
    int m_gap;
};

}  // namespace corvalix::app::ui
