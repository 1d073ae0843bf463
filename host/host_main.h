#pragma once

#include "embedding/engine.h"
#include "security_config.h"

namespace corvalix::host {

// The program: the application object, its delegate and the one main window, run until it quits.
// `entry` starts an App linked into the caller instead of loading the App library beside the program.
int runHost(int argc, char** argv, SecurityConfig config, AppEntry entry = nullptr);

}  // namespace corvalix::host
