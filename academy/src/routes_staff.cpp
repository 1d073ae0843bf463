// The staff workspace: home sections by role, assignment reviews with their files, the academy team,
// and the team changes. The management pages are in routes_staff_pages.cpp.
#include "crypto.h"
#include "server.h"
#include "staff_model.h"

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

// Every record field is copied onto the page first, so "canReview" and "files" are then
// overwritten by the derived values. Review is offered only while the status is exactly
// "submitted". Files are listed by id and name only, so neither their bytes nor their stored names
// leave the server.
Json reviewPage(const Submission& s) {
    Json out = page(Json::object());
    for (const auto& [key, value] : s.record.items()) out[key] = value;
    out["canReview"] = staffText(s.record, "status") == "submitted";
    out["files"] = Json::array();
    for (const auto& f : s.files) out["files"].push_back({{"id", f.id}, {"name", f.name}});
    return out;
}

// Reads the whole file in binary. A file that cannot be opened gives the same 404 as an unknown
// file id.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HttpError{404, "This file is not available.", "file_not_found"};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void addStaffRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    // The model is captured as a pointer, and every handler below reads or changes it only while
    // holding model->mutex.
    StaffModel* model = &academy.staff();
    const std::filesystem::path documents = academy.dataDir() / "documents";
    const std::string root = "/api/native/academies/([^/]+)/staff";

    r.add("GET", root, Access::Signed, [&state, model](Exchange& ex) {
        const std::string role = requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        StaffAcademy& a = model->academy(ex.params[0]);
        Json sections = Json::array();
        // A section is shown when its "roles" array holds the caller's role. A section with no
        // "roles" is never shown. Only id and title are sent, and at() requires both to exist.
        for (const Json& s : a.sections) {
            for (const Json& allowed : s.value("roles", Json::array()))
                if (allowed == role) sections.push_back({{"id", s.at("id")}, {"title", s.at("title")}});
        }
        sendJson(ex.res, 200, page({{"sections", sections}}));
    });

    r.add("GET", root + "/reviews", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        // The offset is parsed before the lock is taken.
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        Json all = Json::array();
        for (const auto& s : model->academy(ex.params[0]).submissions) {
            Json item;
            // at() has no default, so every listed key must exist on each submission record. The
            // list keeps submission order, and listPage slices it from the offset.
            for (const char* key : {"id", "learner", "lesson", "course", "revision", "status"}) item[key] = s.record.at(key);
            all.push_back(item);
        }
        sendJson(ex.res, 200, listPage(all, offset, Json::object()));
    });

    r.add("GET", root + "/reviews/([0-9a-f-]+)", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        // params[1] is the submission id, matched as lowercase hex and dashes.
        sendJson(ex.res, 200, reviewPage(model->submission(model->academy(ex.params[0]), ex.params[1])));
    });

    r.add("POST", root + "/reviews/([0-9a-f-]+)", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        std::lock_guard lock(model->mutex);
        Submission& s = model->submission(model->academy(ex.params[0]), ex.params[1]);
        const auto score = body.find("scorePercent");
        const auto feedback = body.find("feedback");
        // The score must be a whole number from 0 to 100. Feedback is measured in bytes, so a
        // single two-byte character already passes the length check.
        if (score == body.end() || !score->is_number_integer() || score->get<long long>() < 0 ||
            score->get<long long>() > 100 || feedback == body.end() || !feedback->is_string() ||
            feedback->get<std::string>().size() < 2)
            throw HttpError{400, "Enter a whole score from 0 to 100 and feedback.", "invalid_review"};
        // Both sides default to null, so a record without lessonRevision accepts a body without
        // it. Any value in the body then counts as stale.
        if (body.value("lessonRevision", Json()) != s.record.value("lessonRevision", Json()))
            throw HttpError{409, "Assignment instructions changed. Reopen before grading.", "stale_lesson"};
        // This runs after the lesson check, so an already reviewed submission whose lesson also
        // changed reports stale_lesson.
        if (staffText(s.record, "status") != "submitted")
            throw HttpError{409, "This submission is no longer awaiting review.", "not_awaiting_review"};
        // The model is told before the record changes, so it still sees status "submitted" and no
        // score.
        model->reviewing(ex.params[0], s.record, score->get<long long>(), feedback->get<std::string>());
        s.record["status"] = "reviewed";
        s.record["scorePercent"] = score->get<long long>();
        s.record["feedback"] = feedback->get<std::string>();
        // An absent revision counts as 0 and becomes 1. This gives clients a new revision after
        // each review.
        s.record["revision"] = s.record.value("revision", 0) + 1;
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("GET", root + "/reviews/([0-9a-f-]+)/files/([0-9a-f-]+)", Access::Signed,
          [&state, model, documents](Exchange& ex) {
              requireStaff(state, ex, ex.params[0]);
              // The file is copied out under the lock, and the disk read below runs after the lock
              // is released.
              StaffFile file;
              {
                  std::lock_guard lock(model->mutex);
                  Submission& s = model->submission(model->academy(ex.params[0]), ex.params[1]);
                  bool found = false;
                  for (const auto& f : s.files)
                      if (f.id == ex.params[2]) file = f, found = true;
                  if (!found) throw HttpError{404, "This file is not available.", "file_not_found"};
              }
              std::string bytes = std::move(file.bytes);
              // Stored bytes take priority. Only a file with empty bytes falls back to its named
              // file in the documents directory.
              if (bytes.empty()) {
                  // An empty name, or one containing '/' or '..', is refused with 404, so the
                  // joined path is always one name directly under documents.
                  if (file.file.empty() || file.file.find('/') != std::string::npos ||
                      file.file.find("..") != std::string::npos)
                      throw HttpError{404, "This file is not available.", "file_not_found"};
                  bytes = readBytes(documents / file.file);
              }
              ex.res.status = 200;
              // Each download gets a new watermark. The revision header carries the file id, and
              // no-store keeps the response out of caches.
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
        // The role returned by requireStaff is passed straight to the manager check.
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        const std::string operation = staffText(body, "operation");
        std::lock_guard lock(model->mutex);
        StaffAcademy& a = model->academy(ex.params[0]);
        // Invitations are matched by id. An unknown id is treated as already handled: 409 stale,
        // not 404.
        if (operation == "cancel-invitation") {
            auto& list = a.teamInvitations;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (staffText(*it, "id") == staffText(body, "id")) {
                    list.erase(it);
                    sendJson(ex.res, 200, Json{{"ok", true}});
                    return;
                }
            }
            throw HttpError{409, "This invitation is no longer pending.", "stale"};
        }
        // The other operations act on the first person whose userId matches, and return after it.
        // When nobody matches, the result is 404.
        for (Json& person : a.people) {
            if (staffText(person, "userId") != staffText(body, "userId")) continue;
            if (operation == "grant-instructor") {
                // Promotion is allowed only from "learner" with emailVerified true. Any other
                // role, or a missing or false flag, gives 409.
                if (staffText(person, "role") != "learner" || !person.value("emailVerified", false))
                    throw HttpError{409, "This person cannot become an instructor now.", "stale"};
                person["role"] = "instructor";
            } else if (operation == "status") {
                // The expected-status check comes first, so a stale row gives 409 even when the
                // requested status is invalid. Only instructors can then be set to active or
                // suspended.
                if (staffText(person, "status") != staffText(body, "expected"))
                    throw HttpError{409, "This instructor's access changed. Reopen the team.", "stale"};
                const std::string status = staffText(body, "status");
                if ((status != "active" && status != "suspended") || staffText(person, "role") != "instructor")
                    throw HttpError{400, "The request could not be read.", "invalid_request"};
                person["status"] = status;
            } else {
                // An unknown operation is reported as 400 only when the userId matches someone.
                // Otherwise the loop finishes and the result is 404.
                throw HttpError{400, "The request could not be read.", "invalid_request"};
            }
            sendJson(ex.res, 200, Json{{"ok", true}});
            return;
        }
        throw HttpError{404, "This person is not in the academy.", "not_found"};
    });

    // This route exists only when faultsEnabled() is true, and it is Public, so it needs no signed
    // session.
    if (academy.faultsEnabled()) {
        // Changes a submission under an open review: {"status", "revision", "lessonRevision", "dropFile"}.
        r.add("POST", "/_academy/staff/([^/]+)/submissions/([^/]+)", Access::Public, [model](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            std::lock_guard lock(model->mutex);
            Submission& s = model->submission(model->academy(ex.params[0]), ex.params[1]);
            // Only keys present in the body are copied, and each replaces the stored value whole.
            for (const char* key : {"status", "revision", "lessonRevision"})
                if (body.contains(key)) s.record[key] = body.at(key);
            if (body.contains("dropFile")) {
                const std::string id = staffText(body, "dropFile");
                // Every file with the given id is removed, not just the first.
                std::erase_if(s.files, [&id](const StaffFile& f) { return f.id == id; });
            }
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
