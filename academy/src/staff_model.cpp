// The staff side of the academies: submissions, team, invitations and the shared world.
#include "staff_model.h"

#include "crypto.h"
#include "http.h"
#include "learning_model.h"
#include "server.h"
#include "staff_world.h"

#include <cstdio>
#include <fstream>

namespace academy {

namespace {

// A version 4 UUID in lower case, fixed by a number, for the generated rows.
std::string generatedId(int n, char kind) {
    char buffer[40];
    // The number n fills the first group, added to a fixed base, and the last twelve hex digits.
    // kind puts 1 for 's' and 2 for any other kind after the fixed 8 in the fourth group. So ids
    // differ by n and by kind, while the version 4 and variant digits stay in place.
    std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8%03x-%012x", 0x6c000000 + n, kind == 's' ? 1 : 2, n);
    return buffer;
}

}  // namespace

std::string staffText(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key, or a value of any other type (number and null included), answers an empty
    // string, so callers compare with "" instead of handling errors.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

StaffModel::StaffModel(const std::filesystem::path& dataDir) : m_dataDir(dataDir) {
    std::ifstream in(dataDir / "staff.json");
    // Without staff.json no academy gets a staff side, so every later academy() lookup answers
    // 404.
    if (!in) return;
    // Json::parse throws on malformed input, and doc.at("academies") throws when the key is
    // absent, so a broken file stops construction.
    const Json doc = Json::parse(in);
    for (const auto& [academyId, entry] : doc.at("academies").items()) {
        StaffAcademy a;
        a.sections = entry.value("sections", Json::array());
        a.plan = entry.value("plan", std::string());
        for (const Json& s : entry.value("submissions", Json::array())) a.submissions.push_back(parse(s));
        const int generated = entry.value("generatedSubmissions", 0);
        static const char* names[] = {"Noah Fischer", "Priya Nair", "Jonas Berg", "Mei Chen", "Omar Haddad",
                                      "Sofia Rossi", "Lucas Moreau"};
        // Generated submissions cycle through the seven names with a round suffix: i = 0 gives the
        // first name with " 1", and i = 7 wraps back to the first name with " 2". The response
        // percentage runs 15 to 21 by i % 7.
        for (int i = 0; i < generated; ++i) {
            Json s = {{"id", generatedId(i + 1, 's')},
                      {"learner", std::string(names[i % 7]) + " " + std::to_string(i / 7 + 1)},
                      {"lesson", "Project: a survey analysis"},
                      {"course", "Statistics Foundations"},
                      {"revision", 1},
                      {"lessonRevision", "rev-1"},
                      {"status", "submitted"},
                      {"passPercent", 60},
                      {"response", "Estimated share of households cycling to work: " + std::to_string(15 + i % 7) +
                                       "%."},
                      {"files", Json::array()}};
            a.submissions.push_back(parse(s));
        }
        a.people = entry.value("people", Json::array());
        a.teamInvitations = entry.value("teamInvitations", Json::array());
        a.world = entry.value("world", Json::object());
        // Generated rows are added once, here. load() takes the saved world as it stands, because
        // it was expanded before it was saved and its generated counts were erased.
        expandStaffWorld(a.world);
        m_academies[academyId] = std::move(a);
    }
}


StaffAcademy& StaffModel::academy(const std::string& id) {
    const auto it = m_academies.find(id);
    if (it == m_academies.end()) throw HttpError{404, "This workspace is not available.", "not_found"};
    return it->second;
}

Submission& StaffModel::submission(StaffAcademy& a, const std::string& id) {
    // The first record whose "id" matches wins. A record without a string id reads as "", so an
    // empty id would match the first such record.
    for (auto& s : a.submissions)
        if (staffText(s.record, "id") == id) return s;
    throw HttpError{404, "This submission is not available.", "submission_not_found"};
}

void StaffModel::addSubmission(const std::string& academyId, Submission submission) {
    // Takes mutex itself, so a caller must not already hold it: std::mutex is not recursive.
    std::lock_guard lock(mutex);
    auto& list = academy(academyId).submissions;
    // Inserting at the front keeps the review queue newest first.
    list.insert(list.begin(), std::move(submission));
}

Json StaffModel::save() const {
    Json out = Json::object();
    for (const auto& [id, a] : m_academies) {
        Json submissions = Json::array();
        for (const auto& s : a.submissions) {
            Json files = Json::array();
            for (const auto& f : s.files)
                files.push_back({{"id", f.id}, {"name", f.name}, {"file", f.file}, {"mime", f.mime}, {"bytes", base64url(f.bytes)}});
            submissions.push_back({{"record", s.record}, {"files", std::move(files)}});
        }
        out[id] = {{"sections", a.sections},
                   {"plan", a.plan},
                   {"submissions", std::move(submissions)},
                   {"people", a.people},
                   {"teamInvitations", a.teamInvitations},
                   {"world", a.world}};
    }
    return out;
}

void StaffModel::load(const Json& saved) {
    // Everything is built into a local map and swapped in only at the end. A missing key or bad
    // base64 therefore throws before the current academies are touched.
    std::map<std::string, StaffAcademy> academies;
    for (const auto& [id, entry] : saved.items()) {
        StaffAcademy a;
        a.sections = entry.at("sections");
        a.plan = entry.at("plan").get<std::string>();
        for (const Json& s : entry.at("submissions")) {
            Submission submission;
            submission.record = s.at("record");
            for (const Json& f : s.at("files")) {
                auto bytes = base64urlDecode(f.at("bytes").get<std::string>());
                if (!bytes) throw std::runtime_error("a saved submission file is not base64url");
                submission.files.push_back({f.at("id").get<std::string>(), f.at("name").get<std::string>(),
                                            f.at("file").get<std::string>(), f.at("mime").get<std::string>(),
                                            std::move(*bytes)});
            }
            a.submissions.push_back(std::move(submission));
        }
        a.people = entry.at("people");
        a.teamInvitations = entry.at("teamInvitations");
        a.world = entry.at("world");
        academies.emplace(id, std::move(a));
    }
    m_academies = std::move(academies);
}

Json StaffModel::instructionDocument(const std::string& lessonFile) const {
    // An empty name, or one containing '/', answers null, so only files directly inside lessons/
    // are opened.
    if (lessonFile.empty() || lessonFile.find('/') != std::string::npos) return nullptr;
    std::ifstream in(m_dataDir / "lessons" / (lessonFile + ".json"));
    if (!in) return nullptr;
    // Parsing without exceptions: malformed JSON becomes a discarded value, which is not an
    // object, so the document reads as null, as it does for a lesson without a "document" key.
    const Json lesson = Json::parse(in, nullptr, false);
    return lesson.is_object() ? lesson.value("document", Json()) : Json();
}

Submission StaffModel::parse(const Json& s) const {
    Submission out;
    out.record = s;
    // Files are kept apart from the record; save() writes them in their own array next to it.
    out.record.erase("files");
    if (s.contains("instructionDocument") && s.at("instructionDocument").is_string())
        out.record["instructionDocument"] = instructionDocument(s.at("instructionDocument").get<std::string>());
    for (const Json& f : s.value("files", Json::array()))
        out.files.push_back({staffText(f, "id"), staffText(f, "name"), staffText(f, "file"), staffText(f, "mime"), {}});
    return out;
}

// Owners, admins and instructors only.
std::string requireStaff(State& state, const Exchange& ex, const std::string& academyId) {
    const Json membership = membershipOf(state, ex.who().accountId, academyId);
    // A membership without a "role" key reads as "", which fails the role check below.
    const std::string role = membership.value("role", std::string());
    if (role != "owner" && role != "admin" && role != "instructor")
        throw HttpError{403, "Academy staff access is required for this workspace.", "not_staff"};
    // The role is answered so routes can hand it to requireManager without a second lookup.
    return role;
}

void requireManager(const std::string& role) {
    if (role != "owner" && role != "admin")
        throw HttpError{403, "Only academy owners and admins can change access.", "not_permitted"};
}

int offsetOf(const Exchange& ex) {
    if (!ex.req.has_param("offset")) return 0;
    const std::string value = ex.req.get_param_value("offset");
    // Only one to six ASCII digits pass, so "-1", "+5", "1e3" and an empty value are all 400s.
    // stoi can never overflow, since the largest value is 999999.
    if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError{400, "The request could not be read.", "invalid_request"};
    return std::stoi(value);
}

Json page(Json body) {
    // A new id on every call, so two answers of the same page never share a watermark.
    body["watermarkId"] = randomUuid();
    return body;
}

Json listPage(const Json& all, int offset, Json extra) {
    Json items = Json::array();
    // Example: with 95 rows, offset 40 gives rows 40 to 89 and hasMore true (90 < 95). An offset
    // of 100 gives an empty page with hasMore false.
    for (int i = offset; i < static_cast<int>(all.size()) && i < offset + kStaffPageSize; ++i) items.push_back(all[i]);
    extra["items"] = std::move(items);
    extra["offset"] = offset;
    extra["hasMore"] = offset + kStaffPageSize < static_cast<int>(all.size());
    return page(std::move(extra));
}


}  // namespace academy
