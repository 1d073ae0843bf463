// Assignment lessons: the learner's draft attachments, submissions and their history.
#include "crypto.h"
#include "learning_model.h"
#include "server.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace academy {

namespace {

// Largest decoded attachment in bytes: 3 × 1024 × 1024, so 3 MiB. The encoded request body is
// checked against kUploadBodyLimit before any decoding happens.
constexpr std::size_t kFileLimit = 3145728;
// Three megabytes in base64 plus the JSON around it.
constexpr std::size_t kUploadBodyLimit = 5u << 20;
// A learner may hold at most this many draft attachments per lesson. An upload that repeats an
// existing draft is answered before this limit is checked.
constexpr std::size_t kDraftFileLimit = 10;
// Both response bounds count UTF-8 code points, not bytes. The minimum is measured after trimming
// ASCII white space; the maximum counts the whole text.
constexpr std::size_t kResponseMinimum = 10;
constexpr std::size_t kResponseMaximum = 10000;

// The only MIME types upload accepts. contentMatches has one signature check for each of them.
constexpr std::array<const char*, 4> kTypes = {"application/pdf", "image/png", "image/jpeg", "image/webp"};

// An attachment, from a learner's upload, from a seeded lesson history or from a saved world. The
// hash is always the SHA-256 of the bytes and is recomputed whenever a file is built, so it is
// never read from input.
struct StoredFile {
    std::string id, name, mime, bytes, hash;

    // The client-facing listing: the size in bytes takes the place of the contents, and the hash
    // is left out.
    Json listed() const { return {{"id", id}, {"name", name}, {"mime", mime}, {"size", bytes.size()}}; }
};

// One entry in a learner's history. Revisions number 1, 2, 3… in submission order. Status is
// "submitted" until a review sets it to "reviewed"; seeded histories may carry other values.
struct Submission {
    int revision = 0;
    std::string status, response, submittedAt, feedback;
    std::optional<int> scorePercent;
    std::vector<StoredFile> files;
};

// One learner's work on one assignment lesson.
struct Work {
    // Counts every change to the history, not only submissions. A fresh learner starts at 0: a
    // submission makes it 1, a review 2, and the next submission must send 2. A seeded history
    // starts at its number of entries.
    int latestRevision = 0;
    // Uploaded files not yet attached to a submission. Submitting moves the chosen ones out of
    // this list and into the new Submission.
    std::vector<StoredFile> drafts;
    // Oldest first; only the last entry can be awaiting review.
    std::vector<Submission> submissions;
};

// Reads a seeded attachment from the documents folder. It refuses empty names and names containing
// '/' or "..", and it throws when the file cannot be opened.
std::string readDocument(const std::filesystem::path& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        throw std::runtime_error("bad assignment file source " + name);
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) throw std::runtime_error("missing assignment file " + name);
    // The two istreambuf_iterators copy the whole file, bytes unchanged, into the returned string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a StoredFile from a lesson's seed entry. Unlike an upload, the id comes from the entry
// and must already be a lower-case UUID; a bad entry throws runtime_error rather than HttpError.
StoredFile seededFile(const Json& entry, const std::filesystem::path& folder) {
    StoredFile f;
    f.id = entry.at("id").get<std::string>();
    f.name = entry.at("name").get<std::string>();
    f.mime = entry.at("mime").get<std::string>();
    f.bytes = readDocument(folder, entry.at("source").get<std::string>());
    f.hash = sha256(f.bytes);
    if (!isUuid(f.id)) throw std::runtime_error("assignment file id is not a lower-case UUID: " + f.id);
    return f;
}

// Whether the bytes start the way files of that type do.
bool contentMatches(const std::string& mime, const std::string& bytes) {
    // True when magic occurs at offset at. The size test comes first, so a short file fails
    // instead of being read past its end.
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && std::string_view(bytes).substr(at, magic.size()) == magic;
    };
    if (mime == "application/pdf") return starts("%PDF-");
    if (mime == "image/png") return starts("\x89PNG\r\n\x1a\n");
    if (mime == "image/jpeg") return starts("\xFF\xD8\xFF");
    // A WebP file is a RIFF container: "RIFF" at offset 0, a four-byte length, then "WEBP" at
    // offset 8. Both checks must pass.
    if (mime == "image/webp") return starts("RIFF") && starts("WEBP", 8);
    return false;
}

