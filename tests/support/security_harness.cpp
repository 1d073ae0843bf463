/*
 * Makes channel calls wait for their answer, for tests. call() targets the security channel on the
 * harness's own messenger, and callChannel() waits for one answer on any channel.
 */
#include "security_harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <stdexcept>

namespace corvalix::testing {

// m_data is declared before m_config, so the temporary folder exists when its path is taken.
// m_messenger is built before the service that is given it.
SecurityHarness::SecurityHarness(std::string tcti, bool developmentProtection)
    : m_config{std::move(tcti), QDir(m_data.path()).filePath(QStringLiteral("Corvalix")), developmentProtection},
      m_service(std::make_unique<host::NativeSecurity>(&m_messenger, m_config)) {}

MethodResponse SecurityHarness::call(const std::string& method, Json arguments, std::chrono::milliseconds timeout) {
    return callChannel(&m_messenger, host::kSecurityChannel, method, std::move(arguments), timeout);
}

MethodResponse callChannel(BinaryMessenger* messenger, const std::string& channel, const std::string& method,
                           Json arguments, std::chrono::milliseconds timeout) {
    // The answer is held in shared storage and the loop is watched through QPointer, so an answer
    // that arrives after a timeout writes to live memory and quits no destroyed loop. The timer is
    // tied to the loop and dies with it.
    auto answer = std::make_shared<std::optional<MethodResponse>>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    MethodChannel(messenger, channel).invokeMethod(method, std::move(arguments), [answer, waiting](MethodResponse r) {
        *answer = std::move(r);
        if (waiting) waiting->quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!*answer) loop.exec();
    if (!*answer) throw std::runtime_error("no answer on the channel in time");
    return std::move(**answer);
}

}  // namespace corvalix::testing
