#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace corvalix::app {

// What a pushed screen may tell the navigator; a screen that needs none of it need not implement it.
// Implemented next to QWidget (the navigator finds it with dynamic_cast on the pushed widget).
class NavigatorScreen {
public:
    virtual ~NavigatorScreen() = default;
    // Asked before the back button, the Back shortcut or a programmatic pop removes the screen. A
    // screen busy with a save answers false and may lock with its own text.
    virtual bool mayLeave() { return true; }
    // Controls for the trailing end of the bar, asked once when the screen is pushed; the bar takes
    // ownership. Null for none.
    virtual QWidget* takeBarActions() { return nullptr; }
    // Staff screens size their bar by the text scale (see titleBarHeight) instead of 56 scaled units.
    virtual bool barFollowsTextScale() const { return false; }
};

// The bar height of a screen whose bar follows the text scale: 24 units at that scale, kept
// within 32-96 pixels, plus 24.
int titleBarHeight(double textScale);

// Full screens pushed over the workspace, each under a bar with its own back control and title.
// The title is the screen's window title when it sets one (and follows its changes), else the title
// given to push. Closing a screen deletes it (which releases its gate and timers; work that must
// outlive it lives in a ScreenWork) and then runs its close action.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void setRoot(QWidget* root);
    // Takes ownership of screen.
    void push(QWidget* screen, const QString& title = {}, std::function<void()> onClosed = {});
    // Closes the top screen when it agrees to leave; false when it refused or only the root shows.
    bool pop();
    // Closes every pushed screen without asking (sign-out, academy change).
    void closeAll();
    int depth() const { return count() - 1; }
    QWidget* top() const;
    // The screen widget pushed last (not its page with the bar), or null.
    QWidget* topScreen() const;
    QString topTitle() const;

signals:
    void screenClosed();
    // A screen refused to leave.
    void leaveRefused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        QPointer<QWidget> screen;
        QPointer<QLabel> heading;
        QString fallbackTitle;
        std::function<void()> onClosed;
    };
    void close(Entry entry);
    std::vector<Entry> m_entries;
};

}  // namespace corvalix::app
