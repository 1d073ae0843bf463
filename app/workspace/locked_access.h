#pragma once

#include "app/kit/failure.h"

#include <QFrame>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class QPushButton;

namespace corvalix::app {

// Why protected learning is paused, in plain language, and whether the user must sign in again.
struct AccessLock {
    QString heading;
    QString detail;
    bool reconnect = false;

    // The first matching rule wins: a 401 status, then the codes, then 403/404/410. Anything else
    // (and every failure that is not a NativeFailure) gives no lock.
    static std::optional<AccessLock> fromFailure(const FailureInfo& failure);
    static std::optional<AccessLock> fromFailure(std::exception_ptr failure);

    bool operator==(const AccessLock&) const = default;
};

// The card shown in place of protected content while a lock holds.
class LockedAccessCard : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> back;
        std::function<void()> account;
        std::function<void()> retry;
    };

    LockedAccessCard(const AccessLock& lock, Actions actions, bool busy, QWidget* parent = nullptr);

    static constexpr const char* kRetained = "Your saved learning progress is retained.";

    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* accountButton() const { return m_account; }

private:
    QPushButton* m_primary;
    QPushButton* m_back;
    QPushButton* m_account;
};

}  // namespace corvalix::app
