// The browser pages: desktop sign-in approval, account and recovery, certificate verification.
#include "crypto.h"
#include "server.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace academy {

namespace {

using Form = std::multimap<std::string, std::string>;

// The platform must match one of these lowercase names exactly.
constexpr std::array kPlatforms = {"windows", "macos", "android", "ios", "linux"};
// Each of these fields must appear exactly once in the link; the order here is also the order of
// the first check in readRequest.
constexpr std::array kRequestFields = {"client", "platform", "name", "key", "id", "state", "challenge"};

// Title text is escaped in both the title tag and the heading, but body is inserted as given, so
// every caller escapes its own values.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + escapeHtml(title) + " · Corvalix academy</title>"
           "<style>body{font-family:system-ui,sans-serif;background:#f6f5f1;color:#1b1c1a;margin:0}"
           "main{max-width:560px;margin:48px auto;padding:32px;background:#fff;border:1px solid #c4c8c2;"
           "border-radius:12px}h1{font-size:28px;margin-top:0}label.account{display:block;padding:12px;"
           "border:1px solid #c4c8c2;border-radius:8px;margin:8px 0}.muted{color:#5b5f5c}"
           "button{background:#315f55;color:#fff;border:0;border-radius:999px;padding:12px 28px;font-size:16px}"
           "dt{font-weight:600}dd{margin:0 0 12px 0}</style></head><body><main>"
           "<h1>" + escapeHtml(title) + "</h1>" + body + "</main></body></html>\n";
}

// Each char is cast to unsigned char before the test, which std::isalnum requires for bytes above
// 0x7F. An empty string passes, so callers check length separately.
bool allIn(const std::string& s, bool (*ok)(unsigned char)) {
    return std::all_of(s.begin(), s.end(), [ok](char c) { return ok(static_cast<unsigned char>(c)); });
}

bool base64urlChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }
// Refuses control bytes below 0x20 and DEL, while bytes from 0x80 up pass, so UTF-8 device names
// are allowed.
bool printable(unsigned char c) { return c >= 0x20 && c != 0x7F; }

// The sign-in request as the application sent it; every check a forged link could trip.
struct SignInRequest {
    // keyDer holds the decoded key bytes, not the base64url text.
    std::string platform, name, keyDer, id, state, challenge, port, callback;
    Form fields;  // the validated fields, carried through the approval form
};

// A key that is repeated is treated the same as a missing one, so a link cannot smuggle a second
// value.
std::optional<std::string> one(const Form& form, const std::string& key) {
    if (form.count(key) != 1) return std::nullopt;
    return form.find(key)->second;
}

// Returns the first failing check's message, or the request with every field validated.
std::variant<SignInRequest, std::string> readRequest(const Form& form) {
    SignInRequest r;
    for (const char* key : kRequestFields) {
        const auto value = one(form, key);
        if (!value) return std::string("The sign-in link is incomplete.");
        r.fields.emplace(key, *value);
    }
    // This compares the optional with a string, so the test fails unless client is exactly
    // "native".
    if (one(form, "client") != "native") return std::string("This sign-in link is not for the desktop application.");
    r.platform = *one(form, "platform");
    if (std::find(kPlatforms.begin(), kPlatforms.end(), r.platform) == kPlatforms.end()) {
        return std::string("This device platform is not supported.");
    }
    r.name = *one(form, "name");
    if (r.name.empty() || r.name.size() > 100 || !allIn(r.name, printable)) {
        return std::string("The device name is not valid.");
    }
    const auto key = base64urlDecode(*one(form, "key"));
    // The key must decode from base64url and parse as a P-256 public key.
    if (!key || !parseP256PublicKey(*key)) return std::string("The device key is not supported.");
    r.keyDer = *key;
    r.id = *one(form, "id");
    if (!isUuid(r.id)) return std::string("The sign-in request id is not valid.");
    r.state = *one(form, "state");
    // The state must be 16 to 256 base64url characters.
    if (r.state.size() < 16 || r.state.size() > 256 || !allIn(r.state, base64urlChar)) {
        return std::string("The sign-in state is not valid.");
    }
    r.challenge = *one(form, "challenge");
    // 43 base64url characters is the unpadded length of 32 bytes.
    if (r.challenge.size() != 43 || !allIn(r.challenge, base64urlChar)) {
        return std::string("The sign-in challenge is not valid.");
    }
    const auto port = one(form, "port");
    const auto callback = one(form, "callback");
    // Exactly one return route is accepted: a loopback port, or the iOS callback.
    if (port && !callback) {
        const bool digits = !port->empty() && port->size() <= 5 &&
                            allIn(*port, [](unsigned char c) -> bool { return c >= '0' && c <= '9'; });
        // The port needs 1 to 5 digits, a value from 1 to 65535 and no leading zero. For example,
        // "08080" and "65536" are both refused.
        if (!digits || std::stoi(*port) < 1 || std::stoi(*port) > 65535 || (*port)[0] == '0') {
            return std::string("The return port is not valid.");
        }
        r.port = *port;
        r.fields.emplace("port", *port);
    } else if (callback && !port && *callback == "ios" && r.platform == "ios") {
        r.callback = *callback;
        r.fields.emplace("callback", *callback);
    } else {
        return std::string("The sign-in link does not say how to return to the application.");
    }
    return r;
}

