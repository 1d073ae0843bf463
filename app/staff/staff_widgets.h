#pragma once

#include <QFont>
#include <QMargins>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace corvalix::app {

class Heading;

namespace staff {

// Widgets shared by the workspace's pages. Every text they show is plain text: service and learner
// values never become markup.

// A wrapping plain-text label of the given pixel size.
QLabel* plain(const QString& text, int size, QWidget* parent, QFont::Weight weight = QFont::Normal);
// The page heading (announced as a heading), 24 px unless given.
Heading* heading(const QString& text, QWidget* parent, int size = 24);
// A smaller heading inside a page.
Heading* subheading(const QString& text, QWidget* parent);
// A card with a title, an optional subtitle and a forward arrow; the whole card is one button.
QPushButton* forwardCard(const QString& title, const QString& subtitle, QWidget* parent);
// Staff pages sit closer under the window's top edge than learner pages.
inline constexpr QMargins kPageMargins{24, 16, 24, 24};
// A previewed lesson's plain text: 17 px with a line height of 1.7, line breaks kept, selectable.
QWidget* previewText(const QString& text, QWidget* parent);
// The line height of previewText, as a multiple of its size.
inline constexpr double kPreviewLineHeight = 1.7;

}  // namespace staff
}  // namespace corvalix::app
