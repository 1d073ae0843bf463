// The staff workspace: home sections by role, assignment reviews with their files, the academy team,
// invitations and joining requests, and the access changes that act on them.
#include "crypto.h"
#include "learning_model.h"
#include "server.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace academy {

namespace {

constexpr int kPageSize = 50;

struct StaffFile {
    std::string id, name, file, mime;
};

struct Submission {
    Json record;  // the review page's keys, without watermarkId and files
    std::vector<StaffFile> files;
};

struct StaffAcademy {
    Json sections = Json::array();
    std::string plan;
    std::vector<Submission> submissions;
    Json invitations = Json::array();
    Json joinRequests = Json::array();
    Json people = Json::array();
    Json teamInvitations = Json::array();
};

std::string text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A version 4 UUID in lower case, fixed by a number, for the generated rows.
std::string generatedId(int n, char kind) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8%03x-%012x", 0x6c000000 + n, kind == 's' ? 1 : 2, n);
    return buffer;
}

class StaffModel {
public:
    explicit StaffModel(const std::filesystem::path& dataDir) : m_dataDir(dataDir) {
        std::ifstream in(dataDir / "staff.json");
        if (!in) return;
        const Json doc = Json::parse(in);
        for (const auto& [academyId, entry] : doc.at("academies").items()) {
            StaffAcademy a;
            a.sections = entry.value("sections", Json::array());
            a.plan = entry.value("plan", std::string());
            for (const Json& s : entry.value("submissions", Json::array())) a.submissions.push_back(parse(s));
            const int generated = entry.value("generatedSubmissions", 0);
            static const char* names[] = {"Noah Fischer", "Priya Nair", "Jonas Berg", "Mei Chen", "Omar Haddad",
                                          "Sofia Rossi", "Lucas Moreau"};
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
            a.invitations = entry.value("invitations", Json::array());
            a.joinRequests = entry.value("joinRequests", Json::array());
            a.people = entry.value("people", Json::array());
            a.teamInvitations = entry.value("teamInvitations", Json::array());
            m_academies[academyId] = std::move(a);
        }
    }

    std::mutex mutex;

    StaffAcademy& academy(const std::string& id) {
        const auto it = m_academies.find(id);
        if (it == m_academies.end()) throw HttpError{404, "This workspace is not available.", "not_found"};
        return it->second;
    }

    Submission& submission(StaffAcademy& a, const std::string& id) {
        for (auto& s : a.submissions)
            if (text(s.record, "id") == id) return s;
        throw HttpError{404, "This submission is not available.", "submission_not_found"};
    }

    Json instructionDocument(const std::string& lessonFile) const {
        if (lessonFile.empty() || lessonFile.find('/') != std::string::npos) return nullptr;
        std::ifstream in(m_dataDir / "lessons" / (lessonFile + ".json"));
        if (!in) return nullptr;
        const Json lesson = Json::parse(in, nullptr, false);
        return lesson.is_object() ? lesson.value("document", Json()) : Json();
    }

private:
    Submission parse(const Json& s) {
        Submission out;
        out.record = s;
        out.record.erase("files");
        if (s.contains("instructionDocument") && s.at("instructionDocument").is_string())
            out.record["instructionDocument"] = instructionDocument(s.at("instructionDocument").get<std::string>());
        for (const Json& f : s.value("files", Json::array()))
            out.files.push_back({text(f, "id"), text(f, "name"), text(f, "file"), text(f, "mime")});
        return out;
    }

    std::filesystem::path m_dataDir;
    std::map<std::string, StaffAcademy> m_academies;
};

// Owners, admins and instructors only.
std::string requireStaff(State& state, const Exchange& ex, const std::string& academyId) {
    const Json membership = membershipOf(state, ex.who().accountId, academyId);
    const std::string role = membership.value("role", std::string());
    if (role != "owner" && role != "admin" && role != "instructor")
        throw HttpError{403, "Academy staff access is required for this workspace.", "not_staff"};
    return role;
}

