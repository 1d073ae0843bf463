#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace corvalix::testing {

// A private software TPM for one test process: state in a temporary folder, TCP on loopback.
// Throws std::runtime_error when it cannot start.
class SwtpmProcess {
public:
    SwtpmProcess();
    ~SwtpmProcess();
    SwtpmProcess(const SwtpmProcess&) = delete;
    SwtpmProcess& operator=(const SwtpmProcess&) = delete;

    std::string tcti() const;
    QString stateDirectory() const { return m_state.path(); }
    void stop();
    void start();  // again on the same state

    // A TCTI for a port on which nothing listens.
    static std::string unreachableTcti();

private:
    QTemporaryDir m_state;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

}  // namespace corvalix::testing
