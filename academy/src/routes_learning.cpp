// Courses, lessons, completion and assessments as a learner sees them.
#include "routes_learning.h"

#include "crypto.h"
#include "server.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace academy {

namespace {

struct Lesson {
    std::string id, courseId, academyId, title, kind, description, body, after;
    Json sessions = Json::array();
    Json file;      // {"name", "mime"} of a file under data/documents, or null
    Json document;  // a rich lesson document, or null
    int revision = 1;
};

struct Course {
    std::string id, academyId, title, description;
    std::vector<std::string> lessonIds;
};

Json readLessonFile(const std::filesystem::path& dataDir, const std::string& name) {
    // Only plain names below data/lessons: the data folder is trusted, but a typo must not wander.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        throw std::runtime_error("bad lesson source " + name);
    const auto file = dataDir / "lessons" / name;
    std::ifstream in(file);
    if (!in) throw std::runtime_error("missing lesson source " + file.string());
    try {
        return Json::parse(in);
    } catch (const Json::exception&) {
        throw std::runtime_error("malformed lesson source " + file.string());
    }
}

class Learning {
public:
    explicit Learning(const std::filesystem::path& dataDir) {
        const auto file = dataDir / "learning.json";
        std::ifstream in(file);
        if (!in) return;  // a data folder without learning content serves empty lists
        Json doc;
        try {
            doc = Json::parse(in);
        } catch (const Json::exception&) {
            throw std::runtime_error("malformed data file " + file.string());
        }
        for (const auto& c : doc.value("courses", Json::array())) {
            Course course{c.at("id").get<std::string>(),
                          c.at("academy").get<std::string>(),
                          c.at("title").get<std::string>(),
                          c.value("description", std::string()),
                          {}};
            for (const auto& entry : c.value("lessons", Json::array())) {
                // A lesson may live in its own file under data/lessons, named by "source".
                const Json l = entry.contains("source") ? readLessonFile(dataDir, entry.at("source").get<std::string>())
                                                        : entry;
                Lesson lesson;
                lesson.id = l.at("id").get<std::string>();
                lesson.courseId = course.id;
                lesson.academyId = course.academyId;
                lesson.title = l.at("title").get<std::string>();
                lesson.kind = l.value("kind", std::string("reading"));
                lesson.description = l.value("description", std::string());
                lesson.body = l.value("body", std::string());
                lesson.after = l.value("after", std::string());
                lesson.sessions = l.value("sessions", Json::array());
                lesson.file = l.value("file", Json());
                lesson.document = l.value("document", Json());
                course.lessonIds.push_back(lesson.id);
                m_lessons.emplace(lesson.id, std::move(lesson));
            }
            m_courses.push_back(std::move(course));
        }
        for (const auto& done : doc.value("completed", Json::array()))
            m_completed.insert({done.at("account").get<std::string>(), done.at("lesson").get<std::string>()});
        m_assessments = doc.value("assessments", Json::array());
    }

    Json courses(const std::string& academyId) const {
        std::lock_guard lock(m_mutex);
        Json list = Json::array();
        for (const auto& c : m_courses) {
            if (c.academyId == academyId)
                list.push_back({{"id", c.id}, {"title", c.title}, {"description", c.description}});
        }
        return list;
    }

    std::optional<Json> lessons(const std::string& academyId, const std::string& courseId,
                                const std::string& accountId) const {
        std::lock_guard lock(m_mutex);
        const auto course = std::find_if(m_courses.begin(), m_courses.end(),
                                         [&](const Course& c) { return c.id == courseId && c.academyId == academyId; });
        if (course == m_courses.end()) return std::nullopt;
        Json list = Json::array();
        for (const auto& id : course->lessonIds) {
            const Lesson& l = m_lessons.at(id);
            list.push_back({{"id", l.id},
                            {"title", l.title},
                            {"kind", l.kind},
                            {"description", l.description},
                            {"completed", completedLocked(accountId, l.id)},
                            {"locked", lockedLocked(accountId, l)}});
        }
        return list;
    }

    // The lesson as its reader sees it, or the refusal.
    Json lesson(const std::string& academyId, const std::string& lessonId, const Account& account,
                const std::string& academyName) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_lessons.find(lessonId);
        if (it == m_lessons.end() || it->second.academyId != academyId)
            throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
        const Lesson& l = it->second;
        if (lockedLocked(account.id, l))
            throw HttpError{403, "Complete the earlier lessons to open this one.", "lesson_locked"};
        Json sessions = Json::array();
        for (const auto& s : l.sessions) {
            Json copy = s;
            copy.erase("attendanceByAccount");
            if (s.contains("attendanceByAccount") && s["attendanceByAccount"].contains(account.id))
                copy["attendance"] = s["attendanceByAccount"][account.id];
            sessions.push_back(std::move(copy));
        }
        const bool completable = l.kind != "live" && l.kind != "assignment";
        Json out = {{"id", l.id},
                    {"title", l.title},
                    {"kind", l.kind},
                    {"revision", revisionText(l)},
                    {"body", l.body},
                    // A fresh reference for every delivery, so a copy can be traced to one reading.
                    {"watermarkId", randomUuid()},
                    {"watermark", account.name + " · " + account.email + " · " + academyName},
                    {"canComplete", completable},
                    {"completed", completedLocked(account.id, l.id)}};
        if (l.kind == "live") out["sessions"] = std::move(sessions);
        if (l.file.is_object()) out["file"] = l.file;
        if (!l.document.is_null()) out["document"] = l.document;
        return out;
    }

