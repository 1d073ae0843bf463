/*
 * Runs a private swtpm process for TPM tests on two adjacent loopback ports, keeps its state in a
 * temporary folder, and stops it on destruction. start() picks ports, launches the process and
 * polls until the server port accepts, retrying on other ports if the process exits. tcti() then
 * names that server port for clients.
 */
#include "swtpm_process.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <stdexcept>

namespace corvalix::testing {

namespace {

// Two consecutive free loopback ports (swtpm's server and control port).
quint16 freePortPair() {
    // The OS picks the first port and port+1 is tried for the control channel. Port 65535 is
    // skipped because port+1 would wrap to 0. Both listeners close on return, so swtpm can still
    // lose these ports to another process.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0)) continue;
        const quint16 port = first.serverPort();
        if (port == 65535) continue;
        QTcpServer second;
        if (second.listen(QHostAddress::LocalHost, port + 1)) return port;
    }
    throw std::runtime_error("no free port pair for swtpm");
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Waits up to 5 s for each probe; abort() then drops the connection at once.
    const bool ok = socket.waitForConnected(5000);
    socket.abort();
    return ok;
}

}  // namespace

SwtpmProcess::SwtpmProcess() {
    if (!m_state.isValid()) throw std::runtime_error("no temporary folder for swtpm");
    start();
}

SwtpmProcess::~SwtpmProcess() { stop(); }

void SwtpmProcess::start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePortPair();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral("swtpm"),
                         {QStringLiteral("socket"), QStringLiteral("--tpm2"), QStringLiteral("--tpmstate"),
                          QStringLiteral("dir=") + m_state.path(), QStringLiteral("--server"),
                          QStringLiteral("type=tcp,port=%1,bindaddr=127.0.0.1").arg(m_port),
                          QStringLiteral("--ctrl"),
                          QStringLiteral("type=tcp,port=%1,bindaddr=127.0.0.1").arg(m_port + 1),
                          QStringLiteral("--flags"), QStringLiteral("not-need-init,startup-clear")});
        if (!m_process->waitForStarted(60000)) throw std::runtime_error("swtpm did not start");
        // A swtpm that lost a port race exits at once; one that is merely slow (a loaded machine)
        // gets a bound only a hang reaches.
        QDeadlineTimer deadline(120000);
        // Polls every 20 ms while the process runs. If the process exits, the loop ends early and
        // other ports are tried, for up to five launches.
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            if (accepts(m_port)) return;
            QThread::msleep(20);
        }
        stop();  // lost a port race: try other ports
    }
    throw std::runtime_error("swtpm did not accept connections");
}

void SwtpmProcess::stop() {
    if (!m_process) return;
    // Terminates first and kills only after 3 s. Waiting again lets the process end before the
    // QProcess is destroyed.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

std::string SwtpmProcess::tcti() const {
    return "swtpm:host=127.0.0.1,port=" + std::to_string(m_port);
}

// Binds a free loopback port and releases it at once, so nothing started here listens on it.
std::string SwtpmProcess::unreachableTcti() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return "swtpm:host=127.0.0.1,port=" + std::to_string(port);
}

}  // namespace corvalix::testing
