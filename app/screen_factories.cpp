/*
 * Builds the table of screen factories that the workspace and lesson panel open screens through.
 * Each assigned slot holds a capture-free lambda that constructs a new page from the shared
 * NativeApi and the ids it is given, and returns it as a plain QWidget pointer. The staff
 * workspace factory nests further factories: it hands StaffWorkspace a course editor factory, and
 * that factory hands CourseAuthoring a recording uploader and BatchEditor::create as its document
 * editor, so each screen only creates its children on demand.
 */
#include "screen_factories.h"

#include "app/learner/assessment_attempt.h"
#include "app/learner/assignment_page.h"
#include "app/learner/certificates_page.h"
#include "app/learner/media_lesson_page.h"
#include "app/learner/practice_page.h"
#include "app/staff/batch_editor.h"
#include "app/staff/course_authoring.h"
#include "app/staff/media_upload_page.h"
#include "app/staff/staff_workspace.h"

namespace corvalix::app {

ScreenFactories screenFactories() {
    ScreenFactories f;
    // One line per area: f.workspace.<slot> = ...; f.lessonPanel.<slot> = ...;
    f.lessonPanel.assignment = [](NativeApi& api, const QString& accountId, const QString& academyId,
                                  const QString& lessonId) -> QWidget* {
        // The parameter order differs between slots: here the account comes before the academy, as
        // AssignmentPage takes them, while practice and recording take the academy first.
        return new AssignmentPage(api, accountId, academyId, lessonId);
    };
    f.workspace.staffWorkspace = [](NativeApi& api, const QString& academyId, const QString& accountId) -> QWidget* {
        staff::StaffWorkspace::Options options;
        options.courseEditor = [](NativeApi& api, const QString& academyId, const QString& accountId) -> QWidget* {
            staff::CourseAuthoring::Options authoring;
            authoring.recordingUploader = [](NativeApi& api, const QString& academyId, const QString& accountId,
                                             const QString& courseId, const QString& lessonId) -> QWidget* {
                return new staff::MediaUploadPage(api, academyId, accountId, courseId, lessonId);
            };
            // A plain function pointer fills the slot, the same one the workspace's own batch
            // editor slot uses.
            authoring.documentEditor = &staff::BatchEditor::create;
            return new staff::CourseAuthoring(api, academyId, accountId, std::move(authoring));
        };
        options.batchEditor = &staff::BatchEditor::create;
        return new staff::StaffWorkspace(api, academyId, accountId, std::move(options));
    };
    f.workspace.certificates = [](NativeApi& api, const QString& academyId) -> QWidget* {
        return new CertificatesPage(api, academyId);
    };
    f.lessonPanel.practice = [](NativeApi& api, const QString& academyId, const QString& accountId,
                                const QString& lessonId) -> QWidget* {
        return new PracticePage(api, academyId, accountId, lessonId);
    };
    f.lessonPanel.recording = [](NativeApi& api, const QString& academyId, const QString& accountId,
                                 const QString& lessonId) -> QWidget* {
        return new MediaLessonPage(api, academyId, accountId, lessonId);
    };
    // The chained assignment stores the same lambda in both slots, so an assessment attempt opens
    // the same page from the sidebar and from a lesson.
    f.workspace.assessmentAttempt = f.lessonPanel.assessmentAttempt =
        [](NativeApi& api, const QString& accountId, const QString& academyId, const QString& assessmentId) -> QWidget* {
        return new AssessmentAttemptPage(api, accountId, academyId, assessmentId);
    };
    f.workspace.recordings = [](NativeApi& api, const QString& academyId, const QString& accountId) -> QWidget* {
        // Built without course and lesson ids, unlike the uploader that course authoring opens for
        // a single lesson.
        return new staff::MediaUploadPage(api, academyId, accountId);
    };
    return f;
}

}  // namespace corvalix::app