void requireManager(const std::string& role) {
    if (role != "owner" && role != "admin")
        throw HttpError{403, "Only academy owners and admins can change access.", "not_permitted"};
}

int offsetOf(const Exchange& ex) {
    if (!ex.req.has_param("offset")) return 0;
    const std::string value = ex.req.get_param_value("offset");
    if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError{400, "The request could not be read.", "invalid_request"};
    return std::stoi(value);
}

Json page(Json body) {
    body["watermarkId"] = randomUuid();
    return body;
}

Json reviewPage(const Submission& s) {
    Json out = page(Json::object());
    for (const auto& [key, value] : s.record.items()) out[key] = value;
    out["canReview"] = text(s.record, "status") == "submitted";
    out["files"] = Json::array();
    for (const auto& f : s.files) out["files"].push_back({{"id", f.id}, {"name", f.name}});
    return out;
}

Json listPage(const Json& all, int offset, Json extra) {
    Json items = Json::array();
    for (int i = offset; i < static_cast<int>(all.size()) && i < offset + kPageSize; ++i) items.push_back(all[i]);
    extra["items"] = std::move(items);
    extra["offset"] = offset;
    extra["hasMore"] = offset + kPageSize < static_cast<int>(all.size());
    return page(std::move(extra));
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HttpError{404, "This file is not available.", "file_not_found"};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void addStaffRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    auto model = std::make_shared<StaffModel>(academy.dataDir());
    const std::filesystem::path documents = academy.dataDir() / "documents";
    const std::string root = "/api/native/academies/([^/]+)/staff";

    r.add("GET", root, Access::Signed, [&state, model](Exchange& ex) {
        const std::string role = requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        StaffAcademy& a = model->academy(ex.params[0]);
        Json sections = Json::array();
        for (const Json& s : a.sections) {
            for (const Json& allowed : s.value("roles", Json::array()))
                if (allowed == role) sections.push_back({{"id", s.at("id")}, {"title", s.at("title")}});
        }
        sendJson(ex.res, 200, page({{"sections", sections}}));
    });

    r.add("GET", root + "/reviews", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        Json all = Json::array();
        for (const auto& s : model->academy(ex.params[0]).submissions) {
            Json item;
            for (const char* key : {"id", "learner", "lesson", "course", "revision", "status"}) item[key] = s.record.at(key);
            all.push_back(item);
        }
        sendJson(ex.res, 200, listPage(all, offset, Json::object()));
    });

    r.add("GET", root + "/reviews/([0-9a-f-]+)", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        sendJson(ex.res, 200, reviewPage(model->submission(model->academy(ex.params[0]), ex.params[1])));
    });

    r.add("POST", root + "/reviews/([0-9a-f-]+)", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        std::lock_guard lock(model->mutex);
        Submission& s = model->submission(model->academy(ex.params[0]), ex.params[1]);
        const auto score = body.find("scorePercent");
        const auto feedback = body.find("feedback");
        if (score == body.end() || !score->is_number_integer() || score->get<long long>() < 0 ||
            score->get<long long>() > 100 || feedback == body.end() || !feedback->is_string() ||
            feedback->get<std::string>().size() < 2)
            throw HttpError{400, "Enter a whole score from 0 to 100 and feedback.", "invalid_review"};
        if (body.value("lessonRevision", Json()) != s.record.value("lessonRevision", Json()))
            throw HttpError{409, "Assignment instructions changed. Reopen before grading.", "stale_lesson"};
        if (text(s.record, "status") != "submitted")
            throw HttpError{409, "This submission is no longer awaiting review.", "not_awaiting_review"};
        s.record["status"] = "reviewed";
        s.record["scorePercent"] = score->get<long long>();
        s.record["feedback"] = feedback->get<std::string>();
        s.record["revision"] = s.record.value("revision", 0) + 1;
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("GET", root + "/reviews/([0-9a-f-]+)/files/([0-9a-f-]+)", Access::Signed,
          [&state, model, documents](Exchange& ex) {
              requireStaff(state, ex, ex.params[0]);
              StaffFile file;
              {
                  std::lock_guard lock(model->mutex);
                  Submission& s = model->submission(model->academy(ex.params[0]), ex.params[1]);
                  bool found = false;
                  for (const auto& f : s.files)
                      if (f.id == ex.params[2]) file = f, found = true;
                  if (!found) throw HttpError{404, "This file is not available.", "file_not_found"};
              }
              if (file.file.empty() || file.file.find('/') != std::string::npos ||
                  file.file.find("..") != std::string::npos)
                  throw HttpError{404, "This file is not available.", "file_not_found"};
              std::string bytes = readBytes(documents / file.file);
              ex.res.status = 200;
              ex.res.set_header("x-native-watermark", randomUuid());
              ex.res.set_header("x-native-revision", file.id);
              ex.res.set_header("Cache-Control", "no-store");
              ex.res.set_content(std::move(bytes), file.mime);
          });

    r.add("GET", root + "/team", Access::Signed, [&state, model](Exchange& ex) {
        const std::string role = requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        StaffAcademy& a = model->academy(ex.params[0]);
        sendJson(ex.res, 200,
                 page({{"plan", a.plan},
                       {"canManage", role == "owner" || role == "admin"},
                       {"people", a.people},
                       {"invitations", a.teamInvitations}}));
    });

    r.add("POST", root + "/team", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        const std::string operation = text(body, "operation");
        std::lock_guard lock(model->mutex);
        StaffAcademy& a = model->academy(ex.params[0]);
        if (operation == "cancel-invitation") {
            auto& list = a.teamInvitations;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (text(*it, "id") == text(body, "id")) {
                    list.erase(it);
                    sendJson(ex.res, 200, Json{{"ok", true}});
                    return;
                }
            }
            throw HttpError{409, "This invitation is no longer pending.", "stale"};
        }
        for (Json& person : a.people) {
            if (text(person, "userId") != text(body, "userId")) continue;
            if (operation == "grant-instructor") {
                if (text(person, "role") != "learner" || !person.value("emailVerified", false))
                    throw HttpError{409, "This person cannot become an instructor now.", "stale"};
                person["role"] = "instructor";
            } else if (operation == "status") {
                if (text(person, "status") != text(body, "expected"))
                    throw HttpError{409, "This instructor's access changed. Reopen the team.", "stale"};
                const std::string status = text(body, "status");
                if ((status != "active" && status != "suspended") || text(person, "role") != "instructor")
                    throw HttpError{400, "The request could not be read.", "invalid_request"};
                person["status"] = status;
            } else {
                throw HttpError{400, "The request could not be read.", "invalid_request"};
            }
            sendJson(ex.res, 200, Json{{"ok", true}});
            return;
        }
        throw HttpError{404, "This person is not in the academy.", "not_found"};
    });

    r.add("GET", root + "/invitations", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        sendJson(ex.res, 200,
                 listPage(model->academy(ex.params[0]).invitations, offset,
                          {{"invitations", true}, {"canInviteInstructor", true}}));
    });

    r.add("GET", root + "/join-requests", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        sendJson(ex.res, 200,
                 listPage(model->academy(ex.params[0]).joinRequests, offset, {{"joinRequests", true}}));
    });

    if (academy.faultsEnabled()) {
        // Changes a submission under an open review: {"status", "revision", "lessonRevision", "dropFile"}.
        r.add("POST", "/_academy/staff/([^/]+)/submissions/([^/]+)", Access::Public, [model](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            std::lock_guard lock(model->mutex);
            Submission& s = model->submission(model->academy(ex.params[0]), ex.params[1]);
            for (const char* key : {"status", "revision", "lessonRevision"})
                if (body.contains(key)) s.record[key] = body.at(key);
            if (body.contains("dropFile")) {
                const std::string id = text(body, "dropFile");
                std::erase_if(s.files, [&id](const StaffFile& f) { return f.id == id; });
            }
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
