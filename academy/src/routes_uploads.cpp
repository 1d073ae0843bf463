// Recording uploads: staff open an upload session for an audio or video lesson, send the file in
// numbered parts that are checked as they arrive, and publish it only when the stored parts together
// are exactly the announced file. Parts are kept on disk, not in memory.
#include "course_model.h"
#include "crypto.h"
#include "server.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include <openssl/evp.h>

namespace academy {

namespace {

// Keeps upload sessions in memory and the received part bytes in a private temporary folder, all
// inside one shared object behind a single mutex that every route handler, the saved-world hooks
// and the staff-catalogue hooks capture. A client first reads a lesson's recording record, then
// opens a session naming the file's size, SHA-256 and the record's version, then sends fixed-size
// parts by index, and finally publishes. storePart checks each part's size against its slot and
// keeps its digest. Publish hashes the stored files end to end before it raises the lesson's
// version and records the published file. Only recording records are saved; open sessions are not.
constexpr std::int64_t kPartSize = 3145728;
constexpr std::int64_t kMaxSize = 134217728;

// A lesson that can take a recording.
struct RecordingLesson {
    std::string id, academyId, courseId, title, kind;  // kind: "audio" or "video"
    // Starts at 1 and grows by one at each publish; a session must carry the current value both to
    // open and to publish.
    std::int64_t version = 1;
    Json published;  // {"name", "mime", "size", "sha256"} of the published recording, or null
};

struct Upload {
    std::string id, lessonId, academyId, name, mime, sha256;
    // size and sha256 are the whole file's announced length and digest; version is the record
    // version the session was opened against.
    std::int64_t size = 0, version = 0;
    // Keys are the part indexes received so far, each in [0, partCount), so a map as large as
    // partCount holds every index; values are the byte count and lowercase hex SHA-256 of that
    // part.
    std::map<std::int64_t, std::pair<std::int64_t, std::string>> parts;  // index -> size, sha256
    // A cancelled session refuses parts and publish but stays in the map; completed is set only
    // after publish has verified the files.
    bool cancelled = false, completed = false;

    // Rounds up: a 7,000,000-byte file gives (7,000,000 + 3,145,727) / 3,145,728 = 3 parts, and
    // the largest allowed file, 134,217,728 bytes, gives 43.
    std::int64_t partCount() const { return (size + kPartSize - 1) / kPartSize; }
    // Every part but the last is full; for the 7,000,000-byte file, index 2 must be 7,000,000 -
    // 6,291,456 = 708,544 bytes.
    std::int64_t expectedSize(std::int64_t index) const {
        return index + 1 < partCount() ? kPartSize : size - index * kPartSize;
    }
};

// A private folder for received parts, removed with everything in it when the academy stops.
class PartFolder {
public:
    // mkdtemp fills in the XXXXXX in place, so the string's own writable buffer is passed; the
    // directory it creates is open to its owner only.
    PartFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalix-academy-uploads-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the upload folder");
        m_path = pattern;
    }
    ~PartFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is removed so that only one object ever deletes the folder.
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    // Each upload gets its own subfolder and each part a file named by its decimal index, so drop
    // removes a whole session at once.
    std::filesystem::path part(const std::string& uploadId, std::int64_t index) const {
        return m_path / uploadId / std::to_string(index);
    }
    void drop(const std::string& uploadId) const {
        std::error_code ignored;
        std::filesystem::remove_all(m_path / uploadId, ignored);
    }

private:
    std::filesystem::path m_path;
};

// Returns "audio" or "video" for a lesson that takes a recording, or an empty string, which
// callers read as no recording; a "recording" lesson without a media object stays empty.
std::string recordingKind(const Lesson& lesson) {
    if (lesson.kind == "audio" || lesson.kind == "video") return lesson.kind;
    // A recorded lesson of the learning data takes the kind of the recording it has.
    if (lesson.kind == "recording" && lesson.source.contains("media") && lesson.source["media"].is_object()) {
        const std::string mime = lesson.source["media"].value("mime", std::string());
        if (mime.rfind("video/", 0) == 0) return "video";
        if (mime.rfind("audio/", 0) == 0) return "audio";
    }
    return {};
}

bool isLowerHex64(const std::string& text) {
    // Static, so the pattern is compiled once; regex_match needs the whole text to match, so
    // uppercase hex or 63 digits are refused.
    static const std::regex pattern("[0-9a-f]{64}");
    return std::regex_match(text, pattern);
}

// A missing key and a value of another type both end the request with the same 400, so the answer
// does not say which field failed.
std::string requiredText(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw HttpError{400, "The request could not be read.", "invalid_request"};
    return it->get<std::string>();
}

std::int64_t requiredInteger(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer())
        throw HttpError{400, "The request could not be read.", "invalid_request"};
    return it->get<std::int64_t>();
}

