// Screens of the workspace shell.
#include "preview_scenes.h"

#include "app/corvalix_app.h"
#include "app/workspace/workspace.h"

#include <QJsonObject>

#include <qcoro/qcorotimer.h>

namespace corvalix::preview {

using app::Workspace;
using namespace std::chrono_literals;

namespace {

// Scans the signed-in profile's "academies" list and returns the first entry whose "id" equals id.
// When none matches, it returns an empty Json, which chooseAcademy then receives.
Json membershipOf(Workspace& ws, const char* id) {
    for (const Json& m : ws.state().profile->at("academies"))
        if (m.at("id") == id) return m;
    return {};
}

}  // namespace

// The first 50 ms pause comes before busy is read, so work started just before the call can mark
// the workspace busy. After that it waits in 50 ms steps as long as busy stays set, with no limit
// on tries.
QCoro::Task<> SceneContext::idle() {
    co_await QCoro::sleepFor(50ms);
    while (workspace.state().busy) co_await QCoro::sleepFor(50ms);
}

// The account must be set on the harness before reconnect runs, since the reconnect signs in as
// whichever account is set.
QCoro::Task<> SceneContext::signIn(const QString& account) {
    harness.setAccount(account);
    Workspace* w = &workspace;
    // The lambda captures a plain pointer to the workspace, and run() awaits the reconnect task it
    // returns.
    co_await workspace.run([w] { return w->reconnect(); });
}

// The academy is found in the profile loaded by signIn, so signIn must already have completed.
QCoro::Task<> SceneContext::chooseAcademy(const char* academyId) {
    workspace.chooseAcademy(membershipOf(workspace, academyId));
    co_await idle();
}

// All scenes are 1280 by 800 except the two compact ones, which are 600 wide to get the narrow
// layout.
std::vector<Scene> workspaceScenes() {
    return {
        {"signed-out", {1280, 800}, [](SceneContext&) -> QCoro::Task<> { co_return; }},
        {"home", {1280, 800}, [](SceneContext& c) -> QCoro::Task<> { co_await c.signIn(); }},
        {"learning",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
         }},
        {"curriculum",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
             // Opens the first item in the list loaded for the academy, whatever it is.
             c.workspace.openItem(c.workspace.state().items.at(0));
             co_await c.idle();
         }},
        {"lesson",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
             c.workspace.openItem(Json{{"id", "stats-what-data-tells"}, {"kind", "reading"}});
             co_await c.idle();
         }},
        {"assessments",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
             c.workspace.selectEntry(QStringLiteral("Assessments"));
             co_await c.idle();
         }},
        {"devices",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             c.workspace.selectEntry(QStringLiteral("Devices"));
             co_await c.idle();
         }},
        {"account",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             c.workspace.selectEntry(QStringLiteral("Account"));
             co_await c.idle();
         }},
        {"staff-entries",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn(QStringLiteral("Ravi Menon"));
             co_await c.chooseAcademy("harbor-academy");
         }},
        {"lock-device",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             // Protection is refused only while the academy is being chosen, then set back to
             // Confirmed so the workspace is not left refusing.
             c.harness.host().setProtect(testing::FakeHost::Protect::Refused);
             co_await c.chooseAcademy("harbor-academy");
             c.harness.host().setProtect(testing::FakeHost::Protect::Confirmed);
         }},
        {"lock-reconnect",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             // The 401 fault with code session_invalid is installed after sign-in but before the
             // academy is chosen, so it is the course listing request that fails.
             c.academy.setFault(QJsonObject{{"kind", "error"},
                                            {"path", "/api/native/academies/harbor-academy/courses"},
                                            {"status", 401},
                                            {"error", "Your device session has ended. Sign in again."},
                                            {"code", "session_invalid"}});
             co_await c.chooseAcademy("harbor-academy");
         }},
        {"lock-changed",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
             c.workspace.openItem(Json{{"id", "ml-first-model"}, {"kind", "reading"}});
             co_await c.idle();
             // The lesson is revised on the academy side after it is open, and checkProtection
             // then runs against the changed lesson.
             c.academy.send("POST", "/_academy/lessons/ml-first-model/revise");
             co_await c.workspace.checkProtection();
         }},
        {"compact-drawer",
         {600, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
             // Opens the drawer without waiting, so the picture shows the open drawer over the
             // compact layout.
             c.workspace.setDrawerOpen(true);
         }},
        {"compact-learning",
         {600, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             co_await c.chooseAcademy("harbor-academy");
         }},
        {"exit-notice",
         {1280, 800},
         [](SceneContext& c) -> QCoro::Task<> {
             co_await c.signIn();
             // exitReady is read through the readyToExit option that the test builds, so a false
             // value makes the exit request raise the notice.
             c.exitReady = false;  // as with a sealed write still pending
             co_await c.workspace.didRequestAppExit();
         }},
    };
}

}  // namespace corvalix::preview
