// Generated rows of the management world: enough invitations and learners to page, a long question
// list and a full attempt report.
#include "staff_world.h"

#include "http.h"

#include <cstdio>

namespace academy {

namespace {

// Ten first names and eleven last names. Because 10 and 11 share no factor, indexing both with the
// same i repeats a pair only every 110 rows.
const char* const kFirst[] = {"Noah", "Priya", "Jonas", "Mei", "Omar", "Sofia", "Lucas", "Ingrid", "Kwame", "Yara"};
const char* const kLast[] = {"Fischer", "Nair", "Berg", "Chen", "Haddad", "Rossi", "Moreau", "Larsen", "Mensah",
                             "Saleh", "Novak"};

std::string twoDigits(int n) {
    char buffer[16];
    // %02d pads to two digits but never cuts: 5 gives "05", 123 gives "123".
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

std::string lower(std::string text) {
    // Only ASCII capitals change; other bytes, such as the UTF-8 bytes of accented letters, pass
    // through as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void generateInvitations(Json& world) {
    Json& list = world["invitations"];
    if (!list.is_array()) list = Json::array();
    // A missing count adds nothing. The list is still forced to an array, replacing any non-array
    // value.
    const int count = world.value("generatedInvitations", 0);
    for (int i = 1; i <= count; ++i) {
        const std::string first = kFirst[i % 10], last = kLast[i % 11];
        Json row = {{"id", "inv-gen-" + twoDigits(i)},
                    {"name", first + " " + last},
                    {"email", lower(first) + "." + lower(last) + "." + twoDigits(i) + "@learners.example"}};
        // Every fourth row from the first (1, 5, 9, …) is claimed and every thirteenth is revoked,
        // so row 13 is both. The day 1 + i % 28 stays within 1 to 28.
        if (i % 4 == 1) row["claimedAt"] = "2027-01-" + twoDigits(1 + i % 28) + "T10:00:00Z";
        if (i % 13 == 0) row["revokedAt"] = "2027-01-" + twoDigits(1 + i % 28) + "T12:00:00Z";
        list.push_back(std::move(row));
    }
    // With the count removed, a second expansion adds no more rows, and neither the pages nor the
    // saved world see it.
    world.erase("generatedInvitations");
}

void generateLearners(Json& world) {
    Json& list = world["learners"];
    if (!list.is_array()) list = Json::array();
    const int count = world.value("generatedLearners", 0);
    for (int i = 1; i <= count; ++i) {
        // Offsets of 3 and 5 give learners a name order different from the invitations'. Appending
        // i to the name keeps every learner's name distinct; every ninth learner is suspended.
        const std::string first = kFirst[(i + 3) % 10], last = kLast[(i + 5) % 11];
        list.push_back({{"id", "learner-" + twoDigits(i)},
                        {"name", first + " " + last + " " + std::to_string(i)},
                        {"email", lower(first) + "." + lower(last) + "." + twoDigits(i) + "@learners.example"},
                        {"status", i % 9 == 0 ? "suspended" : "active"},
                        {"revision", 1},
                        {"courses", Json::array()},
                        {"assessments", Json::array()}});
    }
    world.erase("generatedLearners");
}

void generateQuestions(Json& assessment) {
    Json& list = assessment["questions"];
    if (!list.is_array()) list = Json::array();
    const int count = assessment.value("generatedQuestions", 0);
    const Json fields = Json::array({{{"key", "prompt"}, {"label", "Question text"}, {"editable", true}},
                                     {{"key", "options"}, {"label", "Answer choices"}, {"editable", true}},
                                     {{"key", "explanation"}, {"label", "Worked solution"}, {"editable", true}}});
    for (int i = 1; i <= count; ++i) {
        // b runs 3 to 7 and the prompt's total is a * b, so the answer is a. It is listed first,
        // which is why correctIndexes is [0]. For i = 1: 44 households in 4 strata, with choices
        // 11, 12 and 10.
        const int a = 10 + i, b = 3 + i % 5;
        list.push_back({{"id", "q-sum-" + twoDigits(i)},
                        {"title", "Sample size " + std::to_string(i)},
                        {"prompt", "A sample of " + std::to_string(a * b) + " households is split into " +
                                       std::to_string(b) + " equal strata. How many households are in each?"},
                        {"type", "single"},
                        {"options", Json::array({std::to_string(a), std::to_string(a + 1), std::to_string(a - 1)})},
                        {"correctIndexes", Json::array({0})},
                        {"revision", 1},
                        {"fields", fields}});
    }
    assessment.erase("generatedQuestions");
}

// Attempts by a mix of learners (with apostrophes and accents), in every status; one start time is
// not a time at all, as older imports left some.
void generateAttempts(Json& assessment, const Json& learners) {
    Json& report = assessment["report"];
    if (!report.is_object()) report = Json::object();
    const int count = report.value("generatedAttempts", 0);
    // The default of -1 matches no index, so no start time is unparsable unless the report asks
    // for one.
    const int unparsable = report.value("unparsableStart", -1);
    Json attempts = Json::array();
    // At most twelve learners take part. With no learners the loop never runs and the report ends
    // with an empty attempts list.
    const int people = std::min<int>(12, static_cast<int>(learners.size()));
    for (int i = 0; i < count && people > 0; ++i) {
        const Json& learner = learners[static_cast<std::size_t>(i % people)];
        // Positions 3 and 7 of every ten are in progress and expired; the rest are submitted, and
        // only finished attempts get scores below.
        const std::string status = i % 10 == 3 ? "in_progress" : i % 10 == 7 ? "expired" : "submitted";
        const int day = 10 + i % 18, hour = 8 + i % 9;
        Json attempt = {{"id", "attempt-" + twoDigits(i + 1)},
                        {"learner", learner.value("name", std::string())},
                        {"attemptNumber", 1 + i / people},
                        {"status", status},
                        {"startedAt", i == unparsable ? std::string("sometime last week")
                                                      : "2027-01-" + twoDigits(day) + "T" + twoDigits(hour) +
                                                            ":15:00Z"}};
        if (status != "in_progress") {
            // Expired scores run 9 to 19 and submitted ones 18 to 40, out of 40. The percentage
            // divides as integers, so 27 gives 67. For i = 0: submitted, 18, 45 percent; for i =
            // 7: expired, 16, 40 percent.
            const int score = status == "expired" ? 9 + i % 11 : 18 + (i * 7) % 23;
            attempt["score"] = score;
            attempt["maxScore"] = 40;
            attempt["percentage"] = score * 100 / 40;
            attempt["submittedAt"] = "2027-01-" + twoDigits(day) + "T" + twoDigits(hour + 1) + ":05:00Z";
        }
        attempts.push_back(std::move(attempt));
    }
    // The report is replaced whole, dropping generatedAttempts, unparsableStart and any other keys
    // it held.
    report = {{"attempts", std::move(attempts)}};
}

}  // namespace

void expandStaffWorld(Json& world) {
    // A non-object world becomes an empty object and gets no generated rows and no assessments
    // list.
    if (!world.is_object()) {
        world = Json::object();
        return;
    }
    generateInvitations(world);
    // Learners are generated before the assessments so attempts can draw on generated learners.
    // world[key] in the revision loop inserts a null entry for a missing key.
    generateLearners(world);
    // Every entity a form may change carries a revision.
    for (const char* key : {"invitations", "joinRequests"})
        if (world[key].is_array())
            for (Json& entry : world[key])
                if (entry.is_object() && !entry.contains("revision")) entry["revision"] = 1;
    Json& assessments = world["assessments"];
    // A missing or non-array assessments value becomes an empty array, so the loop below is always
    // over an array.
    if (!assessments.is_array()) assessments = Json::array();
    for (Json& assessment : assessments) {
        generateQuestions(assessment);
        generateAttempts(assessment, world["learners"]);
    }
}

Json* entryById(Json& list, const std::string& id) {
    if (!list.is_array()) return nullptr;
    for (Json& entry : list) {
        const auto it = entry.find("id");
        // Entries that are not objects, or that lack a string "id", are skipped; the first match
        // wins.
        if (it != entry.end() && it->is_string() && it->get<std::string>() == id) return &entry;
    }
    return nullptr;
}

Json& worldEntry(Json& world, const char* listKey, const std::string& id, const char* text) {
    // world[listKey] inserts a null value under listKey when it is absent, which entryById treats
    // as no match.
    Json* entry = entryById(world[listKey], id);
    if (!entry) throw HttpError{404, text, "not_found"};
    return *entry;
}

std::string assessmentTitle(const Json& assessment) {
    const auto settings = assessment.find("settings");
    // Missing or non-object settings, or a title that is not a string, answer an empty string.
    if (settings == assessment.end() || !settings->is_object()) return {};
    const auto title = settings->find("title");
    return title != settings->end() && title->is_string() ? title->get<std::string>() : std::string();
}

}  // namespace academy
