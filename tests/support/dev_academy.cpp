/*
 * Runs the dev academy binary as a child process and talks to it over HTTPS. A construction either
 * adopts a waiting spare with the same options or launches its own process. It may then start the
 * next spare, and finally blocks in awaitOrigin until the child prints its origin line and its CA
 * file can be read. send uses a fresh network manager per request and a nested event loop that
 * ends when the reply finishes or the timeout fires. The fault and request-record helpers wrap
 * send and throw on any status other than 200.
 */
#include "dev_academy.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <stdexcept>

namespace corvalix::testing {

QString DevAcademy::binaryPath() {
    const QByteArray dir = qgetenv("CORVALIX_BINARY_DIR");
    // Without the variable there is no other place to look, so every launch throws.
    if (dir.isEmpty()) throw std::runtime_error("CORVALIX_BINARY_DIR is not set");
    return QString::fromLocal8Bit(dir) + QStringLiteral("/bin/corvalix-dev-academy");
}

namespace {

// Whether each construction leaves a started spare behind, and that spare: launched but not yet
// awaited.
bool g_keepSpare = false;
std::unique_ptr<DevAcademy> g_spare;

}  // namespace

void DevAcademy::keepSpare(bool on) {
    g_keepSpare = on;
    if (!on) g_spare.reset();
    // The post routine is registered once per process, however often keepSpare(true) is called.
    static bool cleanupAdded = false;
    if (on && !cleanupAdded) {
        cleanupAdded = true;
        // Stopped while the application still runs its event dispatcher.
        qAddPostRoutine([] { g_spare.reset(); });
    }
}

DevAcademy::DevAcademy() : DevAcademy(Options{}) {}

DevAcademy::DevAcademy(Options options, Launched) : m_options(std::move(options)) { launch(); }

DevAcademy::DevAcademy(Options options) : m_options(std::move(options)) {
    // A spare is reused only when all three options match. It hands over its temporary folder and
    // running process, and the emptied spare is destroyed at the end of this block without
    // stopping anything.
    if (g_spare && g_spare->m_options.dataDir == m_options.dataDir && g_spare->m_options.dataSet == m_options.dataSet &&
        g_spare->m_options.faults == m_options.faults) {
        std::unique_ptr<DevAcademy> spare = std::move(g_spare);
        m_state = std::move(spare->m_state);
        m_process = std::move(spare->m_process);
    } else {
        launch();
    }
    // The spare is launched before this academy's awaitOrigin, so the two start up at the same
    // time.
    if (g_keepSpare) {
        try {
            g_spare.reset(new DevAcademy(m_options, Launched{}));
        } catch (const std::exception&) {
            g_spare.reset();  // the next case starts its own, and reports why if it cannot
        }
    }
    awaitOrigin();
}

void DevAcademy::launch() {
    // QTemporaryDir could not make its folder, and the child would get an unusable state path.
    if (!m_state.isValid()) throw std::runtime_error("no temporary folder for the dev academy");
    // Port 0 lets the academy pick a free port, which awaitOrigin reads back from its first line.
    launch(QStringLiteral("0"), {});
}

void DevAcademy::crash() {
    if (!m_process) return;
    m_process->kill();
    // Up to 10 s is waited so the process is gone before restart() reuses its port and state
    // folder.
    m_process->waitForFinished(10000);
    m_process.reset();
}

void DevAcademy::restart(const QStringList& extraArgs) {
    stop();
    // The port read at the first start is reused, so the origin stays the same for clients.
    launch(QString::number(m_origin.port()), extraArgs);
    awaitOrigin();
}

void DevAcademy::launch(const QString& port, const QStringList& extraArgs) {
    QStringList args = {QStringLiteral("--state-dir"), m_state.path(), QStringLiteral("--port"), port};
    if (!m_options.dataDir.isEmpty()) args << QStringLiteral("--data") << m_options.dataDir;
    if (!m_options.dataSet.isEmpty()) args << QStringLiteral("--data-set") << m_options.dataSet;
    if (m_options.faults) args << QStringLiteral("--faults");
    args << extraArgs;

    m_process = std::make_unique<QProcess>();
    // Only stdout is captured, for the origin line; stderr goes straight to the test's output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(binaryPath(), args);
}

void DevAcademy::awaitOrigin() {
    if (!m_process->waitForStarted(60000)) throw std::runtime_error("the dev academy did not start");

    // Certificates are made on first start, which is slow under the sanitizers; the bound is one
    // only a hang reaches on a loaded machine.
    QDeadlineTimer deadline(180000);
    QByteArray line;
    // Polled in 200 ms steps so that a child that exits early is noticed at once instead of after
    // the deadline.
    while (!m_process->canReadLine()) {
        if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
            stop();
            throw std::runtime_error("the dev academy did not report its origin");
        }
        m_process->waitForReadyRead(200);
    }
    line = m_process->readLine().trimmed();
    const QByteArray prefix = "origin ";
    if (!line.startsWith(prefix)) {
        stop();
        throw std::runtime_error("the dev academy printed an unexpected first line");
    }
    m_origin = QUrl(QString::fromLatin1(line.mid(prefix.size())));
    QFile ca(m_state.path() + QStringLiteral("/ca.pem"));
    if (!m_origin.isValid() || !ca.open(QIODevice::ReadOnly)) {
        stop();
        throw std::runtime_error("the dev academy's origin or CA is missing");
    }
    m_caPem = ca.readAll();
}

