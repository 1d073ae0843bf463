#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QMenu;
class QToolButton;

namespace corvalix::app {

// A row of title-bar actions that folds into one "Workspace navigation" menu on narrow windows or
// with large text.
class WorkspaceActions : public QWidget {
    Q_OBJECT
public:
    struct Button {
        QString label;
        std::function<void()> action;  // empty: shown disabled
    };

    static constexpr const char* kMenuName = "Workspace navigation";

    explicit WorkspaceActions(std::vector<Button> buttons, QWidget* parent = nullptr);

    // Side by side only when the window is at least 480 wide and 14-unit text scales to at most 20.
    static bool folds(int windowWidth, double textScale);

    bool folded() const { return m_folded; }
    QToolButton* menuButton() const { return m_menuButton; }
    QMenu* menu() const { return m_menu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    int windowWidth() const;

    std::vector<Button> m_buttons;
    bool m_folded = false;
    bool m_built = false;
    QPointer<QWidget> m_watchedWindow;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
};

}  // namespace corvalix::app
