#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace corvalix::testing {

// The dev academy as a child process for one test: port 0, a temporary state folder and fault
// control on. Throws std::runtime_error when it cannot start; stopped by the destructor.
class DevAcademy {
public:
    struct Options {
        QString dataDir;  // empty: the demo data compiled into the academy
        QString dataSet;  // empty or "demo": that data as it is; "hostile": every shown text made troublesome
        bool faults = true;
    };

    DevAcademy();
    explicit DevAcademy(Options options);
    ~DevAcademy();
    DevAcademy(const DevAcademy&) = delete;
    DevAcademy& operator=(const DevAcademy&) = delete;

    // "https://127.0.0.1:PORT"
    QUrl origin() const { return m_origin; }
    QString stateDir() const { return m_state.path(); }
    // The local CA, PEM text, for the client's trust.
    QByteArray caPem() const { return m_caPem; }
    QList<QSslCertificate> caCertificates() const;
    // TLS settings that trust the academy's CA only.
    QSslConfiguration sslConfiguration() const;

    // Adds a fault: {"kind", "path", optional "method", "times" (default 1, 0 = until cleared),
    // kind options}. Kinds: "answer" {status, json | body + contentType, headers}, "error" {status,
    // error, code}, "redirect" {status, location}, "size" {bytes, contentType, status}, "slowHead"
    // {delayMs}, "stallBody" {bytes, sendBytes, delayMs, contentType}, "echo", "slowUpload" {bytesPerSecond: the request body is read no faster; the
    // answer is whatever else applies}. With "prefix": true
    // a fault also matches every path below its own. Throws when refused.
    void setFault(const QJsonObject& fault);
    void clearFaults();

    // Requests the academy received since start or the last clearRequests(), in order, as
    // (method, target); the fault and record controls themselves are left out.
    QList<QPair<QByteArray, QByteArray>> requests() const;
    void clearRequests();

    struct Response {
        int status = 0;  // 0: no answer (see error)
        QString error;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
        QJsonObject json() const;
    };
    // One HTTPS request to the academy with a fresh client, no redirects followed. target is the
    // path with its query, sent as given.
    Response send(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 120000) const;

    void stop();
    // Ends the academy at once with SIGKILL, as a crash would: nothing of it runs afterwards.
    void crash();
    // Starts it again on the same state folder and port (after stop() or crash()), with extra
    // arguments such as "--reset".
    void restart(const QStringList& extraArgs = {});
    static QString binaryPath();

    // For tests that start a fresh academy for every case: while one is in use, the next (same
    // options, its own empty state) is already starting, so its start-up overlaps the case before.
    static void keepSpare(bool on);

private:
    struct Launched {};
    DevAcademy(Options options, Launched);  // started, not yet waited for
    void launch();
    void awaitOrigin();
    void launch(const QString& port, const QStringList& extraArgs);

    Options m_options;
    QTemporaryDir m_state;
    std::unique_ptr<QProcess> m_process;
    QUrl m_origin;
    QByteArray m_caPem;
};

}  // namespace corvalix::testing
