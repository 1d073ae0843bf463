#pragma once

#include "app_harness.h"

#include <QSize>
#include <QStringList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace corvalix::app {
class CorvalixApp;
class Workspace;
}  // namespace corvalix::app

namespace corvalix::preview {

// What a scene works with: a fresh App in a window of the scene's size, signed out, with FakeHost
// confirming protection and the scripted browser approving sign-ins.
struct SceneContext {
    testing::DevAcademy& academy;
    testing::AppHarness& harness;
    app::CorvalixApp& app;
    app::Workspace& workspace;
    bool& exitReady;  // what the App hears when it asks whether sealed writes are on disk

    // Helpers that await the workspace's own operations.
    QCoro::Task<> signIn(const QString& account = QStringLiteral("Lena Ortiz"));
    QCoro::Task<> chooseAcademy(const char* academyId);
    QCoro::Task<> idle();
};

// One named screenshot: `prepare` brings the App into the state to show; the tool waits until the
// workspace is idle, grabs the window and writes <name>.png.
struct Scene {
    QString name;
    QSize size{1280, 800};
    std::function<QCoro::Task<>(SceneContext&)> prepare;
    double textScale = 1.0;  // the user's text scale while the scene is drawn
};

// The scenes also drawn at the window's minimum size, as NAME-compact, and with text at 1.5, as
// NAME-large-text: one of each kind of screen whose layout must hold at every size.
QStringList sizedSceneNames();

// Each area lists its scenes in its own file and adds one line to allScenes().
std::vector<Scene> workspaceScenes();
std::vector<Scene> documentScenes();
std::vector<Scene> assignmentScenes();
std::vector<Scene> staffScenes();
std::vector<Scene> practiceScenes();
std::vector<Scene> mediaScenes();
std::vector<Scene> assessmentScenes();
std::vector<Scene> courseScenes();
std::vector<Scene> recordingScenes();
std::vector<Scene> itemScenes();
std::vector<Scene> allScenes();

}  // namespace corvalix::preview