Json partsOf(const Upload& u) {
    Json parts = Json::array();
    for (const auto& [index, part] : u.parts)
        parts.push_back({{"index", index}, {"size", part.first}, {"sha256", part.second}});
    return parts;
}

// Lists the held parts in index order, which lets a client resuming a session resend only the
// absent indexes.
Json sessionOf(const Upload& u) {
    return {{"id", u.id},
            {"completed", u.completed},
            {"cancelled", u.cancelled},
            {"partSize", kPartSize},
            {"partCount", u.partCount()},
            {"parts", partsOf(u)}};
}

// Holds every recording record and upload session plus the courses from uploads.json; none of its
// methods lock, so callers must hold Shared::mutex.
class Uploads {
public:
    Uploads(Learning& learning, CourseModel& authored) : m_learning(learning), m_authored(authored) {}

    // The courses and lessons only this area knows (the recording demo course).
    void addCourses(const Json& doc) {
        // at() throws on a course or lesson without id, academy or title, so one bad entry stops
        // the whole file; a lesson without kind becomes "text" and so takes no recording.
        for (const auto& c : doc.value("courses", Json::array())) {
            Course course{c.at("id").get<std::string>(), c.at("academy").get<std::string>(),
                          c.at("title").get<std::string>(), c.value("description", std::string()), {}};
            for (const auto& l : c.value("lessons", Json::array())) {
                Lesson lesson;
                lesson.id = l.at("id").get<std::string>();
                lesson.courseId = course.id;
                lesson.academyId = course.academyId;
                lesson.title = l.at("title").get<std::string>();
                lesson.kind = l.value("kind", std::string("text"));
                course.lessonIds.push_back(lesson.id);
                m_ownLessons.emplace(lesson.id, std::move(lesson));
            }
            m_ownCourses.push_back(std::move(course));
        }
    }

    // Courses of the learning data, of this area and of the course editor, each once.
    Json courses(const std::string& academyId) const {
        Json list = Json::array();
        std::set<std::string> listed;
        // Learning courses come first, then this area's own, then the course editor's; only the
        // first course with a given id is listed.
        for (const auto& c : allCourses())
            if (c.academyId == academyId && listed.insert(c.id).second) list.push_back({{"id", c.id}, {"title", c.title}});
        for (const auto& c : m_authored.staffCourseList(academyId))
            if (listed.insert(c.value("id", std::string())).second) list.push_back(c);
        return list;
    }

    std::optional<Json> lessons(const std::string& academyId, const std::string& courseId) const {
        // Only when neither the learning data nor this area has a course with this id and academy
        // is the course editor asked, and its answer may be empty.
        for (const auto& c : allCourses()) {
            if (c.id != courseId || c.academyId != academyId) continue;
            Json list = Json::array();
            for (const auto& id : c.lessonIds) {
                if (const auto lesson = findLesson(id)) {
                    const std::string kind = recordingKind(*lesson);
                    // A "recording" lesson is listed as audio or video; other lessons keep their
                    // own kind, and ids that no longer resolve are skipped.
                    list.push_back({{"id", lesson->id}, {"title", lesson->title}, {"kind", kind.empty() ? lesson->kind : kind}});
                }
            }
            return list;
        }
        return m_authored.staffLessonList(academyId, courseId);
    }

