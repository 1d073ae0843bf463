#pragma once

#include "json.h"

#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace academy {

struct Account {
    std::string id, name, email;
};

struct AcademyRecord {
    std::string id, name;
};

struct Membership {
    std::string accountId, academyId, role, accessMessage;
    bool active = true;
};

struct Device {
    std::string id, accountId, name, platform, publicKeyDer;
    std::shared_ptr<EVP_PKEY> key;
    Clock::time_point createdAt;
    std::optional<Clock::time_point> lastUsedAt, revokedAt;
};

// One browser approval, waiting for the application to exchange it for a token.
struct SignInApproval {
    std::string requestId, accountId, challenge, publicKeyDer, deviceName, platform;
    Clock::time_point approvedAt;
};

// What a valid bearer token stands for.
struct SessionView {
    std::string tokenHash, accountId, deviceId;
    std::shared_ptr<EVP_PKEY> key;
};

struct Refusal {
    int status;
    std::string error, code;
};

// The academy's in-memory world: demo data loaded from JSON files plus everything created while
// running. Every public method takes the one lock, so route handlers may call it from any thread.
// An area (courses, lessons, tests, ...) adds its records here, loads them from its own file in the
// data folder, and gets a routes file that registers with the router.
class State {
public:
    static constexpr auto kApprovalLifetime = std::chrono::minutes(10);

    // Reads every known file in dir; throws std::runtime_error on malformed data.
    explicit State(const std::filesystem::path& dataDir);

    std::vector<Account> accounts() const;
    std::optional<Account> account(const std::string& id) const;
    // The account's active memberships as {"id", "name", "role", "accessMessage"}.
    Json memberships(const std::string& accountId) const;

    // False when the request id was already used.
    bool approve(SignInApproval approval);
    // The S256 check and the token issue; the approval is consumed by any attempt.
    std::variant<std::string, Refusal> exchange(const std::string& requestId, const std::string& verifier);

    std::optional<SessionView> session(const std::string& token) const;
    void touch(const std::string& deviceId);
    void endSession(const std::string& tokenHash);

    Json devices(const std::string& accountId, const std::string& currentDeviceId) const;
    std::optional<Json> device(const std::string& accountId, const std::string& deviceId) const;
    // Marks the device revoked and ends its sessions; absent when it is not the account's.
    std::optional<Json> revokeDevice(const std::string& accountId, const std::string& deviceId);

    std::optional<Json> certificate(const std::string& id) const;
    // Every issued certificate whose `key` equals `value` (the learner's own, for example).
    std::vector<Json> certificatesWhere(const std::string& key, const std::string& value) const;
    // Issues `record` under a new lower-case UUID unless a certificate of the same "account" and
    // "source" exists; either way answers the certificate that stands. The public verification page
    // knows it from then on.
    Json issueCertificate(Json record);

    // The records that change while running (devices, sessions, approvals, issued certificates), for
    // the saved world; load replaces them.
    Json save() const;
    void load(const Json& saved);

private:
    Json deviceJson(const Device& d, const std::string& currentDeviceId) const;

    mutable std::mutex m_mutex;
    std::vector<Account> m_accounts;
    std::vector<AcademyRecord> m_academies;
    std::vector<Membership> m_memberships;
    std::vector<Json> m_certificates;
    std::vector<Device> m_devices;
    std::map<std::string, SignInApproval> m_approvals;
    std::set<std::string> m_usedRequests;  // kept for the life of the process
    struct Session {
        std::string tokenHash, accountId, deviceId;
        Clock::time_point createdAt;
    };
    std::map<std::string, Session> m_sessions;  // by SHA-256 of the token
};

}  // namespace academy
