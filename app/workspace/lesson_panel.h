#pragma once

#include "embedding/json.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class NativeDocumentView;
class LiveLessonSummary;
class WatermarkedLesson;
class Workspace;

// The open lesson below the workspace panels: title, the watermarked text, live schedule or
// document, the watermark line and the lesson's actions. It holds no lesson state of its own beyond
// the completion it has confirmed for the record it shows; the rest is read from the workspace.
class LessonPanel : public QWidget {
    Q_OBJECT
public:
    // Screens the panel opens over the workspace; an absent factory opens nothing yet.
    struct Screens {
        std::function<QWidget*(NativeApi& api, const QString& accountId, const QString& academyId,
                               const QString& assessmentId)>
            assessmentAttempt;
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId,
                               const QString& lessonId)>
            practice;
        std::function<QWidget*(NativeApi& api, const QString& academyId, const QString& accountId,
                               const QString& lessonId)>
            recording;
        std::function<QWidget*(NativeApi& api, const QString& accountId, const QString& academyId,
                               const QString& lessonId)>
            assignment;
    };

    static constexpr const char* kProtectionUnavailable = "Capture protection is unavailable.";

    LessonPanel(Workspace& workspace, const Json& lesson, Screens screens, QWidget* parent = nullptr);

    // True when `lesson` is the record this panel draws, apart from what the periodic check refreshes.
    bool shows(const Json& lesson) const;
    // Takes the workspace's current copy of the record (fresh "completed", "canComplete", "sessions")
    // and its busy flag and rendered revision.
    void refresh(const Json& lesson);

    const Json& lesson() const { return m_lesson; }
    NativeDocumentView* documentView() const { return m_document; }
    LiveLessonSummary* liveSummary() const { return m_live; }
    WatermarkedLesson* watermarked() const { return m_watermarked; }
    // The buttons shown now, by their text.
    QStringList actions() const;
    QPushButton* action(const QString& text) const;

    // The document route for a lesson at a revision, as the viewer fetches it.
    static QString documentPath(const Workspace& workspace, const QString& lessonId, const QString& revision);

    // What the buttons do.
    void markComplete();
    void openLinked();
    void openRecording();
    void openAssignment();
    // The completion call succeeded for the record this panel shows.
    void confirmCompleted();

private:
    enum class Opened { LinkedTest, Practice, Recording, Assignment };
    void renderActions();
    void openOver(Opened kind);

    QPointer<Workspace> m_workspace;
    Screens m_screens;
    Json m_lesson;
    bool m_completedHere = false;  // confirmed by this panel's completion call for this record
    WatermarkedLesson* m_watermarked = nullptr;
    NativeDocumentView* m_document = nullptr;
    LiveLessonSummary* m_live = nullptr;
    QWidget* m_actions = nullptr;
};

// Makes `workspace` draw its lessons with LessonPanel. The same panel (and so the same document
// view and overlay) is kept across the workspace's redraws for as long as the same record is shown.
void installLessonPanel(Workspace& workspace, LessonPanel::Screens screens = {});

}  // namespace corvalix::app
