#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <functional>

class QPushButton;

namespace corvalix::app {

// Full screens pushed over the workspace, each under a bar with its own back control. Closing a
// screen deletes it (which releases its gate, store lock and timers) and then runs its close action.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    void setRoot(QWidget* root);
    // Takes ownership of screen.
    void push(QWidget* screen, const QString& title, std::function<void()> onClosed = {});
    // Closes the top screen; false when only the root is showing.
    bool pop();
    int depth() const { return count() - 1; }
    QWidget* top() const;

signals:
    void screenClosed();

private:
    struct Entry {
        QPointer<QWidget> page;
        std::function<void()> onClosed;
    };
    std::vector<Entry> m_entries;
};

}  // namespace corvalix::app
