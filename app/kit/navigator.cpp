/*
 * Keeps a stack of pushed screens over a root in a QStackedWidget. push wraps each screen in a
 * page with a bar holding a back button, an elided title and optional actions, and records an
 * Entry. pop first asks the top NavigatorScreen whether it may leave, and close deletes the page,
 * shows what remains and runs the close action. The event filter keeps each bar title in step with
 * its screen's window title. Entries hold QPointers, so a page or screen deleted elsewhere reads
 * as null.
 */
#include "navigator.h"

#include "app/kit/heading.h"
#include "theme.h"
#include "ui.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvalix::app {

namespace {

// One line, elided at the end, so a long title never pushes the bar's actions out of the window;
// the whole title stays the accessible name.
class BarTitle : public Heading {
public:
    using Heading::Heading;
    // A zero minimum width lets the layout shrink the title instead of widening the bar past the
    // window.
    QSize minimumSizeHint() const override { return {0, Heading::minimumSizeHint().height()}; }
    QSize sizeHint() const override {
        const QSize full = Heading::sizeHint();
        // The preferred width is capped at twelve line heights; with a 20-pixel line the cap is
        // 240 pixels, and longer titles are elided.
        return {std::min(full.width(), fontMetrics().height() * 12), full.height()};
    }

protected:
    // Painting replaces QLabel's own, so Heading's word wrap never shows here, while text() still
    // holds the whole title for accessibility.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

}  // namespace

int titleBarHeight(double textScale) {
    // Examples: scale 1.0 gives 24, clamped to 32, plus 24 makes 56; scale 2.0 gives 48 + 24 = 72;
    // scale 5.0 gives 120, clamped to 96, for 120.
    return std::clamp(static_cast<int>(std::lround(24 * textScale)), 32, 96) + 24;
}

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    // With the default window context, the Back key pops from anywhere in the window, and the top
    // screen may still refuse.
    auto* back = new QShortcut(QKeySequence(QKeySequence::Back), this);
    connect(back, &QShortcut::activated, this, [this] { pop(); });
}

// Pushed screens go before the root, top first: the work a screen retires as it closes still uses
// what the root owns (the workspace's service client), and the root is the oldest child.
Navigator::~Navigator() {
    while (!m_entries.empty()) {
        Entry entry = std::move(m_entries.back());
        m_entries.pop_back();
        if (entry.screen) entry.screen->removeEventFilter(this);
        // Deleting the page also deletes the screen, which was reparented into it.
        delete entry.page.data();
    }
}

void Navigator::setRoot(QWidget* root) {
    // Index 0 keeps the root beneath every page, which is what depth() and close's current index
    // rely on.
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
    bar->setObjectName(QStringLiteral("navigatorBar"));
    // dynamic_cast is used because NavigatorScreen is a separate base next to QWidget; a screen
    // without it gets the defaults.
    auto* contract = dynamic_cast<NavigatorScreen*>(screen);
    bar->setFixedHeight(contract && contract->barFollowsTextScale() ? titleBarHeight(textScale()) : scaled(56));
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
    // A window title set by the screen wins over the title passed in; eventFilter keeps following
    // later changes.
    const QString shownTitle = screen->windowTitle().isEmpty() ? title : screen->windowTitle();
    auto* heading = new BarTitle(shownTitle, bar);
    heading->setObjectName(QStringLiteral("navigatorTitle"));
    heading->setTextFormat(Qt::PlainText);
    ui::setPixelFont(heading, scaled(20), QFont::DemiBold);
    barLayout->addWidget(heading, 1);
    if (contract) {
        // Adding the actions to the layout reparents them into the bar, which then owns them.
        if (QWidget* actions = contract->takeBarActions()) barLayout->addWidget(actions);
    }
    layout->addWidget(bar);
    screen->setParent(page);
    screen->installEventFilter(this);
    layout->addWidget(screen, 1);
    addWidget(page);
    // fallbackTitle keeps the title given to push, which is used again when the screen clears its
    // window title.
    m_entries.push_back({page, screen, heading, title, std::move(onClosed)});
    setCurrentWidget(page);
    // Focus goes to the back button so keyboard users land in the new bar.
    backButton->setFocus();
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    // Only WindowTitleChange is acted on, and every event is still passed on to the base class.
    if (event->type() == QEvent::WindowTitleChange) {
        for (auto& entry : m_entries) {
            if (entry.screen == watched && entry.heading) {
                const QString title = entry.screen->windowTitle();
                entry.heading->setText(title.isEmpty() ? entry.fallbackTitle : title);
            }
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

bool Navigator::pop() {
    if (m_entries.empty()) return false;
    // Only the top screen is asked; a screen without the contract always leaves.
    if (auto* contract = dynamic_cast<NavigatorScreen*>(m_entries.back().screen.data())) {
        if (!contract->mayLeave()) {
            emit leaveRefused();
            return false;
        }
    }
    Entry entry = std::move(m_entries.back());
    m_entries.pop_back();
    close(std::move(entry));
    return true;
}

void Navigator::closeAll() {
    while (!m_entries.empty()) {
        Entry entry = std::move(m_entries.back());
        m_entries.pop_back();
        close(std::move(entry));
    }
}

void Navigator::close(Entry entry) {
    if (entry.screen) entry.screen->removeEventFilter(this);
    if (entry.page) {
        removeWidget(entry.page);
        delete entry.page.data();
    }
    // After the removal, count() - 1 is the newest remaining page, or the root when none remain.
    setCurrentIndex(count() - 1);
    // onClosed runs after the page and screen are deleted, so it must not reach into them.
    if (entry.onClosed) entry.onClosed();
    emit screenClosed();
}

QWidget* Navigator::top() const {
    // This returns the page with its bar, or the root when nothing is pushed.
    return currentWidget();
}

QWidget* Navigator::topScreen() const {
    return m_entries.empty() ? nullptr : m_entries.back().screen.data();
}

QString Navigator::topTitle() const {
    // This is the title currently shown, whether the window title or the fallback.
    return m_entries.empty() || !m_entries.back().heading ? QString() : m_entries.back().heading->text();
}

}  // namespace corvalix::app
