#pragma once

#include "embedding/engine.h"

#include <QWidget>

namespace corvalix::app {

// The App's entry: prepares the toolkit, then shows CorvalixApp in the engine's window.
void main(Engine* engine);

// The root of the App: the theme and the home screen.
class CorvalixApp : public QWidget {
    Q_OBJECT
public:
    explicit CorvalixApp(Engine* engine, QWidget* parent = nullptr);

    static constexpr const char* kTitle = "Corvalix";
};

// The workspace frame: the home of the App.
class Workspace : public QWidget {
    Q_OBJECT
public:
    explicit Workspace(Engine* engine, QWidget* parent = nullptr);
};

}  // namespace corvalix::app