    // The lesson's recording record; 404 for an unknown lesson, 409 for one that takes no recording.
    RecordingLesson& recording(const std::string& academyId, const std::string& lessonId) {
        // Records are made on first use and then reused, so version and published persist between
        // calls and are what save writes.
        const auto known = m_recordings.find(lessonId);
        if (known != m_recordings.end() && known->second.academyId == academyId) return known->second;
        RecordingLesson r;
        // Learning and own lessons are tried first; a course editor's lesson takes a recording
        // only when its kind is audio or video.
        if (const auto lesson = findLesson(lessonId); lesson && lesson->academyId == academyId) {
            r = {lesson->id, lesson->academyId, lesson->courseId, lesson->title, recordingKind(*lesson), 1, Json()};
        } else if (const auto authored = m_authored.lesson(academyId, lessonId)) {
            const auto& [course, l] = *authored;
            const bool media = l.kind == "audio" || l.kind == "video";
            r = {l.id, academyId, course.id, l.title, media ? l.kind : std::string(), 1, Json()};
        } else {
            throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
        }
        // A lesson without a recording kind gets 409 and no record, so it never appears in save.
        if (r.kind.empty()) throw HttpError{409, "This lesson does not take a recording.", "not_media_lesson"};
        return m_recordings.emplace(lessonId, std::move(r)).first->second;
    }

    // An id that belongs to another lesson answers 404 like an unknown id, so a session is only
    // reachable through the lesson it was opened for.
    Upload& upload(const std::string& lessonId, const std::string& uploadId) {
        const auto it = m_uploads.find(uploadId);
        if (it == m_uploads.end() || it->second.lessonId != lessonId)
            throw HttpError{404, "This upload is not available.", "upload_not_found"};
        return it->second;
    }

    // Gives handlers the raw session map; they must hold the mutex while using it.
    std::map<std::string, Upload>& all() { return m_uploads; }

    // Published recordings and their versions, for the saved world; uploads under way are not kept.
    Json save() const {
        Json out = Json::array();
        for (const auto& [id, r] : m_recordings)
            out.push_back({{"id", r.id},
                           {"academyId", r.academyId},
                           {"courseId", r.courseId},
                           {"title", r.title},
                           {"kind", r.kind},
                           {"version", r.version},
                           {"published", r.published}});
        return out;
    }
    void load(const Json& saved) {
        // Entries are built into a local map and swapped in only at the end, so an entry missing a
        // field throws and leaves the current records untouched.
        std::map<std::string, RecordingLesson> all;
        for (const Json& j : saved) {
            RecordingLesson r{j.at("id").get<std::string>(),      j.at("academyId").get<std::string>(),
                              j.at("courseId").get<std::string>(), j.at("title").get<std::string>(),
                              j.at("kind").get<std::string>(),     j.at("version").get<std::int64_t>(),
                              j.at("published")};
            all.emplace(r.id, std::move(r));
        }
        m_recordings = std::move(all);
    }
    const PartFolder& folder() const { return m_folder; }

private:
    // Returns a copy with learning courses first, so callers that search in order prefer them.
    std::vector<Course> allCourses() const {
        std::vector<Course> list = m_learning.allCourses();
        list.insert(list.end(), m_ownCourses.begin(), m_ownCourses.end());
        return list;
    }
    // A lesson of this area's own courses hides a learning lesson with the same id.
    std::optional<Lesson> findLesson(const std::string& id) const {
        const auto own = m_ownLessons.find(id);
        if (own != m_ownLessons.end()) return own->second;
        return m_learning.find(id);
    }

    Learning& m_learning;
    CourseModel& m_authored;
    std::vector<Course> m_ownCourses;
    std::map<std::string, Lesson> m_ownLessons;
    std::map<std::string, RecordingLesson> m_recordings;
    std::map<std::string, Upload> m_uploads;
    PartFolder m_folder;
};

// One per academy, held by shared_ptr in every handler and hook so it lives as long as they do;
// mutex guards uploads and is taken around each use of it.
struct Shared {
    Shared(Learning& learning, CourseModel& authored) : uploads(learning, authored), authored(authored) {}
    std::mutex mutex;
    Uploads uploads;
    CourseModel& authored;
};

