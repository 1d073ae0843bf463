// The academy's command line, its certificate files and where it listens.
#include "dev_academy.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

using namespace corvalix::testing;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

// Starts the academy binary with args and blocks until it exits. If it is still running after
// 180,000 ms it is killed and reaped, and exitCode becomes -1 because the exit was not normal.
// Both output streams are read only after the process has ended, so callers see everything it
// printed.
Run runAcademy(const QStringList& args) {
    QProcess p;
    p.start(DevAcademy::binaryPath(), args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Parses the first PEM certificate in the file at path. The result owns the X509 and frees it with
// X509_free. It is null when no certificate could be parsed, and serverCertificateValidFor then
// reports a failed check.
X509Ptr readCertificate(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray pem = f.readAll();
    // BIO_new_mem_buf reads pem's bytes in place, so pem must stay alive until the parse below has
    // finished. Both objects live until the function returns.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), &BIO_free);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

// Chain check of server.pem against ca.pem for a host name or IP address, as a TLS client does.
bool serverCertificateValidFor(const QString& dir, const char* host, bool ip) {
    const X509Ptr ca = readCertificate(dir + "/ca.pem");
    const X509Ptr server = readCertificate(dir + "/server.pem");
    if (!ca || !server) return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    // ca.pem is the only trust anchor in the store, so the chain verifies only if server.pem is
    // signed by this exact CA.
    X509_STORE_add_cert(store.get(), ca.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), server.get(), nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // The SSL server purpose adds a check that the certificate may be used by a TLS server, on top
    // of the chain check.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (ip) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    } else {
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    }
    // Only 1 means the chain, the purpose and the host or IP match all passed. Zero or a negative
    // result is reported as false.
    return X509_verify_cert(ctx.get()) == 1;
}

// Returns the permission bits of path: the 0777 mask drops the file type and the setuid, setgid
// and sticky bits. It returns 0 when stat fails, so a missing key file compares unequal to 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Local addresses listening on this TCP port, in /proc/net/tcp form ("0100007F").
QStringList listenersOn(quint16 port) {
    QStringList found;
    // Both the IPv4 and the IPv6 tables are scanned, so a listener on an IPv6 address on the same
    // port would also be found and fail the single-entry comparison. A table that cannot be opened
    // is skipped.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // simplified() collapses the padding between columns, so column 1 is the local
            // "address:port" and column 3 is the socket state.
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() < 4 || cols[3] != "0A") continue;  // LISTEN
            const QList<QByteArray> local = cols[1].split(':');
            // The port after the colon is written in hex in these tables, which is why it is
            // parsed in base 16.
            if (local.size() == 2 && local[1].toUShort(nullptr, 16) == port) found << QString::fromLatin1(local[0]);
        }
    }
    return found;
}

}  // namespace