DevAcademy::~DevAcademy() { stop(); }

void DevAcademy::stop() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // Terminate is tried first, with 10 s to exit; kill and a further 5 s wait follow only
        // when that fails.
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QList<QSslCertificate> DevAcademy::caCertificates() const { return QSslCertificate::fromData(m_caPem, QSsl::Pem); }

QSslConfiguration DevAcademy::sslConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(caCertificates());
    return config;
}

QByteArray DevAcademy::Response::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // Names compare case-insensitively; the first match wins and a missing header gives an
        // empty array.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

// A body that is not a JSON object gives an empty object.
QJsonObject DevAcademy::Response::json() const { return QJsonDocument::fromJson(body).object(); }

DevAcademy::Response DevAcademy::send(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                                      const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs) const {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // The reply is owned by the unique_ptr below, which is declared after manager and so destroyed
    // before it.
    manager.setAutoDeleteReplies(false);
    QUrl url = m_origin;
    const QUrl relative = QUrl::fromEncoded(target, QUrl::StrictMode);
    // Only the path and query of target are used; scheme, host and port always come from the
    // origin.
    url.setPath(relative.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (relative.hasQuery()) url.setQuery(relative.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    // Manual policy returns 3xx answers as they are, so tests can see redirect faults.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();

    Response response;
    // Not finished means the timer fired first: the reply is aborted and status stays 0.
    if (!reply->isFinished()) {
        reply->abort();
        response.error = QStringLiteral("timed out");
        return response;
    }
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 after finishing means no HTTP answer arrived, such as a connection or TLS failure;
    // an HTTP error status leaves error empty.
    if (response.status == 0) response.error = reply->errorString();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    return response;
}

void DevAcademy::setFault(const QJsonObject& fault) {
    const auto r = send("POST", "/_academy/faults", QJsonDocument(fault).toJson(QJsonDocument::Compact),
                        {{"Content-Type", "application/json"}});
    if (r.status != 200) {
        throw std::runtime_error("the dev academy refused the fault: " + r.body.toStdString());
    }
}

QList<QPair<QByteArray, QByteArray>> DevAcademy::requests() const {
    const auto r = send("GET", "/_academy/requests");
    if (r.status != 200) throw std::runtime_error("the dev academy keeps no request record");
    QList<QPair<QByteArray, QByteArray>> out;
    // Each record is read as an object with method and target strings; missing fields give empty
    // members.
    for (const auto& v : QJsonDocument::fromJson(r.body).array()) {
        const QJsonObject o = v.toObject();
        out.append({o.value(QStringLiteral("method")).toString().toLatin1(),
                    o.value(QStringLiteral("target")).toString().toLatin1()});
    }
    return out;
}

void DevAcademy::clearRequests() {
    if (send("DELETE", "/_academy/requests").status != 200) throw std::runtime_error("could not clear the request record");
}

void DevAcademy::clearFaults() {
    if (send("DELETE", "/_academy/faults").status != 200) throw std::runtime_error("could not clear faults");
}

}  // namespace corvalix::testing
