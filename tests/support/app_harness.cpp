/*
 * Builds the test-side setting the App runs in. The constructor wires FakeHost's launch callback
 * so that, while approving is on, each launched URL whose path is /auth/desktop is opened by the
 * scripted browser. makeApi gives a NativeApi the shared messenger plus the academy's origin and
 * CA. usePrivateRecovery prepares an owner-only folder before the draft store sets up platform
 * recovery.
 */
#include "app_harness.h"

#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace corvalix::testing {

AppHarness::AppHarness(DevAcademy& academy, QString account)
    : m_academy(academy),
      m_host(std::make_unique<FakeHost>(&m_messenger)),
      m_browser(std::make_unique<ScriptedBrowser>(academy.caCertificates(), std::move(account))) {
    m_host->onLaunch = [this](const QString& url) {
        const QUrl target(url);
        if (m_approving && target.path() == QLatin1String("/auth/desktop")) m_browser->open(target);
    };
}

AppHarness::~AppHarness() {
    // Cleared first so a launch arriving during teardown cannot reach the browser, which is
    // destroyed before the host.
    m_host->onLaunch = nullptr;
}

std::unique_ptr<NativeApi> AppHarness::makeApi() {
    NativeApiOptions options;
    options.trustedCaPem = m_academy.caPem();
    options.signInTimeout = std::chrono::milliseconds(120000);  // only a hang reaches it, however loaded the machine
    return std::make_unique<NativeApi>(&m_messenger, m_academy.origin(), options);
}

QCoro::Task<QString> AppHarness::usePrivateRecovery(QString parent) {
    const QString path = QDir(parent).filePath(QStringLiteral("answer-recovery"));
    // Owner-only bits; after setting them, any group or other bit still reported makes the folder
    // unusable.
    constexpr auto kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // An existing folder is taken only if it is a real folder, not a link to somewhere else.
    if (QFileInfo(path).isSymLink() || !QDir().mkpath(path) || !QFile::setPermissions(path, kPrivate) ||
        (QFileInfo(path).permissions() & ~(kPrivate | QFileDevice::ReadUser | QFileDevice::WriteUser |
                                           QFileDevice::ExeUser)) != 0)
        co_return QString();
    m_host->setRecoveryDirectory(path);
    co_await app::AttemptDraftStore::initializePlatformRecovery(&m_messenger);
    // Also empty when the draft store, once initialized, reports recovery unavailable.
    co_return app::AttemptDraftStore::recoveryAvailable() ? path : QString();
}

}  // namespace corvalix::testing
