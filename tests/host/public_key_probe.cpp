// Prints this process's view of the device public key, so tests can compare processes.
#include "host/device_key.h"
#include "host/security_failure.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        const corvalix::host::DeviceKey key({argv[1], QString::fromLocal8Bit(argv[2])});
        std::printf("%s\n", key.publicKey().toHex().constData());
        return 0;
    } catch (...) {
        return 1;
    }
}
