/*
 * Checks a signed request in a fixed order: repeated headers, the bearer token's session, the
 * presence and form of time, nonce and proof, clock skew, the device signature over the rebuilt
 * proof text, and last the nonce's first use. Each failure is a 401 refusal with its own code, and
 * only a request that passes every check touches its device and yields the caller.
 */
#include "verifier.h"

#include "crypto.h"
#include "proof_label.h"

#include <algorithm>
#include <cctype>

namespace academy {

namespace {

Refusal refuse(std::string error, std::string code) { return Refusal{401, std::move(error), std::move(code)}; }

const char* const kUnverified = "This request could not be verified. Sign in again.";

// Exactly one value, or nothing: a repeated header would make the proof ambiguous.
std::optional<std::string> single(const httplib::Request& req, const char* name, bool& repeated) {
    const auto count = req.get_header_value_count(name);
    // The flag is shared across calls, so verify reads all four headers before refusing any
    // repeat.
    if (count > 1) repeated = true;
    if (count != 1) return std::nullopt;
    return req.get_header_value(name);
}

bool isNonceText(const std::string& nonce) {
    // Accepts 1 to 128 letters, digits, '-' or '_'; the unsigned char cast keeps isalnum defined
    // for bytes above 127.
    return !nonce.empty() && nonce.size() <= 128 &&
           std::all_of(nonce.begin(), nonce.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

std::string Verifier::proofText(std::string_view method, std::string_view target, std::string_view body,
                                std::string_view time, std::string_view nonce) {
    // Only the method is normalised, so "get" signs as "GET"; the body enters as its base64url
    // SHA-256, which keeps the text short for any body size.
    std::string upper(method);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string text(kProofLabel);
    text += '\n';
    text += upper;
    text += '\n';
    text += target;
    text += '\n';
    text += base64url(sha256(body));
    text += '\n';
    text += time;
    text += '\n';
    text += nonce;
    return text;
}

std::variant<Caller, Refusal> Verifier::verify(const httplib::Request& req) {
    bool repeated = false;
    const auto authorization = single(req, "Authorization", repeated);
    const auto time = single(req, "x-native-time", repeated);
    const auto nonce = single(req, "x-native-nonce", repeated);
    const auto proof = single(req, "x-native-proof", repeated);
    if (repeated) return refuse(kUnverified, "proof_invalid");

    constexpr std::string_view scheme = "Native ";
    // At least one character must follow "Native ", so a bare scheme counts as no session at all.
    if (!authorization || authorization->size() <= scheme.size() || authorization->compare(0, scheme.size(), scheme) != 0) {
        return refuse("Sign in to continue.", "session_required");
    }
    const auto session = m_state.session(authorization->substr(scheme.size()));
    if (!session) return refuse("Your device session has ended. Sign in again.", "session_invalid");

    // Checked after the session, so a caller without a valid token hears session_required or
    // session_invalid before any proof complaint.
    if (!time || !nonce || !proof) return refuse(kUnverified, "proof_missing");

    const auto now = Clock::now();
    // At most 12 digits keeps std::stoll below overflow. With the 5-minute window, sent 1000 and
    // now 1290 gives skew 290 and is accepted; now 1301 gives 301 and is refused.
    if (time->empty() || time->size() > 12 ||
        !std::all_of(time->begin(), time->end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        return refuse(kUnverified, "proof_invalid");
    }
    // Compared in whole seconds: a far-off time must not overflow a finer clock.
    const long long sent = std::stoll(*time);
    const long long current = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const long long skew = sent > current ? sent - current : current - sent;
    if (skew > std::chrono::duration_cast<std::chrono::seconds>(kTimeWindow).count()) {
        return refuse("Your device clock does not match the academy. Check the date and time, then sign in again.",
                      "time_out_of_range");
    }
    if (!isNonceText(*nonce)) return refuse(kUnverified, "proof_invalid");

    const auto signature = base64urlDecode(*proof);
    if (!signature || signature->size() != 64) return refuse(kUnverified, "proof_invalid");
    const std::string text = proofText(req.method, req.target, req.body, *time, *nonce);
    if (!verifyP256Digest(session->key.get(), sha256(text), *signature)) {
        return refuse(kUnverified, "signature_invalid");
    }
    // Only a correctly signed request spends its nonce; a replay of it is refused from now on.
    if (!rememberNonce(*nonce, now)) return refuse(kUnverified, "nonce_reused");

    m_state.touch(session->deviceId);
    return Caller{session->accountId, session->deviceId, session->tokenHash};
}

bool Verifier::rememberNonce(const std::string& nonce, Clock::time_point now) {
    std::lock_guard lock(m_nonceMutex);
    // Expired entries are pruned at most once a minute, so the map stays bounded without scanning
    // it on every request.
    if (now >= m_nextPrune) {
        std::erase_if(m_nonces, [&](const auto& entry) { return entry.second <= now; });
        m_nextPrune = now + std::chrono::minutes(1);
    }
    const auto [it, inserted] = m_nonces.emplace(nonce, now + kNonceLifetime);
    // An expired entry not yet pruned is accepted again with a renewed lifetime; only a live entry
    // means reuse.
    if (!inserted && it->second <= now) {
        it->second = now + kNonceLifetime;
        return true;
    }
    return inserted;
}

}  // namespace academy
