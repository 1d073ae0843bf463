// A learner's certificates: the list with claimable sources, one certificate with its template,
// and claims that check eligibility. Issued certificates are kept in State, so the public
// verification page knows every one of them.
#include "crypto.h"
#include "http.h"
#include "learning_model.h"
#include "server.h"

#include <algorithm>
#include <fstream>
#include <mutex>

namespace academy {

namespace {

// The claimable sources of certificates.json: {"academy", "account", "kind", "id", "title",
// "eligible", "reason" | "course", "theme"}.
std::vector<Json> loadSources(const std::filesystem::path& dataDir) {
    // A missing file means no claimable sources rather than an error, while a malformed file
    // throws from this one load in addCertificateRoutes, so the routes are never registered with
    // half-read data.
    const auto file = dataDir / "certificates.json";
    if (!std::filesystem::exists(file)) return {};
    std::ifstream in(file);
    // Parsing with exceptions disabled yields a discarded value on a syntax error, which the next
    // check turns into a runtime_error naming the file.
    const Json doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("malformed " + file.string());
    std::vector<Json> sources;
    // A document without "sources" gives an empty list; every entry must be an object with string
    // "kind" and "id", because those two form the key that marks a source as already claimed.
    for (const auto& s : doc.value("sources", Json::array())) {
        if (!s.is_object() || !s.value("kind", Json()).is_string() || !s.value("id", Json()).is_string())
            throw std::runtime_error("malformed certificate source in " + file.string());
        sources.push_back(s);
    }
    return sources;
}

// Absent keys and non-string values both come back as an empty string, so callers such as the
// "reason" and "course" fallbacks treat missing and empty alike.
std::string str(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Each "text" block carries fixed wording, and each "value" block names one of the five keys
// certificateView puts in "values"; all blocks share x 10, width 80 and centred alignment, and
// differ only in y, size, weight and family.
Json defaultTemplate(const std::string& theme) {
    auto block = [](const char* kind, const char* textOrValue, double y, double size, const char* weight,
                    const char* family) {
        Json b = {{"kind", kind}, {"x", 10}, {"y", y}, {"width", 80}, {"fontSize", size},
                  {"align", "center"}, {"weight", weight}, {"fontFamily", family}};
        // The payload key follows the kind: block("value", "course", ...) stores {"value":
        // "course"}, while block("text", ...) stores the wording under "text".
        b[std::string(kind) == "text" ? "text" : "value"] = textOrValue;
        return b;
    };
    return {{"theme", theme},
            {"blocks",
             Json::array({block("text", "Certificate of achievement", 13, 40, "bold", "serif"),
                          block("text", "This certifies that", 29, 18, "normal", "sans"),
                          block("value", "learner", 36, 34, "bold", "serif"),
                          block("text", "has passed", 49, 18, "normal", "sans"),
                          block("value", "course", 56, 30, "bold", "serif"),
                          block("value", "academy", 76, 16, "bold", "sans"),
                          block("value", "issuedOn", 82, 16, "normal", "sans"),
                          block("value", "reference", 88, 11, "normal", "mono")})}};
}

// The learner's view of one certificate.
Json certificateView(const Json& c, const std::string& origin) {
    // The certificate id is shown as "reference" and also ends the verifyUrl, so the printed
    // reference and the verification link name the same record.
    const std::string id = str(c, "id");
    Json values = {{"learner", str(c, "learner")}, {"course", str(c, "course")}, {"academy", str(c, "academy")},
                   {"issuedOn", str(c, "issuedOn")}, {"reference", id}};
    // A new watermarkId is drawn on every response; a stored template is used when present,
    // otherwise the gold default.
    return {{"watermarkId", randomUuid()},
            {"title", str(c, "title")},
            {"template", c.contains("template") ? c["template"] : defaultTemplate("gold")},
            {"values", std::move(values)},
            {"verifyUrl", origin + "/certificates/verify/" + id}};
}

}  // namespace

void addCertificateRoutes(Academy& academy) {
    // Sources are read once here and shared by pointer with the list and claim handlers, so edits
    // to certificates.json made afterwards are not seen by them.
    auto sources = std::make_shared<const std::vector<Json>>(loadSources(academy.dataDir()));
    Router& r = academy.router();
    State& state = academy.state();
    const std::string base = "/api/native/academies/([^/]+)/certificates";

    // Filters the account's issued certificates down to one academy, moving each match out of the
    // fetched list.
    auto mine = [&state](const std::string& accountId, const std::string& academyId) {
        std::vector<Json> list;
        for (auto& c : state.certificatesWhere("account", accountId))
            if (str(c, "academyId") == academyId) list.push_back(std::move(c));
        return list;
    };

    r.add("GET", base, Access::Signed, [&state, sources, mine](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
        const auto issued = mine(ex.who().accountId, ex.params[0]);
        Json certificates = Json::array();
        for (const auto& c : issued)
            certificates.push_back({{"id", str(c, "id")}, {"title", str(c, "title")}, {"kind", str(c, "kind")},
                                    {"issuedAt", str(c, "issuedAt")}});
        Json claimable = Json::array();
        // A source is offered when it belongs to this academy and caller and no issued certificate
        // carries the same {kind, id} as its "source"; eligibility is not checked here, so an
        // ineligible source is still listed and the claim answers 409 for it.
        for (const auto& s : *sources) {
            if (str(s, "academy") != ex.params[0] || str(s, "account") != ex.who().accountId) continue;
            const Json key = {{"kind", s["kind"]}, {"id", s["id"]}};
            const bool claimed = std::any_of(issued.begin(), issued.end(), [&](const Json& c) {
                return c.contains("source") && c["source"] == key;
            });
            if (!claimed) claimable.push_back({{"id", s["id"]}, {"kind", s["kind"]}, {"title", str(s, "title")}});
        }
        sendJson(ex.res, 200,
                 Json{{"watermarkId", randomUuid()}, {"certificates", certificates}, {"sources", claimable}});
    });

    // Only the caller's own certificates in this academy are searched, so another learner's id
    // answers 404 exactly like an unknown one.
    r.add("GET", base + "/([^/]+)", Access::Signed, [&state, mine](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
        for (const auto& c : mine(ex.who().accountId, ex.params[0])) {
            if (str(c, "id") != ex.params[1]) continue;
            return sendJson(ex.res, 200, certificateView(c, "https://" + ex.req.get_header_value("Host")));
        }
        throw HttpError{404, "This certificate is not available.", "certificate_not_found"};
    });

    // The three captures are the academy id, the source kind and the source id.
    r.add("POST", base + "/([^/]+)/([^/]+)", Access::Signed, [&state, sources](Exchange& ex) {
        requireLearnerView(ex);
        const Json membership = membershipOf(state, ex.who().accountId, ex.params[0]);
        const auto account = state.account(ex.who().accountId);
        if (!account) throw HttpError{401, "Your device session has ended. Sign in again.", "session_invalid"};
        const Json* source = nullptr;
        // Every source is scanned without stopping, so if several match, the last one is used.
        for (const auto& s : *sources)
            if (str(s, "academy") == ex.params[0] && str(s, "account") == account->id && str(s, "kind") == ex.params[1] &&
                str(s, "id") == ex.params[2])
                source = &s;
        if (!source) throw HttpError{404, "Nothing to certify was found for this learning.", "source_not_found"};
        // A source without "eligible" counts as not eligible; its "reason" is shown when
        // non-empty, otherwise a generic message.
        if (!source->value("eligible", false))
            throw HttpError{409, str(*source, "reason").empty() ? "You are not eligible for this certificate yet."
                                                                : str(*source, "reason"),
                            "not_eligible"};
        // issuedOn keeps the first ten characters of the ISO timestamp, the YYYY-MM-DD part.
        const auto now = Clock::now();
        const std::string issuedAt = isoTime(now);
        const Json issued = state.issueCertificate(
            {{"learner", account->name},
             {"course", str(*source, "course").empty() ? str(*source, "title") : str(*source, "course")},
             {"academy", membership.value("name", std::string())},
             {"issuedOn", issuedAt.substr(0, 10)},
             {"account", account->id},
             {"academyId", ex.params[0]},
             {"title", str(*source, "title")},
             {"kind", str(*source, "kind")},
             {"issuedAt", issuedAt},
             {"source", {{"kind", (*source)["kind"]}, {"id", (*source)["id"]}}},
             {"template", defaultTemplate(str(*source, "theme"))}});
        // Only the new id is returned; the client loads the full certificate through the
        // single-certificate GET.
        sendJson(ex.res, 200, Json{{"id", issued["id"]}});
    });
}

}  // namespace academy
