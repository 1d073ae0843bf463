/*
 * Reads the service's form description, a JSON object, and derives what the item editor shows and
 * checks: the bar title by target, which input to build, the notice, label, length limit and save
 * label, whether a save is refused locally, and whether and how a stored draft record is offered
 * and restored. Each function reads only its arguments and keeps no state. A chosen document
 * travels as the edited value in the form of a compact JSON string with path, name, mime and hash,
 * written by selectionText and read back by selection. displayValue turns a value of any input
 * kind into the text the offered-draft block shows.
 */
#include "batch_editor_rules.h"
#include "app/service/json_depth.h"

#include "delivery_composer.h"
#include "question_composer.h"
#include "staff_json.h"

namespace corvalix::app::staff::editor {

namespace {

QString kindOf(const Json& form) {
    return textOf(form, "kind");
}

// The four kinds whose values are not names.
bool settingKind(const QString& kind) {
    // Only these kinds skip the name-length check in refusal; every other kind, including an
    // absent one, is checked as a name.
    return kind == QLatin1String("academy-setting") || kind == QLatin1String("expiry") ||
           kind == QLatin1String("assessment-setting") || kind == QLatin1String("question-field");
}

// Only an array counts; an "options" key holding an object or a string makes inputFor fall through
// to a text input.
bool hasOptions(const Json& form) {
    const Json& options = valueOf(form, "options");
    return options.is_array();
}

}  // namespace

// Order matters: "assessments/a1/questions/q2" contains "/questions/" and so gets "Question
// editor" before the "assessments/" prefix is tried; any target matching nothing gets "Batch
// settings".
QString titleFor(const QString& target) {
    if (target.startsWith(QLatin1String("documents/"))) return QStringLiteral("Protected document upload");
    if (target.startsWith(QLatin1String("enrolment-policy/"))) return QStringLiteral("Enrolment policy");
    if (target.startsWith(QLatin1String("invitations/"))) return QStringLiteral("Academy invitations");
    if (target.contains(QLatin1String("/questions/"))) return QStringLiteral("Question editor");
    if (target.startsWith(QLatin1String("assessments/"))) return QStringLiteral("Assessment settings");
    if (target.startsWith(QLatin1String("branding/")) || target.startsWith(QLatin1String("academy-access/")) ||
        target.startsWith(QLatin1String("join-requests/")))
        return QStringLiteral("Academy settings");
    return QStringLiteral("Batch settings");
}

bool isCreate(const Json& form) {
    return kindOf(form) == QLatin1String("create");
}
bool isDocument(const Json& form) {
    return isTrue(form, "documentUpload");
}
// A hideField form counts as an operation, so it skips the name check in refusal and keeps a
// submitted draft's revision and request in restore.
bool isOperation(const Json& form) {
    return isTrue(form, "operation") || isTrue(form, "hideField");
}

// First match wins: a form flagged both documentUpload and delivery gets a document input, and a
// hideField form that also has an options array still gets a choice; only a hideField form with
// none of the others gets no input.
Input inputFor(const Json& form) {
    if (isDocument(form)) return Input::Document;
    if (isTrue(form, "delivery")) return Input::Delivery;
    if (isTrue(form, "composer")) return Input::Composer;
    if (hasOptions(form)) return Input::Choice;
    if (!isTrue(form, "hideField")) return Input::Text;
    return Input::None;
}

// A non-empty notice from the service wins; without one, every kind other than expiry and create
// gets the rename text.
QString noticeFor(const Json& form) {
    const QString notice = textOf(form, "notice");
    if (!notice.isEmpty()) return notice;
    const QString kind = kindOf(form);
    if (kind == QLatin1String("expiry"))
        return QStringLiteral(
            "Access ends at 11:59:59 PM IST on the date entered. Leave blank for no end date. Saving "
            "assigns this learning to current and future eligible batch members. Purchases, other "
            "grants, progress and attempts are preserved.");
    if (kind == QLatin1String("create"))
        return QStringLiteral("Create an empty batch. Learners and learning assignments are added separately.");
    return QStringLiteral("Change the batch name. Membership, assignments and learner history stay unchanged.");
}

QString inputLabel(const Json& form) {
    const QString label = textOf(form, "label");
    if (!label.isEmpty()) return label;
    return kindOf(form) == QLatin1String("expiry") ? QStringLiteral("Access end date (YYYY-MM-DD, IST)")
                                                   : QStringLiteral("Batch name");
}

// A given maxLength is used only from 1 to 999999, so the cast to int cannot overflow; 0 or
// 5000000 falls back to 10 for expiry, the length of YYYY-MM-DD, or to 80 otherwise.
int maxLength(const Json& form) {
    const auto given = integerOf(form, "maxLength");
    if (given && *given > 0 && *given < 1000000) return static_cast<int>(*given);
    return kindOf(form) == QLatin1String("expiry") ? 10 : 80;
}

// A submitted request overrides every other label so the retry reads as a confirmation, and the
// composer check runs before the kind checks, so a composer form of kind create says "Create
// question" rather than "Create batch".
QString saveLabel(const Json& form, bool submitted) {
    if (submitted) return QStringLiteral("Confirm saved request");
    const QString given = textOf(form, "saveLabel");
    if (!given.isEmpty()) return given;
    const QString kind = kindOf(form);
    if (isTrue(form, "composer"))
        return kind == QLatin1String("create") ? QStringLiteral("Create question")
                                               : QStringLiteral("Save answer choices");
    if (kind == QLatin1String("assessment-setting")) return QStringLiteral("Save assessment setting");
    if (kind == QLatin1String("question-field")) return QStringLiteral("Save question field");
    if (kind == QLatin1String("expiry")) return QStringLiteral("Confirm expiry change");
    if (kind == QLatin1String("create")) return QStringLiteral("Create batch");
    return QStringLiteral("Save batch name");
}

// A submitted request stays savable even on a form marked unavailable, so the pending request can
// still be confirmed.
bool saveEnabled(const Json& form, bool submitted) {
    return !isTrue(form, "unavailable") || submitted;
}

std::optional<QString> refusal(const Json& form, const QString& value) {
    if (!isOperation(form) && !isTrue(form, "composer") && !isDocument(form) && !settingKind(kindOf(form))) {
        // These limits are read from the form without the range check that maxLength() applies;
        // the input widget's own limit comes from maxLength().
        const auto minimum = integerOf(form, "minLength").value_or(2);
        const auto maximum = integerOf(form, "maxLength").value_or(80);
        // Length is counted in UTF-16 units after trimming: "  a " has length 1 and is refused
        // under the default minimum of 2.
        const qsizetype length = value.trimmed().size();
        if (length < minimum || length > maximum) return QStringLiteral("Check the name and its permitted length.");
    }
    // Checked for every document form, separately from the name check above, which document forms
    // skip.
    if (isDocument(form) && value.isEmpty()) return QStringLiteral("Choose a document first.");
    return std::nullopt;
}

// A completed draft is never offered; a draft whose value equals the form's current value is
// offered only if it was submitted, since that request still needs confirming. Example: draft
// "Math", form "Math", not submitted, so nothing is offered. The comparison is JSON equality, so
// the string "5" and the number 5 differ.
bool offered(const Json& record, const Json& form) {
    const Json& answers = objectOf(record, "answers");
    if (isTrue(answers, "completed")) return false;
    const Json& value = valueOf(answers, "value");
    if (value == valueOf(form, "value") && !isTrue(answers, "submitted")) return false;
    return true;
}

Restored restore(const Json& record, const Json& form) {
    const Json& answers = objectOf(record, "answers");
    Restored r;
    r.value = textOf(answers, "value");
    r.requestId = textOf(answers, "requestId");
    r.submitted = (isCreate(form) || isOperation(form)) && isTrue(answers, "submitted");
    // A plain edit takes the form's current revision, so the later save is checked against the
    // version now shown rather than the one the draft was made on.
    r.baseRevision = r.submitted ? textOf(answers, "revision") : textOf(form, "revision");
    return r;
}

std::optional<Selection> selection(const QString& text) {
    const std::string raw = text.toStdString();
    // The depth check runs before parsing so overly nested text is refused without being parsed;
    // parsing with exceptions off turns malformed text into a discarded value, which fails the
    // object test below.
    const Json value = jsonDepthWithin(raw.begin(), raw.end()) ? Json::parse(raw, nullptr, false) : Json(Json::value_t::discarded);
    if (!value.is_object()) return std::nullopt;
    // All four keys must be strings; a missing key or one holding a number makes the whole
    // selection absent.
    for (const char* key : {"path", "name", "mime", "hash"})
        if (!valueOf(value, key).is_string()) return std::nullopt;
    return Selection{textOf(value, "path"), textOf(value, "name"), textOf(value, "mime"), textOf(value, "hash")};
}

QString selectionText(const Selection& s) {
    Json value = Json::object();
    value["path"] = s.path.toStdString();
    value["name"] = s.name.toStdString();
    value["mime"] = s.mime.toStdString();
    value["hash"] = s.hash.toStdString();
    // Compact output, and invalid UTF-8 is replaced instead of throwing during the dump.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

std::optional<QString> documentType(const QString& name) {
    const QString lower = name.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // Without a dot the whole lower-cased name is the ending, so a file named just "pdf" counts as
    // a PDF; "Report.PDF" gives "pdf".
    const QString ending = dot < 0 ? lower : lower.mid(dot + 1);
    if (ending == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (ending == QLatin1String("png")) return QStringLiteral("image/png");
    if (ending == QLatin1String("jpg") || ending == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
    if (ending == QLatin1String("webp")) return QStringLiteral("image/webp");
    return std::nullopt;
}

// Follows the same flag order as inputFor; a choice value shows its option's label, and a value
// matching no option shows as it is.
QString displayValue(const Json& form, const QString& text) {
    if (isDocument(form)) {
        const auto s = selection(text);
        return s ? s->name : QStringLiteral("No file selected");
    }
    if (isTrue(form, "delivery")) return deliveryDraftSummary(text);
    if (isTrue(form, "composer")) return questionDraftSummary(text);
    for (const Json& option : listOf(form, "options"))
        if (option.is_object() && textOf(option, "value") == text) return textOf(option, "label");
    return text;
}

}  // namespace corvalix::app::staff::editor
