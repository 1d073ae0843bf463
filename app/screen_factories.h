#pragma once

#include "app/workspace/lesson_panel.h"
#include "app/workspace/workspace.h"

namespace corvalix::app {

// The screens of every area, as the workspace's sidebar and the lesson panel open them. Each area
// fills its own slots in screen_factories.cpp; a slot left empty opens nothing.
struct ScreenFactories {
    Workspace::Screens workspace;
    LessonPanel::Screens lessonPanel;
};

ScreenFactories screenFactories();

}  // namespace corvalix::app
