#include "course_model.h"

#include "crypto.h"
#include "http.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace academy {

namespace {

std::string textAt(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("courses.json: \"") + key + "\" must be text");
    return it->get<std::string>();
}

[[noreturn]] void courseMissing() {
    throw HttpError{404, "This course is not available.", "course_not_found"};
}

}  // namespace

CourseModel::CourseModel(const std::filesystem::path& dataDir) {
    std::ifstream in(dataDir / "courses.json");
    if (!in) return;
    add(Json::parse(in));
}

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
                lesson.mediaVersion = lesson.mediaReady ? 1 : 0;
                course.lessons.push_back(std::move(lesson));
            }
            course.sections.push_back(std::move(section));
        }
        m_courses.push_back(std::move(course));
    }
}

std::vector<AuthoredCourse> CourseModel::courses(const std::string& academyId) const {
    std::lock_guard lock(m_mutex);
    std::vector<AuthoredCourse> out;
    for (const auto& c : m_courses)
        if (c.academyId == academyId) out.push_back(c);
    return out;
}

std::optional<AuthoredCourse> CourseModel::course(const std::string& academyId, const std::string& courseId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_courses)
        if (c.academyId == academyId && c.id == courseId) return c;
    return std::nullopt;
}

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

AuthoredCourse& CourseModel::courseLocked(const std::string& academyId, const std::string& courseId) {
    for (auto& c : m_courses)
        if (c.academyId == academyId && c.id == courseId) return c;
    courseMissing();
}

std::string CourseModel::createCourse(const std::string& academyId, const std::string& requestId,
                                      const std::string& title, const std::string& description) {
    std::lock_guard lock(m_mutex);
    const auto key = std::make_pair(academyId, requestId);
    if (const auto it = m_creations.find(key); it != m_creations.end()) return it->second;
    AuthoredCourse course;
    course.id = randomUuid();
    course.academyId = academyId;
    course.title = title;
    course.description = description;
    course.sections.push_back({randomUuid(), "Getting started"});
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
    AuthoredCourse& c = courseLocked(academyId, courseId);
    c.sections.push_back({randomUuid(), title});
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
    if (!sectionKnown) throw HttpError{404, "This section is not available.", "section_not_found"};
    AuthoredLesson lesson;
    lesson.id = randomUuid();
    lesson.sectionId = sectionId;
    lesson.title = title;
    lesson.body = body;
    lesson.kind = kind;
    const std::string open = "/" + c.id + "/lessons/" + lesson.id;
    // Pages list lessons section by section, so the vector keeps only the order within each.
    c.lessons.push_back(std::move(lesson));
    ++c.structureRevision;
    m_creations[key] = open;
    return open;
}

}  // namespace academy
