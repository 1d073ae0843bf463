/*
 * Fills only the assessment-attempt slot, with one lambda shared by the workspace and the lesson
 * panel. Every other slot stays empty, so those screens do not open.
 */
#include "screen_factories.h"

#include "app/learner/assessment_attempt.h"

namespace corvalix::app {

ScreenFactories screenFactories() {
    ScreenFactories f;
    // One line per area: f.workspace.<slot> = ...; f.lessonPanel.<slot> = ...;
    f.workspace.assessmentAttempt = f.lessonPanel.assessmentAttempt =
        [](NativeApi& api, const QString& accountId, const QString& academyId, const QString& assessmentId) -> QWidget* {
        return new AssessmentAttemptPage(api, accountId, academyId, assessmentId);
    };
    return f;
}

}  // namespace corvalix::app
