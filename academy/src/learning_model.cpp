/*
 * Holds every academy's courses, lessons, completion pairs and assessment records in memory behind
 * one mutex. They are built from learning.json and any area files passed through addCourses, with
 * published courses from an optional course editor model merged in. Learner routes resolve a
 * lesson through readableLocked, which looks in the loaded map first, falls back to the editor,
 * then applies academy and prerequisite checks. Lesson and assessment payloads are built under the
 * lock, and registered decorators run on copies after it is released. save and load carry only
 * completion pairs and revision numbers across restarts.
 */
#include "learning_model.h"

#include "course_model.h"

#include "crypto.h"
#include "http.h"
#include "server.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace academy {

namespace {

// A file that cannot be opened and a parse failure both become std::runtime_error naming the path,
// so a caller such as the constructor sees one kind of error for bad data.
Json readJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("missing data file " + file.string());
    try {
        return Json::parse(in);
    } catch (const Json::exception&) {
        throw std::runtime_error("malformed data file " + file.string());
    }
}

Json readLessonFile(const std::filesystem::path& dataDir, const std::string& name) {
    // Only plain names below data/lessons: the data folder is trusted, but a typo must not wander.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        throw std::runtime_error("bad lesson source " + name);
    // For example, "intro.json" resolves to dataDir/lessons/intro.json, while "a/b.json" and "..x"
    // are refused before any read.
    return readJsonFile(dataDir / "lessons" / name);
}

}  // namespace

// Construction reads learning.json at once. An absent file leaves an empty model, and a malformed
// one throws out of the constructor.
Learning::Learning(const std::filesystem::path& dataDir) : m_dataDir(dataDir) {
    addCoursesFrom("learning.json");
}

// The name is taken relative to the data folder given at construction.
void Learning::addCoursesFrom(const std::string& fileName) {
    const auto file = m_dataDir / fileName;
    if (!std::filesystem::exists(file)) return;  // a data folder without this area serves empty lists
    addCourses(readJsonFile(file));
}

void Learning::addCourses(const Json& doc) {
    std::lock_guard lock(m_mutex);
    addCoursesLocked(doc);
}

Lesson Learning::parseLesson(const Json& entry, const Course& course) const {
    // A lesson may live in its own file under data/lessons, named by "source".
    const Json l = entry.contains("source") ? readLessonFile(m_dataDir, entry.at("source").get<std::string>()) : entry;
    // When "source" is present, the file's object replaces the entry entirely, so other keys on
    // the entry are ignored. Only id and title are required; a missing one makes at() throw a Json
    // exception, which addCoursesLocked rewraps.
    Lesson lesson;
    lesson.id = l.at("id").get<std::string>();
    lesson.courseId = course.id;
    lesson.academyId = course.academyId;
    lesson.title = l.at("title").get<std::string>();
    lesson.kind = l.value("kind", std::string("reading"));
    lesson.description = l.value("description", std::string());
    lesson.body = l.value("body", std::string());
    lesson.after = l.value("after", std::string());
    // sessions defaults to an empty array, and file and document default to null; lesson() later
    // tests file with is_object and document with is_null.
    lesson.sessions = l.value("sessions", Json::array());
    lesson.file = l.value("file", Json());
    lesson.document = l.value("document", Json());
    // The whole object is kept, so keys this model never reads stay reachable through source.
    lesson.source = l;
    return lesson;
}

// The caller holds m_mutex.
void Learning::addCoursesLocked(const Json& doc) {
    try {
        for (const auto& c : doc.value("courses", Json::array())) {
            const std::string id = c.at("id").get<std::string>();
            // A course id seen before keeps its first academy, title and description. A later
            // document listing the same id only appends lessons to it.
            auto existing = std::find_if(m_courses.begin(), m_courses.end(), [&](const Course& k) { return k.id == id; });
            if (existing == m_courses.end()) {
                m_courses.push_back(Course{id, c.at("academy").get<std::string>(), c.at("title").get<std::string>(),
                                           c.value("description", std::string()), {}});
                // The iterator is taken after push_back because the push can reallocate the vector
                // and invalidate any earlier one.
                existing = std::prev(m_courses.end());
            }
            for (const auto& entry : c.value("lessons", Json::array())) {
                Lesson lesson = parseLesson(entry, *existing);
                // m_lessons is keyed by lesson id alone, so ids must be unique across all courses
                // and academies. This runtime_error is not a Json exception, so it passes through
                // the catch below unchanged.
                if (m_lessons.count(lesson.id)) throw std::runtime_error("duplicate lesson " + lesson.id);
                existing->lessonIds.push_back(lesson.id);
                m_lessons.emplace(lesson.id, std::move(lesson));
            }
        }
        // Seed completions from the data file; the set makes a repeated pair harmless.
        for (const auto& done : doc.value("completed", Json::array()))
            m_completed.insert({done.at("account").get<std::string>(), done.at("lesson").get<std::string>()});
        // Assessment records are stored raw, and their keys are only read in assessments().
        for (const auto& a : doc.value("assessments", Json::array())) m_assessments.push_back(a);
    } catch (const Json::exception& e) {
        throw std::runtime_error(std::string("malformed learning data: ") + e.what());
    }
}

