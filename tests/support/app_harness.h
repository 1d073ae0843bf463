#pragma once

#include "dev_academy.h"
#include "embedding/method_channel.h"
#include "fake_host.h"
#include "scripted_browser.h"

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

namespace corvalix {
class NativeApi;
}

namespace corvalix::testing {

// App code against the dev academy: one message connection answered by FakeHost (protection
// confirmed), service clients that trust the academy's CA, and a scripted browser that approves
// every sign-in the App launches, as the chosen demo account.
class AppHarness {
public:
    explicit AppHarness(DevAcademy& academy, QString account = QStringLiteral("Lena Ortiz"));
    ~AppHarness();

    BinaryMessenger* messenger() { return &m_messenger; }
    FakeHost& host() { return *m_host; }
    DevAcademy& academy() { return m_academy; }
    void setAccount(const QString& nameOrEmail) { m_browser->setAccount(nameOrEmail); }
    // False: launches are recorded but nobody approves them (the sign-in waits for its limit).
    void setApproving(bool approving) { m_approving = approving; }
    const ScriptedBrowser::Result& lastBrowserResult() const { return m_browser->result(); }

    std::unique_ptr<NativeApi> makeApi();

    // Gives the App local recovery in a folder of its own: "answer-recovery" under `parent`, made
    // private (0700), answered by FakeHost and taken as the platform recovery directory. Returns the
    // folder, or an empty text when it could not be made private.
    QCoro::Task<QString> usePrivateRecovery(QString parent);

private:
    DevAcademy& m_academy;
    BinaryMessenger m_messenger;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<ScriptedBrowser> m_browser;
    bool m_approving = true;
};

}  // namespace corvalix::testing
