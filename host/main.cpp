#include "host_main.h"

int main(int argc, char** argv) {
    auto config = corvalix::host::SecurityConfig::fromBuildSettings();
    // A build setting of this executable only (see host/CMakeLists.txt); off unless asked for.
    config.developmentProtection = CORVALIX_DEVELOPMENT_PROTECTION != 0;
    return corvalix::host::runHost(argc, argv, std::move(config));
}