void Learning::addDecorator(Decorator decorator) {
    std::lock_guard lock(m_mutex);
    m_decorators.push_back(std::move(decorator));
}

// File courses come first, in load order, followed by the editor's published courses; editor
// courses in any other status are left out.
Json Learning::courses(const std::string& academyId) const {
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const auto& c : m_courses) {
        if (c.academyId == academyId) list.push_back({{"id", c.id}, {"title", c.title}, {"description", c.description}});
    }
    if (m_authored) {
        for (const auto& c : m_authored->courses(academyId))
            if (c.status == "published") list.push_back({{"id", c.id}, {"title", c.title}, {"description", c.description}});
    }
    return list;
}

namespace {

// The learner's kind of an authored lesson.
std::string learnerKind(const AuthoredLesson& l) {
    // "text" and "document" both map to "reading"; any other kind, such as "live", passes through
    // unchanged.
    if (l.kind == "text" || l.kind == "document") return "reading";
    return l.kind;
}

}  // namespace

// Takes no lock of its own and is called from methods that already hold m_mutex. The result has an
// empty "after", so an authored lesson is never locked, and its revision comes from the editor.
std::optional<Lesson> Learning::authoredLesson(const std::string& academyId, const std::string& lessonId) const {
    if (!m_authored) return std::nullopt;
    const auto found = m_authored->lesson(academyId, lessonId);
    if (!found || found->first.status != "published" || found->second.draft) return std::nullopt;
    const auto& [course, l] = *found;
    Lesson lesson;
    lesson.id = l.id;
    lesson.courseId = course.id;
    lesson.academyId = academyId;
    lesson.title = l.title;
    lesson.kind = learnerKind(l);
    lesson.body = l.body;
    // Only "text" lessons get a document, built from their body.
    if (l.kind == "text") lesson.document = authoredDocument(l.body);
    lesson.source = {{"id", l.id}, {"title", l.title}, {"kind", lesson.kind}, {"authored", true}};
    lesson.revision = l.revision;
    return lesson;
}

// File courses are checked under the lock, and the lock is released before the editor is asked.
std::string Learning::courseTitle(const std::string& academyId, const std::string& courseId) const {
    {
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_courses)
            if (c.id == courseId && c.academyId == academyId) return c.title;
    }
    if (m_authored) {
        if (const auto c = m_authored->course(academyId, courseId)) return c->title;
    }
    return {};
}

