#pragma once

#include "workspace.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QScrollArea;

namespace corvalix::app {
class WatermarkCycle;
}
class QLabel;
class QHBoxLayout;

namespace corvalix::app {

// A sidebar entry: a checkable button that assistive technology reports as selectable, and as
// selected while it names the current view.
class SidebarEntry : public QPushButton {
    Q_OBJECT
public:
    explicit SidebarEntry(const QString& text, QWidget* parent = nullptr);
};

// Draws the workspace state: the responsive frame with its sidebar (fixed column or drawer), the
// title area, the panels, the lists, the lesson slot and the transient notice. It decides nothing.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceView(Workspace& workspace);

    void render(const WorkspaceState& state);
    void setLessonPanel(Workspace::LessonPanel panel) { m_lessonPanel = std::move(panel); }

    bool compact() const { return m_compact; }
    bool drawerOpen() const { return m_drawerOpen; }
    void setDrawerOpen(bool open);
    void showNotice(const QString& text, std::chrono::milliseconds duration);
    bool noticeVisible() const;
    WatermarkCycle* lessonCycle(const QString& identifier, std::chrono::milliseconds interval);

    // For tests and screenshots.
    QWidget* sidebar() const { return m_sidebar; }
    QWidget* content() const { return m_content; }
    QWidget* drawer() const { return m_drawer; }
    QLabel* notice() const { return m_notice; }
    QList<SidebarEntry*> entries() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame();
    QWidget* buildSidebar(const WorkspaceState& state, QWidget* parent);
    QWidget* buildContent(const WorkspaceState& state);
    void addTitleArea(const WorkspaceState& state, class QVBoxLayout* column, QWidget* parent);
    void addPanels(const WorkspaceState& state, class QVBoxLayout* column, QWidget* parent);
    void addList(const WorkspaceState& state, class QVBoxLayout* column, QWidget* parent);
    void placeOverlays();

    Workspace& m_workspace;
    Workspace::LessonPanel m_lessonPanel;
    bool m_compact = false;
    bool m_frameBuilt = false;
    bool m_drawerOpen = false;
    QWidget* m_sidebarHost = nullptr;  // the fixed column (wide) or the drawer (compact)
    QWidget* m_sidebar = nullptr;
    QWidget* m_titleBar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_drawer = nullptr;
    QWidget* m_scrim = nullptr;
    QLabel* m_notice = nullptr;
    QTimer m_noticeTimer;
    WorkspaceState m_last;
    QPointer<WatermarkCycle> m_lessonCycle;
};

}  // namespace corvalix::app
