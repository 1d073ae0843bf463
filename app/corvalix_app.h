#pragma once

#include "app/workspace/workspace.h"
#include "embedding/engine.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace corvalix::app {

class Navigator;

// The App's entry: prepares the toolkit, waits (at most 3 s) for the recovery directory, then shows
// CorvalixApp in the engine's window and routes lifecycle and exit requests to it.
void main(Engine* engine);
// The same with the service client made by `makeApi` (a test program serving a test academy).
using ApiMaker = std::function<std::unique_ptr<NativeApi>(BinaryMessenger* messenger)>;
void main(Engine* engine, ApiMaker makeApi);

// The root of the App: the theme's window, the navigator and its home screen, the workspace.
class CorvalixApp : public QWidget {
    Q_OBJECT
public:
    CorvalixApp(Workspace::ApiFactory makeApi, Workspace::Options options, QWidget* parent = nullptr);

    static constexpr const char* kTitle = "Corvalix";

    Workspace* workspace() const { return m_workspace; }
    Navigator* navigator() const { return m_navigator; }

private:
    Navigator* m_navigator;
    Workspace* m_workspace;
};

}  // namespace corvalix::app