// Stores one part after checking its size and, for a resend, its digest.
Json storePart(Shared& s, const std::string& lessonId, const std::string& uploadId, const std::string& indexText,
               const httplib::Request& req) {
    // The body is decoded and hashed before the lock is taken, so other requests do not wait while
    // a large part is hashed.
    const Json body = jsonObjectBody(req);
    const auto bytes = base64Decode(requiredText(body, "bytes"));
    if (!bytes) throw HttpError{400, "The request could not be read.", "invalid_request"};
    const std::string digest = hex(sha256(*bytes));
    std::lock_guard lock(s.mutex);
    // Looking the session up first means the folder path below is only built from an upload id
    // that passed isUuid when its session was opened.
    Upload& u = s.uploads.upload(lessonId, uploadId);
    if (u.cancelled) throw HttpError{409, "This upload was cancelled. Select a new recording.", "upload_cancelled"};
    if (u.completed) throw HttpError{409, "This recording is already published.", "upload_completed"};
    // The route allows one to six digits only, so the index is never negative; an index at or past
    // partCount, such as 3 for a three-part file, gets 404.
    const std::int64_t index = std::strtoll(indexText.c_str(), nullptr, 10);
    if (index >= u.partCount()) throw HttpError{404, "This part is not part of the upload.", "part_not_found"};
    if (static_cast<std::int64_t>(bytes->size()) != u.expectedSize(index))
        throw HttpError{400, "This part has the wrong size.", "part_size"};
    const auto held = u.parts.find(index);
    // A resend with the same bytes returns the held entry without writing again, so retries are
    // harmless; different bytes for a held index are refused, never overwritten.
    if (held != u.parts.end()) {
        if (held->second.second != digest)
            throw HttpError{409, "A saved part differs from this file. Restore the original recording.", "part_conflict"};
        return {{"index", index}, {"size", held->second.first}, {"sha256", digest}};
    }
    const auto path = s.uploads.folder().part(uploadId, index);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // close flushes the file, so the stream is checked only afterwards; a failed write leaves the
    // index out of parts and it can be sent again.
    out.close();
    if (!out) throw HttpError{500, "The part could not be stored.", "storage_failed"};
    // Recorded only once the file is on disk, which keeps the map and the folder in step.
    u.parts[index] = {static_cast<std::int64_t>(bytes->size()), digest};
    return {{"index", index}, {"size", bytes->size()}, {"sha256", digest}};
}

// Whether the stored parts, read in order, are `size` bytes with the SHA-256 `sha256`.
bool partsMakeTheFile(const PartFolder& folder, const Upload& u) {
    // Hashes the part files themselves, not the digests kept in parts, reading 1 MiB at a time so
    // a 128 MB file is never held in memory at once.
    std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    std::int64_t total = 0;
    std::string chunk(1 << 20, '\0');
    // Reads indexes 0 to partCount - 1 in order; a missing file for any of them makes the result
    // false.
    for (std::int64_t i = 0; i < u.partCount(); ++i) {
        std::ifstream in(folder.part(u.id, i), std::ios::binary);
        if (!in) return false;
        while (in) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto n = in.gcount();
            if (n <= 0) break;
            total += n;
            if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) != 1) return false;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
    return total == u.size && hex(std::string_view(reinterpret_cast<const char*>(digest), length)) == u.sha256;
}

// The two groups are the academy id and the lesson id (params[0] and params[1]); routes built on
// it add the upload id as params[2] and a part index as params[3].
const std::string kRoot = "/api/native/academies/([^/]+)/lessons/([^/]+)/media/uploads";

}  // namespace

void addUploadRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    auto shared = std::make_shared<Shared>(academy.learning(), academy.courses());
    // uploads.json is optional; when present it is parsed whole, and malformed JSON throws out of
    // this setup.
    const auto file = academy.dataDir() / "uploads.json";
    if (std::filesystem::exists(file)) {
        std::ifstream in(file);
        shared->uploads.addCourses(Json::parse(in));
    }

    // The saved world saves and restores records under the handlers' mutex, so a save never sees a
    // publish half done.
    academy.world().add("recordings", {[shared] {
                                           std::lock_guard lock(shared->mutex);
                                           return shared->uploads.save();
                                       },
                                       [shared](const Json& saved) {
                                           std::lock_guard lock(shared->mutex);
                                           shared->uploads.load(saved);
                                       }});

    academy.staffCatalogue().courses = [shared](const std::string& academyId) {
        std::lock_guard lock(shared->mutex);
        return shared->uploads.courses(academyId);
    };
    academy.staffCatalogue().lessons = [shared](const std::string& academyId, const std::string& courseId) {
        std::lock_guard lock(shared->mutex);
        return shared->uploads.lessons(academyId, courseId);
    };

    r.add("GET", kRoot, Access::Signed, [&state, shared](Exchange& ex) {
        // The staff check runs before the lock; the version answered here is the one a client must
        // send to open a session.
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(shared->mutex);
        const RecordingLesson& l = shared->uploads.recording(ex.params[0], ex.params[1]);
        sendJson(ex.res, 200,
                 {{"lessonId", l.id},
                  {"title", l.title},
                  {"kind", l.kind},
                  {"version", l.version},
                  {"published", l.published},
                  {"partSize", kPartSize},
                  {"maxSize", kMaxSize}});
    });

    // Opens an upload, or answers the state of the one with this id.
    r.add("POST", kRoot, Access::Signed, [&state, shared](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        // Every field is read and checked before the lock; the academy and lesson come from the
        // URL, never from the body.
        Upload u;
        u.id = requiredText(body, "id");
        u.name = requiredText(body, "name");
        u.mime = requiredText(body, "mime");
        u.sha256 = requiredText(body, "sha256");
        u.size = requiredInteger(body, "size");
        u.version = requiredInteger(body, "version");
        u.lessonId = ex.params[1];
        u.academyId = ex.params[0];
        if (!isUuid(u.id) || !isLowerHex64(u.sha256) || u.name.empty() || u.name.size() > 255)
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        if (u.size < 1 || u.size > kMaxSize) throw HttpError{400, "Choose a recording up to 128 MB.", "size_out_of_range"};
        // A body carrying "path" is refused even when every other field is valid.
        if (body.contains("path")) throw HttpError{400, "The request could not be read.", "invalid_request"};
        std::lock_guard lock(shared->mutex);
        const RecordingLesson& l = shared->uploads.recording(ex.params[0], ex.params[1]);
        // Only video/mp4 fits a video lesson and only audio/mp4 or audio/wav fit an audio one:
        // audio/wav for a video lesson gives (false) != (true) and so mime_mismatch.
        const bool mimeKnown = u.mime == "video/mp4" || u.mime == "audio/mp4" || u.mime == "audio/wav";
        if (!mimeKnown || (u.mime == "video/mp4") != (l.kind == "video"))
            throw HttpError{400, "Choose a file matching this audio or video lesson.", "mime_mismatch"};
        auto& all = shared->uploads.all();
        const auto existing = all.find(u.id);
        // Reopening a known id answers its state for a resume, even when cancelled or completed,
        // as long as lesson, size, digest and mime agree; the name may differ, and the version is
        // left to publish.
        if (existing != all.end()) {
            const Upload& held = existing->second;
            if (held.lessonId != u.lessonId || held.size != u.size || held.sha256 != u.sha256 || held.mime != u.mime)
                throw HttpError{409, "This upload belongs to another file. Select the recording again.", "upload_conflict"};
            return sendJson(ex.res, 200, sessionOf(held));
        }
        // A new session must name the current version, for example 2 after one publish, so a
        // client working from an older read is sent back to select the file again.
        if (u.version != l.version)
            throw HttpError{409, "This lesson's recording changed. Select the recording again.", "version_changed"};
        sendJson(ex.res, 200, sessionOf(all.emplace(u.id, std::move(u)).first->second));
    });

    r.add("POST", kRoot + "/([^/]+)/parts/([0-9]{1,6})", Access::Signed, [&state, shared](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        {
            std::lock_guard lock(shared->mutex);
            shared->uploads.recording(ex.params[0], ex.params[1]);
        }
        sendJson(ex.res, 200, storePart(*shared, ex.params[1], ex.params[2], ex.params[3], ex.req));
    });

    r.add("POST", kRoot + "/([^/]+)/publish", Access::Signed, [&state, shared](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(shared->mutex);
        RecordingLesson& l = shared->uploads.recording(ex.params[0], ex.params[1]);
        Upload& u = shared->uploads.upload(ex.params[1], ex.params[2]);
        if (u.cancelled) throw HttpError{409, "This upload was cancelled. Select a new recording.", "upload_cancelled"};
        // Publishing a completed session again answers success with the current version, so a
        // retried publish is harmless.
        if (u.completed) return sendJson(ex.res, 200, {{"completed", true}, {"version", l.version}});
        // Since every key in parts lies in [0, partCount), equal counts mean every index is
        // present; with 2 of 3 parts held this answers parts_missing.
        if (static_cast<std::int64_t>(u.parts.size()) != u.partCount())
            throw HttpError{409, "Some parts of this recording have not arrived. Resume the upload.", "parts_missing"};
        if (u.version != l.version)
            throw HttpError{409, "This lesson's recording changed. Select the recording again.", "version_changed"};
        // The parts must make exactly the announced file, whatever each part's own check said.
        if (!partsMakeTheFile(shared->uploads.folder(), u))
            throw HttpError{409, "The uploaded parts do not make the announced file. Upload it again.", "file_mismatch"};
        u.completed = true;
        // Raising the version, say from 1 to 2, makes every other open session of this lesson fail
        // with version_changed at publish.
        l.version += 1;
        l.published = {{"name", u.name}, {"mime", u.mime}, {"size", u.size}, {"sha256", u.sha256}};
        // A course editor's lesson now has its recording (no-op for lessons it does not hold).
        shared->authored.recordingPublished(l.academyId, l.id);
        // The part files go once the recording is published, but the session entry stays with
        // completed set, so its id still answers.
        shared->uploads.folder().drop(u.id);
        sendJson(ex.res, 200, {{"completed", true}, {"version", l.version}});
    });

    r.add("DELETE", kRoot + "/([^/]+)", Access::Signed, [&state, shared](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(shared->mutex);
        // The lesson is checked for this academy first, so an upload can only be cancelled through
        // its own academy's lesson.
        shared->uploads.recording(ex.params[0], ex.params[1]);
        Upload& u = shared->uploads.upload(ex.params[1], ex.params[2]);
        // A published session can't be cancelled; otherwise its parts and files go and the entry
        // stays cancelled, so the same id never takes parts again.
        if (u.completed) throw HttpError{409, "This recording is already published.", "upload_completed"};
        u.cancelled = true;
        u.parts.clear();
        shared->uploads.folder().drop(u.id);
        sendJson(ex.res, 200, {{"cancelled", true}});
    });

    if (academy.faultsEnabled()) {
        // The same part store without a signature: the benchmark's baseline of plain parts.
        r.add("POST", kRoot + "/([^/]+)/plain-parts/([0-9]{1,6})", Access::Public, [shared](Exchange& ex) {
            // Public and without the staff or lesson check, but storePart still needs an existing,
            // open session under this lesson id.
            sendJson(ex.res, 200, storePart(*shared, ex.params[1], ex.params[2], ex.params[3], ex.req));
        });
        // The academy cancels an upload on its own.
        r.add("POST", "/_academy/uploads/([^/]+)/cancel", Access::Public, [shared](Exchange& ex) {
            std::lock_guard lock(shared->mutex);
            auto& all = shared->uploads.all();
            const auto it = all.find(ex.params[0]);
            if (it == all.end()) throw HttpError{404, "This upload is not available.", "upload_not_found"};
            // Only the flag is set: parts and their files stay, but storePart and publish refuse
            // the session from then on.
            it->second.cancelled = true;
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
        // A stored part's digest is misstated, as if the academy held other bytes.
        r.add("POST", "/_academy/uploads/([^/]+)/parts/([0-9]{1,6})/tamper", Access::Public, [shared](Exchange& ex) {
            std::lock_guard lock(shared->mutex);
            auto& all = shared->uploads.all();
            const auto it = all.find(ex.params[0]);
            const std::int64_t index = std::strtoll(ex.params[1].c_str(), nullptr, 10);
            if (it == all.end() || !it->second.parts.count(index))
                throw HttpError{404, "This part is not available.", "part_not_found"};
            // Replacing the stored digest makes a resend of the original bytes for this index get
            // part_conflict, while publish still hashes the files and is unaffected.
            it->second.parts[index].second = std::string(64, '0');
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
