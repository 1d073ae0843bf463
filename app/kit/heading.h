#pragma once

#include <QLabel>

namespace corvalix::app {

// A label that assistive technology announces as a heading. Its text is plain text. Qt widgets never report the heading
// role on their own, so an accessible-interface factory maps this class to QAccessible::Heading.
class Heading : public QLabel {
    Q_OBJECT
public:
    explicit Heading(const QString& text = {}, QWidget* parent = nullptr);
};

// Installs the factory; idempotent. Called by Heading's constructor, and by the entry so it is in
// place before the first accessibility event.
void installHeadingAccessibility();

}  // namespace corvalix::app
