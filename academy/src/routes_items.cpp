// The staff item editor's forms: every editable item of the staff world answers a GET on its target
// with a form description (title, value as text, revision, how to edit it) and takes a POST of
// {value, revision[, requestId]}. A stale revision is a 409; creations are idempotent by request id;
// every applied change bumps the revision the form showed, operations included, so a repeated
// operation is refused instead of applied twice. Demo additions live in items.json.
#include "course_model.h"
#include "crypto.h"
#include "server.h"
#include "staff_model.h"
#include "staff_world.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace academy {

namespace {

// Upload ceiling in bytes, compared with the decoded document's size, not with its base64 text.
constexpr std::size_t kDocumentLimit = 3145728;
// One path segment: it starts with a letter or digit, then letters, digits, underscore, dot or
// hyphen. It never contains a slash, so each capture stops at the next "/".
const std::string kSeg = "([A-Za-z0-9][A-Za-z0-9_.-]*)";

// Every value check answers through this 400 with code "invalid_value", and the text is shown to
// the editor.
[[noreturn]] void invalid(const std::string& text) {
    throw HttpError{400, text, "invalid_value"};
}

bool isManager(const std::string& role) {
    return role == "owner" || role == "admin";
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "é" is two bytes
// but counts as 1, so length limits are in characters rather than bytes.
std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Strips spaces, tabs, CR and LF at both ends. A value of only whitespace becomes "", which is
// what lets the minimum-length checks refuse blank input.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The revision as the forms carry it: a stored string stays as it is, a number becomes its digits
// (3 gives "3") and a missing revision gives "0". POST compares these texts exactly.
std::string revisionText(const Json& entity) {
    const Json r = entity.value("revision", Json(0));
    return r.is_string() ? r.get<std::string>() : r.dump();
}

// Increments an integer revision. A missing or non-integer revision, a string included, restarts
// at 1. So a revision of 4 becomes 5, and a revision of "abc" becomes 1.
void bump(Json& entity) {
    const Json r = entity.value("revision", Json(0));
    entity["revision"] = (r.is_number_integer() ? r.get<int>() : 0) + 1;
}

// Checks that the bytes begin with the signature of the claimed media type. Only the four types
// listed pass; any other media type is refused. WebP also needs at least 12 bytes, with its tag at
// offset 8.
bool magicMatches(const std::string& bytes, const std::string& mime) {
    auto starts = [&bytes](std::string_view prefix) { return bytes.compare(0, prefix.size(), prefix) == 0; };
    if (mime == "application/pdf") return starts("%PDF-");
    if (mime == "image/png") return starts(std::string_view("\x89PNG\r\n\x1a\n", 8));
    if (mime == "image/jpeg") return starts("\xFF\xD8\xFF");
    if (mime == "image/webp") return bytes.size() >= 12 && starts("RIFF") && bytes.compare(8, 4, "WEBP") == 0;
    return false;
}

// ---- delivery instants: stored in UTC ("…Z"), edited as "YYYY-MM-DDTHH:mm" in IST (UTC+05:30)

constexpr long kIstOffset = 5 * 3600 + 30 * 60;

// The seconds field is optional: sscanf needs only the first five numbers, and s starts at 0. Text
// that does not match returns nullopt.
std::optional<std::time_t> parseUtc(const std::string& text) {
    std::tm t{};
    int y, mo, d, h, mi, s = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &y, &mo, &d, &h, &mi, &s) < 5) return std::nullopt;
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// Turns a stored UTC instant into the form's IST text by adding the offset. For example, 13:15Z
// shows as 18:45. A non-string or unreadable value shows as "".
std::string istText(const Json& utc) {
    if (!utc.is_string()) return {};
    const auto at = parseUtc(utc.get<std::string>());
    if (!at) return {};
    const std::time_t local = *at + kIstOffset;
    std::tm t{};
    gmtime_r(&local, &t);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M", &t);
    return buffer;
}

// "" stays "" (no boundary); anything but a real date and time is refused.
Json utcFromIst(const std::string& text, const char* label) {
    if (text.empty()) return "";
    int y, mo, d, h, mi;
    char tail;
    // The text must be exactly 16 characters, and sscanf must fill exactly five fields. Any
    // trailing character would fill the sixth field and fail the check.
    if (text.size() != 16 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5 ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || h < 0 || mi < 0)
        invalid(std::string(label) + " needs a date as YYYY-MM-DD and a time as HH:mm.");
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    // timegm normalises t in place, which is what the calendar check on the next line relies on.
    const std::time_t utc = timegm(&t) - kIstOffset;
    // timegm moves an impossible day (30 February) into the next month.
    if (t.tm_mday != d || t.tm_mon != mo - 1) invalid(std::string(label) + " is not a calendar date.");
    std::tm u{};
    gmtime_r(&utc, &u);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:00Z", &u);
    return buffer;
}

// ---- questions: the world says "single" / "multiple" / "true_false"; forms say *_choice

std::string formKind(const std::string& type) {
    // Any world type not listed, a missing one included, is offered as single choice.
    if (type == "multiple") return "multiple_choice";
    if (type == "true_false") return "true_false";
    return "single_choice";
}
// Any form kind not listed is stored as "single", but checkedQuestion has already refused unknown
// kinds.
std::string worldType(const std::string& kind) {
    if (kind == "multiple_choice") return "multiple";
    if (kind == "true_false") return "true_false";
    return "single";
}

// The composer's value: {prompt?, kind, options, correctIndexes, points}; points is carried through.
Json composerValue(const Json& q, bool withPrompt) {
    // A missing "points" shows as 1, and missing options or answers show as empty arrays.
    Json v = Json::object();
    if (withPrompt) v["prompt"] = q.value("prompt", std::string());
    v["kind"] = formKind(staffText(q, "type"));
    v["options"] = q.value("options", Json::array());
    v["correctIndexes"] = q.value("correctIndexes", Json::array());
    v["points"] = q.value("points", 1);
    return v;
}

// Checks a composed question; answers it normalised, or a 400.
Json checkedQuestion(const std::string& text, bool withPrompt) {
    // The depth check runs before parsing, and parsing does not throw, so malformed or overly
    // nested text becomes a discarded value and is refused as unreadable.
    const Json v = jsonDepthWithin(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
    if (!v.is_object()) invalid("The question could not be read.");
    const std::string kind = staffText(v, "kind");
    if (kind != "single_choice" && kind != "multiple_choice" && kind != "true_false")
        invalid("Choose a question type.");
    const Json options = v.value("options", Json());
    // Options must be two to four non-blank strings. For example, ["A", "B", "C"] with
    // correctIndexes [2] passes, while [3] fails as naming no option.
    if (!options.is_array() || options.size() < 2 || options.size() > 4)
        invalid("A question needs two to four answer options.");
    for (const Json& o : options)
        if (!o.is_string() || trimmed(o.get<std::string>()).empty()) invalid("Every answer option needs text.");
    const Json correct = v.value("correctIndexes", Json());
    if (!correct.is_array() || correct.empty()) invalid("Mark the correct answer.");
    std::set<int> seen;
    for (const Json& c : correct) {
        if (!c.is_number_integer() || c.get<int>() < 0 || c.get<int>() >= static_cast<int>(options.size()))
            invalid("A correct answer names no option.");
        if (!seen.insert(c.get<int>()).second) invalid("A correct answer is listed twice.");
    }
    // Single choice and true/false need exactly one answer. True/false also needs the options to
    // be exactly "True" and then "False".
    if (kind != "multiple_choice" && correct.size() != 1) invalid("Mark exactly one correct answer.");
    if (kind == "true_false" && options != Json::array({"True", "False"}))
        invalid("A true or false question has the options True and False.");
    if (withPrompt) {
        const Json prompt = v.value("prompt", Json());
        // The minimum of 2 is counted in trimmed bytes. The maximum of 5000 is counted in
        // characters of the untrimmed prompt.
        if (!prompt.is_string() || trimmed(prompt.get<std::string>()).size() < 2) invalid("Enter the question text.");
        if (codePoints(prompt.get<std::string>()) > 5000) invalid("The question text is too long.");
    }
    // The parsed object is returned without trimming or other changes; callers trim the prompt
    // themselves.
    return v;
}

// ---- one editable item

struct Item {
    // Sent as the GET answer through page(). POST reads "unavailable" from it before applying
    // anything.
    Json form;               // the form description without watermarkId
    // Points into the staff world, the collections map or the documents map. It stays valid only
    // while the staff mutex is held and nothing reshapes its container, which is why both routes
    // resolve and use an item under one lock.
    Json* entity = nullptr;  // what carries the revision
    // Marks a creation form: POST then needs a requestId, and the collection's revision is bumped
    // after apply.
    bool create = false;
    bool manager = false;  // owners and admins only
    // Applies a checked value (the body's "value" text); answers the result's extra keys.
    std::function<Json(const std::string& value)> apply;
};

// Uploaded document metadata per lesson. Entries are created on first GET or POST of the lesson's
// document item.
struct Documents {
    // lesson id -> {name, mime, hash, size, revision}
    std::map<std::string, Json> current;
};

// Saved and restored through the world's "items" entry; every access is under the staff mutex.
struct ItemsState {
    std::map<std::string, Documents> documents;  // by academy
    // Keys join academy, target and requestId with newlines. Values are the full first answer,
    // "ok" included.
    std::map<std::string, Json> creations;       // academy + target + requestId -> result
    // Revision counters for creation forms, such as batches or one assessment's questions. A
    // counter starts at 1 when first resolved.
    std::map<std::string, Json> collections;     // academy + collection -> {revision}
};

// Builds the [{value, label}] array that requireOption later checks POSTed values against.
Json options(std::initializer_list<std::pair<const char*, const char*>> list) {
    Json out = Json::array();
    for (const auto& [value, label] : list) out.push_back({{"value", value}, {"label", label}});
    return out;
}

Json baseForm(const std::string& title, const Json& entity) {
    return {{"title", title}, {"revision", revisionText(entity)}};
}

// Tries the list's length plus one, then counts upward until no entry has that id. For example,
// three batches with ids batch-1, batch-2 and batch-4 first try batch-4, which is taken, and so
// yield batch-5.
std::string nextId(const char* prefix, const Json& list) {
    for (int n = static_cast<int>(list.is_array() ? list.size() : 0) + 1;; ++n) {
        const std::string id = std::string(prefix) + std::to_string(n);
        bool used = false;
        if (list.is_array())
            for (const Json& e : list) used = used || staffText(e, "id") == id;
        if (!used) return id;
    }
}

// Limits are counted in characters after trimming. For example, "  ab " passes a minimum of 2.
void requireText(const std::string& value, std::size_t min, std::size_t max, const char* what) {
    const std::size_t n = codePoints(trimmed(value));
    if (n < min || n > max)
        invalid(std::string(what) + " needs " + std::to_string(min) + " to " + std::to_string(max) + " characters.");
}

// The value must equal one option's "value" exactly; a label is not accepted.
void requireOption(const std::string& value, const Json& form) {
    for (const Json& o : form.value("options", Json::array()))
        if (staffText(o, "value") == value) return;
    invalid("Choose one of the offered values.");
}

std::string boolText(const Json& v) {
    return v.is_boolean() ? (v.get<bool>() ? "true" : "false") : std::string();
}

// Strings pass as they are, booleans become "true" or "false", numbers become their digits, and
// anything else becomes "".
Json valueText(const Json& v) {
    if (v.is_string()) return v;
    if (v.is_boolean()) return boolText(v);
    if (v.is_number()) return v.dump();
    return "";
}

// Settings and exam rules: booleans are a choice, numbers a short whole number, texts a text.
Item assessmentSetting(Json& a, const std::string& group, const std::string& key) {
    // The group is "settings" or "rules". A key not already present is a 404, so this form never
    // adds new keys.
    Json& values = a[group];
    if (!values.is_object() || !values.contains(key))
        throw HttpError{404, "This setting is not available.", "not_found"};
    static const std::map<std::string, std::string> labels = {
        {"title", "Title"},
        {"description", "Description"},
        {"instructions", "Instructions"},
        {"duration", "Duration in minutes"},
        {"attempts", "Attempts allowed"},
        {"pass", "Pass mark (%)"},
        {"showSolutions", "Show solutions after submission"},
        {"hidePrintedSolutions", "Hide solutions when printed"},
        {"certificateEnabled", "Certificate on passing"},
        {"shuffleQuestions", "Shuffle questions"},
        {"tabSwitchPolicy", "When learners switch tabs"},
        {"tabSwitchLimit", "Tab switches allowed"},
        {"shuffleOptions", "Shuffle answer options"},
        {"calculator", "Calculator"},
        {"allowPause", "Allow pausing"},
        {"tabAwaySeconds", "Seconds away before a focus warning"}};
    // An unlisted key uses its own name as the label.
    const auto label = labels.count(key) ? labels.at(key) : key;
    Item item;
    item.entity = &a;
    item.form = baseForm(assessmentTitle(a), a);
    item.form["kind"] = "assessment-setting";
    item.form["label"] = label;
    item.form["notice"] = group == "rules" ? "Exam rules apply to attempts started after saving. Attempts in progress "
                                             "keep the rules they started with."
                                           : "This setting changes the assessment for every learner it is assigned to.";
    // The current value's JSON type decides the editor: a boolean gets On/Off options,
    // tabSwitchPolicy gets its three options, a number gets a four-digit field, and anything else
    // gets text.
    const Json current = values[key];
    item.form["value"] = valueText(current);
    if (current.is_boolean()) {
        item.form["options"] = options({{"true", "On"}, {"false", "Off"}});
    } else if (key == "tabSwitchPolicy") {
        item.form["options"] = options({{"ignore", "Ignore"}, {"warn", "Warn"}, {"submit", "Submit the attempt"}});
    } else if (current.is_number()) {
        item.form["maxLength"] = 4;
    } else {
        item.form["multiline"] = key != "title";
        item.form["maxLength"] = key == "title" ? 120 : 2000;
    }
    const Json form = item.form;
    // The lambda captures copies of current and form, so the POST validates with the same branch
    // and options the form was built with.
    item.apply = [&values, key, current, form, &a](const std::string& value) {
        if (current.is_boolean()) {
            requireOption(value, form);
            values[key] = value == "true";
        } else if (form.contains("options")) {
            requireOption(value, form);
            values[key] = value;
        } else if (current.is_number()) {
            // Only digits, and at most four of them, so stoi cannot overflow and numbers run from
            // 0 to 9999.
            if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
                invalid("Enter a whole number.");
            const int n = std::stoi(value);
            // Extra bounds: pass cannot exceed 100, and duration and attempts must be at least 1.
            // Other numeric keys accept 0.
            if ((key == "pass" && n > 100) || ((key == "duration" || key == "attempts") && n < 1))
                invalid("This number is outside the permitted range.");
            values[key] = n;
        } else {
            // Only the title needs at least 2 characters and is limited to 120; other text
            // settings may be blank, up to 2000.
            requireText(value, key == "title" ? 2 : 0, key == "title" ? 120 : 2000, "This setting");
            values[key] = trimmed(value);
        }
        // The assessment's revision is bumped, since that is the entity this form's revision came
        // from.
        bump(a);
        return Json::object();
    };
    return item;
}

Json& questionOf(Json& a, const std::string& id) {
    Json* q = entryById(a["questions"], id);
    if (!q) throw HttpError{404, "This question is not available.", "not_found"};
    return *q;
}

Item questionField(Json& a, Json& q, const std::string& field) {
    // When several field specs share the key, the last one wins. A question with no such spec
    // answers 404.
    const Json fields = q.value("fields", Json::array());
    Json spec;
    for (const Json& f : fields)
        if (staffText(f, "key") == field) spec = f;
    if (spec.is_null()) throw HttpError{404, "This question field is not available.", "not_found"};
    Item item;
    item.entity = &q;
    item.form = baseForm(staffText(q, "title"), q);
    item.form["batchName"] = assessmentTitle(a);
    item.form["kind"] = "question-field";
    item.form["label"] = staffText(spec, "label");
    // A field that is not editable is still shown, but marked unavailable. POST therefore refuses
    // it with the generic 409 before this apply is reached.
    if (!spec.value("editable", false)) {
        item.form["value"] = "";
        item.form["unavailable"] = true;
        item.form["hideField"] = true;
        item.form["notice"] = "This field is edited in the Web studio. It is shown here so the question is complete.";
        item.apply = [](const std::string&) -> Json {
            throw HttpError{409, "This field is edited in the Web studio.", "not_permitted"};
        };
        return item;
    }
    if (field == "options") {
        item.form["composer"] = true;
        item.form["value"] = composerValue(q, false).dump();
        item.form["notice"] =
            "Change the answer options and mark the correct answers. Attempts already "
            "submitted keep their scores.";
        item.apply = [&q](const std::string& value) {
            const Json v = checkedQuestion(value, false);
            q["type"] = worldType(staffText(v, "kind"));
            q["options"] = v.at("options");
            q["correctIndexes"] = v.at("correctIndexes");
            // Points are kept only when the composer sends an integer; otherwise the stored points
            // stay.
            if (v.contains("points") && v.at("points").is_number_integer()) q["points"] = v.at("points");
            bump(q);
            return Json::object();
        };
        return item;
    }
    item.form["value"] = q.value(field, std::string());
    item.form["multiline"] = true;
    item.form["maxLength"] = 5000;
    item.form["notice"] = field == "prompt" ? "Change the question text. Attempts already submitted keep their scores."
                                            : "Learners see this after results are released.";
    // Editable fields other than "options" are plain text of up to 5000 characters. Only "prompt"
    // needs at least 2.
    item.apply = [&q, field](const std::string& value) {
        requireText(value, field == "prompt" ? 2 : 0, 5000, "This field");
        q[field] = trimmed(value);
        bump(q);
        return Json::object();
    };
    return item;
}

Item questionOperation(Json& a, Json& q, const std::string& operation) {
    Item item;
    item.entity = &q;
    item.form = baseForm(staffText(q, "title"), q);
    item.form["batchName"] = assessmentTitle(a);
    item.form["kind"] = "operation";
    item.form["operation"] = true;
    if (operation == "move") {
        item.form["title"] = "Move question";
        item.form["label"] = "Position";
        item.form["value"] = "down";
        item.form["options"] = options({{"up", "Move up one place"}, {"down", "Move down one place"}});
        item.form["notice"] = "Moving changes the order learners see in new attempts.";
        item.form["saveLabel"] = "Move question";
    } else {
        item.form["hideField"] = true;
        item.form["value"] = operation;
        item.form["title"] = operation == "duplicate" ? "Duplicate question" : "Delete question";
        item.form["notice"] = operation == "duplicate"
                                  ? "A copy is added after this question with the same text, options and answers."
                                  : "The question is removed from new attempts. Submitted attempts keep their scores.";
        item.form["saveLabel"] = operation == "duplicate" ? "Duplicate question" : "Delete question";
    }
    const std::string id = staffText(q, "id");
    // The question is looked up again by id inside the apply, so the operation acts on its
    // position in the list at that moment.
    item.apply = [&a, id, operation](const std::string& value) {
        Json& list = a["questions"];
        auto it = std::find_if(list.begin(), list.end(), [&id](const Json& e) { return staffText(e, "id") == id; });
        if (it == list.end()) throw HttpError{404, "This question is not available.", "not_found"};
        Json result = Json::object();
        if (operation == "move") {
            if (value != "up" && value != "down") invalid("Choose one of the offered values.");
            // The question's revision is bumped before any move, so repeating the POST with the
            // revision the form showed is refused as stale. Moving up from the first place, or
            // down from the last, changes only revisions.
            bump(*it);
            if (value == "up" && it != list.begin()) std::iter_swap(it, it - 1);
            if (value == "down" && it + 1 != list.end()) std::iter_swap(it, it + 1);
        } else if (operation == "duplicate") {
            bump(*it);
            Json copy = *it;
            // The copy is inserted right after the original, as id "<id>-copy-N" with a fresh
            // revision of 1. Its new id is answered to the caller.
            copy["id"] = nextId((id + "-copy-").c_str(), list);
            copy["title"] = staffText(*it, "title") + " (copy)";
            copy["revision"] = 1;
            result["id"] = copy["id"];
            list.insert(it + 1, std::move(copy));
        } else {
            list.erase(it);
        }
        // Every operation, delete included, also bumps the assessment.
        bump(a);
        return result;
    };
    return item;
}

// Resolves a target under the staff root to its item, or HttpError 404.
Item resolve(Academy& academy, ItemsState& items, const std::string& academyId, const std::string& target) {
    // The match results stay in m from the last pattern tested, so each branch reads m right after
    // its own is() call. The checks run in order, and the first match wins.
    Json& world = academy.staff().academy(academyId).world;
    std::smatch m;
    auto is = [&](const std::string& pattern) { return std::regex_match(target, m, std::regex(pattern)); };
    // Lazily creates {revision: 1} for a creation counter, keyed by academy and name.
    auto collection = [&](const std::string& name) -> Json& {
        Json& c = items.collections[academyId + "/" + name];
        if (!c.is_object()) c = {{"revision", 1}};
        return c;
    };

    if (target == "batches/new") {
        Item item;
        item.create = item.manager = true;
        item.entity = &collection("batches");
        item.form = baseForm("New batch", *item.entity);
        item.form["kind"] = "create";
        item.form["value"] = "";
        item.form["label"] = "Batch name";
        // Creation needs 2 to 80 characters of name. The new batch starts with revision 1 and with
        // empty members, courses and assessments.
        item.apply = [&world](const std::string& value) {
            requireText(value, 2, 80, "A batch name");
            Json& list = world["batches"];
            const std::string id = nextId("batch-", list);
            list.push_back({{"id", id},
                            {"name", trimmed(value)},
                            {"revision", 1},
                            {"members", Json::array()},
                            {"courses", Json::array()},
                            {"assessments", Json::array()}});
            return Json{{"id", id}};
        };
        return item;
    }
    if (is("batches/" + kSeg + "/name")) {
        Json& batch = worldEntry(world, "batches", m[1], "This batch is not available.");
        Item item;
        item.manager = true;
        item.entity = &batch;
        item.form = baseForm("Batch name", batch);
        item.form["batchName"] = staffText(batch, "name");
        item.form["value"] = staffText(batch, "name");
        item.apply = [&batch](const std::string& value) {
            requireText(value, 2, 80, "A batch name");
            batch["name"] = trimmed(value);
            bump(batch);
            return Json::object();
        };
        return item;
    }
    // m[1] is the batch, m[2] is either "courses" or "assessments", and m[3] is the product id. If
    // no product of that list has a matching id, the title falls back to the id.
    if (is("batches/" + kSeg + "/(courses|assessments)/" + kSeg + "/expiry")) {
        Json& batch = worldEntry(world, "batches", m[1], "This batch is not available.");
        Json* grant = entryById(batch[m[2].str()], m[3]);
        if (!grant) throw HttpError{404, "This learning is not assigned to the batch.", "not_found"};
        std::string title = m[3];
        const bool course = m[2] == "courses";
        for (const Json& p : world.value(course ? "courses" : "assessments", Json::array()))
            if (staffText(p, "id") == m[3].str()) title = course ? staffText(p, "title") : assessmentTitle(p);
        Item item;
        item.manager = true;
        item.entity = &batch;
        item.form = baseForm(title, batch);
        item.form["batchName"] = staffText(batch, "name");
        item.form["kind"] = "expiry";
        item.form["value"] = staffText(*grant, "expiresAt");
        const std::string productId = m[3], list = m[2];
        item.apply = [&batch, productId, list](const std::string& value) {
            int y, mo, d;
            char tail;
            // Only the shape YYYY-MM-DD is checked, with a month of 1–12 and a day of 1–31. An
            // empty value removes the end date.
            if (!value.empty() &&
                (value.size() != 10 || std::sscanf(value.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3 || mo < 1 ||
                 mo > 12 || d < 1 || d > 31))
                invalid("Enter the date as YYYY-MM-DD, or leave it blank for no end date.");
            // The grant is found again at apply time instead of being captured from the lookup
            // above.
            Json* g = entryById(batch[list], productId);
            if (!g) throw HttpError{404, "This learning is not assigned to the batch.", "not_found"};
            if (value.empty())
                g->erase("expiresAt");
            else
                (*g)["expiresAt"] = value;
            bump(batch);
            return Json::object();
        };
        return item;
    }
    if (target == "invitations/new") {
        Item item;
        item.create = item.manager = true;
        item.entity = &collection("invitations");
        item.form = baseForm("Invite learners", *item.entity);
        item.form["kind"] = "create";
        item.form["value"] = "";
        item.form["label"] = "Email addresses, one per line";
        item.form["multiline"] = true;
        item.form["minLength"] = 5;
        item.form["maxLength"] = 4000;
        item.form["notice"] = "Each address receives one invitation to this academy. Existing members are skipped.";
        item.form["saveLabel"] = "Send invitations";
        item.apply = [&world](const std::string& value) {
            Json& list = world["invitations"];
            Json created = Json::array();
            std::size_t start = 0;
            while (start <= value.size()) {
                const auto end = value.find('\n', start);
                const std::string line =
                    trimmed(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
                // After the last piece, start moves past the end so the loop stops. It also covers
                // text without any newline.
                start = end == std::string::npos ? value.size() + 1 : end + 1;
                if (line.empty()) continue;
                const auto at = line.find('@');
                // A line counts as an address when it has an '@' that is not its first character,
                // a '.' somewhere after the '@', and no space or tab.
                if (at == std::string::npos || at == 0 || line.find('.', at) == std::string::npos ||
                    line.find_first_of(" \t") != std::string::npos)
                    invalid("\"" + line + "\" is not an email address.");
                const std::string id = nextId("inv-new-", list);
                // The invitee's name is the text before the '@'.
                list.push_back({{"id", id}, {"name", line.substr(0, at)}, {"email", line}, {"revision", 1}});
                created.push_back(id);
            }
            if (created.empty()) invalid("Enter at least one email address.");
            return Json{{"ids", created}};
        };
        return item;
    }
    // The "new" target was handled above. It is excluded here again so it never resolves as an
    // existing invitation.
    if (is("invitations/" + kSeg) && m[1] != "new") {
        Json& invitation = worldEntry(world, "invitations", m[1], "This invitation is not available.");
        Item item;
        item.manager = true;
        item.entity = &invitation;
        item.form = baseForm("Revoke invitation", invitation);
        item.form["batchName"] = staffText(invitation, "name") + " · " + staffText(invitation, "email");
        item.form["kind"] = "operation";
        item.form["operation"] = true;
        item.form["hideField"] = true;
        item.form["value"] = "revoke";
        item.form["notice"] = "The invitation link stops working. An account already created keeps its history.";
        item.form["saveLabel"] = "Revoke invitation";
        if (invitation.contains("revokedAt")) item.form["unavailable"] = true;
        // Revoking twice is refused. The form is also marked unavailable once revokedAt is set.
        item.apply = [&invitation](const std::string&) {
            if (invitation.contains("revokedAt"))
                throw HttpError{409, "This invitation was already revoked.", "not_permitted"};
            invitation["revokedAt"] = "2027-01-15T12:00:00Z";
            bump(invitation);
            return Json::object();
        };
        return item;
    }
    // m[1] picks the course or assessment policy list, m[2] is the product id, and m[3] picks the
    // setting.
    if (is("enrolment-policy/(course|assessment)/" + kSeg + "/(selfEnrollment|accessDays)")) {
        Json* policy = entryById(world["policies"][m[1].str()], m[2]);
        if (!policy) throw HttpError{404, "This product is not available.", "not_found"};
        Json& p = *policy;
        Item item;
        item.manager = true;
        item.entity = &p;
        item.form = baseForm(staffText(p, "title"), p);
        item.form["kind"] = "academy-setting";
        item.form["saveLabel"] = "Save enrolment setting";
        const bool self = m[3] == "selfEnrollment";
        if (self) {
            item.form["label"] = "Self-enrolment";
            item.form["value"] = boolText(p.value("selfEnrollment", Json(false)));
            item.form["options"] = options({{"true", "On: learners may enrol themselves"}, {"false", "Off"}});
            item.form["notice"] = "Self-enrolment lets eligible learners join without an invitation.";
        } else {
            item.form["label"] = "Access days (blank for no limit)";
            const Json days = p.value("accessDays", Json());
            item.form["value"] = days.is_number() ? days.dump() : "";
            item.form["maxLength"] = 4;
            item.form["notice"] =
                "New self-enrolments end after this many days. Existing enrolments keep their end date.";
        }
        if (staffText(p, "status") == "archived") item.form["unavailable"] = true;
        const Json form = item.form;
        // Archived products are refused both in the form and here.
        item.apply = [&p, self, form](const std::string& value) {
            if (staffText(p, "status") == "archived")
                throw HttpError{409, "This product is archived.", "not_permitted"};
            if (self) {
                requireOption(value, form);
                p["selfEnrollment"] = value == "true";
            } else if (value.empty()) {
                p.erase("accessDays");
            } else {
                // Four digits at most, and at least 1. The value is still parsed twice, once to
                // check it and once to store it.
                if (value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoi(value) < 1)
                    invalid("Enter a whole number of days from 1 to 9999, or leave it blank.");
                p["accessDays"] = std::stoi(value);
            }
            bump(p);
            return Json::object();
        };
        return item;
    }
    if (target == "academy-access/joining" || target == "academy-access/workflow") {
        Json& access = world["academyAccess"];
        const bool joining = target == "academy-access/joining";
        Item item;
        item.manager = true;
        item.entity = &access;
        item.form = baseForm(joining ? "How learners join" : "Joining approval", access);
        item.form["kind"] = "academy-setting";
        item.form["saveLabel"] = "Save joining setting";
        item.form["label"] = joining ? "Joining" : "Approval";
        item.form["value"] = staffText(access, joining ? "joinMode" : "workflow");
        item.form["options"] =
            joining
                ? options(
                      {{"open", "Anyone with the link"}, {"request", "On request"}, {"invite", "By invitation only"}})
                : options(
                      {{"manual-approval", "Staff approve each request"}, {"auto-approval", "Approve automatically"}});
        item.form["notice"] = "This changes how new learners reach the academy. Current members keep their access.";
        // The approval setting can be shown but not saved unless the world sets canWorkflow.
        if (!joining && !access.value("canWorkflow", false)) item.form["unavailable"] = true;
        const Json form = item.form;
        item.apply = [&access, joining, form](const std::string& value) {
            requireOption(value, form);
            access[joining ? "joinMode" : "workflow"] = value;
            bump(access);
            return Json::object();
        };
        return item;
    }
    if (is("join-requests/" + kSeg)) {
        Json& request = worldEntry(world, "joinRequests", m[1], "This joining request is not available.");
        Item item;
        item.manager = true;
        item.entity = &request;
        item.form = baseForm(staffText(request, "name"), request);
        item.form["batchName"] = staffText(request, "email");
        item.form["kind"] = "academy-setting";
        item.form["label"] = "Decision";
        item.form["saveLabel"] = "Save decision";
        item.form["value"] = staffText(request, "status");
        item.form["options"] = options({{"pending", "Pending"}, {"approved", "Approve"}, {"rejected", "Reject"}});
        item.form["notice"] = "Approving adds the learner to the academy. Rejecting keeps no account.";
        const Json form = item.form;
        item.apply = [&request, form](const std::string& value) {
            requireOption(value, form);
            request["status"] = value;
            bump(request);
            return Json::object();
        };
        return item;
    }
    if (target == "branding/name" || target == "branding/primaryColor") {
        Json& branding = world["branding"];
        const bool name = target == "branding/name";
        Item item;
        item.manager = true;
        item.entity = &branding;
        item.form = baseForm(name ? "Academy name" : "Primary colour", branding);
        item.form["kind"] = name ? "branding" : "academy-setting";
        item.form["label"] = name ? "Academy name" : "Colour (#RRGGBB)";
        item.form["value"] = staffText(branding, name ? "name" : "primaryColor");
        item.form["maxLength"] = name ? 120 : 7;
        item.form["notice"] = "Branding shows on learner pages and certificates issued from now on.";
        item.form["saveLabel"] = name ? "Save academy name" : "Save primary colour";
        item.apply = [&branding, name](const std::string& value) {
            if (name) {
                requireText(value, 2, 120, "The academy name");
                branding["name"] = trimmed(value);
            } else {
                // Exactly "#" followed by six hex digits, in either case. The value is stored as
                // typed.
                if (value.size() != 7 || value[0] != '#' ||
                    value.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
                    invalid("Enter the colour as # and six hexadecimal digits.");
                branding["primaryColor"] = value;
            }
            bump(branding);
            return Json::object();
        };
        return item;
    }
    if (target == "assessments/new") {
        Item item;
        item.create = item.manager = true;
        item.entity = &collection("assessments");
        item.form = baseForm("New assessment", *item.entity);
        item.form["kind"] = "create";
        item.form["value"] = "";
        item.form["label"] = "Assessment title";
        item.form["maxLength"] = 120;
        item.form["notice"] = "Create a draft assessment. Questions, settings and delivery are added separately.";
        item.form["saveLabel"] = "Create assessment";
        item.apply = [&world](const std::string& value) {
            requireText(value, 2, 120, "A title");
            Json& list = world["assessments"];
            const std::string id = nextId("assessment-", list);
            // A new assessment is a draft with default settings (30 minutes, one attempt, a pass
            // mark of 60). It has empty delivery boundaries, no questions and an empty report.
            list.push_back({{"id", id},
                            {"status", "draft"},
                            {"revision", 1},
                            {"settings",
                             {{"title", trimmed(value)},
                              {"description", ""},
                              {"instructions", ""},
                              {"duration", 30},
                              {"attempts", 1},
                              {"pass", 60}}},
                            {"rules", Json::object()},
                            {"delivery", {{"opening", ""}, {"closing", ""}, {"resultRelease", ""}}},
                            {"readiness", "Draft: add questions and a pass mark."},
                            {"questions", Json::array()},
                            {"report", {{"attempts", Json::array()}}}});
            return Json{{"id", id}};
        };
        return item;
    }
    if (is("assessments/" + kSeg + "/delivery")) {
        Json& a = worldEntry(world, "assessments", m[1], "This assessment is not available.");
        Json& d = a["delivery"];
        if (!d.is_object()) d = Json::object();
        Item item;
        item.entity = &a;
        item.form = baseForm(assessmentTitle(a), a);
        item.form["kind"] = "assessment-setting";
        item.form["delivery"] = true;
        item.form["label"] = "Delivery";
        std::string policy = staffText(d, "resultPolicy");
        // When the world has no resultPolicy, one is derived: "scheduled" if a release instant
        // exists, otherwise "held".
        if (policy.empty()) policy = staffText(d, "resultRelease").empty() ? "held" : "scheduled";
        const Json value = {{"entryOpensAt", istText(d.value("opening", Json()))},
                            {"entryClosesAt", istText(d.value("closing", Json()))},
                            {"resultPolicy", policy},
                            {"resultReleaseAt", istText(d.value("resultRelease", Json()))}};
        item.form["value"] = value.dump();
        item.form["notice"] =
            "Learners can start attempts only inside the entry window. Times are India Standard "
            "Time (IST).";
        item.form["saveLabel"] = "Save delivery";
        item.apply = [&a](const std::string& text) {
            const Json v = jsonDepthWithin(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
            if (!v.is_object()) invalid("The delivery settings could not be read.");
            // All four keys must be present as strings. An empty string means that boundary is not
            // set.
            for (const char* key : {"entryOpensAt", "entryClosesAt", "resultPolicy", "resultReleaseAt"})
                if (!v.contains(key) || !v.at(key).is_string()) invalid("The delivery settings could not be read.");
            const std::string policy = v.at("resultPolicy").get<std::string>();
            if (policy != "immediate" && policy != "held" && policy != "scheduled") invalid("Choose a result release.");
            const Json opening = utcFromIst(v.at("entryOpensAt").get<std::string>(), "The opening time");
            const Json closing = utcFromIst(v.at("entryClosesAt").get<std::string>(), "The closing time");
            const Json release = utcFromIst(v.at("resultReleaseAt").get<std::string>(), "The release time");
            // Both instants are fixed-width UTC text, so comparing the strings orders them in
            // time. Equal opening and closing are refused.
            if (!opening.get<std::string>().empty() && !closing.get<std::string>().empty() &&
                opening.get<std::string>() >= closing.get<std::string>())
                invalid("The entry window must open before it closes.");
            if (policy == "scheduled" && release.get<std::string>().empty())
                invalid("Scheduled results require a release date and time.");
            // The whole delivery object is replaced, and any other keys it held are dropped.
            a["delivery"] = {
                {"opening", opening}, {"closing", closing}, {"resultRelease", release}, {"resultPolicy", policy}};
            bump(a);
            return Json::object();
        };
        return item;
    }
    if (is("assessments/" + kSeg + "/(settings|rules)/" + kSeg)) {
        Json& a = worldEntry(world, "assessments", m[1], "This assessment is not available.");
        // An archived assessment is refused during resolution, so even the GET of its setting
        // forms answers 409.
        if (staffText(a, "status") == "archived") throw HttpError{409, "This assessment is archived.", "not_permitted"};
        return assessmentSetting(a, m[2], m[3]);
    }
    if (is("assessments/" + kSeg + "/questions/new")) {
        Json& a = worldEntry(world, "assessments", m[1], "This assessment is not available.");
        Item item;
        item.create = true;
        // Each assessment has its own counter for question creations.
        item.entity = &collection("questions:" + staffText(a, "id"));
        item.form = baseForm("New question", *item.entity);
        item.form["batchName"] = assessmentTitle(a);
        item.form["kind"] = "create";
        item.form["composer"] = true;
        item.form["value"] = Json{
            {"prompt", ""},
            {"kind", "single_choice"},
            {"options", Json::array({"", ""})},
            {"correctIndexes", Json::array()},
            {"points", 1}}.dump();
        item.form["notice"] = "The question is added at the end of the assessment.";
        item.apply = [&a](const std::string& value) {
            const Json v = checkedQuestion(value, true);
            Json& list = a["questions"];
            const std::string id = nextId("q-new-", list);
            const std::string prompt = trimmed(v.at("prompt").get<std::string>());
            list.push_back(
                {{"id", id},
                 {"title", codePoints(prompt) > 40 ? prompt.substr(0, 40) + "…" : prompt},
                 {"prompt", prompt},
                 {"type", worldType(staffText(v, "kind"))},
                 {"options", v.at("options")},
                 {"correctIndexes", v.at("correctIndexes")},
                 {"points", v.value("points", Json(1))},
                 {"revision", 1},
                 {"fields",
                  Json::array({{{"key", "prompt"}, {"label", "Question text"}, {"editable", true}},
                               {{"key", "options"}, {"label", "Answer choices"}, {"editable", true}},
                               {{"key", "explanation"}, {"label", "Worked solution"}, {"editable", true}}})}});
            // The assessment's revision is bumped here, and the route also bumps the question
            // counter after this apply.
            bump(a);
            return Json{{"id", id}};
        };
        return item;
    }
    if (is("assessments/" + kSeg + "/questions/" + kSeg + "/operations/(move|duplicate|delete)")) {
        Json& a = worldEntry(world, "assessments", m[1], "This assessment is not available.");
        return questionOperation(a, questionOf(a, m[2]), m[3]);
    }
    if (is("assessments/" + kSeg + "/questions/" + kSeg + "/" + kSeg)) {
        Json& a = worldEntry(world, "assessments", m[1], "This assessment is not available.");
        return questionField(a, questionOf(a, m[2]), m[3]);
    }
    if (is("documents/" + kSeg)) {
        // A lesson of the learning data with its file, or a document lesson of the course editor,
        // which may have none yet.
        std::string title;
        Json file = Json::object();
        // The learning data is tried first, only for a lesson of this academy that has a file.
        // After that comes a document lesson of the course editor, which gives a title but no
        // file.
        if (const auto lesson = academy.learning().find(m[1]);
            lesson && lesson->academyId == academyId && lesson->file.is_object()) {
            title = lesson->title;
            file = lesson->file;
        } else if (const auto authored = academy.courses().lesson(academyId, m[1]);
                   authored && authored->second.kind == "document") {
            title = authored->second.title;
        } else {
            throw HttpError{404, "This lesson has no protected document.", "not_found"};
        }
        // The metadata entry is created on first access, starting from the lesson's file name and
        // media type, with revision 1.
        Json& doc = items.documents[academyId].current[m[1]];
        if (!doc.is_object()) {
            doc = {{"name", staffText(file, "name")}, {"mime", staffText(file, "mime")}, {"revision", 1}};
        }
        Item item;
        item.entity = &doc;
        item.form = baseForm(title, doc);
        item.form["kind"] = "document";
        item.form["documentUpload"] = true;
        item.form["value"] = "";
        item.form["label"] = "Protected document";
        const std::string current = staffText(doc, "name");
        item.form["notice"] = (current.empty() ? std::string("No protected document is attached yet.")
                                               : "Current document: " + current + ".") +
                              " Choose a PDF, PNG, JPEG or WebP up to 3 MB. Learners see the new document after "
                              "saving; their progress is kept.";
        item.form["saveLabel"] = "Upload document";
        item.apply = [&doc](const std::string& text) {
            const Json v = jsonDepthWithin(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
            if (!v.is_object()) invalid("The document could not be read.");
            const std::string name = staffText(v, "name"), mime = staffText(v, "mime"), hash = staffText(v, "hash");
            // The body is JSON with name, mime, a hex SHA-256 "hash" and base64 "bytes".
            // Undecodable base64 or an empty name is refused as unreadable.
            const auto bytes = base64Decode(staffText(v, "bytes"));
            if (name.empty() || !bytes) invalid("The document could not be read.");
            if (bytes->size() > kDocumentLimit) invalid("Choose a document up to 3 MB.");
            // The hash must equal hex(sha256(bytes)) exactly, so it is compared as text and its
            // letter case must match that output.
            if (hex(sha256(*bytes)) != hash) invalid("The document does not match its digest. Select it again.");
            if (!magicMatches(*bytes, mime)) invalid("The document is not the type its name says.");
            // Only the metadata is stored in doc: name, mime, hash and size. Its revision is then
            // bumped.
            doc["name"] = name;
            doc["mime"] = mime;
            doc["hash"] = hash;
            doc["size"] = bytes->size();
            bump(doc);
            return Json::object();
        };
        return item;
    }
    throw HttpError{404, "This item is not available.", "not_found"};
}

// Adds the demo additions of items.json to the staff world: questions of every type.
void addDemoItems(Academy& academy) {
    // Without the file, or with text that is not a JSON object, nothing is added.
    std::ifstream in(academy.dataDir() / "items.json");
    if (!in) return;
    const Json doc = Json::parse(in, nullptr, false);
    if (!doc.is_object()) return;
    std::lock_guard lock(academy.staff().mutex);
    const Json academies = doc.value("academies", Json::object());
    for (const auto& [academyId, entry] : academies.items()) {
        Json& world = academy.staff().academy(academyId).world;
        const Json additions = entry.value("questions", Json::object());
        for (const auto& [assessmentId, questions] : additions.items()) {
            // Questions for an assessment missing from the world are skipped. The others are
            // appended as they are, without any checks.
            Json* a = entryById(world["assessments"], assessmentId);
            if (!a) continue;
            for (const Json& q : questions) (*a)["questions"].push_back(q);
        }
    }
}

}  // namespace

void addItemRoutes(Academy& academy) {
    addDemoItems(academy);
    Router& r = academy.router();
    State& state = academy.state();
    auto items = std::make_shared<ItemsState>();
    // Snapshot and restore for the items state. Both run under the staff mutex, like the routes.
    // The restore reads its three keys with at(), and it replaces the documents map rather than
    // merging into it.
    academy.world().add("items", {[a = &academy, items] {
                                      std::lock_guard lock(a->staff().mutex);
                                      Json documents = Json::object();
                                      for (const auto& [academyId, d] : items->documents) documents[academyId] = d.current;
                                      return Json{{"documents", std::move(documents)},
                                                  {"creations", items->creations},
                                                  {"collections", items->collections}};
                                  },
                                  [a = &academy, items](const Json& saved) {
                                      std::lock_guard lock(a->staff().mutex);
                                      items->documents.clear();
                                      for (const auto& [academyId, current] : saved.at("documents").items())
                                          items->documents[academyId].current = current.get<std::map<std::string, Json>>();
                                      items->creations = saved.at("creations").get<std::map<std::string, Json>>();
                                      items->collections = saved.at("collections").get<std::map<std::string, Json>>();
                                  }});
    const std::string pattern =
        "/api/native/academies/([^/]+)/staff/((?:batches|invitations|enrolment-policy|academy-access|join-requests|"
        "branding|assessments|documents)/.+)";
    Academy* a = &academy;

    r.add("GET", pattern, Access::Signed, [&state, a, items](Exchange& ex) {
        // The role is found before the lock is taken. A target that does not resolve is a 404
        // before the manager check, and then managers-only forms are a 403.
        const std::string role = requireStaff(state, ex, ex.params[0]);
        std::lock_guard lock(a->staff().mutex);
        const Item item = resolve(*a, *items, ex.params[0], ex.params[1]);
        if (item.manager && !isManager(role))
            throw HttpError{403, "Only academy owners and admins can change this.", "not_permitted"};
        sendJson(ex.res, 200, page(item.form));
    });

    r.add("POST", pattern, Access::Signed, [&state, a, items](Exchange& ex) {
        const std::string role = requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        // The body's "value" must be a string before anything else is read. Every form, operations
        // included, sends its value as text.
        if (!body.contains("value") || !body.at("value").is_string())
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        std::lock_guard lock(a->staff().mutex);
        Item item = resolve(*a, *items, ex.params[0], ex.params[1]);
        if (item.manager && !isManager(role))
            throw HttpError{403, "Only academy owners and admins can change this.", "not_permitted"};
        std::string key;
        if (item.create) {
            const std::string requestId = staffText(body, "requestId");
            if (requestId.empty()) throw HttpError{400, "The request could not be read.", "invalid_request"};
            // A replay of a known creation is answered before the revision check. So the second
            // send of the same requestId returns the stored result even though the counter has
            // moved on.
            key = ex.params[0] + "\n" + ex.params[1] + "\n" + requestId;
            // The same creation sent again: answered as first answered, nothing created twice.
            if (const auto done = items->creations.find(key); done != items->creations.end()) {
                sendJson(ex.res, 200, done->second);
                return;
            }
        }
        const Json revision = body.value("revision", Json());
        // A missing or non-string revision counts as stale too. For example, a form that showed
        // "3" is refused once another save has bumped the entity to 4.
        if (!revision.is_string() || revision.get<std::string>() != revisionText(*item.entity))
            throw HttpError{409, "This item changed in your academy. Reopen and compare before saving.", "stale"};
        if (item.form.value("unavailable", false))
            throw HttpError{409, "This item cannot be changed now.", "not_permitted"};
        Json result = item.apply(body.at("value").get<std::string>());
        // The creation counter is bumped after a successful apply. For example, if the counter
        // shows "1", one creation succeeds, and a new requestId that still sends "1" gets 409
        // because the counter is now 2.
        if (item.create) bump(*item.entity);
        result["ok"] = true;
        // Only successful creations are remembered; a failed apply throws before this line.
        if (item.create) items->creations[key] = result;
        sendJson(ex.res, 200, result);
    });
}

}  // namespace academy
