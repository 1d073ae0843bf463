/*
 * Stacks full screens over a root page, each wrapped in a page with a back bar. push wraps the
 * screen, records an entry with its close action and shows the page. pop is reached by the bar's
 * button or the platform Back shortcut. It deletes the top page, shows the page below, then runs
 * the close action and emits screenClosed. Entries track pushed pages only, so pop never removes
 * the root.
 */
#include "navigator.h"

#include "app/common/heading.h"
#include "theme.h"
#include "ui.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvalix::app {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    auto* back = new QShortcut(QKeySequence(QKeySequence::Back), this);
    connect(back, &QShortcut::activated, this, [this] { pop(); });
}

void Navigator::setRoot(QWidget* root) {
    // Inserting at index 0 keeps the root beneath pages that were pushed before it was set.
    insertWidget(0, root);
    setCurrentIndex(0);
}

void Navigator::push(QWidget* screen, const QString& title, std::function<void()> onClosed) {
    const ThemeColours colours = themeColours();
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("pushedScreen"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(page);
    bar->setFixedHeight(scaled(56));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 16, 0);
    auto* backButton = ui::button(QString(), ui::Variant::Text, bar);
    backButton->setIcon(ui::symbolIcon(ui::Symbol::Back, colours.onSurface, 24));
    backButton->setIconSize(QSize(24, 24));
    backButton->setAccessibleName(tr("Back"));
    backButton->setToolTip(tr("Back"));
    backButton->setObjectName(QStringLiteral("navigatorBack"));
    connect(backButton, &QPushButton::clicked, this, [this] { pop(); });
    barLayout->addWidget(backButton);
    auto* heading = new Heading(title, bar);
    ui::setPixelFont(heading, scaled(20), QFont::DemiBold);
    barLayout->addWidget(heading, 1);
    layout->addWidget(bar);
    // Reparenting makes the page own the screen, so deleting the page in pop deletes the screen as
    // well.
    screen->setParent(page);
    layout->addWidget(screen, 1);
    addWidget(page);
    m_entries.push_back({page, std::move(onClosed)});
    setCurrentWidget(page);
    // Focus starts on the back control, so keyboard users can leave at once.
    backButton->setFocus();
}

bool Navigator::pop() {
    if (m_entries.empty()) return false;
    Entry entry = std::move(m_entries.back());
    m_entries.pop_back();
    // The QPointer is null if the page was already deleted elsewhere; then only the entry is
    // dropped.
    if (entry.page) {
        removeWidget(entry.page);
        delete entry.page.data();
    }
    // After the removal the last index is the new top. The close action runs only once the old
    // screen is gone.
    setCurrentIndex(count() - 1);
    if (entry.onClosed) entry.onClosed();
    emit screenClosed();
    return true;
}

QWidget* Navigator::top() const {
    return currentWidget();
}

}  // namespace corvalix::app
