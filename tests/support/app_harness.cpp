#include "app_harness.h"

#include "app/service/native_api.h"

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
    m_host->onLaunch = nullptr;
}

std::unique_ptr<NativeApi> AppHarness::makeApi() {
    NativeApiOptions options;
    options.trustedCaPem = m_academy.caPem();
    options.signInTimeout = std::chrono::milliseconds(20000);
    return std::make_unique<NativeApi>(&m_messenger, m_academy.origin(), options);
}

}  // namespace corvalix::testing