void refusePage(httplib::Response& res, int status, const std::string& why) {
    sendHtml(res, status,
             page("Sign-in cannot continue",
                  "<p>" + escapeHtml(why) + "</p><p class=\"muted\">Start signing in again from Corvalix.</p>"));
}

// The fingerprint is the first 16 base64url characters of the SHA-256 of the key bytes, which is
// 96 bits.
std::string keyFingerprint(const std::string& der) { return base64url(sha256(der)).substr(0, 16); }

}  // namespace

void addPages(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();

    // Validates the link before showing anything; a bad link gets a 400 refusal page and no form.
    r.add("GET", "/auth/desktop", Access::Public, [&state](Exchange& ex) {
        const auto form = parseForm(queryOf(ex.req.target));
        if (!form) return refusePage(ex.res, 400, "The sign-in link is malformed.");
        auto request = readRequest(*form);
        if (auto* why = std::get_if<std::string>(&request)) return refusePage(ex.res, 400, *why);
        const auto& q = std::get<SignInRequest>(request);

        std::string body = "<p>A device asks to sign in to your academy account.</p><dl>"
                           "<dt>Device</dt><dd id=\"device-name\">" + escapeHtml(q.name) + "</dd>"
                           "<dt>Platform</dt><dd id=\"device-platform\">" + escapeHtml(q.platform) + "</dd>"
                           "<dt>Device key</dt><dd id=\"device-key\"><code>" + escapeHtml(keyFingerprint(q.keyDer)) +
                           "</code></dd></dl>"
                           "<form method=\"post\" action=\"/auth/desktop\">";
        // The validated fields travel as hidden inputs, and the POST handler runs readRequest on
        // them again rather than relying on this page.
        for (const auto& [key, value] : q.fields) {
            body += "<input type=\"hidden\" name=\"" + escapeHtml(key) + "\" value=\"" + escapeHtml(value) + "\">";
        }
        body += "<fieldset><legend>Continue as</legend>";
        bool first = true;
        // Every known account is offered, with the first one preselected.
        for (const auto& account : state.accounts()) {
            body += "<label class=\"account\"><input type=\"radio\" name=\"account\" value=\"" + escapeHtml(account.id) +
                    "\"" + (first ? " checked" : "") + "> <span class=\"account-name\">" + escapeHtml(account.name) +
                    "</span> <span class=\"muted account-email\">" + escapeHtml(account.email) + "</span></label>";
            first = false;
        }
        body += "</fieldset><p><button type=\"submit\" name=\"decision\" value=\"approve\">Approve this device</button></p>"
                "</form><p class=\"muted\">Only approve a device you are using right now.</p>";
        sendHtml(ex.res, 200, page("Sign in to Corvalix", body));
    });

    r.add("POST", "/auth/desktop", Access::Public, [&state](Exchange& ex) {
        // A browser posting from another site names it in Origin; our own form names us.
        if (ex.req.has_header("Origin") &&
            ex.req.get_header_value("Origin") != "https://" + ex.req.get_header_value("Host")) {
            return refusePage(ex.res, 403, "This approval did not come from the academy's own page.");
        }
        const auto form = parseForm(ex.req.body);
        if (!form) return refusePage(ex.res, 400, "The approval form is malformed.");
        auto request = readRequest(*form);
        if (auto* why = std::get_if<std::string>(&request)) return refusePage(ex.res, 400, *why);
        const auto& q = std::get<SignInRequest>(request);
        // The account field must appear once and name an existing account.
        const auto accountId = one(*form, "account");
        const auto account = accountId ? state.account(*accountId) : std::nullopt;
        if (!account) return refusePage(ex.res, 400, "Choose an account to continue.");
        if (one(*form, "decision") != "approve") return refusePage(ex.res, 400, "The sign-in was not approved.");

        // approve returns false when this request id has already been approved, and that case gets
        // a 409.
        if (!state.approve(SignInApproval{q.id, account->id, q.challenge, q.keyDer, q.name, q.platform, Clock::now()})) {
            return refusePage(ex.res, 409, "This sign-in request was already used.");
        }
        const std::string query = "?id=" + urlEncode(q.id) + "&state=" + urlEncode(q.state);
        // A port sends the browser to a loopback http callback; otherwise the iOS app scheme is
        // used. Both carry the request id and state.
        const std::string location = q.callback.empty()
                                         ? "http://127.0.0.1:" + q.port + "/brivan/callback" + query
                                         : "corvalix-native://auth/callback" + query;
        sendHtml(ex.res, 303,
                 page("Returning to Corvalix", "<p><a href=\"" + escapeHtml(location) + "\">Return to Corvalix</a></p>"));
        // A 303 with Location redirects the browser, and the body link serves a client that does
        // not follow it.
        ex.res.set_header("Location", location);
    });

    // Lists every account's name and email, with no sign-in check.
    r.add("GET", "/workspace", Access::Public, [&state](Exchange& ex) {
        std::string body = "<p>Manage your academy account, your devices and account recovery here.</p>"
                           "<p class=\"muted\">This development academy signs in with demo accounts; there is no "
                           "password to recover.</p><ul>";
        for (const auto& account : state.accounts()) {
            body += "<li>" + escapeHtml(account.name) + " <span class=\"muted\">" + escapeHtml(account.email) + "</span></li>";
        }
        body += "</ul>";
        sendHtml(ex.res, 200, page("Account and recovery", body));
    });

    r.add("GET", "/certificates/verify/([^/]+)", Access::Public, [&state](Exchange& ex) {
        const std::string& id = ex.params[0];
        // An id that is not a UUID is never looked up and gets the same 404 as an unknown one.
        const auto certificate = isUuid(id) ? state.certificate(id) : std::nullopt;
        if (!certificate) {
            return sendHtml(ex.res, 404,
                            page("Certificate not found",
                                 "<p>No certificate with this reference was issued by this academy.</p>"));
        }
        std::string body = "<p>This certificate is genuine.</p><dl>";
        const std::array<std::pair<const char*, const char*>, 5> rows = {{{"learner", "Awarded to"},
                                                                          {"course", "Course"},
                                                                          {"academy", "Academy"},
                                                                          {"issuedOn", "Issued on"},
                                                                          {"id", "Reference"}}};
        // Rows whose value is missing or empty are left out of the list.
        for (const auto& [key, label] : rows) {
            const auto value = certificate->value(key, std::string());
            if (!value.empty()) body += "<dt>" + escapeHtml(label) + "</dt><dd>" + escapeHtml(value) + "</dd>";
        }
        body += "</dl>";
        sendHtml(ex.res, 200, page("Certificate verified", body));
    });
}

}  // namespace academy
