/*
 * Keeps every academy's authored courses in memory under one mutex: the constructor and add read
 * courses.json, the queries hand back copies, and the create methods and withCourse change the
 * stored courses. Creations are remembered in m_creations by academy and request id, so a replayed
 * request returns its first path without creating anything again. save and load turn the courses
 * and that map into JSON and back. Malformed courses.json throws std::runtime_error; an unknown
 * course or section throws HttpError 404.
 */
#include "course_model.h"

#include "crypto.h"
#include "http.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace academy {

namespace {

// An absent key reads as empty text, but a present value of another type (number, null, object)
// throws, so a wrong type is never stored silently.
std::string textAt(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("courses.json: \"") + key + "\" must be text");
    return it->get<std::string>();
}

// Being noreturn lets courseLocked end after calling it without a return statement.
[[noreturn]] void courseMissing() {
    throw HttpError{404, "This course is not available.", "course_not_found"};
}

}  // namespace

CourseModel::CourseModel(const std::filesystem::path& dataDir) {
    // A courses.json that cannot be opened leaves the model empty; one that opens but is not valid
    // JSON throws from parse.
    std::ifstream in(dataDir / "courses.json");
    if (!in) return;
    add(Json::parse(in));
}

// Appends course by course under the lock, so a throw partway keeps the courses already pushed.
// Course, section and lesson ids must be UUIDs and academyId non-empty. Missing fields take the
// defaults written here, and a lesson's draft defaults to false here though AuthoredLesson
// defaults it to true.
void CourseModel::add(const Json& doc) {
    std::lock_guard lock(m_mutex);
    for (const Json& c : doc.at("courses")) {
        AuthoredCourse course;
        course.id = textAt(c, "id");
        course.academyId = textAt(c, "academyId");
        if (!isUuid(course.id) || course.academyId.empty()) throw std::runtime_error("courses.json: course id");
        course.title = textAt(c, "title");
        course.description = textAt(c, "description");
        course.status = c.value("status", std::string("draft"));
        course.notice = textAt(c, "notice");
        course.editable = c.value("editable", true);
        course.mediaEnabled = c.value("mediaEnabled", false);
        for (const Json& s : c.value("sections", Json::array())) {
            // Lessons take their sectionId from the section they are nested in, not from a field
            // of their own.
            AuthoredSection section{textAt(s, "id"), textAt(s, "title")};
            if (!isUuid(section.id)) throw std::runtime_error("courses.json: section id");
            for (const Json& l : s.value("lessons", Json::array())) {
                AuthoredLesson lesson;
                lesson.id = textAt(l, "id");
                if (!isUuid(lesson.id)) throw std::runtime_error("courses.json: lesson id");
                lesson.sectionId = section.id;
                lesson.title = textAt(l, "title");
                lesson.body = textAt(l, "body");
                lesson.kind = l.value("kind", std::string("text"));
                lesson.draft = l.value("draft", false);
                lesson.mediaReady = l.value("mediaReady", false);
                // Revisions are not read from the file and stay at 1; mediaVersion starts at 1
                // only for lessons marked mediaReady.
                lesson.mediaVersion = lesson.mediaReady ? 1 : 0;
                course.lessons.push_back(std::move(lesson));
            }
            course.sections.push_back(std::move(section));
        }
        m_courses.push_back(std::move(course));
    }
}

// Writes every field load reads back, including the revisions courses.json never supplies. Each
// creation becomes a three-element array [academyId, requestId, path].
Json CourseModel::save() const {
    std::lock_guard lock(m_mutex);
    Json courses = Json::array();
    for (const auto& c : m_courses) {
        Json sections = Json::array();
        for (const auto& s : c.sections) sections.push_back({{"id", s.id}, {"title", s.title}});
        Json lessons = Json::array();
        for (const auto& l : c.lessons)
            lessons.push_back({{"id", l.id},
                               {"sectionId", l.sectionId},
                               {"title", l.title},
                               {"body", l.body},
                               {"kind", l.kind},
                               {"draft", l.draft},
                               {"revision", l.revision},
                               {"mediaVersion", l.mediaVersion},
                               {"mediaReady", l.mediaReady}});
        courses.push_back({{"id", c.id},
                           {"academyId", c.academyId},
                           {"title", c.title},
                           {"description", c.description},
                           {"status", c.status},
                           {"notice", c.notice},
                           {"editable", c.editable},
                           {"mediaEnabled", c.mediaEnabled},
                           {"revision", c.revision},
                           {"structureRevision", c.structureRevision},
                           {"policyVersion", c.policyVersion},
                           {"sections", std::move(sections)},
                           {"lessons", std::move(lessons)}});
    }
    Json creations = Json::array();
    for (const auto& [key, id] : m_creations) creations.push_back({key.first, key.second, id});
    return {{"courses", std::move(courses)}, {"creations", std::move(creations)}};
}