// Accepts names of 1 to 255 bytes that are not "." or "..". It rejects ASCII control characters,
// DEL and both slash characters; bytes from 0x80 upward, as in UTF-8, pass.
bool plainFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

// Characters (code points) of UTF-8 text, without ASCII white space at both ends.
std::size_t trimmedLength(const std::string& text) {
    // ASCII space plus tab, line feed, vertical tab, form feed and carriage return (0x09–0x0D).
    const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && space(static_cast<unsigned char>(text[end - 1]))) --end;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "  café "
    // trims to the five bytes of "café", and the two-byte é counts once, giving 4.
    std::size_t n = 0;
    for (std::size_t i = begin; i < end; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
    return n;
}

// Same code-point count as trimmedLength, but over the whole text without trimming.
std::size_t characterCount(const std::string& text) {
    std::size_t n = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Holds every learner's assignment work in memory, keyed by (account id, lesson id), behind one
// mutex. Methods whose names end in Locked expect the caller to hold m_mutex already.
class Assignments {
public:
    // Seeded attachments are read from the "documents" folder under the academy's data directory.
    Assignments(Academy& academy) : m_academy(academy), m_documents(academy.dataDir() / "documents") {}

    // The lesson, when the caller may open it and it is an assignment.
    Lesson lesson(const std::string& academyId, const std::string& lessonId, const std::string& accountId) {
        // Called here for its membership check; the returned membership is not used.
        membershipOf(m_academy.state(), accountId, academyId);
        Lesson l = m_academy.learning().lessonFor(academyId, lessonId, accountId);
        if (l.kind != "assignment") throw HttpError{404, "This assignment is not available.", "assignment_not_found"};
        return l;
    }

    // Builds the learner's view of the lesson. watermarkId is a new random UUID on each call. A
    // lesson with an object document sends "document"; otherwise it sends "body".
    Json payload(const Lesson& l, const std::string& accountId) {
        std::lock_guard lock(m_mutex);
        // May create and seed the learner's Work on first view, so even a read can add an entry to
        // m_work.
        const Work& w = workLocked(l, accountId);
        Json out = {{"watermarkId", randomUuid()}, {"title", l.title}};
        if (l.document.is_object())
            out["document"] = l.document;
        else
            out["body"] = l.body;
        out["latestRevision"] = w.latestRevision;
        out["canSubmit"] = canSubmitLocked(l, w);
        out["submissionMessage"] = messageLocked(l, w);
        if (const auto due = dueAt(l)) out["dueAt"] = *due;
        Json drafts = Json::array();
        for (const auto& f : w.drafts) drafts.push_back(f.listed());
        out["draftFiles"] = std::move(drafts);
        Json history = Json::array();
        for (const auto& s : w.submissions) {
            Json entry = {{"revision", s.revision},
                          {"status", s.status},
                          {"response", s.response},
                          {"submittedAt", s.submittedAt}};
            // Score and feedback appear only on reviewed entries. A review that gave no integer
            // score is sent as null.
            if (s.status == "reviewed") {
                entry["scorePercent"] = s.scorePercent ? Json(*s.scorePercent) : Json();
                entry["feedback"] = s.feedback;
            }
            Json files = Json::array();
            for (const auto& f : s.files) files.push_back(f.listed());
            entry["files"] = std::move(files);
            history.push_back(std::move(entry));
        }
        out["submissions"] = std::move(history);
        return out;
    }

    // Lists only the drafts; submitted files appear in payload's history instead.
    Json drafts(const Lesson& l, const std::string& accountId) {
        std::lock_guard lock(m_mutex);
        Json files = Json::array();
        for (const auto& f : workLocked(l, accountId).drafts) files.push_back(f.listed());
        return {{"files", std::move(files)}};
    }

    Json upload(const Lesson& l, const std::string& accountId, const httplib::Request& req) {
        // Checked before parsing, so an oversized body is refused without decoding. It uses the
        // same message and code as the decoded-size check below.
        if (req.body.size() > kUploadBodyLimit)
            throw HttpError{413, "Choose a file up to 3 MB.", "file_too_large"};
        const Json body = jsonObjectBody(req);
        const Json name = body.value("name", Json());
        const Json mime = body.value("mime", Json());
        const Json encoded = body.value("bytes", Json());
        if (!name.is_string() || !mime.is_string() || !encoded.is_string())
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        if (!plainFileName(name.get<std::string>()))
            throw HttpError{400, "The selected file name is invalid. Select another file.", "invalid_file_name"};
        const std::string type = mime.get<std::string>();
        if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end())
            throw HttpError{400, "Choose a PDF or still PNG, JPEG or WebP image.", "unsupported_file_type"};
        auto bytes = base64Decode(encoded.get<std::string>());
        if (!bytes) throw HttpError{400, "The request could not be read.", "invalid_request"};
        if (bytes->size() > kFileLimit) throw HttpError{413, "Choose a file up to 3 MB.", "file_too_large"};
        // An empty file is refused as a type mismatch, since it cannot carry a signature.
        if (bytes->empty() || !contentMatches(type, *bytes))
            throw HttpError{400, "This file does not match its type. Choose a PDF or still PNG, JPEG or WebP image.",
                            "file_type_mismatch"};

        StoredFile file;
        file.name = name.get<std::string>();
        file.mime = type;
        file.hash = sha256(*bytes);
        file.bytes = std::move(*bytes);
        // Validation and hashing finish before the lock is taken; only the lookup and the insert
        // are done under it.
        std::lock_guard lock(m_mutex);
        Work& w = workLocked(l, accountId);
        // The upload carries no request id: a resend of the same file after a lost answer gets the
        // copy it already made.
        for (const auto& f : w.drafts)
            if (f.name == file.name && f.hash == file.hash) return {{"file", f.listed()}};
        // The limit is tested after the duplicate search, so resending an existing draft still
        // succeeds when there are ten drafts.
        if (w.drafts.size() >= kDraftFileLimit)
            throw HttpError{409, "Remove a draft attachment before adding another.", "draft_file_limit"};
        // The id is only assigned when the file is really added; a duplicate keeps its earlier id.
        file.id = randomUuid();
        w.drafts.push_back(std::move(file));
        return {{"file", w.drafts.back().listed()}};
    }

    // The file's bytes and type; searched among drafts and submitted files.
    StoredFile file(const Lesson& l, const std::string& accountId, const std::string& id) {
        // A malformed id gets the same 404 as an unknown one, before the lock is taken.
        if (!isUuid(id)) throw HttpError{404, "This file is not available.", "file_not_found"};
        std::lock_guard lock(m_mutex);
        const Work& w = workLocked(l, accountId);
        for (const auto& f : w.drafts)
            if (f.id == id) return f;
        for (const auto& s : w.submissions)
            for (const auto& f : s.files)
                if (f.id == id) return f;
        throw HttpError{404, "This file is not available.", "file_not_found"};
    }

    // Only drafts can be removed. Files that were moved into a submission give 409 rather than
    // 404, so the client can tell the two cases apart.
    void remove(const Lesson& l, const std::string& accountId, const std::string& id) {
        if (!isUuid(id)) throw HttpError{404, "This file is not available.", "file_not_found"};
        std::lock_guard lock(m_mutex);
        Work& w = workLocked(l, accountId);
        const auto it = std::find_if(w.drafts.begin(), w.drafts.end(), [&](const StoredFile& f) { return f.id == id; });
        if (it != w.drafts.end()) {
            w.drafts.erase(it);
            return;
        }
        for (const auto& s : w.submissions)
            for (const auto& f : s.files)
                if (f.id == id)
                    throw HttpError{409, "A submitted attachment cannot be removed.", "file_submitted"};
        throw HttpError{404, "This file is not available.", "file_not_found"};
    }

    // Checks the request shape without the lock, then records the submission and builds its
    // review-queue copy under a single lock hold, so the copy is always of the submission just
    // added.
    Json submit(const Lesson& l, const std::string& accountId, const Json& body) {
        const Json response = body.value("response", Json());
        const Json expected = body.value("expectedRevision", Json());
        // A missing attachmentIds means no attachments; a value that is present but not an array
        // is refused.
        const Json ids = body.value("attachmentIds", Json::array());
        if (!response.is_string() || !expected.is_number_integer() || !ids.is_array())
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        std::vector<std::string> chosen;
        for (const auto& id : ids) {
            if (!id.is_string()) throw HttpError{400, "The request could not be read.", "invalid_request"};
            // Repeated ids are refused here, so each chosen draft is moved exactly once in
            // submitLocked.
            if (std::find(chosen.begin(), chosen.end(), id.get<std::string>()) != chosen.end())
                throw HttpError{400, "An attachment is listed twice.", "attachment_repeated"};
            chosen.push_back(id.get<std::string>());
        }
        const std::string text = response.get<std::string>();

        Json answer;
        academy::Submission queued;
        {
            std::lock_guard lock(m_mutex);
            answer = submitLocked(l, accountId, text, expected.get<long long>(), chosen);
            // Reached only when submitLocked returned, so submissions.back() is the entry it just
            // appended. When submitLocked throws, nothing is queued for staff.
            queued = forReview(l, accountId, workLocked(l, accountId).submissions.back());
        }
        // Outside this store's lock: a review takes the staff lock first and then this one.
        m_academy.staff().addSubmission(l.academyId, std::move(queued));
        return answer;
    }

    // The checks run in a fixed order: closed (past due or awaiting review), stale revision, too
    // short, too long, unknown attachment. Every attachment is checked before any draft is moved,
    // so a refused submission leaves the drafts untouched.
    Json submitLocked(const Lesson& l, const std::string& accountId, const std::string& text, long long expected,
                      const std::vector<std::string>& chosen) {
        Work& w = workLocked(l, accountId);
        if (!canSubmitLocked(l, w))
            throw HttpError{409, "This assignment is not accepting a submission now.", "submission_closed"};
        // Optimistic concurrency check: the client must echo the latestRevision it last saw. A
        // review or touch made since then causes a 409.
        if (expected != w.latestRevision)
            throw HttpError{409, "Submission history changed. Reopen to review it.", "revision_changed"};
        if (trimmedLength(text) < kResponseMinimum)
            throw HttpError{400, "Write at least 10 characters before submitting.", "response_too_short"};
        if (characterCount(text) > kResponseMaximum)
            throw HttpError{400, "The response is longer than 10,000 characters.", "response_too_long"};
        for (const auto& id : chosen) {
            if (std::none_of(w.drafts.begin(), w.drafts.end(), [&](const StoredFile& f) { return f.id == id; }))
                throw HttpError{400, "An attachment is no longer among your draft files.", "attachment_unknown"};
        }
        Submission s;
        // The revision number follows the last entry's number, not latestRevision. With one
        // reviewed entry, for example, the revision is 2 while latestRevision goes from 2 to 3.
        s.revision = w.submissions.empty() ? 1 : w.submissions.back().revision + 1;
        s.status = "submitted";
        s.response = text;
        s.submittedAt = isoTime(Clock::now());
        for (const auto& id : chosen) {
            const auto it =
                std::find_if(w.drafts.begin(), w.drafts.end(), [&](const StoredFile& f) { return f.id == id; });
            // The find cannot fail: every chosen id was confirmed present above, and each id
            // occurs only once in chosen.
            s.files.push_back(std::move(*it));
            w.drafts.erase(it);
        }
        w.submissions.push_back(std::move(s));
        ++w.latestRevision;
        return {{"revision", w.submissions.back().revision}, {"latestRevision", w.latestRevision}};
    }

    // The review queue's record of a learner's submission: the staff see the same words and files,
    // and their review comes back to this store by the lesson, learner and revision it names.
    academy::Submission forReview(const Lesson& l, const std::string& accountId, const Submission& s) const {
        // When the account cannot be found, the account id is used in place of the learner's name.
        const auto account = m_academy.state().account(accountId);
        // passPercent defaults to 60 when the lesson has no assignment object or the object has no
        // passPercent.
        const Json config = l.source.value("assignment", Json::object());
        academy::Submission out;
        out.record = {{"id", randomUuid()},
                      {"learner", account ? account->name : accountId},
                      {"learnerId", accountId},
                      {"lessonId", l.id},
                      {"submissionRevision", s.revision},
                      {"lesson", l.title},
                      {"course", m_academy.learning().courseTitle(l.academyId, l.courseId)},
                      {"revision", 1},
                      {"lessonRevision", l.revisionText()},
                      {"status", "submitted"},
                      {"passPercent", config.is_object() ? config.value("passPercent", 60) : 60},
                      {"instructions", l.document.is_object() ? std::string() : l.body},
                      {"instructionDocument", l.document.is_object() ? l.document : Json()},
                      {"response", s.response}};
        // Copies each attachment's id, name, type and bytes into the queue record, so the staff
        // copy keeps working even if this store's Work changes later.
        for (const auto& f : s.files) out.files.push_back({f.id, f.name, std::string(), f.mime, f.bytes});
        return out;
    }

    // A trainer's review of the revision the review queue names; refused when that revision is no
    // longer the one awaiting review.
    void reviewRevision(const Lesson& l, const std::string& accountId, int revision, const Json& body) {
        {
            std::lock_guard lock(m_mutex);
            const Work& w = workLocked(l, accountId);
            if (w.submissions.empty() || w.submissions.back().revision != revision)
                throw HttpError{409, "This submission is no longer awaiting review.", "not_awaiting_review"};
        }
        review(l, accountId, body);
    }

    // Every learner's work, for the saved world; load replaces it.
    Json save() {
        const auto file = [](const StoredFile& f) {
            return Json{{"id", f.id}, {"name", f.name}, {"mime", f.mime}, {"bytes", base64url(f.bytes)}};
        };
        std::lock_guard lock(m_mutex);
        Json out = Json::array();
        for (const auto& [key, w] : m_work) {
            Json drafts = Json::array();
            for (const auto& f : w.drafts) drafts.push_back(file(f));
            Json submissions = Json::array();
            for (const auto& s : w.submissions) {
                Json files = Json::array();
                for (const auto& f : s.files) files.push_back(file(f));
                Json entry = {{"revision", s.revision},
                              {"status", s.status},
                              {"response", s.response},
                              {"submittedAt", s.submittedAt},
                              {"feedback", s.feedback},
                              {"files", std::move(files)}};
                // Left out when there is no score, which load reads as no score.
                if (s.scorePercent) entry["scorePercent"] = *s.scorePercent;
                submissions.push_back(std::move(entry));
            }
            out.push_back({{"account", key.first},
                           {"lesson", key.second},
                           {"latestRevision", w.latestRevision},
                           {"drafts", std::move(drafts)},
                           {"submissions", std::move(submissions)}});
        }
        return out;
    }

    // Decodes everything into a local map first and swaps it in under the lock only at the end, so
    // a bad entry throws and leaves the current work unchanged.
    void load(const Json& saved) {
        const auto file = [](const Json& j) {
            StoredFile f;
            f.id = j.at("id").get<std::string>();
            f.name = j.at("name").get<std::string>();
            f.mime = j.at("mime").get<std::string>();
            auto bytes = base64urlDecode(j.at("bytes").get<std::string>());
            // A file whose bytes are not valid base64url aborts the whole load.
            if (!bytes) throw std::runtime_error("a saved assignment file is not base64url");
            f.bytes = std::move(*bytes);
            f.hash = sha256(f.bytes);
            return f;
        };
        std::map<std::pair<std::string, std::string>, Work> all;
        for (const Json& entry : saved) {
            Work w;
            w.latestRevision = entry.at("latestRevision").get<int>();
            for (const Json& f : entry.at("drafts")) w.drafts.push_back(file(f));
            for (const Json& j : entry.at("submissions")) {
                Submission s;
                s.revision = j.at("revision").get<int>();
                s.status = j.at("status").get<std::string>();
                s.response = j.at("response").get<std::string>();
                s.submittedAt = j.at("submittedAt").get<std::string>();
                s.feedback = j.at("feedback").get<std::string>();
                if (j.contains("scorePercent")) s.scorePercent = j.at("scorePercent").get<int>();
                for (const Json& f : j.at("files")) s.files.push_back(file(f));
                w.submissions.push_back(std::move(s));
            }
            // When two entries share an account and lesson, the later one replaces the earlier.
            all[{entry.at("account").get<std::string>(), entry.at("lesson").get<std::string>()}] = std::move(w);
        }
        std::lock_guard lock(m_mutex);
        m_work = std::move(all);
    }

    // A trainer's review of the waiting revision (fault control only).
    void review(const Lesson& l, const std::string& accountId, const Json& body) {
        std::lock_guard lock(m_mutex);
        Work& w = workLocked(l, accountId);
        if (w.submissions.empty() || w.submissions.back().status != "submitted")
            throw HttpError{409, "No revision is awaiting review.", "nothing_to_review"};
        Submission& s = w.submissions.back();
        s.status = "reviewed";
        const Json score = body.value("scorePercent", Json());
        if (score.is_number_integer()) s.scorePercent = score.get<int>();
        s.feedback = body.value("feedback", std::string());
        ++w.latestRevision;
    }

    // The history moves without the learner (fault control only).
    void touch(const Lesson& l, const std::string& accountId) {
        std::lock_guard lock(m_mutex);
        ++workLocked(l, accountId).latestRevision;
    }

private:
    // Reads assignment.dueAt from the lesson source. A non-string value is treated as having no
    // due date.
    static std::optional<std::string> dueAt(const Lesson& l) {
        const Json config = l.source.value("assignment", Json::object());
        const Json due = config.is_object() ? config.value("dueAt", Json()) : Json();
        if (due.is_string()) return due.get<std::string>();
        return std::nullopt;
    }

    static bool pastDue(const Lesson& l) {
        const auto due = dueAt(l);
        // ISO texts of one shape compare in time order.
        return due && isoTime(Clock::now()) >= *due;
    }

    // Submitting stays closed while the last entry is still "submitted"; after a review it opens
    // again.
    static bool awaitingReview(const Work& w) {
        return !w.submissions.empty() && w.submissions.back().status == "submitted";
    }

    bool canSubmitLocked(const Lesson& l, const Work& w) const { return !pastDue(l) && !awaitingReview(w); }

    std::string messageLocked(const Lesson& l, const Work& w) const {
        const auto due = dueAt(l);
        // Takes the first ten characters as the date and five characters from offset 11 as the
        // hour and minute. This expects an ISO text with the time after a separator at offset 10.
        const std::string when = due ? due->substr(0, 10) + " at " + due->substr(11, 5) + " UTC" : std::string();
        // Past due is checked before awaiting review, so a closed assignment always reports the
        // deadline.
        if (pastDue(l)) return "Submissions closed on " + when + ". Your trainer can no longer accept a new revision.";
        if (awaitingReview(w))
            return "Revision " + std::to_string(w.submissions.back().revision) +
                   " is awaiting review. You can submit again once your trainer has reviewed it.";
        if (due) return "Due " + when + ". Each submission becomes a new revision for your trainer to review.";
        return "Each submission becomes a new revision for your trainer to review.";
    }

    // Finds or creates the learner's Work. The reference it returns stays valid because m_work is
    // a std::map and entries are never erased, only replaced as a whole by load.
    Work& workLocked(const Lesson& l, const std::string& accountId) {
        const auto key = std::make_pair(accountId, l.id);
        if (const auto it = m_work.find(key); it != m_work.end()) return it->second;
        // First use: the demo history of this learner, if the lesson lists one.
        Work w;
        const Json config = l.source.value("assignment", Json::object());
        if (config.is_object()) {
            // Seeds are read from assignment.submissions[accountId] and
            // assignment.draftFiles[accountId]. A learner with no entry starts with an empty
            // history.
            const Json history = config.value("submissions", Json::object()).value(accountId, Json::array());
            for (const auto& entry : history) {
                Submission s;
                s.revision = entry.at("revision").get<int>();
                s.status = entry.at("status").get<std::string>();
                s.response = entry.value("response", std::string());
                s.submittedAt = entry.value("submittedAt", std::string());
                s.feedback = entry.value("feedback", std::string());
                if (entry.contains("scorePercent")) s.scorePercent = entry.at("scorePercent").get<int>();
                for (const auto& f : entry.value("files", Json::array())) s.files.push_back(seededFile(f, m_documents));
                w.submissions.push_back(std::move(s));
            }
            for (const auto& f : config.value("draftFiles", Json::object()).value(accountId, Json::array()))
                w.drafts.push_back(seededFile(f, m_documents));
        }
        // A seeded history starts with latestRevision equal to its number of entries, whatever
        // their revision numbers are.
        w.latestRevision = static_cast<int>(w.submissions.size());
        // The learner's work is stored on first use, so seeding from files happens at most once
        // per key until load replaces the map.
        return m_work.emplace(key, std::move(w)).first->second;
    }

    Academy& m_academy;
    std::filesystem::path m_documents;
    std::mutex m_mutex;
    // Keyed by (account id, lesson id); the academy id is not part of the key.
    std::map<std::pair<std::string, std::string>, Work> m_work;
};

}  // namespace

