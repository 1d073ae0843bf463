// The staff management pages over the academy's world: invitations, self-enrolment, academy access,
// joining requests, progress, branding, assessments with their questions and reports, batches,
// learners, and the access changes those pages confirm.
#include "server.h"
#include "staff_model.h"
#include "staff_world.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace academy {

namespace {

// Ids in page paths; "new" belongs to the item editor's create forms.
const std::string kId = "((?!new$)[A-Za-z0-9][A-Za-z0-9_.-]*)";
// Question lists are paged ten at a time from page 0.
constexpr int kQuestionPageSize = 10;
// Attempt reports are paged 25 at a time from page 1.
constexpr int kReportPageSize = 25;
// The report search is capped at 80 code points, not bytes.
constexpr std::size_t kSearchLimit = 80;

bool isManager(const std::string& role) { return role == "owner" || role == "admin"; }

// Returns a reference into the model, so callers must hold model->mutex for as long as they use
// it.
Json& worldOf(StaffModel* model, const std::string& academyId) { return model->academy(academyId).world; }

// Returns a copy of the array, or a new empty array when the key is missing or not an array.
// Changes to the result never reach the object.
Json listOrEmpty(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : Json::array();
}

[[noreturn]] void badRequest() { throw HttpError{400, "The request could not be read.", "invalid_request"}; }

// A whole number query value of up to six digits, or fallback when absent.
int numberParam(const Exchange& ex, const char* name, int fallback) {
    // An absent parameter gives the fallback. A present one must be one to six ASCII digits, so at
    // most 999999 fits in an int and std::stoi cannot fail. "", "-1", "1e3" and "1234567" all give
    // 400, and no negative value can come back.
    if (!ex.req.has_param(name)) return fallback;
    const std::string value = ex.req.get_param_value(name);
    if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) badRequest();
    return std::stoi(value);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is two
// bytes and counts as one.
std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Lowers only A to Z. Other letters are left as they are, so searches ignore case for ASCII
// letters only.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Gives the current UTC date as YYYY-MM-DD. That format sorts as text in date order, which is how
// expiry strings are compared against it.
std::string today() {
    const std::time_t now = Clock::to_time_t(Clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &utc);
    return buffer;
}

// Compares whole values, so an absent revision on both sides passes, while 3 against "3" or 3
// against 4 gives 409 stale with the caller's message.
void requireRevision(const Json& body, const Json& entity, const char* text) {
    if (body.value("revision", Json()) != entity.value("revision", Json())) throw HttpError{409, text, "stale"};
}

// An absent revision counts as 0 and becomes 1.
void bump(Json& entity) { entity["revision"] = entity.value("revision", 0) + 1; }

// ---- assessments

// What the assessment still needs, from its questions, pass mark and window as they stand, so the
// line always agrees with the question count beside it.
std::string readinessOf(const Json& a) {
    // Archived wins over everything, and published is reported from its counts even with no pass
    // mark. Only drafts and other statuses reach the "Draft" and "Ready to publish" tests.
    const std::string status = staffText(a, "status");
    if (status == "archived") return "Archived: no longer offered.";
    const std::size_t n = listOrEmpty(a, "questions").size();
    const std::string questions = std::to_string(n) + (n == 1 ? " question" : " questions");
    const Json settings = a.value("settings", Json::object());
    const bool pass = settings.contains("pass") && settings["pass"].is_number();
    const Json delivery = a.value("delivery", Json::object());
    const bool window = delivery.is_object() && !staffText(delivery, "opening").empty() &&
                        !staffText(delivery, "closing").empty();
    // Only a published assessment mentions the delivery window, and only when both opening and
    // closing are non-empty.
    if (status == "published")
        return "Ready: " + questions + (window ? ", a pass mark and a delivery window are set." : " and a pass mark are set.");
    // For example, three questions without a numeric pass give "Draft: add questions and a pass
    // mark.", and adding pass 70 gives "Ready to publish: 3 questions and a pass mark are set."
    if (n == 0 || !pass) return "Draft: add questions and a pass mark.";
    return "Ready to publish: " + questions + " and a pass mark are set.";
}

Json assessmentPage(const Json& a, const std::string& role) {
    const std::string status = staffText(a, "status");
    const Json settings = a.value("settings", Json::object());
    // Duration, attempts and pass are sent as stored, with null where absent.
    return page({{"id", a.value("id", "")},
                 {"title", assessmentTitle(a)},
                 {"status", status},
                 {"questionCount", listOrEmpty(a, "questions").size()},
                 {"durationMinutes", settings.value("duration", Json())},
                 {"maxAttempts", settings.value("attempts", Json())},
                 {"passPercent", settings.value("pass", Json())},
                 {"readiness", readinessOf(a)},
                 {"canPublish", isManager(role) && status == "draft" && !listOrEmpty(a, "questions").empty()},
                 {"canDraft", isManager(role) && status == "published"},
                 {"revision", a.value("revision", 0)}});
}

std::string preview(const Json& question) {
    const std::string prompt = staffText(question, "prompt");
    if (prompt.empty()) return "No question text";
    // A prompt of up to 90 code points is returned whole.
    if (codePoints(prompt) <= 90) return prompt;
    std::size_t n = 0, cut = 0;
    for (; cut < prompt.size(); ++cut)
        if ((static_cast<unsigned char>(prompt[cut]) & 0xC0) != 0x80 && ++n > 88) break;
    return prompt.substr(0, cut) + "…";
}

Json reportPage(const Json& a, const Exchange& ex) {
    // Report pages start at 1. An absent page gives 1, and 0 gives 400.
    const int pageNumber = numberParam(ex, "page", 1);
    if (pageNumber < 1) badRequest();
    const std::string status = ex.req.has_param("status") ? ex.req.get_param_value("status") : std::string();
    // Anything outside this set gives 400. The empty value and "all" both mean no status filter.
    static const std::set<std::string> statuses = {"", "all", "submitted", "expired", "in_progress"};
    if (!statuses.count(status)) badRequest();
    const std::string search = ex.req.has_param("search") ? ex.req.get_param_value("search") : std::string();
    if (codePoints(search) > kSearchLimit) badRequest();
    // The pass mark defaults to 0 and is copied onto every returned row.
    const Json pass = a.value("settings", Json::object()).value("pass", Json(0));
    const Json attempts = listOrEmpty(a.value("report", Json::object()), "attempts");

    // The learner set and counters run over every attempt before the filters, so the summary stays
    // the same whatever status or search is chosen. Learners are counted once per distinct learner
    // text.
    std::set<std::string> learners;
    int completed = 0, inProgress = 0, sum = 0;
    Json matching = Json::array();
    const std::string needle = lowerAscii(search);
    for (const Json& attempt : attempts) {
        const std::string s = staffText(attempt, "status");
        learners.insert(staffText(attempt, "learner"));
        if (s == "in_progress") ++inProgress;
        if (s == "submitted") {
            ++completed;
            // Only submitted attempts feed the average. A missing percentage adds 0 but still
            // counts as completed.
            sum += attempt.value("percentage", 0);
        }
        // The status filter and the search only decide which rows are listed.
        if (!status.empty() && status != "all" && s != status) continue;
        // The search matches any part of the learner text, with ASCII letters compared in
        // lowercase.
        if (!needle.empty() && lowerAscii(staffText(attempt, "learner")).find(needle) == std::string::npos) continue;
        Json row = attempt;
        row["passPercent"] = pass;
        matching.push_back(std::move(row));
    }
    Json summary = {{"learners", learners.size()}, {"completed", completed}, {"inProgress", inProgress}};
    // The average is rounded half away from zero, so 70 and 85 give 77.5, which becomes 78. It is
    // left out when nothing is submitted.
    if (completed > 0) summary["average"] = static_cast<int>(std::lround(static_cast<double>(sum) / completed));
    Json slice = Json::array();
    // For example, page 2 lists matching rows 25 to 49. A page past the end gives an empty slice
    // with the full total.
    const int from = (pageNumber - 1) * kReportPageSize;
    for (int i = from; i < static_cast<int>(matching.size()) && i < from + kReportPageSize; ++i)
        slice.push_back(matching[static_cast<std::size_t>(i)]);
    return page({{"report", true},
                 {"title", assessmentTitle(a)},
                 {"assessmentId", a.value("id", "")},
                 {"summary", summary},
                 {"filterStatus", status.empty() ? std::string("all") : status},
                 {"search", search},
                 {"page", pageNumber},
                 {"pageSize", kReportPageSize},
                 {"total", matching.size()},
                 {"attempts", slice}});
}

// ---- batches and learners

bool inBatch(const Json& batch, const std::string& learnerId) {
    // Only string members count, and other entries are ignored.
    for (const Json& m : listOrEmpty(batch, "members"))
        if (m.is_string() && m.get<std::string>() == learnerId) return true;
    return false;
}

// The catalog a batch or learner page lists: the world's courses, or its assessments with their titles.
Json catalog(Json& world, const std::string& type) {
    // Any type other than "course" lists assessments.
    Json out = Json::array();
    if (type == "course") {
        for (const Json& c : listOrEmpty(world, "courses"))
            out.push_back({{"id", c.value("id", "")}, {"title", c.value("title", "")}, {"status", c.value("status", "")}});
    } else {
        for (const Json& a : listOrEmpty(world, "assessments"))
            out.push_back({{"id", a.value("id", "")},
                           {"title", assessmentTitle(a)},
                           {"status", a.value("status", "")},
                           {"maxAttempts", a.value("settings", Json::object()).value("attempts", Json())}});
    }
    return out;
}

const char* listKeyOf(const std::string& type) { return type == "course" ? "courses" : "assessments"; }

// A learner's access to one course: an own entry first, else the grant of a batch they are in.
Json courseAccess(Json& world, const Json& learner, const std::string& courseId) {
    // The learner's own entry wins, even when it is inactive or expired. Batches are consulted
    // only when the learner has no entry for the course.
    for (const Json& entry : listOrEmpty(learner, "courses"))
        if (staffText(entry, "id") == courseId) return entry;
    for (const Json& batch : listOrEmpty(world, "batches")) {
        if (!inBatch(batch, staffText(learner, "id"))) continue;
        for (const Json& grant : listOrEmpty(batch, "courses")) {
            if (staffText(grant, "id") != courseId) continue;
            // Batch access is always reported as active from source "batch". The first batch grant
            // found decides it and copies its expiry when present.
            Json out = {{"id", courseId}, {"source", "batch"}, {"status", "active"}};
            if (grant.contains("expiresAt")) out["expiresAt"] = grant.at("expiresAt");
            return out;
        }
    }
    // Null means no access, which the caller detects with is_object().
    return nullptr;
}

Json learnerPage(Json& world, const Json& learner, const std::string& type, bool manager) {
    // The date is read once, so every row on the page is judged against the same day.
    const std::string now = today();
    Json items = Json::array();
    for (const Json& product : catalog(world, type)) {
        const std::string id = staffText(product, "id");
        // Each row carries the learner's revision, which an enrolment POST must send back.
        Json item = {{"id", id}, {"title", product.at("title")}, {"revision", learner.value("revision", 0)}};
        if (type == "assessment") {
            bool manual = false;
            for (const Json& entry : listOrEmpty(learner, "assessments"))
                if (staffText(entry, "id") == id && entry.value("manual", false)) manual = true;
            item["manual"] = manual;
            item["assessmentStatus"] = product.at("status");
            item["maxAttempts"] = product.at("maxAttempts");
            // Assessments can be granted manually unless they are archived, including drafts.
            item["canGrant"] = manager && !manual && staffText(product, "status") != "archived";
            item["canRevoke"] = manager && manual;
        } else {
            const Json access = courseAccess(world, learner, id);
            const bool has = access.is_object();
            const std::string expires = has ? staffText(access, "expiresAt") : std::string();
            // Valid means active with no expiry, or an expiry not before today by text comparison.
            // For example, an expiresAt equal to today's date is still valid.
            const bool valid = has && staffText(access, "status") == "active" && (expires.empty() || expires >= now);
            const bool manual = has && staffText(access, "source") == "manual";
            item["status"] = has ? access.value("status", "") : std::string("not enrolled");
            item["source"] = has ? access.value("source", "") : std::string("none");
            item["courseStatus"] = product.at("status");
            item["enrolmentValid"] = valid;
            if (!expires.empty()) item["expiresAt"] = expires;
            item["manual"] = manual;
            // A course can be granted only when published and not already validly held, so an
            // expired or suspended entry can be replaced. Only manual entries can be revoked,
            // never batch access.
            item["canGrant"] = manager && !valid && staffText(product, "status") == "published";
            item["canRevoke"] = manager && manual;
        }
        items.push_back(std::move(item));
    }
    // The offset is fixed at 0.
    return listPage(items, 0,
                    {{"person",
                      {{"id", learner.value("id", "")},
                       {"name", learner.value("name", "")},
                       {"email", learner.value("email", "")},
                       {"status", learner.value("status", "")}}},
                     {"productType", type}});
}

}  // namespace

void addStaffPageRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    StaffModel* model = &academy.staff();
    const std::string root = "/api/native/academies/([^/]+)/staff";

    // ---- invitations, self-enrolment, academy access, joining, progress, branding

    r.add("GET", root + "/invitations", Access::Signed, [&state, model](Exchange& ex) {
        // requireStaff returns the caller's role, which both the manager check and the page flag
        // use.
        const std::string role = requireStaff(state, ex, ex.params[0]);
        requireManager(role);
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        sendJson(ex.res, 200,
                 listPage(listOrEmpty(worldOf(model, ex.params[0]), "invitations"), offset,
                          {{"invitations", true}, {"canInviteInstructor", isManager(role)}}));
    });

    r.add("GET", root + "/enrolment-policy", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        // The type defaults to "course", and any value other than course or assessment gives 400.
        const std::string type = ex.req.has_param("type") ? ex.req.get_param_value("type") : std::string("course");
        if (type != "course" && type != "assessment") badRequest();
        std::lock_guard lock(model->mutex);
        Json items = Json::array();
        // Policies are kept in an object keyed by product type, and each key holds a list.
        for (const Json& p : listOrEmpty(worldOf(model, ex.params[0]).value("policies", Json::object()), type.c_str()))
            items.push_back({{"id", p.value("id", "")}, {"title", p.value("title", "")}, {"status", p.value("status", "")}});
        sendJson(ex.res, 200, listPage(items, offset, {{"enrollmentPolicies", true}, {"type", type}}));
    });

    r.add("GET", root + "/enrolment-policy/(course|assessment)/" + kId, Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        std::lock_guard lock(model->mutex);
        Json& policies = worldOf(model, ex.params[0])["policies"];
        // A missing or non-object "policies", or an unknown id within the type, gives the same
        // 404.
        if (!policies.is_object()) throw HttpError{404, "This product is not available.", "not_found"};
        Json* p = entryById(policies[ex.params[1]], ex.params[2]);
        if (!p) throw HttpError{404, "This product is not available.", "not_found"};
        Json body = {{"productAccess", true},
                     {"type", ex.params[1]},
                     {"id", p->value("id", "")},
                     {"title", p->value("title", "")},
                     {"selfEnrollment", p->value("selfEnrollment", false)},
                     {"revision", p->value("revision", 0)}};
        // accessDays is sent only when it is present and not null.
        if (p->contains("accessDays") && !p->at("accessDays").is_null()) body["accessDays"] = p->at("accessDays");
        sendJson(ex.res, 200, page(std::move(body)));
    });

    r.add("GET", root + "/academy-access", Access::Signed, [&state, model](Exchange& ex) {
        // A manager role opens this page, but workflow changes are offered only to the owner, and
        // only when the world allows it.
        const std::string role = requireStaff(state, ex, ex.params[0]);
        requireManager(role);
        std::lock_guard lock(model->mutex);
        const Json access = worldOf(model, ex.params[0]).value("academyAccess", Json::object());
        sendJson(ex.res, 200,
                 page({{"academyAccess", true},
                       {"joinMode", access.value("joinMode", "")},
                       {"workflow", access.value("workflow", "")},
                       {"canWorkflow", role == "owner" && access.value("canWorkflow", false)},
                       {"revision", access.value("revision", 0)}}));
    });

    r.add("GET", root + "/join-requests", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        sendJson(ex.res, 200,
                 listPage(listOrEmpty(worldOf(model, ex.params[0]), "joinRequests"), offset, {{"joinRequests", true}}));
    });

    r.add("GET", root + "/progress-report", Access::Signed, [&state, model](Exchange& ex) {
        // No manager check here, so any staff role can read the progress report.
        requireStaff(state, ex, ex.params[0]);
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        sendJson(ex.res, 200,
                 listPage(listOrEmpty(worldOf(model, ex.params[0]), "progress"), offset, {{"progressReport", true}}));
    });

    r.add("GET", root + "/branding", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        std::lock_guard lock(model->mutex);
        const Json branding = worldOf(model, ex.params[0]).value("branding", Json::object());
        sendJson(ex.res, 200,
                 page({{"branding", true},
                       {"name", branding.value("name", "")},
                       {"primaryColor", branding.value("primaryColor", "")},
                       {"revision", branding.value("revision", 0)}}));
    });

    // ---- assessments, questions and reports

    r.add("GET", root + "/assessments", Access::Signed, [&state, model](Exchange& ex) {
        // Any staff role can list assessments.
        requireStaff(state, ex, ex.params[0]);
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        Json items = Json::array();
        for (const Json& a : listOrEmpty(worldOf(model, ex.params[0]), "assessments"))
            items.push_back({{"id", a.value("id", "")}, {"title", assessmentTitle(a)}, {"status", a.value("status", "")}});
        sendJson(ex.res, 200, listPage(items, offset, Json::object()));
    });

    r.add("GET", root + "/assessments/" + kId, Access::Signed, [&state, model](Exchange& ex) {
        // The role is needed only to work out the page's publish and draft flags.
        const std::string role = requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        const Json& a = worldEntry(worldOf(model, ex.params[0]), "assessments", ex.params[1],
                                   "This assessment is not available.");
        sendJson(ex.res, 200, assessmentPage(a, role));
    });

    // Publication: {status, expectedStatus, revision}.
    r.add("POST", root + "/assessments/" + kId, Access::Signed, [&state, model](Exchange& ex) {
        // This is the manager-only publication change. params[1] is the assessment id, and kId
        // refuses "new".
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        std::lock_guard lock(model->mutex);
        Json& a = worldEntry(worldOf(model, ex.params[0]), "assessments", ex.params[1],
                             "This assessment is not available.");
        const std::string status = staffText(body, "status");
        if (status != "draft" && status != "published") badRequest();
        const char* stale = "This assessment changed. Reopen it before changing its publication.";
        // The checks run in a fixed order: revision, expected status, status move, questions. The
        // first that fails decides the reply.
        requireRevision(body, a, stale);
        if (staffText(body, "expectedStatus") != staffText(a, "status")) throw HttpError{409, stale, "stale"};
        // An archived assessment cannot move, and asking for the status it already has is also
        // refused with 409.
        if (staffText(a, "status") == "archived" || staffText(a, "status") == status)
            throw HttpError{409, "This assessment cannot move to that status.", "not_permitted"};
        // Publishing needs at least one question. The pass mark is not checked here.
        if (status == "published" && listOrEmpty(a, "questions").empty())
            throw HttpError{409, "Add a question before publishing.", "not_ready"};
        // The status change and the revision bump happen together under the lock, so the next
        // reader sees both.
        a["status"] = status;
        bump(a);
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("GET", root + "/assessments/" + kId + "/questions", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        // This page is zero-based, unlike reports, and an absent page gives 0.
        const int pageNumber = numberParam(ex, "page", 0);
        std::lock_guard lock(model->mutex);
        const Json& a = worldEntry(worldOf(model, ex.params[0]), "assessments", ex.params[1],
                                   "This assessment is not available.");
        const Json questions = listOrEmpty(a, "questions");
        Json items = Json::array();
        // For example, with 25 questions page 2 covers from 20, lists 20 to 24, and gives hasMore
        // false because 30 is not below 25.
        const int from = pageNumber * kQuestionPageSize;
        for (int i = from; i < static_cast<int>(questions.size()) && i < from + kQuestionPageSize; ++i) {
            const Json& q = questions[static_cast<std::size_t>(i)];
            items.push_back({{"id", q.value("id", "")}, {"title", q.value("title", "")}, {"preview", preview(q)}});
        }
        sendJson(ex.res, 200,
                 page({{"questionList", true},
                       {"title", assessmentTitle(a)},
                       {"assessmentId", ex.params[1]},
                       {"items", items},
                       {"page", pageNumber},
                       {"pageSize", kQuestionPageSize},
                       {"total", questions.size()},
                       {"hasMore", from + kQuestionPageSize < static_cast<int>(questions.size())}}));
    });

    r.add("GET", root + "/assessments/" + kId + "/questions/" + kId, Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        Json& a = worldEntry(worldOf(model, ex.params[0]), "assessments", ex.params[1],
                             "This assessment is not available.");
        // An id not found among the questions, or questions that are missing, gives 404.
        Json* q = entryById(a["questions"], ex.params[2]);
        if (!q) throw HttpError{404, "This question is not available.", "not_found"};
        sendJson(ex.res, 200,
                 page({{"questionDetail", true},
                       {"title", q->value("title", "")},
                       {"id", ex.params[2]},
                       {"assessmentId", ex.params[1]},
                       {"fields", listOrEmpty(*q, "fields")},
                       {"revision", q->value("revision", 0)}}));
    });

    r.add("GET", root + "/assessments/" + kId + "/reports", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(model->mutex);
        const Json& a = worldEntry(worldOf(model, ex.params[0]), "assessments", ex.params[1],
                                   "This assessment is not available.");
        // The report's query checks run under the lock. A 400 thrown there releases it as the
        // guard unwinds.
        sendJson(ex.res, 200, reportPage(a, ex));
    });

    // ---- batches

    r.add("GET", root + "/batches", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        Json items = Json::array();
        for (const Json& b : listOrEmpty(worldOf(model, ex.params[0]), "batches"))
            items.push_back({{"id", b.value("id", "")}, {"name", b.value("name", "")}});
        sendJson(ex.res, 200, listPage(items, offset, Json::object()));
    });

    r.add("GET", root + "/batches/" + kId, Access::Signed, [&state, model](Exchange& ex) {
        // The batch page lists every learner in the academy, each with its membership flag.
        const bool manager = isManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        Json& world = worldOf(model, ex.params[0]);
        const Json& batch = worldEntry(world, "batches", ex.params[1], "This batch is not available.");
        Json items = Json::array();
        for (const Json& l : listOrEmpty(world, "learners"))
            items.push_back({{"id", l.value("id", "")},
                             {"name", l.value("name", "")},
                             {"email", l.value("email", "")},
                             {"status", l.value("status", "")},
                             {"member", inBatch(batch, staffText(l, "id"))},
                             {"canChange", manager && staffText(l, "status") == "active"}});
        sendJson(ex.res, 200,
                 listPage(items, offset,
                          {{"batch",
                            {{"id", batch.value("id", "")},
                             {"name", batch.value("name", "")},
                             {"revision", batch.value("revision", 0)}}}}));
    });

    // Roster: {userId, member, expectedMember}.
    r.add("POST", root + "/batches/" + kId, Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        // Both flags must be booleans, and this is checked before the lock is taken.
        if (!body.contains("member") || !body.at("member").is_boolean() || !body.contains("expectedMember") ||
            !body.at("expectedMember").is_boolean())
            badRequest();
        std::lock_guard lock(model->mutex);
        Json& world = worldOf(model, ex.params[0]);
        Json& batch = worldEntry(world, "batches", ex.params[1], "This batch is not available.");
        const std::string userId = staffText(body, "userId");
        // The learner must exist in the academy's world, even for removal.
        const Json& learner = worldEntry(world, "learners", userId, "This learner is not in the academy.");
        const bool member = inBatch(batch, userId);
        // expectedMember must match the current roster, so two managers working from the same page
        // cannot both apply a change.
        if (member != body.at("expectedMember").get<bool>())
            throw HttpError{409, "This learner's batch membership changed. Reopen the roster.", "stale"};
        const bool wanted = body.at("member").get<bool>();
        // Only joining requires an active learner, so a suspended learner can still be removed.
        if (wanted && staffText(learner, "status") != "active")
            throw HttpError{409, "Only active learners can join a batch.", "not_permitted"};
        // When the request asks for the state that already holds, nothing changes, the revision is
        // not bumped, and the reply is still ok.
        if (wanted != member) {
            Json& members = batch["members"];
            if (!members.is_array()) members = Json::array();
            if (wanted) members.push_back(userId);
            else members.erase(std::remove(members.begin(), members.end(), Json(userId)), members.end());
            bump(batch);
        }
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("GET", root + "/batches/" + kId + "/(courses|assessments)", Access::Signed, [&state, model](Exchange& ex) {
        const bool manager = isManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        // params[2] is the courses or assessments segment, because kId adds one capture after the
        // academy id.
        const std::string type = ex.params[2] == "courses" ? "course" : "assessment";
        std::lock_guard lock(model->mutex);
        Json& world = worldOf(model, ex.params[0]);
        Json& batch = worldEntry(world, "batches", ex.params[1], "This batch is not available.");
        Json items = Json::array();
        for (const Json& product : catalog(world, type)) {
            const std::string id = staffText(product, "id");
            // A grant is any entry in the batch's list for this type with the product's id.
            const Json* grant = entryById(batch[listKeyOf(type)], id);
            const bool assigned = grant != nullptr;
            Json item = {{"id", id},
                         {"title", product.at("title")},
                         {"status", product.at("status")},
                         {"assigned", assigned},
                         {"canGrant", manager && !assigned && staffText(product, "status") == "published"},
                         {"canRevoke", manager && assigned},
                         {"revision", batch.value("revision", 0)}};
            if (grant && grant->contains("expiresAt") && !grant->at("expiresAt").is_null())
                item["expiresAt"] = grant->at("expiresAt");
            items.push_back(std::move(item));
        }
        sendJson(ex.res, 200,
                 listPage(items, offset,
                          {{"productType", type},
                           {"batch", {{"id", batch.value("id", "")}, {"name", batch.value("name", "")}}}}));
    });

    // Batch learning: {productId, operation: grant|revoke, revision}.
    r.add("POST", root + "/batches/" + kId + "/(courses|assessments)", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        const std::string type = ex.params[2] == "courses" ? "course" : "assessment";
        const std::string operation = staffText(body, "operation");
        if (operation != "grant" && operation != "revoke") badRequest();
        std::lock_guard lock(model->mutex);
        Json& world = worldOf(model, ex.params[0]);
        Json& batch = worldEntry(world, "batches", ex.params[1], "This batch is not available.");
        // The batch revision is checked before the product lookup. Roster changes bump the same
        // revision, so they also make this page stale.
        requireRevision(body, batch, "This batch's learning changed. Reopen it before continuing.");
        const std::string productId = staffText(body, "productId");
        Json product;
        // The product must be in the world's catalog for this type. If several entries share the
        // id, the last one is used.
        for (const Json& p : catalog(world, type))
            if (staffText(p, "id") == productId) product = p;
        if (product.is_null()) throw HttpError{404, "This learning is not available.", "not_found"};
        Json& list = batch[listKeyOf(type)];
        if (!list.is_array()) list = Json::array();
        const bool assigned = entryById(list, productId) != nullptr;
        if (operation == "grant") {
            // A grant needs a published product that is not yet assigned, and it stores only the
            // id, with no expiry.
            if (assigned || staffText(product, "status") != "published")
                throw HttpError{409, "This learning cannot be assigned now.", "not_permitted"};
            list.push_back({{"id", productId}});
        } else {
            if (!assigned) throw HttpError{409, "This learning is not assigned to the batch.", "stale"};
            // Revoking removes every grant with that id.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&productId](const Json& g) { return staffText(g, "id") == productId; }),
                       list.end());
        }
        // Both grant and revoke bump the batch, so any open roster or learning page becomes stale.
        bump(batch);
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    // ---- learners

    r.add("GET", root + "/learners", Access::Signed, [&state, model](Exchange& ex) {
        // Any staff role sees the list, and manager only sets the page flag.
        const bool manager = isManager(requireStaff(state, ex, ex.params[0]));
        const int offset = offsetOf(ex);
        std::lock_guard lock(model->mutex);
        Json items = Json::array();
        for (const Json& l : listOrEmpty(worldOf(model, ex.params[0]), "learners"))
            items.push_back({{"id", l.value("id", "")},
                             {"name", l.value("name", "")},
                             {"email", l.value("email", "")},
                             {"status", l.value("status", "")},
                             {"revision", l.value("revision", 0)}});
        // Whether the viewer may suspend and restore is the viewer's, not the row's: a page key.
        sendJson(ex.res, 200, listPage(items, offset, {{"canManageMembership", manager}}));
    });

    // Two route pairs are registered, one per product type. Course routes have no suffix and
    // assessment routes add "/assessments". type is captured by value, so each pair keeps its own
    // type.
    for (const std::string type : {"course", "assessment"}) {
        const std::string suffix = type == "course" ? "" : "/assessments";
        r.add("GET", root + "/learners/" + kId + suffix, Access::Signed, [&state, model, type](Exchange& ex) {
            const bool manager = isManager(requireStaff(state, ex, ex.params[0]));
            std::lock_guard lock(model->mutex);
            Json& world = worldOf(model, ex.params[0]);
            const Json& learner = worldEntry(world, "learners", ex.params[1], "This learner is not in the academy.");
            sendJson(ex.res, 200, learnerPage(world, learner, type, manager));
        });

        // Manual access: {courseId|assessmentId, operation: grant|revoke, revision}.
        r.add("POST", root + "/learners/" + kId + suffix + "/enrolment", Access::Signed,
              [&state, model, type](Exchange& ex) {
                  requireManager(requireStaff(state, ex, ex.params[0]));
                  const Json body = jsonObjectBody(ex.req);
                  const std::string operation = staffText(body, "operation");
                  // The id key depends on the type: courseId for courses, assessmentId for
                  // assessments. An empty or missing id gives 400.
                  const std::string productId = staffText(body, type == "course" ? "courseId" : "assessmentId");
                  if ((operation != "grant" && operation != "revoke") || productId.empty()) badRequest();
                  std::lock_guard lock(model->mutex);
                  Json& world = worldOf(model, ex.params[0]);
                  Json& learner = worldEntry(world, "learners", ex.params[1], "This learner is not in the academy.");
                  // The learner revision is checked before the product lookup, so a stale page
                  // gets 409 even for an unknown product.
                  requireRevision(body, learner, "This learner's access changed. Reopen before continuing.");
                  bool known = false;
                  for (const Json& p : catalog(world, type)) known = known || staffText(p, "id") == productId;
                  if (!known) throw HttpError{404, "This learning is not available.", "not_found"};
                  Json& list = learner[listKeyOf(type)];
                  if (!list.is_array()) list = Json::array();
                  Json* entry = entryById(list, productId);
                  // A course entry is manual when its source is "manual". An assessment entry is
                  // manual when its manual flag is true.
                  const bool manual = entry && (type == "course" ? staffText(*entry, "source") == "manual"
                                                                 : entry->value("manual", false));
                  if (operation == "grant") {
                      if (manual) throw HttpError{409, "Manual access is already active.", "stale"};
                      const Json grant = type == "course"
                                             ? Json{{"id", productId}, {"source", "manual"}, {"status", "active"}}
                                             : Json{{"id", productId}, {"manual", true}};
                      // An existing non-manual entry for the same id is replaced, so a learner
                      // never holds two entries for one product.
                      if (entry) *entry = grant;
                      else list.push_back(grant);
                  } else {
                      // Only manual access can be removed, but the removal drops every entry with
                      // that id.
                      if (!manual) throw HttpError{409, "There is no manual access to remove.", "stale"};
                      list.erase(std::remove_if(list.begin(), list.end(),
                                                [&productId](const Json& e) { return staffText(e, "id") == productId; }),
                                 list.end());
                  }
                  // The learner's revision is bumped, so every row of this learner's course and
                  // assessment pages becomes stale.
                  bump(learner);
                  sendJson(ex.res, 200, Json{{"ok", true}});
              });
    }

    // Membership: {status: active|suspended, revision}.
    r.add("POST", root + "/learners/" + kId + "/membership", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        const std::string status = staffText(body, "status");
        if (status != "active" && status != "suspended") badRequest();
        std::lock_guard lock(model->mutex);
        Json& learner = worldEntry(worldOf(model, ex.params[0]), "learners", ex.params[1],
                                   "This learner is not in the academy.");
        // Revision is checked first, then asking for the current status gives 409 stale with the
        // same message, even when the revision matches.
        requireRevision(body, learner, "This learner's membership changed. Reopen before continuing.");
        if (staffText(learner, "status") == status)
            throw HttpError{409, "This learner's membership changed. Reopen before continuing.", "stale"};
        learner["status"] = status;
        // The status change and the revision bump happen together under the lock.
        bump(learner);
        sendJson(ex.res, 200, Json{{"ok", true}});
    });
}

}  // namespace academy
