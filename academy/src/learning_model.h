#pragma once

#include "json.h"
#include "routes_documents.h"
#include "state.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace academy {

struct Exchange;
class CourseModel;

struct Lesson {
    std::string id, courseId, academyId, title, kind, description, body, after;
    Json sessions = Json::array();
    Json file;      // {"name", "mime"} of a file under data/documents, or null
    Json document;  // a rich lesson document, or null
    // The lesson's whole source entry, so an area can read keys of its own ("media", "practice", ...).
    Json source = Json::object();
    int revision = 1;

    std::string revisionText() const { return "rev-" + std::to_string(revision); }
};

struct Course {
    std::string id, academyId, title, description;
    std::vector<std::string> lessonIds;
};

// Academies' courses, lessons, completion and assigned assessments: the model every learner and staff
// area shares. Loaded from learning.json; an area may add courses and lessons from its own data file
// with addCourses, and extra keys to the learner's lesson payload with addDecorator, so areas never
// edit one shared file. Every method takes the one lock.
class Learning {
public:
    // Adds a key or two to the learner's lesson payload; runs without the model's lock held.
    using Decorator = std::function<void(const Lesson& lesson, const Account& reader, Json& payload)>;

    explicit Learning(const std::filesystem::path& dataDir);

    // The course editor's courses: a published course and its visible lessons are part of the
    // learner's curriculum, as the editor leaves them at this moment.
    void useAuthored(const CourseModel* authored) { m_authored = authored; }
    // The title of a course of either kind, or "".
    std::string courseTitle(const std::string& academyId, const std::string& courseId) const;

    // {"courses": [...]} in learning.json's shape. A course whose id already exists gets the listed
    // lessons appended. Throws std::runtime_error on malformed data.
    void addCourses(const Json& doc);
    // Reads an area's own data file in the data folder (absent: nothing is added).
    void addCoursesFrom(const std::string& fileName);
    void addDecorator(Decorator decorator);
    // Sets keys of one catalogue entry from an area's own records (its attempts); runs without the
    // model's lock held.
    using AssessmentDecorator = std::function<void(const std::string& academyId, const std::string& accountId, Json& item)>;
    void addAssessmentDecorator(AssessmentDecorator decorator);

    // Learner views; HttpError for an unknown or locked lesson.
    Json courses(const std::string& academyId) const;
    std::optional<Json> lessons(const std::string& academyId, const std::string& courseId,
                                const std::string& accountId) const;
    Json lesson(const std::string& academyId, const std::string& lessonId, const Account& account,
                const std::string& academyName) const;
    LessonFile file(const std::string& academyId, const std::string& lessonId, const std::string& accountId) const;
    Json complete(const std::string& academyId, const std::string& lessonId, const std::string& accountId,
                  const Json& body);
    Json assessments(const std::string& academyId, const std::string& accountId) const;

    // For other areas. A copy of the lesson as the reader may open it; HttpError 404/403 as the lesson
    // route answers.
    Lesson lessonFor(const std::string& academyId, const std::string& lessonId, const std::string& accountId) const;
    // A copy of any lesson, unchecked (staff areas, fault hooks).
    std::optional<Lesson> find(const std::string& lessonId) const;
    std::optional<Course> course(const std::string& courseId) const;
    std::vector<Course> allCourses() const;
    // The assessment records of learning.json as they stand.
    Json assessmentRecords() const;
    bool completed(const std::string& accountId, const std::string& lessonId) const;
    void markCompleted(const std::string& accountId, const std::string& lessonId);
    // A new revision, as a trainer's edit gives; false for an unknown lesson.
    bool revise(const std::string& lessonId);

    // Completion and lesson revisions, for the saved world; load replaces them.
    Json save() const;
    void load(const Json& saved);

private:
    void addCoursesLocked(const Json& doc);
    Lesson parseLesson(const Json& entry, const Course& course) const;
    bool completedLocked(const std::string& accountId, const std::string& lessonId) const;
    bool lockedLocked(const std::string& accountId, const Lesson& l) const;
    Lesson readableLocked(const std::string& academyId, const std::string& lessonId, const std::string& accountId) const;
    // A visible lesson of a published authored course, as learners see it.
    std::optional<Lesson> authoredLesson(const std::string& academyId, const std::string& lessonId) const;

    const CourseModel* m_authored = nullptr;

    std::filesystem::path m_dataDir;
    mutable std::mutex m_mutex;
    std::vector<Course> m_courses;
    std::map<std::string, Lesson> m_lessons;
    std::set<std::pair<std::string, std::string>> m_completed;
    Json m_assessments = Json::array();
    std::vector<Decorator> m_decorators;
    std::vector<AssessmentDecorator> m_assessmentDecorators;
};

// The caller's membership ({"id", "name", "role", "accessMessage"}) of the academy, or 403
// "not_member".
Json membershipOf(State& state, const std::string& accountId, const std::string& academyId);
// Learner routes carry "?view=learner"; anything else is 400.
void requireLearnerView(const Exchange& ex);

}  // namespace academy