// Returns nullopt when neither a file course nor a published authored course matches. Authored
// lessons always report an empty description and "locked": false, and their drafts are skipped.
std::optional<Json> Learning::lessons(const std::string& academyId, const std::string& courseId,
                                      const std::string& accountId) const {
    std::lock_guard lock(m_mutex);
    const auto course = std::find_if(m_courses.begin(), m_courses.end(),
                                     [&](const Course& c) { return c.id == courseId && c.academyId == academyId; });
    if (course == m_courses.end()) {
        const auto authored = m_authored ? m_authored->course(academyId, courseId) : std::nullopt;
        if (!authored || authored->status != "published") return std::nullopt;
        Json list = Json::array();
        for (const auto& l : authored->lessons) {
            if (l.draft) continue;
            list.push_back({{"id", l.id},
                            {"title", l.title},
                            {"kind", learnerKind(l)},
                            {"description", ""},
                            {"completed", completedLocked(accountId, l.id)},
                            {"locked", false}});
        }
        return list;
    }
    Json list = Json::array();
    for (const auto& id : course->lessonIds) {
        // at() cannot miss, because addCoursesLocked inserts each id into lessonIds and m_lessons
        // together.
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

// The caller holds m_mutex. A loaded lesson takes precedence over an authored one with the same
// id, and a lesson from another academy answers the same 404 as an unknown one.
Lesson Learning::readableLocked(const std::string& academyId, const std::string& lessonId,
                               const std::string& accountId) const {
    const auto it = m_lessons.find(lessonId);
    if (it == m_lessons.end()) {
        // An authored lesson returns here without the academy and lock checks below, since
        // authoredLesson already filtered it by academy.
        if (auto authored = authoredLesson(academyId, lessonId)) return *authored;
    }
    if (it == m_lessons.end() || it->second.academyId != academyId)
        throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
    // A lesson is locked while its "after" names a lesson this account has not completed.
    if (lockedLocked(accountId, it->second))
        throw HttpError{403, "Complete the earlier lessons to open this one.", "lesson_locked"};
    return it->second;
}

Json Learning::lesson(const std::string& academyId, const std::string& lessonId, const Account& account,
                      const std::string& academyName) const {
    Lesson copy;
    Json out;
    std::vector<Decorator> decorators;
    {
        std::lock_guard lock(m_mutex);
        const Lesson l = readableLocked(academyId, lessonId, account.id);
        Json sessions = Json::array();
        for (const auto& s : l.sessions) {
            Json entry = s;
            // The map for every account is removed. For example,
            // {"attendanceByAccount":{"a1":"present","a2":"absent"}} read by a1 yields only
            // "attendance":"present".
            entry.erase("attendanceByAccount");
            if (s.contains("attendanceByAccount") && s["attendanceByAccount"].contains(account.id))
                entry["attendance"] = s["attendanceByAccount"][account.id];
            sessions.push_back(std::move(entry));
        }
        // Matches complete(), which refuses these two kinds with 409.
        const bool completable = l.kind != "live" && l.kind != "assignment";
        out = {{"id", l.id},
               {"title", l.title},
               {"kind", l.kind},
               {"revision", l.revisionText()},
               {"body", l.body},
               // A fresh reference for every delivery, so a copy can be traced to one reading.
               {"watermarkId", randomUuid()},
               {"watermark", account.name + " · " + account.email + " · " + academyName},
               {"canComplete", completable},
               {"completed", completedLocked(account.id, l.id)}};
        // Only live lessons carry sessions in the payload.
        if (l.kind == "live") out["sessions"] = std::move(sessions);
        if (l.file.is_object()) out["file"] = l.file;
        if (!l.document.is_null()) out["document"] = l.document;
        copy = l;
        decorators = m_decorators;
    }
    // Decorators run in registration order on the copied lesson, with the lock released, and each
    // may add keys to out.
    for (const auto& decorate : decorators) decorate(copy, account, out);
    return out;
}

// Applies the same 404 and 403 rules as lesson(). The file JSON may be null when the lesson has
// none.
LessonFile Learning::file(const std::string& academyId, const std::string& lessonId,
                          const std::string& accountId) const {
    std::lock_guard lock(m_mutex);
    const Lesson l = readableLocked(academyId, lessonId, accountId);
    return {l.revisionText(), l.file};
}

// Checks run in a fixed order: missing or foreign lesson 404, locked 403, trainer-recorded kind
// 409, stale revision 409. The body must carry the current revision text, for example "rev-2"
// after one revise().
Json Learning::complete(const std::string& academyId, const std::string& lessonId, const std::string& accountId,
                        const Json& body) {
    std::lock_guard lock(m_mutex);
    const auto it = m_lessons.find(lessonId);
    std::optional<Lesson> authored;
    if (it == m_lessons.end()) authored = authoredLesson(academyId, lessonId);
    if (!authored && (it == m_lessons.end() || it->second.academyId != academyId))
        throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
    const Lesson& l = authored ? *authored : it->second;
    if (lockedLocked(accountId, l)) throw HttpError{403, "Complete the earlier lessons first.", "lesson_locked"};
    if (l.kind == "live" || l.kind == "assignment")
        throw HttpError{409, "Your trainer records completion of this lesson.", "completion_not_allowed"};
    const auto revision = body.find("revision");
    if (revision == body.end() || !revision->is_string() || *revision != l.revisionText())
        throw HttpError{409, "Your trainer updated this lesson. Reopen it to continue.", "lesson_changed"};
    // Inserting a pair that is already there changes nothing, so a repeated completion returns the
    // same answer.
    m_completed.insert({accountId, lessonId});
    return {{"completed", true}, {"revision", l.revisionText()}};
}

// Keeps records whose "academy" equals academyId. id, title and durationMinutes are required,
// since at() throws otherwise. The keys of byAccount[accountId], or of "otherwise" when the
// account has no entry, are then copied over the item. For example, {"status":"open"} adds
// "status" and would replace "title" if it held one.
Json Learning::assessments(const std::string& academyId, const std::string& accountId) const {
    Json list = Json::array();
    std::vector<AssessmentDecorator> decorators;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& a : m_assessments) {
            if (a.value("academy", std::string()) != academyId) continue;
            Json item = {{"id", a.at("id")}, {"title", a.at("title")}, {"durationMinutes", a.at("durationMinutes")}};
            const Json& byAccount = a.value("byAccount", Json::object());
            const Json& view = byAccount.contains(accountId) ? byAccount[accountId] : a.value("otherwise", Json::object());
            for (const auto& [key, value] : view.items()) item[key] = value;
            list.push_back(std::move(item));
        }
        decorators = m_assessmentDecorators;
    }
    for (auto& item : list)
        for (const auto& decorate : decorators) decorate(academyId, accountId, item);
    return list;
}

