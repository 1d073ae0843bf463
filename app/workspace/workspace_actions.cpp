/*
 * Shows a list of actions either as a row of text buttons or as one menu button that lists the
 * same actions, depending on what folds() says about the window width and text scale. The
 * constructor stores the buttons and builds the first layout. showEvent then attaches an event
 * filter to the top-level window, so resizes of the window, not of this row, can switch the form.
 * rebuild() recreates the children only on its first call or when the fold decision changes.
 * Actions with no callable are shown disabled in both forms.
 */
#include "workspace_actions.h"

#include "app/kit/theme.h"
#include "app/kit/ui.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace corvalix::app {

WorkspaceActions::WorkspaceActions(std::vector<Button> buttons, QWidget* parent)
    : QWidget(parent), m_buttons(std::move(buttons)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    rebuild();
}

bool WorkspaceActions::folds(int windowWidth, double textScale) {
    return !(windowWidth >= 480 && 14.0 * textScale <= 20.0);
}

int WorkspaceActions::windowWidth() const {
    // The top-level window's width is measured rather than the row's own width, so the decision
    // follows the window size and not this widget's size.
    return window() ? window()->width() : width();
}

void WorkspaceActions::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The widget can be moved to another window between shows, so the filter is moved from the old
    // window to the new one. The QPointer is cleared if the old window is destroyed, which skips
    // the removal.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    // Picks up any width or text-scale change that happened while hidden. It returns at once when
    // the fold state is unchanged.
    rebuild();
}

bool WorkspaceActions::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) {
        // Only a resize that moves the window across the fold threshold causes a rebuild.
        if (folds(windowWidth(), textScale()) != m_folded) rebuild();
    }
    // Resize events are only observed and never consumed.
    return QWidget::eventFilter(watched, event);
}

void WorkspaceActions::rebuild() {
    const bool fold = folds(windowWidth(), textScale());
    // m_built makes the first call build even when the computed state equals the default m_folded
    // of false.
    if (m_built && fold == m_folded) return;
    m_built = true;
    m_folded = fold;
    auto* row = layout();
    // Clears out every item and deletes its widget. The menu is deleted along with its parent
    // button, which is why both pointers are reset next.
    while (auto* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_menuButton = nullptr;
    m_menu = nullptr;
    // With no buttons the row stays empty, but the fold state is still recorded.
    if (m_buttons.empty()) return;
    const ThemeColours colours = themeColours();
    if (!fold) {
        for (const auto& b : m_buttons) {
            auto* button = ui::button(b.label, ui::Variant::Text, this);
            button->setEnabled(static_cast<bool>(b.action));
            // The lambda holds its own copy of the callable, and the check guards against an empty
            // one.
            connect(button, &QPushButton::clicked, this, [f = b.action] {
                if (f) f();
            });
            row->addWidget(button);
        }
        return;
    }
    m_menuButton = new QToolButton(this);
    m_menuButton->setIcon(ui::symbolIcon(ui::Symbol::Menu, colours.onSurface, 24));
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setToolTip(QString::fromLatin1(kMenuName));
    m_menuButton->setAccessibleName(QString::fromLatin1(kMenuName));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setAutoRaise(true);
    // The menu is parented to the button, so the next rebuild deletes it together with the button.
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("workspaceNavigationMenu"));
    m_menu->setAccessibleName(QString::fromLatin1(kMenuName));
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { height: 48px; padding: 0px 24px; }"));
    for (const auto& b : m_buttons) {
        QAction* entry = m_menu->addAction(ui::mnemonicFree(b.label));
        entry->setEnabled(static_cast<bool>(b.action));
        connect(entry, &QAction::triggered, this, [f = b.action] {
            if (f) f();
        });
    }
    m_menuButton->setMenu(m_menu);
    row->addWidget(m_menuButton);
}

}  // namespace corvalix::app
