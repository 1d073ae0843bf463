/*
 * Turns SIGTERM and SIGHUP into event-loop work. Each signal writes a byte into a socket pair, and
 * a QSocketNotifier on the read end calls onTerminationSignal. That method runs the callback set
 * through onTermination, or quits the application. Qt application states are mapped to App
 * lifecycle states.
 */
#include "app_delegate.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvalix::host {

namespace {

// Global because a signal handler receives no object.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // write is async-signal-safe; a lost byte is harmless while earlier bytes still wake the
    // notifier.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

AppDelegate::AppDelegate(QApplication& app) : QObject(&app) {
    QApplication::setQuitOnLastWindowClosed(true);
    // SIGTERM and SIGHUP come from the session ending or a service manager: treat them like the close
    // button so unfinished recovery writes can hold the exit.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, this,
                         &AppDelegate::onTerminationSignal);
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls restart instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
    }
}

// Handlers are reset before the sockets close, so a late signal never writes to a closed
// descriptor.
AppDelegate::~AppDelegate() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    m_signalNotifier.reset();
    for (int& fd : g_signalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

AppLifecycleState lifecycleFor(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::Resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::Inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::Hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::Paused;
    }
    // Any other state maps to Inactive.
    return AppLifecycleState::Inactive;
}

void AppDelegate::onTerminationSignal() {
    char buffer[16];
    // Drains up to 16 pending bytes, so a burst of signals usually yields one exit request.
    [[maybe_unused]] const auto n = ::read(g_signalPipe[0], buffer, sizeof buffer);
    if (m_requestExit) m_requestExit();
    else QApplication::quit();
}

}  // namespace corvalix::host
