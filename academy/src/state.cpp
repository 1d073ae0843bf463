/*
 * Holds the accounts, academies and memberships read from the data directory at startup, plus the
 * sign-in, device, session and certificate records that change while the server runs, all guarded
 * by one mutex. Sign-in takes two steps: approve() stores a pending approval with its challenge
 * and device key, then exchange() spends it once, checks the verifier, finds or creates the device
 * row and answers a random session token. Later requests pass that token to session(), which finds
 * the session by the token's hash and requires an unrevoked device. save() and load() carry the
 * changing records, with times as epoch milliseconds and byte strings as base64url.
 */
#include "state.h"

#include "crypto.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace academy {

namespace fs = std::filesystem;

std::string isoTime(Clock::time_point t) {
    const std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    // UTC at whole seconds; to_time_t drops any sub-second part.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

namespace {

Json readJsonFile(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing data file " + path.string());
    try {
        return Json::parse(in);
    } catch (const Json::exception&) {
        // Parse errors are rethrown with the file named, so a startup failure points at the file.
        throw std::runtime_error("malformed data file " + path.string());
    }
}

std::string text(const Json& object, const char* key, const fs::path& file) {
    const auto it = object.find(key);
    // A string that is present but empty counts as missing, so every required field must be
    // non-empty.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw std::runtime_error(std::string("\"") + key + "\" missing in " + file.string());
    }
    return it->get<std::string>();
}

const Json& listIn(const Json& doc, const char* key, const fs::path& file) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) {
        throw std::runtime_error(std::string("list \"") + key + "\" missing in " + file.string());
    }
    return *it;
}

}  // namespace

// Any missing file, field or dangling reference throws and stops construction. Accounts and
// academies must load before memberships, because memberships are checked against them.
State::State(const fs::path& dataDir) {
    const fs::path peopleFile = dataDir / "accounts.json";
    const Json people = readJsonFile(peopleFile);
    for (const auto& a : listIn(people, "accounts", peopleFile)) {
        m_accounts.push_back({text(a, "id", peopleFile), text(a, "name", peopleFile), text(a, "email", peopleFile)});
    }

    const fs::path academiesFile = dataDir / "academies.json";
    const Json academies = readJsonFile(academiesFile);
    for (const auto& a : listIn(academies, "academies", academiesFile)) {
        m_academies.push_back({text(a, "id", academiesFile), text(a, "name", academiesFile)});
    }
    for (const auto& m : listIn(academies, "memberships", academiesFile)) {
        Membership membership{text(m, "account", academiesFile), text(m, "academy", academiesFile),
                              text(m, "role", academiesFile), text(m, "accessMessage", academiesFile),
                              m.value("status", std::string("active")) == "active"};
        const bool knownAccount = std::any_of(m_accounts.begin(), m_accounts.end(),
                                              [&](const Account& a) { return a.id == membership.accountId; });
        const bool knownAcademy = std::any_of(m_academies.begin(), m_academies.end(),
                                              [&](const AcademyRecord& a) { return a.id == membership.academyId; });
        if (!knownAccount || !knownAcademy) {
            throw std::runtime_error("membership names an unknown account or academy in " + academiesFile.string());
        }
        m_memberships.push_back(std::move(membership));
    }

    const fs::path certificatesFile = dataDir / "certificates.json";
    // certificates.json is optional, but when it is present every certificate id must be a UUID.
    if (fs::exists(certificatesFile)) {
        const Json certificates = readJsonFile(certificatesFile);
        for (const auto& c : listIn(certificates, "certificates", certificatesFile)) {
            if (!isUuid(text(c, "id", certificatesFile))) {
                throw std::runtime_error("certificate id is not a UUID in " + certificatesFile.string());
            }
            m_certificates.push_back(c);
        }
    }
}

std::vector<Account> State::accounts() const {
    std::lock_guard lock(m_mutex);
    // A copy taken under the lock, so callers may use it while other threads change the list.
    return m_accounts;
}

std::optional<Account> State::account(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& a : m_accounts) {
        if (a.id == id) return a;
    }
    return std::nullopt;
}

