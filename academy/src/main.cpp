// corvalix-dev-academy --state-dir DIR [--port N] [--data DIR] [--data-set demo|hostile] [--faults] [--reset] [--init-only]
#include "certs.h"
#include "hostile_data.h"
#include "server.h"

#include <httplib.h>

#include <filesystem>
#include <system_error>

#include <pthread.h>
#include <sys/socket.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <thread>

#ifndef CORVALIX_ACADEMY_DATA_DIR
#error "CORVALIX_ACADEMY_DATA_DIR must name the demo data folder"
#endif

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "corvalix-dev-academy: %s\n"
                 "usage: corvalix-dev-academy --state-dir DIR [--port N] [--data DIR] [--data-set demo|hostile] [--faults] [--reset] [--init-only]\n",
                 why);
    return 2;
}

int fatal(const std::string& why) {
    std::fprintf(stderr, "corvalix-dev-academy: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir;
    std::string dataDir = CORVALIX_ACADEMY_DATA_DIR;
    int port = 8443;
    bool faults = false;
    bool initOnly = false;
    bool reset = false;
    std::string dataSet = "demo";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--state-dir" && hasValue) {
            stateDir = argv[++i];
        } else if (arg == "--data" && hasValue) {
            dataDir = argv[++i];
        } else if (arg == "--port" && hasValue) {
            const std::string text = argv[++i];
            char* end = nullptr;
            const long value = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || value < 0 || value > 65535) return usage("--port needs 0-65535");
            port = static_cast<int>(value);
        } else if (arg == "--data-set" && hasValue) {
            dataSet = argv[++i];
            if (dataSet != "demo" && dataSet != "hostile") return usage("--data-set is demo or hostile");
        } else if (arg == "--faults") {
            faults = true;
        } else if (arg == "--reset") {
            reset = true;
        } else if (arg == "--init-only") {
            initOnly = true;
        } else {
            return usage(("unexpected argument " + arg).c_str());
        }
    }
    if (stateDir.empty()) return usage("--state-dir is required");

    ::signal(SIGPIPE, SIG_IGN);
    academy::CertificatePaths paths;
    try {
        paths = academy::ensureCertificates(stateDir);
    } catch (const std::exception& e) {
        return fatal(e.what());
    }
    if (initOnly) return 0;

    // The hostile set is the chosen data made troublesome, written fresh into the state folder.
    if (dataSet == "hostile") {
        const std::string hostileDir = stateDir + "/hostile-data";
        try {
            academy::writeHostileData(dataDir, hostileDir);
        } catch (const std::exception& e) {
            return fatal(e.what());
        }
        dataDir = hostileDir;
    }
    // Each data set keeps its own saved world, so trying the hostile one never leaks into the demo.
    const std::string worldDir = dataSet == "hostile" ? stateDir + "/hostile-world" : stateDir;
    std::error_code made;
    std::filesystem::create_directories(worldDir, made);
    if (made) return fatal("the state folder could not be made");

    std::unique_ptr<academy::Academy> academy;
    try {
        academy = std::make_unique<academy::Academy>(academy::Academy::Options{dataDir, faults, worldDir, reset});
    } catch (const std::exception& e) {
        return fatal(e.what());
    }

    // Every thread started from here on inherits the mask; one thread takes the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::SSLServer server(paths.serverCert.c_str(), paths.serverKey.c_str());
    if (!server.is_valid()) return fatal("could not load the server certificate");
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The library's default adds SO_REUSEPORT, which would let a second process share our port.
    server.set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    academy->install(server);

    // Loopback only, ever.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fatal("could not listen on 127.0.0.1:" + std::to_string(port));

    std::atomic<bool> signalled{false};
    std::atomic<bool> listening{true};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        signalled = true;
        academy->shutdown();
        // A stop that lands before the accept loop has started is lost, so repeat it until the loop ends.
        while (listening) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::printf("origin https://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    server.listen_after_bind();
    listening = false;

    if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
