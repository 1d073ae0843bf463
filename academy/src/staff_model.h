#pragma once

#include "json.h"
#include "state.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace academy {

struct Exchange;

struct StaffFile {
    std::string id, name, file, mime;
    std::string bytes;  // a learner's upload; files of the demo data are read from `file` instead
};

struct Submission {
    Json record;  // the review page's keys, without watermarkId and files
    std::vector<StaffFile> files;
};

struct StaffAcademy {
    Json sections = Json::array();
    std::string plan;
    std::vector<Submission> submissions;
    Json people = Json::array();
    Json teamInvitations = Json::array();
    // What the management pages show and the item editor's forms change (invitations, policies,
    // academy access, join requests, progress, branding, courses, assessments, batches, learners):
    // one object shared by every staff area, with its generated rows already added.
    Json world = Json::object();
};

// The staff side of every academy, loaded from staff.json. Hold `mutex` around every access.
class StaffModel {
public:
    explicit StaffModel(const std::filesystem::path& dataDir);

    std::mutex mutex;

    // 404 "not_found" for an academy without a staff side.
    StaffAcademy& academy(const std::string& id);
    // 404 "submission_not_found".
    Submission& submission(StaffAcademy& a, const std::string& id);

    // A learner's new submission joins the academy's review queue, first in line.
    void addSubmission(const std::string& academyId, Submission submission);
    // Called with a review about to be saved (under `mutex`), before the submission changes: the
    // learner's side records the score and feedback, or throws HttpError to refuse the review.
    using ReviewListener = std::function<void(const std::string& academyId, const Json& record, long long scorePercent,
                                              const std::string& feedback)>;
    void onReview(ReviewListener listener) { m_reviewListeners.push_back(std::move(listener)); }
    void reviewing(const std::string& academyId, const Json& record, long long scorePercent,
                   const std::string& feedback) const {
        for (const auto& listener : m_reviewListeners) listener(academyId, record, scorePercent, feedback);
    }

    // Every academy's staff records, for the saved world; load replaces them. Hold `mutex`.
    Json save() const;
    void load(const Json& saved);

private:
    Submission parse(const Json& s) const;
    Json instructionDocument(const std::string& lessonFile) const;

    std::filesystem::path m_dataDir;
    std::map<std::string, StaffAcademy> m_academies;
    std::vector<ReviewListener> m_reviewListeners;
};

// The string under key, or "".
std::string staffText(const Json& object, const char* key);
// Owners, admins and instructors only (403 "not_staff"); answers the caller's role.
std::string requireStaff(State& state, const Exchange& ex, const std::string& academyId);
// Owners and admins only (403 "not_permitted").
void requireManager(const std::string& role);
// The "offset" query value: absent is 0, anything but up to six digits is a 400.
int offsetOf(const Exchange& ex);
// A staff page: body with a fresh "watermarkId".
Json page(Json body);
// A page of at most 50 rows of all from offset, with "offset" and "hasMore", plus the extra keys.
inline constexpr int kStaffPageSize = 50;
Json listPage(const Json& all, int offset, Json extra);

}  // namespace academy