Json State::memberships(const std::string& accountId) const {
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const auto& m : m_memberships) {
        if (m.accountId != accountId || !m.active) continue;
        // m_memberships and m_academies are filled only in the constructor, which refused
        // memberships naming unknown academies, so this search finds one.
        const auto academy = std::find_if(m_academies.begin(), m_academies.end(),
                                          [&](const AcademyRecord& a) { return a.id == m.academyId; });
        list.push_back({{"id", m.academyId}, {"name", academy->name}, {"role", m.role},
                        {"accessMessage", m.accessMessage}});
    }
    return list;
}

bool State::approve(SignInApproval approval) {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // Expired approvals are pruned here, on each new approval, before the duplicate check.
    std::erase_if(m_approvals, [&](const auto& entry) { return now - entry.second.approvedAt > kApprovalLifetime; });
    // A request id that is pending or already exchanged is refused, so each id is approved at most
    // once.
    if (m_approvals.count(approval.requestId) || m_usedRequests.count(approval.requestId)) return false;
    // The key is copied before approval is moved into the map.
    const std::string id = approval.requestId;
    m_approvals.emplace(id, std::move(approval));
    return true;
}

std::variant<std::string, Refusal> State::exchange(const std::string& requestId, const std::string& verifier) {
    std::lock_guard lock(m_mutex);
    const auto it = m_approvals.find(requestId);
    // An approval older than kApprovalLifetime is removed and refused here even if approve() has
    // not pruned it yet.
    if (it == m_approvals.end() || Clock::now() - it->second.approvedAt > kApprovalLifetime) {
        if (it != m_approvals.end()) m_approvals.erase(it);
        return Refusal{401, "This sign-in was not approved or has expired. Start again.", "sign_in_not_approved"};
    }
    // One attempt per approval, so a verifier cannot be guessed by trying.
    const SignInApproval approval = std::move(it->second);
    m_approvals.erase(it);
    // Recording the id as used makes approve() refuse it later, even when the verifier below
    // fails.
    m_usedRequests.insert(requestId);
    // The stored challenge is the base64url SHA-256 of the verifier. Comparing in constant time
    // hides how many leading characters matched.
    if (!constantTimeEquals(base64url(sha256(verifier)), approval.challenge)) {
        return Refusal{401, "This sign-in could not be verified. Start again.", "verifier_mismatch"};
    }

    PkeyPtr parsed = parseP256PublicKey(approval.publicKeyDer);
    // The approval is already spent at this point, so a bad key needs a whole new sign-in.
    if (!parsed) return Refusal{400, "The device key is not supported.", "invalid_device_key"};
    std::shared_ptr<EVP_PKEY> key(parsed.release(), EVP_PKEY_free);

    const auto now = Clock::now();
    // The same key signing in again to the same account keeps its device row.
    auto device = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device& d) {
        // Revoked devices never match, so a revoked key that signs in again gets a new device row
        // with a new id.
        return d.accountId == approval.accountId && !d.revokedAt && d.publicKeyDer == approval.publicKeyDer;
    });
    if (device == m_devices.end()) {
        m_devices.push_back(Device{randomUuid(), approval.accountId, approval.deviceName, approval.platform,
                                   approval.publicKeyDer, key, now, std::nullopt, std::nullopt});
        device = std::prev(m_devices.end());
    } else {
        // Only the name is refreshed; the platform and creation time stay as first recorded.
        device->name = approval.deviceName;
    }
    const std::string token = randomToken();
    const std::string tokenHash = sha256(token);
    // Only the token's hash is kept. The raw token is answered this once and cannot be read back
    // from the state or the saved world.
    m_sessions.emplace(tokenHash, Session{tokenHash, approval.accountId, device->id, now});
    return token;
}

std::optional<SessionView> State::session(const std::string& token) const {
    // Looked up by hash, so lookup timing says nothing about the token itself.
    const std::string tokenHash = sha256(token);
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(tokenHash);
    if (it == m_sessions.end() || !constantTimeEquals(it->second.tokenHash, tokenHash)) return std::nullopt;
    // A session whose device is revoked or gone answers nullopt.
    for (const auto& d : m_devices) {
        if (d.id == it->second.deviceId && !d.revokedAt) {
            return SessionView{tokenHash, it->second.accountId, d.id, d.key};
        }
    }
    return std::nullopt;
}