void Learning::addAssessmentDecorator(AssessmentDecorator decorator) {
    std::lock_guard lock(m_mutex);
    m_assessmentDecorators.push_back(std::move(decorator));
}

Lesson Learning::lessonFor(const std::string& academyId, const std::string& lessonId,
                           const std::string& accountId) const {
    std::lock_guard lock(m_mutex);
    return readableLocked(academyId, lessonId, accountId);
}

// Looks only at file lessons, with no academy or lock check; authored lessons are not found here.
std::optional<Lesson> Learning::find(const std::string& lessonId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_lessons.find(lessonId);
    if (it == m_lessons.end()) return std::nullopt;
    return it->second;
}

// Returns the first file course with this id, from any academy.
std::optional<Course> Learning::course(const std::string& courseId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_courses) {
        if (c.id == courseId) return c;
    }
    return std::nullopt;
}

std::vector<Course> Learning::allCourses() const {
    std::lock_guard lock(m_mutex);
    return m_courses;
}

Json Learning::assessmentRecords() const {
    std::lock_guard lock(m_mutex);
    return m_assessments;
}

bool Learning::completed(const std::string& accountId, const std::string& lessonId) const {
    std::lock_guard lock(m_mutex);
    return completedLocked(accountId, lessonId);
}

void Learning::markCompleted(const std::string& accountId, const std::string& lessonId) {
    std::lock_guard lock(m_mutex);
    m_completed.insert({accountId, lessonId});
}

// Each call adds one, so "rev-1" becomes "rev-2". A later complete() carrying "rev-1" then gets
// 409.
bool Learning::revise(const std::string& lessonId) {
    std::lock_guard lock(m_mutex);
    const auto it = m_lessons.find(lessonId);
    if (it == m_lessons.end()) return false;
    ++it->second.revision;
    return true;
}

// Only revisions other than 1 are written, since 1 is what every lesson starts with.
Json Learning::save() const {
    std::lock_guard lock(m_mutex);
    Json completed = Json::array();
    for (const auto& [account, lesson] : m_completed) completed.push_back({{"account", account}, {"lesson", lesson}});
    Json revisions = Json::object();
    for (const auto& [id, l] : m_lessons)
        if (l.revision != 1) revisions[id] = l.revision;
    return {{"completed", std::move(completed)}, {"revisions", std::move(revisions)}};
}

// The completed list is parsed into a local set before the lock is taken, so a malformed entry
// throws before m_completed is touched. The saved completions then replace those seeded from
// learning.json. Revisions for unknown lesson ids are skipped, and lessons not named keep their
// current revision.
void Learning::load(const Json& saved) {
    std::set<std::pair<std::string, std::string>> completed;
    for (const auto& done : saved.at("completed"))
        completed.insert({done.at("account").get<std::string>(), done.at("lesson").get<std::string>()});
    std::lock_guard lock(m_mutex);
    m_completed = std::move(completed);
    for (const auto& [id, revision] : saved.at("revisions").items()) {
        const auto it = m_lessons.find(id);
        if (it != m_lessons.end()) it->second.revision = revision.get<int>();
    }
}

bool Learning::completedLocked(const std::string& accountId, const std::string& lessonId) const {
    return m_completed.count({accountId, lessonId}) > 0;
}

// One prerequisite at most: an empty "after" means the lesson is never locked.
bool Learning::lockedLocked(const std::string& accountId, const Lesson& l) const {
    return !l.after.empty() && !completedLocked(accountId, l.after);
}

// Returns the first membership whose "id" equals the academy.
Json membershipOf(State& state, const std::string& accountId, const std::string& academyId) {
    for (const auto& m : state.memberships(accountId)) {
        if (m.value("id", std::string()) == academyId) return m;
    }
    throw HttpError{403, "Your account is not a member of this academy.", "not_member"};
}

// The parameter must be present and exactly "learner".
void requireLearnerView(const Exchange& ex) {
    if (!ex.req.has_param("view") || ex.req.get_param_value("view") != "learner")
        throw HttpError{400, "The request could not be read.", "invalid_request"};
}

}  // namespace academy