// Parses everything into locals before taking the lock, so a missing field or wrong type throws
// with the model unchanged; then both collections are replaced, not merged. Unlike add, every
// field is required and ids are not checked as UUIDs.
void CourseModel::load(const Json& saved) {
    std::vector<AuthoredCourse> courses;
    for (const Json& c : saved.at("courses")) {
        AuthoredCourse course;
        course.id = c.at("id").get<std::string>();
        course.academyId = c.at("academyId").get<std::string>();
        course.title = c.at("title").get<std::string>();
        course.description = c.at("description").get<std::string>();
        course.status = c.at("status").get<std::string>();
        course.notice = c.at("notice").get<std::string>();
        course.editable = c.at("editable").get<bool>();
        course.mediaEnabled = c.at("mediaEnabled").get<bool>();
        course.revision = c.at("revision").get<int>();
        course.structureRevision = c.at("structureRevision").get<int>();
        course.policyVersion = c.at("policyVersion").get<int>();
        for (const Json& s : c.at("sections"))
            course.sections.push_back({s.at("id").get<std::string>(), s.at("title").get<std::string>()});
        for (const Json& l : c.at("lessons")) {
            AuthoredLesson lesson;
            lesson.id = l.at("id").get<std::string>();
            lesson.sectionId = l.at("sectionId").get<std::string>();
            lesson.title = l.at("title").get<std::string>();
            lesson.body = l.at("body").get<std::string>();
            lesson.kind = l.at("kind").get<std::string>();
            lesson.draft = l.at("draft").get<bool>();
            lesson.revision = l.at("revision").get<int>();
            lesson.mediaVersion = l.at("mediaVersion").get<int>();
            lesson.mediaReady = l.at("mediaReady").get<bool>();
            course.lessons.push_back(std::move(lesson));
        }
        courses.push_back(std::move(course));
    }
    std::map<std::pair<std::string, std::string>, std::string> creations;
    for (const Json& c : saved.at("creations"))
        creations[{c.at(0).get<std::string>(), c.at(1).get<std::string>()}] = c.at(2).get<std::string>();
    std::lock_guard lock(m_mutex);
    m_courses = std::move(courses);
    m_creations = std::move(creations);
}

std::vector<AuthoredCourse> CourseModel::courses(const std::string& academyId) const {
    std::lock_guard lock(m_mutex);
    std::vector<AuthoredCourse> out;
    for (const auto& c : m_courses)
        if (c.academyId == academyId) out.push_back(c);
    return out;
}

// Returns a copy; a course id under another academy is treated as unknown.
std::optional<AuthoredCourse> CourseModel::course(const std::string& academyId, const std::string& courseId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_courses)
        if (c.academyId == academyId && c.id == courseId) return c;
    return std::nullopt;
}

// Only the academy's courses are searched; the first match wins, and the pair holds copies of both
// course and lesson.
std::optional<std::pair<AuthoredCourse, AuthoredLesson>> CourseModel::lesson(const std::string& academyId,
                                                                             const std::string& lessonId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_courses) {
        if (c.academyId != academyId) continue;
        for (const auto& l : c.lessons)
            if (l.id == lessonId) return std::make_pair(c, l);
    }
    return std::nullopt;
}

// Takes no lock itself: courses() locks, and std::mutex is not recursive, so locking here as well
// would deadlock. staffLessonList relies on course() the same way.
Json CourseModel::staffCourseList(const std::string& academyId) const {
    Json out = Json::array();
    for (const auto& c : courses(academyId)) out.push_back({{"id", c.id}, {"title", c.title}});
    return out;
}