void State::touch(const std::string& deviceId) {
    std::lock_guard lock(m_mutex);
    for (auto& d : m_devices) {
        // Every device with this id is stamped; an unknown id changes nothing.
        if (d.id == deviceId) d.lastUsedAt = Clock::now();
    }
}

void State::endSession(const std::string& tokenHash) {
    std::lock_guard lock(m_mutex);
    // Takes the hash, as SessionView carries it, not the raw token; an unknown hash is a no-op.
    m_sessions.erase(tokenHash);
}

Json State::deviceJson(const Device& d, const std::string& currentDeviceId) const {
    Json j = {{"id", d.id}, {"name", d.name}, {"platform", d.platform}, {"createdAt", isoTime(d.createdAt)}};
    if (d.lastUsedAt) j["lastUsedAt"] = isoTime(*d.lastUsedAt);
    if (d.revokedAt) j["revokedAt"] = isoTime(*d.revokedAt);
    // Marks the row of the device the caller is signed in with.
    j["current"] = d.id == currentDeviceId;
    return j;
}

Json State::devices(const std::string& accountId, const std::string& currentDeviceId) const {
    std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const auto& d : m_devices) {
        // Revoked devices are listed too, carrying their revokedAt.
        if (d.accountId == accountId) list.push_back(deviceJson(d, currentDeviceId));
    }
    return list;
}

std::optional<Json> State::device(const std::string& accountId, const std::string& deviceId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices) {
        if (d.accountId == accountId && d.id == deviceId) return deviceJson(d, deviceId);
    }
    return std::nullopt;
}

std::optional<Json> State::revokeDevice(const std::string& accountId, const std::string& deviceId) {
    std::lock_guard lock(m_mutex);
    for (auto& d : m_devices) {
        if (d.accountId != accountId || d.id != deviceId) continue;
        // A repeated revocation keeps the first time, so the answer stays the same.
        if (!d.revokedAt) d.revokedAt = Clock::now();
        // Every session on the device is removed at once, so its tokens stop resolving in
        // session().
        std::erase_if(m_sessions, [&](const auto& entry) { return entry.second.deviceId == deviceId; });
        return Json{{"id", d.id}, {"revokedAt", isoTime(*d.revokedAt)}};
    }
    // A device of another account answers nullopt, the same as an unknown id.
    return std::nullopt;
}

std::vector<Json> State::certificatesWhere(const std::string& key, const std::string& value) const {
    std::lock_guard lock(m_mutex);
    std::vector<Json> found;
    for (const auto& c : m_certificates) {
        const auto entry = c.find(key);
        // Only string values match; a certificate lacking the key, or holding a number under it,
        // is skipped.
        if (entry != c.end() && entry->is_string() && entry->get<std::string>() == value) found.push_back(c);
    }
    return found;
}

Json State::issueCertificate(Json record) {
    std::lock_guard lock(m_mutex);
    // One certificate per learner and source, so a repeated claim answers the same one.
    for (const auto& c : m_certificates) {
        // contains() is checked first because operator[] on a const Json needs the key to exist.
        if (c.contains("account") && c["account"] == record["account"] && c.contains("source") &&
            c["source"] == record["source"])
            return c;
    }
    std::string id;
    do {
        // A new UUID is drawn again on the rare collision with an existing id.
        id = randomUuid();
    } while (std::any_of(m_certificates.begin(), m_certificates.end(),
                         [&](const Json& c) { return c.value("id", std::string()) == id; }));
    // The generated id replaces any id the caller put in record.
    record["id"] = id;
    m_certificates.push_back(record);
    return record;
}

std::optional<Json> State::certificate(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_certificates) {
        if (c.value("id", std::string()) == id) return c;
    }
    return std::nullopt;
}

namespace {

long long millis(Clock::time_point t) {
    // Milliseconds since the clock's epoch. Finer parts are lost on a save and load round trip.
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Clock::time_point fromMillis(const Json& value) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(value.get<long long>())));
}

}  // namespace