// Registers the assignment courses and the learner routes. It also hooks this store into world
// save/load and into staff reviews, and adds the fault-control routes when faults are enabled.
void addAssignmentRoutes(Academy& academy) {
    academy.learning().addCoursesFrom("assignments.json");
    Router& r = academy.router();
    // A single store is shared by every route lambda and hook through this shared_ptr, so it lives
    // as long as any of them.
    auto store = std::make_shared<Assignments>(academy);
    // The two capture groups give the academy id as params[0] and the lesson id as params[1]. File
    // routes add the file id as params[2].
    const std::string root = "/api/native/academies/([^/]+)/lessons/([^/]+)";

    // Every learner route first calls requireLearnerView and then lesson(), which runs the
    // membership check and refuses non-assignment lessons with 404.
    r.add("GET", root + "/assignment", Access::Signed, [store](Exchange& ex) {
        requireLearnerView(ex);
        const Lesson l = store->lesson(ex.params[0], ex.params[1], ex.who().accountId);
        sendJson(ex.res, 200, store->payload(l, ex.who().accountId));
    });

    r.add("POST", root + "/assignment", Access::Signed, [store](Exchange& ex) {
        requireLearnerView(ex);
        const Lesson l = store->lesson(ex.params[0], ex.params[1], ex.who().accountId);
        sendJson(ex.res, 200, store->submit(l, ex.who().accountId, jsonObjectBody(ex.req)));
    });

    r.add("GET", root + "/assignment-files", Access::Signed, [store](Exchange& ex) {
        requireLearnerView(ex);
        const Lesson l = store->lesson(ex.params[0], ex.params[1], ex.who().accountId);
        sendJson(ex.res, 200, store->drafts(l, ex.who().accountId));
    });

    r.add("POST", root + "/assignment-files", Access::Signed, [store](Exchange& ex) {
        requireLearnerView(ex);
        const Lesson l = store->lesson(ex.params[0], ex.params[1], ex.who().accountId);
        sendJson(ex.res, 200, store->upload(l, ex.who().accountId, ex.req));
    });

    r.add("GET", root + "/assignment-files/([^/]+)", Access::Signed, [store](Exchange& ex) {
        requireLearnerView(ex);
        const Lesson l = store->lesson(ex.params[0], ex.params[1], ex.who().accountId);
        // Returns a copy, so the bytes stay valid after the store's lock is released.
        const StoredFile f = store->file(l, ex.who().accountId, ex.params[2]);
        ex.res.status = 200;
        // A new random watermark is sent on each download, and the response is marked no-store.
        ex.res.set_header("x-native-watermark", randomUuid());
        ex.res.set_header("x-native-revision", f.id);
        ex.res.set_header("Cache-Control", "no-store");
        ex.res.set_content(f.bytes, f.mime);
    });

    r.add("DELETE", root + "/assignment-files/([^/]+)", Access::Signed, [store](Exchange& ex) {
        requireLearnerView(ex);
        const Lesson l = store->lesson(ex.params[0], ex.params[1], ex.who().accountId);
        store->remove(l, ex.who().accountId, ex.params[2]);
        sendJson(ex.res, 200, Json::object());
    });

    // Registers a save and a load callback under the "assignments" key. Both run through the same
    // store.
    academy.world().add("assignments", {[store] { return store->save(); }, [store](const Json& j) { store->load(j); }});
    // A review saved in "Assignment reviews" reaches the learner's submission history.
    academy.staff().onReview([store](const std::string& academyId, const Json& record, long long score,
                                     const std::string& feedback) {
        const auto lessonId = record.find("lessonId");
        const auto learnerId = record.find("learnerId");
        const auto revision = record.find("submissionRevision");
        // Without a string lessonId, a string learnerId and an integer submissionRevision, the
        // review is ignored.
        if (lessonId == record.end() || !lessonId->is_string() || learnerId == record.end() ||
            !learnerId->is_string() || revision == record.end() || !revision->is_number_integer())
            return;  // a demo record with no learner's work behind it
        // Looks the lesson up as the learner, so the learner's membership and access are what get
        // checked here.
        const Lesson l = store->lesson(academyId, lessonId->get<std::string>(), learnerId->get<std::string>());
        // The score arrives as an integer and is stored as one, so review always records it.
        // reviewRevision refuses a revision that is no longer the latest.
        store->reviewRevision(l, learnerId->get<std::string>(), revision->get<int>(),
                              Json{{"scorePercent", score}, {"feedback", feedback}});
    });

    if (academy.faultsEnabled()) {
        // {"account", "academy", optional "scorePercent", "feedback"}
        r.add("POST", "/_academy/assignments/([^/]+)/review", Access::Public, [store](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            const std::string account = body.value("account", std::string());
            const Lesson l = store->lesson(body.value("academy", std::string()), ex.params[0], account);
            store->review(l, account, body);
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
        // {"account", "academy"}
        r.add("POST", "/_academy/assignments/([^/]+)/touch", Access::Public, [store](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            const std::string account = body.value("account", std::string());
            const Lesson l = store->lesson(body.value("academy", std::string()), ex.params[0], account);
            store->touch(l, account);
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