std::optional<Json> CourseModel::staffLessonList(const std::string& academyId, const std::string& courseId) const {
    const auto c = course(academyId, courseId);
    if (!c) return std::nullopt;
    Json out = Json::array();
    for (const auto& l : c->lessons) out.push_back({{"id", l.id}, {"title", l.title}, {"kind", l.kind}});
    return out;
}

// Returns false both for an unknown lesson and for one whose kind is neither audio nor video,
// which is left unchanged. A publish bumps mediaVersion and revision, e.g. mediaVersion 1 becomes
// 2.
bool CourseModel::recordingPublished(const std::string& academyId, const std::string& lessonId) {
    std::lock_guard lock(m_mutex);
    for (auto& c : m_courses) {
        if (c.academyId != academyId) continue;
        for (auto& l : c.lessons) {
            if (l.id != lessonId) continue;
            if (l.kind != "audio" && l.kind != "video") return false;
            ++l.mediaVersion;
            l.mediaReady = true;
            ++l.revision;
            return true;
        }
    }
    return false;
}

// The caller must already hold m_mutex. The reference points into m_courses and stays valid only
// while the lock is held and nothing is pushed to the vector.
AuthoredCourse& CourseModel::courseLocked(const std::string& academyId, const std::string& courseId) {
    for (auto& c : m_courses)
        if (c.academyId == academyId && c.id == courseId) return c;
    courseMissing();
}

std::string CourseModel::createCourse(const std::string& academyId, const std::string& requestId,
                                      const std::string& title, const std::string& description) {
    std::lock_guard lock(m_mutex);
    // The replay key is academy plus request id only, shared by courses, sections and lessons, so
    // reusing a request id for another kind of creation returns the earlier path.
    const auto key = std::make_pair(academyId, requestId);
    if (const auto it = m_creations.find(key); it != m_creations.end()) return it->second;
    AuthoredCourse course;
    course.id = randomUuid();
    course.academyId = academyId;
    course.title = title;
    course.description = description;
    course.sections.push_back({randomUuid(), "Getting started"});
    // The path, "/" plus the new id, is built before the course is moved into the vector; a new
    // course starts with one "Getting started" section and its revisions at 1.
    const std::string open = "/" + course.id;
    m_courses.push_back(std::move(course));
    m_creations[key] = open;
    return open;
}

std::string CourseModel::createSection(const std::string& academyId, const std::string& courseId,
                                       const std::string& requestId, const std::string& title) {
    std::lock_guard lock(m_mutex);
    const auto key = std::make_pair(academyId, requestId);
    if (const auto it = m_creations.find(key); it != m_creations.end()) return it->second;
    // courseLocked throws before anything is recorded, so a request that failed with 404 can be
    // retried with the same id later.
    AuthoredCourse& c = courseLocked(academyId, courseId);
    c.sections.push_back({randomUuid(), title});
    // A new section bumps structureRevision but not revision.
    ++c.structureRevision;
    const std::string open = "/" + c.id;
    m_creations[key] = open;
    return open;
}

std::string CourseModel::createLesson(const std::string& academyId, const std::string& courseId,
                                      const std::string& sectionId, const std::string& requestId,
                                      const std::string& title, const std::string& body, const std::string& kind) {
    std::lock_guard lock(m_mutex);
    const auto key = std::make_pair(academyId, requestId);
    if (const auto it = m_creations.find(key); it != m_creations.end()) return it->second;
    AuthoredCourse& c = courseLocked(academyId, courseId);
    const bool sectionKnown =
        std::any_of(c.sections.begin(), c.sections.end(), [&](const AuthoredSection& s) { return s.id == sectionId; });
    // The section must belong to this course; a section id from another course is refused.
    if (!sectionKnown) throw HttpError{404, "This section is not available.", "section_not_found"};
    AuthoredLesson lesson;
    lesson.id = randomUuid();
    lesson.sectionId = sectionId;
    lesson.title = title;
    lesson.body = body;
    lesson.kind = kind;
    // Built before lesson is moved, while lesson.id is intact. New lessons keep the AuthoredLesson
    // defaults: draft true, revision 1, mediaVersion 0.
    const std::string open = "/" + c.id + "/lessons/" + lesson.id;
    // Pages list lessons section by section, so the vector keeps only the order within each.
    c.lessons.push_back(std::move(lesson));
    ++c.structureRevision;
    m_creations[key] = open;
    return open;
}

}  // namespace academy