Json State::save() const {
    std::lock_guard lock(m_mutex);
    Json devices = Json::array();
    for (const auto& d : m_devices) {
        Json j = {{"id", d.id},
                  {"accountId", d.accountId},
                  {"name", d.name},
                  {"platform", d.platform},
                  {"key", base64url(d.publicKeyDer)},
                  {"createdAt", millis(d.createdAt)}};
        if (d.lastUsedAt) j["lastUsedAt"] = millis(*d.lastUsedAt);
        if (d.revokedAt) j["revokedAt"] = millis(*d.revokedAt);
        devices.push_back(std::move(j));
    }
    Json sessions = Json::array();
    for (const auto& [hash, session] : m_sessions)
        sessions.push_back({{"tokenHash", base64url(hash)},
                            {"accountId", session.accountId},
                            {"deviceId", session.deviceId},
                            {"createdAt", millis(session.createdAt)}});
    Json approvals = Json::array();
    for (const auto& [id, a] : m_approvals)
        approvals.push_back({{"requestId", a.requestId},
                             {"accountId", a.accountId},
                             {"challenge", a.challenge},
                             {"key", base64url(a.publicKeyDer)},
                             {"deviceName", a.deviceName},
                             {"platform", a.platform},
                             {"approvedAt", millis(a.approvedAt)}});
    // Accounts, academies and memberships are not saved; they come from the data files at every
    // start. Used request ids are saved, so approve() keeps refusing an exchanged request after a
    // restart.
    return {{"devices", std::move(devices)},
            {"sessions", std::move(sessions)},
            {"approvals", std::move(approvals)},
            {"usedRequests", m_usedRequests},
            {"certificates", m_certificates}};
}

// Devices, sessions and approvals are decoded into locals before the lock, so a malformed entry
// among them throws before anything is replaced.
void State::load(const Json& saved) {
    const auto decoded = [](const Json& text) {
        auto bytes = base64urlDecode(text.get<std::string>());
        if (!bytes) throw std::runtime_error("a saved key is not base64url");
        return *bytes;
    };
    std::vector<Device> devices;
    for (const auto& j : saved.at("devices")) {
        Device d{j.at("id").get<std::string>(), j.at("accountId").get<std::string>(), j.at("name").get<std::string>(),
                 j.at("platform").get<std::string>(), decoded(j.at("key")), nullptr, fromMillis(j.at("createdAt")),
                 std::nullopt, std::nullopt};
        PkeyPtr parsed = parseP256PublicKey(d.publicKeyDer);
        // A key that was valid when saved must still parse as P-256, or the whole load fails.
        if (!parsed) throw std::runtime_error("a saved device key is not a P-256 key");
        d.key = std::shared_ptr<EVP_PKEY>(parsed.release(), EVP_PKEY_free);
        if (j.contains("lastUsedAt")) d.lastUsedAt = fromMillis(j.at("lastUsedAt"));
        if (j.contains("revokedAt")) d.revokedAt = fromMillis(j.at("revokedAt"));
        devices.push_back(std::move(d));
    }
    std::map<std::string, Session> sessions;
    for (const auto& j : saved.at("sessions")) {
        // Decoding back to raw bytes restores the exact map key that session() looks up.
        const std::string hash = decoded(j.at("tokenHash"));
        sessions.emplace(hash, Session{hash, j.at("accountId").get<std::string>(), j.at("deviceId").get<std::string>(),
                                       fromMillis(j.at("createdAt"))});
    }
    std::map<std::string, SignInApproval> approvals;
    for (const auto& j : saved.at("approvals")) {
        SignInApproval a{j.at("requestId").get<std::string>(), j.at("accountId").get<std::string>(),
                         j.at("challenge").get<std::string>(), decoded(j.at("key")),
                         j.at("deviceName").get<std::string>(), j.at("platform").get<std::string>(),
                         fromMillis(j.at("approvedAt"))};
        approvals.emplace(a.requestId, std::move(a));
    }
    // The lock is held only for swapping in the decoded records.
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
    m_sessions = std::move(sessions);
    m_approvals = std::move(approvals);
    m_usedRequests = saved.at("usedRequests").get<std::set<std::string>>();
    m_certificates = saved.at("certificates").get<std::vector<Json>>();
}

}  // namespace academy