class Startup : public QObject {
    Q_OBJECT

private slots:
    void initOnlyMakesTheCertificates() {
        QTemporaryDir dir;
        const QString state = dir.path() + "/state";
        // state names a subdirectory that does not exist yet, so the run also has to create it.
        const Run run = runAcademy({"--state-dir", state, "--init-only"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.isEmpty());
        for (const char* key : {"/ca.key", "/server.key"}) QCOMPARE(modeOf(state + key), mode_t(0600));
        for (const char* cert : {"/ca.pem", "/server.pem"}) QVERIFY(QFile::exists(state + cert));
        QVERIFY(serverCertificateValidFor(state, "127.0.0.1", true));
        QVERIFY(serverCertificateValidFor(state, "localhost", false));
        QVERIFY(!serverCertificateValidFor(state, "127.0.0.2", true));
        QVERIFY(!serverCertificateValidFor(state, "example.com", false));
    }

    // A second --init-only run must leave both certificates byte-identical. After server.pem alone
    // is deleted, the third run must issue a new server certificate under the existing CA, and the
    // chain check at the end confirms it.
    void existingCertificatesAreKept() {
        QTemporaryDir dir;
        QCOMPARE(runAcademy({"--state-dir", dir.path(), "--init-only"}).exitCode, 0);
        auto read = [&](const char* name) {
            QFile f(dir.path() + name);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        };
        const QByteArray ca = read("/ca.pem");
        const QByteArray server = read("/server.pem");
        QCOMPARE(runAcademy({"--state-dir", dir.path(), "--init-only"}).exitCode, 0);
        QCOMPARE(read("/ca.pem"), ca);
        QCOMPARE(read("/server.pem"), server);

        // A lost server certificate is made again under the same CA.
        QVERIFY(QFile::remove(dir.path() + "/server.pem"));
        QCOMPARE(runAcademy({"--state-dir", dir.path(), "--init-only"}).exitCode, 0);
        QCOMPARE(read("/ca.pem"), ca);
        // Different bytes show the certificate was issued again rather than restored from
        // somewhere.
        QVERIFY(read("/server.pem") != server);
        QVERIFY(serverCertificateValidFor(dir.path(), "127.0.0.1", true));
    }

    // Each row gives the arguments and the expected exit code: 2 when the command line itself is
    // rejected, 1 when it is accepted but startup fails. Rows write the state directory as "@",
    // and badCommandLines replaces it with the path of a temporary directory it creates for that
    // row.
    void badCommandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no state dir") << QStringList{"--port", "0"} << 2;
        QTest::newRow("port not a number") << QStringList{"--state-dir", "@", "--port", "http"} << 2;
        // 65536 is one past the largest TCP port number.
        QTest::newRow("port too large") << QStringList{"--state-dir", "@", "--port", "65536"} << 2;
        QTest::newRow("unknown option") << QStringList{"--state-dir", "@", "--bind", "0.0.0.0"} << 2;
        QTest::newRow("missing data") << QStringList{"--state-dir", "@", "--port", "0", "--data", "/nonexistent/data"} << 1;
    }

    // Every failure must be reported on stderr with nothing on stdout. Anything reading stdout for
    // the origin line therefore sees no output when startup fails.
    void badCommandLines() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        args.replaceInStrings(QStringLiteral("@"), dir.path());
        const Run run = runAcademy(args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(run.out.isEmpty());
        QVERIFY(!run.err.isEmpty());
    }

    void listensOnLoopbackOnlyAndSaysWhere() {
        DevAcademy academy;
        const quint16 port = static_cast<quint16>(academy.origin().port());
        QCOMPARE(academy.origin().toString(), QStringLiteral("https://127.0.0.1:%1").arg(port));
        QCOMPARE(listenersOn(port), QStringList{QStringLiteral("0100007F")});
        QCOMPARE(academy.send("GET", "/workspace").status, 200);

        // The port is taken: a second academy on it fails and prints no origin.
        QTemporaryDir dir;
        // The first academy still holds this port, so binding fails. That is a startup failure and
        // gives exit code 1, not the usage code 2.
        const Run second = runAcademy({"--state-dir", dir.path(), "--port", QString::number(port)});
        QCOMPARE(second.exitCode, 1);
        QVERIFY(second.out.isEmpty());
    }

    void stopsOnTerminate() {
        QTemporaryDir dir;
        QProcess p;
        // Port 0 lets the system pick a free port. The loop that follows waits until a whole line
        // is readable or the process stops. That first line must then be exactly the origin with
        // the chosen port.
        p.start(DevAcademy::binaryPath(), {"--state-dir", dir.path(), "--port", "0"});
        QVERIFY(p.waitForStarted());
        while (!p.canReadLine() && p.state() == QProcess::Running) p.waitForReadyRead(200);
        const QByteArray line = p.readLine();
        QVERIFY(QRegularExpression(QStringLiteral("^origin https://127\\.0\\.0\\.1:[0-9]+\\n$")).match(QString::fromLatin1(line)).hasMatch());
        // After terminate the process must end within 120 s with a normal exit and code 0, and
        // must print nothing more.
        p.terminate();
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().isEmpty());  // one line, nothing after it
    }
};

// Builds main with a QCoreApplication only, which is all these process-driving tests need.
QTEST_GUILESS_MAIN(Startup)
#include "test_startup.moc"
