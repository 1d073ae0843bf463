#pragma once

#include <stdexcept>

namespace corvalix::host {

// Why a security-channel call failed. On the channel every failure is answered the same way; the kind
// matters to the host's own code and tests.
class SecurityFailure : public std::runtime_error {
public:
    enum class Kind { Security, Invalid };
    explicit SecurityFailure(Kind kind)
        : std::runtime_error(kind == Kind::Security ? "security" : "invalid"), m_kind(kind) {}
    Kind kind() const { return m_kind; }
    bool operator==(const SecurityFailure& other) const { return m_kind == other.m_kind; }

    static SecurityFailure security() { return SecurityFailure(Kind::Security); }
    static SecurityFailure invalid() { return SecurityFailure(Kind::Invalid); }

private:
    Kind m_kind;
};

}  // namespace corvalix::host
