#pragma once

#include "state.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace academy {

struct Caller {
    std::string accountId, deviceId, tokenHash;
};

// Checks signed requests: bearer token, proof text, device signature, time window and nonce.
class Verifier {
public:
    static constexpr auto kTimeWindow = std::chrono::minutes(5);
    // Longer than the whole window (both sides), so a replay inside it is always seen.
    static constexpr auto kNonceLifetime = std::chrono::minutes(11);

    explicit Verifier(State& state) : m_state(state) {}

    std::variant<Caller, Refusal> verify(const httplib::Request& req);

    // The six-line proof text; target is the path with its query exactly as received.
    static std::string proofText(std::string_view method, std::string_view target, std::string_view body,
                                 std::string_view time, std::string_view nonce);

private:
    bool rememberNonce(const std::string& nonce, Clock::time_point now);

    State& m_state;
    std::mutex m_nonceMutex;
    std::unordered_map<std::string, Clock::time_point> m_nonces;  // nonce -> forget after
    Clock::time_point m_nextPrune{};
};

}  // namespace academy
