// The workspace with the real Linux host's security channel (device key on a private swtpm,
// "protect" answered false) against the dev academy: sign-in, academies, devices and account work;
// learning stays behind the device-protection lock.
#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/theme.h"
#include "app/service/native_api.h"
#include "app/workspace/locked_access.h"
#include "app/workspace/workspace.h"
#include "app/workspace/workspace_view.h"
#include "dev_academy.h"
#include "scripted_browser.h"
#include "security_harness.h"
#include "swtpm_process.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {

// Stands in for the desktop's browser: the host opens URLs through QDesktopServices.
class BrowserHandler : public QObject {
    Q_OBJECT
public:
    // Holds a reference, so the scripted browser must outlive this handler; in the test it is
    // declared first and so is destroyed last.
    explicit BrowserHandler(ScriptedBrowser& browser) : m_browser(browser) {}
    // Every URL the host asked to open, in order, including those not passed to the browser; the
    // test checks the last entry for the account page.
    QList<QUrl> opened;
public slots:
    // Called by name through QDesktopServices::setUrlHandler, so the slot's name and signature
    // must stay as they are. Only the desktop sign-in path is forwarded to the scripted browser,
    // which completes sign-in; any other URL, such as /workspace, is only recorded.
    void openUrl(const QUrl& url) {
        opened << url;
        if (url.path() == QLatin1String("/auth/desktop")) m_browser.open(url);
    }

private:
    ScriptedBrowser& m_browser;
};

// Uses isVisibleTo(root), so labels on hidden pages or sections are left out and contains() checks
// match what the screen would show.
QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts << label->text();
    return texts;
}

}  // namespace

class WorkspaceLinuxHostTest : public QObject {
    Q_OBJECT
private slots:
    // The release host refuses protection; the development build's host confirms it and learning opens.
    void protectedLearningStaysLockedWhileTheRestWorks_data() {
        // QFETCH reads this flag, and it is passed straight to SecurityHarness as the host's
        // development switch.
        QTest::addColumn<bool>("development");
        QTest::newRow("release") << false;
        QTest::newRow("development") << true;
    }
    void protectedLearningStaysLockedWhileTheRestWorks() {
        QFETCH(bool, development);
        // Text scale and lifecycle state are process-wide; a Resumed state keeps screen locks from
        // hiding the workspace during the test.
        setTextScale(1.0);
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        SwtpmProcess tpm;
        SecurityHarness host(tpm.tcti(), development);
        DevAcademy academy;
        ScriptedBrowser browser(academy.caCertificates(), QStringLiteral("Lena Ortiz"));
        BrowserHandler handler(browser);
        // Every https URL goes to handler.openUrl until the scope guard unsets it, and the guard
        // runs on any exit, including an early return from a failed check.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &handler, "openUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

        Workspace::Options options;
        // A one-hour check interval keeps periodic checks from running within the test, and
        // readyToExit always answers true.
        options.checkInterval = std::chrono::hours(1);
        options.readyToExit = []() -> QCoro::Task<bool> { co_return true; };
        // The factory builds the native API with the academy's CA as its trusted root and the
        // host's messenger as its channel; the 60 s sign-in timeout bounds the scripted browser's
        // round trip.
        CorvalixApp app(
            [&] {
                NativeApiOptions o;
                o.trustedCaPem = academy.caPem();
                o.signInTimeout = std::chrono::milliseconds(60000);
                return std::make_unique<NativeApi>(host.messenger(), academy.origin(), o);
            },
            options);
        app.resize(1280, 800);
        app.show();
        Workspace* ws = app.workspace();

        // Reconnect runs through ws->run and is awaited synchronously; if no profile results, the
        // state's message becomes the failure text.
        QCoro::waitFor(ws->run([ws] { return ws->reconnect(); }));
        QVERIFY2(ws->state().profile, qPrintable(ws->state().message));
        QVERIFY(browser.result().ok());
        QVERIFY(labelTexts(ws->view()->content()).contains(QStringLiteral("Harbor Academy of Data Science")));

        // If no academy in the profile has this id, harbor stays a default Json.
        Json harbor;
        for (const Json& m : ws->state().profile->at("academies"))
            if (m.at("id") == "harbor-academy") harbor = m;
        // The Linux notice is expected only in the release row, where the host refuses protection.
        QTRY_COMPARE(labelTexts(ws->view()->content()).contains(QString::fromLatin1(Workspace::kLinuxNotice)),
                     !development);
        ws->chooseAcademy(harbor);
        // chooseAcademy works asynchronously, so lock and items are read only once busy has
        // cleared.
        QTRY_VERIFY_WITH_TIMEOUT(!ws->state().busy, corvalix::testing::kTryLimit);
        // In the development row learning opens and the notice is gone; every later step covers
        // only the release row.
        if (development) {
            QVERIFY2(!ws->state().lock, qPrintable(ws->state().message));
            QVERIFY(ws->state().loaded);
            QVERIFY(!ws->state().items.empty());
            QVERIFY(!labelTexts(ws->view()->content()).contains(QString::fromLatin1(Workspace::kLinuxNotice)));
            return;
        }
        QVERIFY(ws->state().lock);
        QCOMPARE(ws->state().lock->heading, QStringLiteral("Protected learning is paused"));
        QVERIFY(ws->state().lock->detail.startsWith(QLatin1String("This device could not confirm")));
        QVERIFY(ws->state().items.empty());
        QVERIFY(ws->view()->content()->findChild<LockedAccessCard*>());

        // Devices is not behind the device-protection lock: moving there clears the lock and loads
        // items.
        ws->selectEntry(QStringLiteral("Devices"));
        QTRY_VERIFY_WITH_TIMEOUT(!ws->state().busy, corvalix::testing::kTryLimit);
        QVERIFY(!ws->state().lock);
        QVERIFY(!ws->state().items.empty());
        QVERIFY(labelTexts(ws->view()->content()).contains(QStringLiteral("Corvalix Linux")));

        ws->selectEntry(QStringLiteral("Account"));
        QVERIFY(labelTexts(ws->view()->content()).contains(QStringLiteral("lena.ortiz@learners.example")));
        // The account page is opened through the https handler and recorded with path /workspace;
        // it is not forwarded to the browser.
        ws->openAccountDirect();
        QTRY_VERIFY(!handler.opened.isEmpty() && handler.opened.last().path() == QLatin1String("/workspace"));

        // Signing out clears both the profile and any lock.
        QCoro::waitFor(ws->run([ws] { return ws->signOut(); }));
        QVERIFY(!ws->state().profile);
        QVERIFY(!ws->state().lock);
    }
};

QTEST_MAIN(WorkspaceLinuxHostTest)
#include "test_workspace_linux_host.moc"
