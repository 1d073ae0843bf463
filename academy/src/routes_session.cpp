// Session exchange, the signed-in profile and device management.
#include "crypto.h"
#include "server.h"

#include <algorithm>
#include <cctype>

namespace academy {

namespace {

// Accepts only 43 to 128 characters, each a letter, a digit or one of - . _ ~. A 42-character
// verifier fails, and so does any character outside those, including every byte above ASCII.
bool isVerifierText(const std::string& v) {
    // RFC 7636 code verifier: 43-128 unreserved characters.
    return v.size() >= 43 && v.size() <= 128 && std::all_of(v.begin(), v.end(), [](unsigned char c) {
               // The lambda takes unsigned char because passing a negative char value to
               // std::isalnum is undefined behaviour.
               return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
           });
}

// A missing key or a non-string value gives 400 invalid_request. An empty string is returned as it
// is, and the caller's format checks then reject it.
std::string stringField(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        throw HttpError{400, "The request could not be read.", "invalid_request"};
    }
    return it->get<std::string>();
}

}  // namespace

void addSessionRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();

    r.add("POST", "/api/native/session", Access::Public, [&state](Exchange& ex) {
        const Json body = jsonObjectBody(ex.req);
        const std::string id = stringField(body, "id");
        const std::string verifier = stringField(body, "verifier");
        // Both formats are checked before state.exchange, so malformed ids or verifiers never
        // reach it.
        if (!isUuid(id) || !isVerifierText(verifier)) {
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        }
        auto result = state.exchange(id, verifier);
        // The exchange yields either a Refusal, whose status, message and code become the HTTP
        // error, or the token string that is returned.
        if (auto* refusal = std::get_if<Refusal>(&result)) {
            throw HttpError{refusal->status, refusal->error, refusal->code};
        }
        sendJson(ex.res, 200, Json{{"token", std::get<std::string>(result)}});
    });

    r.add("DELETE", "/api/native/session", Access::Signed, [&state](Exchange& ex) {
        // The session to end is chosen by the caller's token hash, so only the session behind this
        // request is ended.
        state.endSession(ex.who().tokenHash);
        sendJson(ex.res, 200, Json{{"signedOut", true}});
    });

    r.add("GET", "/api/native/me", Access::Signed, [&state](Exchange& ex) {
        const auto account = state.account(ex.who().accountId);
        // A signed token can outlive its account. That case is reported as 401 so the client signs
        // in again.
        if (!account) throw HttpError{401, "Your device session has ended. Sign in again.", "session_invalid"};
        Json me = {{"account", {{"id", account->id}, {"name", account->name}, {"email", account->email}}},
                   {"academies", state.memberships(account->id)}};
        // The "device" key is added only when the lookup finds the caller's device under this
        // account.
        if (auto device = state.device(account->id, ex.who().deviceId)) me["device"] = std::move(*device);
        sendJson(ex.res, 200, me);
    });

    r.add("GET", "/api/native/devices", Access::Signed, [&state](Exchange& ex) {
        sendJson(ex.res, 200, state.devices(ex.who().accountId, ex.who().deviceId));
    });

    r.add("DELETE", "/api/native/devices/([^/]+)", Access::Signed, [&state](Exchange& ex) {
        // The lookup is limited to the caller's own account. An empty result, including another
        // account's device id, gives 404.
        auto revoked = state.revokeDevice(ex.who().accountId, ex.params[0]);
        if (!revoked) throw HttpError{404, "This device was not found.", "device_not_found"};
        sendJson(ex.res, 200, *revoked);
    });
}

}  // namespace academy