    LessonFile file(const std::string& academyId, const std::string& lessonId, const std::string& accountId) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_lessons.find(lessonId);
        if (it == m_lessons.end() || it->second.academyId != academyId)
            throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
        if (lockedLocked(accountId, it->second))
            throw HttpError{403, "Complete the earlier lessons to open this one.", "lesson_locked"};
        return {revisionText(it->second), it->second.file};
    }

    Json complete(const std::string& academyId, const std::string& lessonId, const std::string& accountId,
                  const Json& body) {
        std::lock_guard lock(m_mutex);
        const auto it = m_lessons.find(lessonId);
        if (it == m_lessons.end() || it->second.academyId != academyId)
            throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
        const Lesson& l = it->second;
        if (lockedLocked(accountId, l)) throw HttpError{403, "Complete the earlier lessons first.", "lesson_locked"};
        if (l.kind == "live" || l.kind == "assignment")
            throw HttpError{409, "Your trainer records completion of this lesson.", "completion_not_allowed"};
        const auto revision = body.find("revision");
        if (revision == body.end() || !revision->is_string() || *revision != revisionText(l))
            throw HttpError{409, "Your trainer updated this lesson. Reopen it to continue.", "lesson_changed"};
        m_completed.insert({accountId, lessonId});
        return {{"completed", true}, {"revision", revisionText(l)}};
    }

    bool revise(const std::string& lessonId) {
        std::lock_guard lock(m_mutex);
        const auto it = m_lessons.find(lessonId);
        if (it == m_lessons.end()) return false;
        ++it->second.revision;
        return true;
    }

    Json assessments(const std::string& academyId, const std::string& accountId) const {
        std::lock_guard lock(m_mutex);
        Json list = Json::array();
        for (const auto& a : m_assessments) {
            if (a.value("academy", std::string()) != academyId) continue;
            Json item = {{"id", a.at("id")}, {"title", a.at("title")}, {"durationMinutes", a.at("durationMinutes")}};
            const Json& byAccount = a.value("byAccount", Json::object());
            const Json& view =
                byAccount.contains(accountId) ? byAccount[accountId] : a.value("otherwise", Json::object());
            for (const auto& [key, value] : view.items()) item[key] = value;
            list.push_back(std::move(item));
        }
        return list;
    }

private:
    static std::string revisionText(const Lesson& l) { return "rev-" + std::to_string(l.revision); }
    bool completedLocked(const std::string& accountId, const std::string& lessonId) const {
        return m_completed.count({accountId, lessonId}) > 0;
    }
    bool lockedLocked(const std::string& accountId, const Lesson& l) const {
        return !l.after.empty() && !completedLocked(accountId, l.after);
    }

    mutable std::mutex m_mutex;
    std::vector<Course> m_courses;
    std::map<std::string, Lesson> m_lessons;
    std::set<std::pair<std::string, std::string>> m_completed;
    Json m_assessments;
};

// The caller's membership of the academy named in the route, or 403.
Json membershipOf(State& state, const std::string& accountId, const std::string& academyId) {
    for (const auto& m : state.memberships(accountId)) {
        if (m.value("id", std::string()) == academyId) return m;
    }
    throw HttpError{403, "Your account is not a member of this academy.", "not_member"};
}

void requireLearnerView(const Exchange& ex) {
    if (!ex.req.has_param("view") || ex.req.get_param_value("view") != "learner")
        throw HttpError{400, "The request could not be read.", "invalid_request"};
}

}  // namespace

LessonFileLookup addLearningRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    auto learning = std::make_shared<Learning>(academy.dataDir());

    r.add("GET", "/api/native/academies/([^/]+)/courses", Access::Signed, [&state, learning](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
        sendJson(ex.res, 200, learning->courses(ex.params[0]));
    });

    r.add("GET", "/api/native/academies/([^/]+)/courses/([^/]+)/lessons", Access::Signed,
          [&state, learning](Exchange& ex) {
              requireLearnerView(ex);
              membershipOf(state, ex.who().accountId, ex.params[0]);
              auto list = learning->lessons(ex.params[0], ex.params[1], ex.who().accountId);
              if (!list) throw HttpError{404, "This course is not available.", "course_not_found"};
              sendJson(ex.res, 200, *list);
          });

    r.add("GET", "/api/native/academies/([^/]+)/lessons/([^/]+)", Access::Signed, [&state, learning](Exchange& ex) {
        requireLearnerView(ex);
        const Json membership = membershipOf(state, ex.who().accountId, ex.params[0]);
        const auto account = state.account(ex.who().accountId);
        if (!account) throw HttpError{401, "Your device session has ended. Sign in again.", "session_invalid"};
        sendJson(ex.res, 200,
                 learning->lesson(ex.params[0], ex.params[1], *account, membership.value("name", std::string())));
    });

    r.add("POST", "/api/native/academies/([^/]+)/lessons/([^/]+)/complete", Access::Signed,
          [&state, learning](Exchange& ex) {
              requireLearnerView(ex);
              membershipOf(state, ex.who().accountId, ex.params[0]);
              sendJson(ex.res, 200,
                       learning->complete(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req)));
          });

    r.add("GET", "/api/native/academies/([^/]+)/assessments", Access::Signed, [&state, learning](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
        sendJson(ex.res, 200, learning->assessments(ex.params[0], ex.who().accountId));
    });

    if (academy.faultsEnabled()) {
        r.add("POST", "/_academy/lessons/([^/]+)/revise", Access::Public, [learning](Exchange& ex) {
            if (!learning->revise(ex.params[0]))
                throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }

    return [&state, learning](const std::string& academyId, const std::string& lessonId, const std::string& accountId) {
        membershipOf(state, accountId, academyId);
        return learning->file(academyId, lessonId, accountId);
    };
}

}  // namespace academy
