#pragma once

#include "json.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace academy {

// Courses as staff author them: sections, lessons (text, assignment, document, audio, video), their
// revisions and visibility. Loaded from courses.json; shared by the course editor's routes and the
// recording uploads. Every method takes the one lock; answers are copies.
struct AuthoredLesson {
    std::string id, sectionId, title, body, kind;
    bool draft = true;
    int revision = 1;
    int mediaVersion = 0;  // bumped by a published recording (audio and video lessons)
    bool mediaReady = false;
};

struct AuthoredSection {
    std::string id, title;
};

struct AuthoredCourse {
    std::string id, academyId, title, description, status = "draft", notice;
    bool editable = true;
    bool mediaEnabled = false;
    int revision = 1;
    int structureRevision = 1;
    int policyVersion = 1;
    std::vector<AuthoredSection> sections;
    std::vector<AuthoredLesson> lessons;  // in order within each section
};

// The editor's light markup ("## " headings, "- " bullets, "**bold**") as a lesson document.
Json authoredDocument(const std::string& text);

class CourseModel {
public:
    static constexpr const char* kMediaKinds[] = {"audio", "video"};

    explicit CourseModel(const std::filesystem::path& dataDir);

    // {"courses": [...]} in courses.json's shape; throws std::runtime_error on malformed data.
    void add(const Json& doc);

    std::vector<AuthoredCourse> courses(const std::string& academyId) const;
    std::optional<AuthoredCourse> course(const std::string& academyId, const std::string& courseId) const;
    // The lesson and its course, when the lesson belongs to the academy.
    std::optional<std::pair<AuthoredCourse, AuthoredLesson>> lesson(const std::string& academyId,
                                                                    const std::string& lessonId) const;

    // For the recording uploads: [{"id","title"}] of every course (drafts too), and
    // [{"id","title","kind"}] of one course's lessons (drafts too), or absent for an unknown course.
    Json staffCourseList(const std::string& academyId) const;
    std::optional<Json> staffLessonList(const std::string& academyId, const std::string& courseId) const;
    // A published recording: the lesson's media version goes up and it is ready; false when unknown.
    bool recordingPublished(const std::string& academyId, const std::string& lessonId);

    // Runs `change` on the course under the lock; HttpError 404 when unknown.
    template <class F>
    auto withCourse(const std::string& academyId, const std::string& courseId, F&& change) {
        std::lock_guard lock(m_mutex);
        return change(courseLocked(academyId, courseId));
    }
    // Creations, once per request id: a replay of the same id answers the first "open" and changes
    // nothing. Sections and lessons need an existing course (and section); HttpError 404 otherwise.
    std::string createCourse(const std::string& academyId, const std::string& requestId, const std::string& title,
                             const std::string& description);
    std::string createSection(const std::string& academyId, const std::string& courseId, const std::string& requestId,
                              const std::string& title);
    std::string createLesson(const std::string& academyId, const std::string& courseId, const std::string& sectionId,
                             const std::string& requestId, const std::string& title, const std::string& body,
                             const std::string& kind);

    // Every course as it stands and the creations seen, for the saved world; load replaces them.
    Json save() const;
    void load(const Json& saved);

private:
    AuthoredCourse& courseLocked(const std::string& academyId, const std::string& courseId);

    mutable std::mutex m_mutex;
    std::vector<AuthoredCourse> m_courses;
    std::map<std::pair<std::string, std::string>, std::string> m_creations;
};

}  // namespace academy
