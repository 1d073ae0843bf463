#include "support/security_harness.h"
#include "support/swtpm_process.h"

#include "host/device_key.h"
#include "host/tpm.h"
#include "embedding/unique_fd.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fcntl.h>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

using namespace corvalix;
using namespace corvalix::testing;

namespace {

const QByteArray kPrefix = QByteArray::fromHex("3059301306072A8648CE3D020106082A8648CE3D030107034200");

// Verifies a raw r|s signature over `digest` with a DER SubjectPublicKeyInfo, independently of the TPM.
bool verifyRaw(const QByteArray& spki, const QByteArray& digest, const QByteArray& raw) {
    const auto* p = reinterpret_cast<const unsigned char*>(spki.constData());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, spki.size());
    if (!key) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig, &der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der, static_cast<size_t>(derSize),
                                    reinterpret_cast<const unsigned char*>(digest.constData()), 32) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    return ok;
}

QByteArray sha256(const QByteArray& data) {
    QByteArray out(32, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

void expectSecurityError(const MethodResponse& r) {
    QCOMPARE(r.kind, MethodResponse::Kind::Error);
    QCOMPARE(QString::fromStdString(r.code), QStringLiteral("native_security_unavailable"));
    QCOMPARE(QString::fromStdString(r.message),
             QStringLiteral("Secure device storage or signing is unavailable. Existing recovery data has been "
                            "preserved."));
    QVERIFY(r.details.is_null());
}

// Every file in the key folder but the lock: no pending or spare blobs may be left behind.
QStringList keyFiles(const QString& directory) {
    QStringList files = QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    files.removeAll(QStringLiteral(".tpm.lock"));
    return files;
}

// Holds the TPM lock the way another instance of the program would while it talks to the TPM.
class OtherTpmClient {
public:
    explicit OtherTpmClient(const QString& keyDirectory)
        : m_fd(::open(QFile::encodeName(keyDirectory + QStringLiteral("/.tpm.lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd.get() < 0 || ::flock(m_fd.get(), LOCK_EX) != 0) throw std::runtime_error("no TPM lock");
    }

private:
    UniqueFd m_fd;
};

// Sends a call without waiting and records every answer it gets.
struct Pending {
    std::vector<MethodResponse> answers;
};
std::shared_ptr<Pending> send(BinaryMessenger* messenger, const std::string& method, Json arguments = nullptr) {
    auto pending = std::make_shared<Pending>();
    MethodChannel(messenger, host::kSecurityChannel)
        .invokeMethod(method, std::move(arguments), [pending](MethodResponse r) { pending->answers.push_back(std::move(r)); });
    return pending;
}

// The TCTI's port, whose neighbour is swtpm's control port.
int tctiPort(const std::string& tcti) {
    const auto at = tcti.rfind("port=");
    return at == std::string::npos ? 0 : std::stoi(tcti.substr(at + 5));
}

}  // namespace

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class NativeSecurityTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SwtpmProcess> m_tpm;
    UrlRecorder m_urls;

private slots:
    void initTestCase() {
        m_tpm = std::make_unique<SwtpmProcess>();
        // Never a real browser: every URL the host opens lands here.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("HTTPS"), &m_urls, "open");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("HTTPS"));
    }
    void init() { m_urls.opened.clear(); }

    void publicKeyIsStableAcrossCallsAndProcesses() {
        SecurityHarness host(m_tpm->tcti());
        const MethodResponse first = host.call("publicKey");
        const MethodResponse second = host.call("publicKey");
        QCOMPARE(first.kind, MethodResponse::Kind::Success);
        const QByteArray key = bytesOf(first.result);
        QCOMPARE(key.size(), 91);
        QCOMPARE(key.left(26), kPrefix);
        QCOMPARE(static_cast<unsigned char>(key[26]), 0x04);
        QCOMPARE(bytesOf(second.result), key);

        // The key directory is private to the user.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(host.config().keyDirectory()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        QProcess other;
        other.start(QCoreApplication::applicationDirPath() + QStringLiteral("/host_public_key_probe"),
                    {QString::fromStdString(m_tpm->tcti()), host.config().dataDirectory});
        QVERIFY(other.waitForFinished(120000));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(QByteArray::fromHex(other.readAllStandardOutput().trimmed()), key);
    }

    void racingFirstUsesEndWithOneKey() {
        QTemporaryDir data;
        const QString dir = data.filePath(QStringLiteral("Corvalix"));
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int i = 0; i < 4; ++i) {
            racers.push_back(std::make_unique<QProcess>());
            racers.back()->start(QCoreApplication::applicationDirPath() + QStringLiteral("/host_public_key_probe"),
                                 {QString::fromStdString(m_tpm->tcti()), dir});
        }
        QSet<QByteArray> keys;
        for (auto& racer : racers) {
            QVERIFY(racer->waitForFinished(120000));
            QCOMPARE(racer->exitCode(), 0);
            keys.insert(racer->readAllStandardOutput().trimmed());
        }
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keyFiles(dir + QStringLiteral("/keys")), QStringList{QStringLiteral("device-key.v1")});
    }

    void signVerifiesAgainstPublicKey() {
        SecurityHarness host(m_tpm->tcti());
        const QByteArray key = bytesOf(host.call("publicKey").result);
        for (const QByteArray& message : {QByteArray("GET /api/native/me"), QByteArray(1000, 'x')}) {
            const QByteArray digest = sha256(message);
            const MethodResponse signed_ = host.call("sign", bytesValue(digest));
            QCOMPARE(signed_.kind, MethodResponse::Kind::Success);
            const QByteArray raw = bytesOf(signed_.result);
            QCOMPARE(raw.size(), 64);
            QVERIFY(verifyRaw(key, digest, raw));
            QVERIFY(!verifyRaw(key, sha256(message + "!"), raw));
        }
    }

    void signRefusesBadArguments_data() {
        QTest::addColumn<int>("kind");  // 0 bytes of `size`, 1 text, 2 nothing, 3 a list of numbers
        QTest::addColumn<int>("size");
        QTest::newRow("31 bytes") << 0 << 31;
        QTest::newRow("33 bytes") << 0 << 33;
        QTest::newRow("empty bytes") << 0 << 0;
        QTest::newRow("text") << 1 << 32;
        QTest::newRow("no argument") << 2 << 0;
        QTest::newRow("list of 32 numbers") << 3 << 32;
    }
    void signRefusesBadArguments() {
        QFETCH(int, kind);
        QFETCH(int, size);
        SecurityHarness host(m_tpm->tcti());
        Json argument;
        if (kind == 0) argument = bytesValue(QByteArray(size, '\x11'));
        else if (kind == 1) argument = std::string(static_cast<size_t>(size), 'a');
        else if (kind == 3) argument = Json(std::vector<int>(static_cast<size_t>(size), 1));
        expectSecurityError(host.call("sign", argument));
    }

    void unknownMethodsAreNotImplemented_data() {
        QTest::addColumn<QString>("method");
        for (const char* m : {"Sign", "PROTECT", "openSelectedFile", "readSelectedFile", "selectedFileInfo",
                              "authenticate", "cancelAuthentication", ""})
            QTest::newRow(m[0] ? m : "empty") << QString::fromLatin1(m);
    }
    void unknownMethodsAreNotImplemented() {
        QFETCH(QString, method);
        SecurityHarness host(m_tpm->tcti());
        QCOMPARE(host.call(method.toStdString(), bytesValue(QByteArray(32, 'a'))).kind,
                 MethodResponse::Kind::NotImplemented);
    }

    void protectIsAlwaysFalse() {
        SecurityHarness host(m_tpm->tcti());
        for (int i = 0; i < 3; ++i) {
            const MethodResponse r = host.call("protect", i == 0 ? Json(nullptr) : Json(true));
            QCOMPARE(r.kind, MethodResponse::Kind::Success);
            QVERIFY(r.result == Json(false));
        }
    }

    // The development build claims protection so every screen can be reached; it still has no
    // protected player.
    void developmentBuildConfirmsProtectionButNotPlayback_data() {
        QTest::addColumn<bool>("development");
        QTest::newRow("release") << false;
        QTest::newRow("development") << true;
    }
    void developmentBuildConfirmsProtectionButNotPlayback() {
        QFETCH(bool, development);
        SecurityHarness host(m_tpm->tcti(), development);
        const MethodResponse protect = host.call("protect");
        QCOMPARE(protect.kind, MethodResponse::Kind::Success);
        QVERIFY(protect.result == Json(development));
        for (const char* method : {"begin", "play"}) {
            const MethodResponse r = callChannel(host.messenger(), host::kMediaChannel, method,
                                                 Json{{"url", "https://a.test/v.mp4"}});
            QCOMPARE(r.kind, MethodResponse::Kind::Error);
            QCOMPARE(r.code, std::string("protection_unavailable"));
        }
        QCOMPARE(callChannel(host.messenger(), host::kMediaChannel, "close").kind, MethodResponse::Kind::Success);
    }

    void callAfterServiceIsGoneIsUnavailable() {
        SecurityHarness host(m_tpm->tcti());
        QCOMPARE(host.call("protect").kind, MethodResponse::Kind::Success);
        host.destroyService();
        for (const char* method : {"protect", "publicKey", "Sign"}) {
            const MethodResponse r = host.call(method);
            QCOMPARE(r.kind, MethodResponse::Kind::Error);
            QCOMPARE(QString::fromStdString(r.code), QStringLiteral("unavailable"));
            QCOMPARE(QString::fromStdString(r.message), QStringLiteral("Device security is unavailable."));
        }
    }

    void channelAnswersWhileTheTpmIsBusy() {
        SecurityHarness host(m_tpm->tcti());
        const QByteArray key = bytesOf(host.call("publicKey").result);
        const QByteArray digest = sha256("GET /api/native/me");
        std::shared_ptr<Pending> signing;
        std::shared_ptr<Pending> protect;
        bool timerFired = false;
        {
            // Another client holds the TPM: the signature waits for it, the main thread does not.
            OtherTpmClient other(host.config().keyDirectory());
            signing = send(host.messenger(), "sign", bytesValue(digest));
            protect = send(host.messenger(), "protect");
            QTimer::singleShot(10, [&timerFired] { timerFired = true; });
            QTRY_VERIFY_WITH_TIMEOUT(timerFired && protect->answers.size() == 1, 5000);
            QCOMPARE(protect->answers.front().kind, MethodResponse::Kind::Success);
            QVERIFY(signing->answers.empty());
        }
        QTRY_COMPARE_WITH_TIMEOUT(signing->answers.size(), size_t(1), 30000);
        QCOMPARE(signing->answers.front().kind, MethodResponse::Kind::Success);
        QVERIFY(verifyRaw(key, digest, bytesOf(signing->answers.front().result)));
    }

    void concurrentSignsAreEachAnsweredOnce_data() {
        QTest::addColumn<bool>("destroyWhilePending");
        QTest::newRow("service stays") << false;
        QTest::newRow("service goes away") << true;
    }
    void concurrentSignsAreEachAnsweredOnce() {
        QFETCH(bool, destroyWhilePending);
        SecurityHarness host(m_tpm->tcti());
        const QByteArray key = bytesOf(host.call("publicKey").result);
        std::vector<std::pair<QByteArray, std::shared_ptr<Pending>>> calls;
        auto other = std::make_unique<OtherTpmClient>(host.config().keyDirectory());
        for (int i = 0; i < 12; ++i) {
            const QByteArray digest = sha256(QByteArray::number(i));
            calls.emplace_back(digest, send(host.messenger(), "sign", bytesValue(digest)));
        }
        QTest::qWait(50);
        for (const auto& call : calls) QVERIFY(call.second->answers.empty());
        if (destroyWhilePending) {
            // The service goes while its TPM thread waits for the other client, which lets go meanwhile.
            std::thread release([&other] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                other.reset();
            });
            host.destroyService();
            release.join();
        } else {
            other.reset();
        }
        for (const auto& [digest, pending] : calls) {
            QTRY_COMPARE_WITH_TIMEOUT(pending->answers.size(), size_t(1), 30000);
            const MethodResponse& r = pending->answers.front();
            if (destroyWhilePending) {
                QCOMPARE(r.kind, MethodResponse::Kind::Error);
                QCOMPARE(QString::fromStdString(r.code), QStringLiteral("unavailable"));
            } else {
                QCOMPARE(r.kind, MethodResponse::Kind::Success);
                QVERIFY(verifyRaw(key, digest, bytesOf(r.result)));
            }
        }
        // No second answer turns up later.
        QTest::qWait(100);
        for (const auto& call : calls) QCOMPARE(call.second->answers.size(), size_t(1));
    }

    void keyStillSignsAfterTheTpmForgetsIt_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("another client flushes every transient object") << false;
        QTest::newRow("the TPM is reset") << true;
    }
    void keyStillSignsAfterTheTpmForgetsIt() {
        QFETCH(bool, reset);
        SecurityHarness host(m_tpm->tcti());
        const QByteArray key = bytesOf(host.call("publicKey").result);
        QCOMPARE(host.call("sign", bytesValue(sha256("before"))).kind, MethodResponse::Kind::Success);
        if (reset) {
            // A power cycle through swtpm's control port, then the start-up a booting system sends.
            const int status = QProcess::execute(
                QStringLiteral("swtpm_ioctl"),
                {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(tctiPort(m_tpm->tcti()) + 1),
                 QStringLiteral("-i")});
            QCOMPARE(status, 0);
            host::TpmContext tpm(m_tpm->tcti(), host.config().keyDirectory());
            QCOMPARE(Esys_Startup(tpm.get(), TPM2_SU_CLEAR), TSS2_RC_SUCCESS);
        } else {
            host::TpmContext tpm(m_tpm->tcti(), host.config().keyDirectory());
            TPMS_CAPABILITY_DATA* data = nullptr;
            QCOMPARE(Esys_GetCapability(tpm.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES,
                                        TPM2_TRANSIENT_FIRST, TPM2_MAX_CAP_HANDLES, nullptr, &data),
                     TSS2_RC_SUCCESS);
            const auto handles = data->data.handles;
            Esys_Free(data);
            for (UINT32 i = 0; i < handles.count; ++i) {
                ESYS_TR object = ESYS_TR_NONE;
                QCOMPARE(Esys_TR_FromTPMPublic(tpm.get(), handles.handle[i], ESYS_TR_NONE, ESYS_TR_NONE,
                                               ESYS_TR_NONE, &object),
                         TSS2_RC_SUCCESS);
                QCOMPARE(Esys_FlushContext(tpm.get(), object), TSS2_RC_SUCCESS);
            }
        }
        const QByteArray digest = sha256("after");
        const MethodResponse signed_ = host.call("sign", bytesValue(digest));
        QCOMPARE(signed_.kind, MethodResponse::Kind::Success);
        QVERIFY(verifyRaw(key, digest, bytesOf(signed_.result)));
        QCOMPARE(keyFiles(host.config().keyDirectory()), QStringList{QStringLiteral("device-key.v1")});
    }

    void launchOpensOnlyPlainHttpsUrls_data() {
        QTest::addColumn<QString>("kind");  // "text" or "number"
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https with host, path and query")
            << "text" << "https://academy.example/auth/desktop?state=abc&x=1" << true;
        QTest::newRow("http") << "text" << "http://academy.example/auth" << false;
        QTest::newRow("upper-case scheme") << "text" << "HTTPS://academy.example/auth" << false;
        QTest::newRow("mixed-case scheme") << "text" << "Https://academy.example/auth" << false;
        QTest::newRow("no host") << "text" << "https:///auth" << false;
        QTest::newRow("user name") << "text" << "https://someone@academy.example/auth" << false;
        QTest::newRow("user name and password") << "text" << "https://someone:secret@academy.example/" << false;
        QTest::newRow("line feed") << "text" << "https://academy.example/a\nb" << false;
        QTest::newRow("tab") << "text" << "https://academy.example/a\tb" << false;
        QTest::newRow("zero-width format character") << "text" << QString::fromUtf8("https://academy.example/a\u200Bb") << false;
        QTest::newRow("format character outside the basic plane")
            << "text" << QString::fromUtf8("https://academy.example/a\U000E0001b") << false;
        QTest::newRow("tag characters in the query")
            << "text" << QString::fromUtf8("https://academy.example/?q=\U000E0041\U000E007F") << false;
        QTest::newRow("letter outside the basic plane")
            << "text" << QString::fromUtf8("https://academy.example/\U0001D49C") << true;
        QTest::newRow("not a url") << "text" << "::::" << false;
        QTest::newRow("number") << "number" << "" << false;
    }
    void launchOpensOnlyPlainHttpsUrls() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, opens);
        SecurityHarness host(SwtpmProcess::unreachableTcti());  // launch needs no TPM
        const Json argument = kind == QLatin1String("number") ? Json(42) : Json(text.toStdString());
        const MethodResponse r = host.call("launch", argument);
        if (opens) {
            QCOMPARE(r.kind, MethodResponse::Kind::Success);
            QVERIFY(r.result == Json(true));
            QCOMPARE(m_urls.opened.size(), 1);
            QCOMPARE(m_urls.opened.first(), QUrl(text));
        } else {
            expectSecurityError(r);
            QVERIFY(m_urls.opened.isEmpty());
        }
    }

    void noReachableTpmIsAnError() {
        SecurityHarness host(SwtpmProcess::unreachableTcti());
        expectSecurityError(host.call("publicKey"));
        expectSecurityError(host.call("sign", bytesValue(QByteArray(32, 'a'))));
        // Nothing was created for a key that could not be made.
        QVERIFY(!QFile::exists(host.config().keyDirectory() + QStringLiteral("/device-key.v1")));
    }

    void damagedKeyBlobIsNeitherDeletedNorReplaced_data() {
        QTest::addColumn<QByteArray>("blob");
        QTest::newRow("garbage") << QByteArray("not a key blob at all");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated public area") << QByteArray::fromHex("005800230b0004");
    }
    void damagedKeyBlobIsNeitherDeletedNorReplaced() {
        QFETCH(QByteArray, blob);
        SecurityHarness host(m_tpm->tcti());
        const QString path = host.config().keyDirectory() + QStringLiteral("/device-key.v1");
        QVERIFY(QDir().mkpath(host.config().keyDirectory()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(blob);
        file.close();
        expectSecurityError(host.call("publicKey"));
        expectSecurityError(host.call("sign", bytesValue(QByteArray(32, 'a'))));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), blob);
        QCOMPARE(keyFiles(host.config().keyDirectory()), QStringList{QStringLiteral("device-key.v1")});
    }

    void blobFromAnotherTpmDoesNotLoad() {
        // A key made by one TPM is useless to another: the second one refuses it and keeps the file.
        SecurityHarness host(m_tpm->tcti());
        QCOMPARE(host.call("publicKey").kind, MethodResponse::Kind::Success);
        const QString path = host.config().keyDirectory() + QStringLiteral("/device-key.v1");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray blob = file.readAll();
        file.close();

        SwtpmProcess otherTpm;
        host::SecurityConfig elsewhere = host.config();
        elsewhere.tcti = otherTpm.tcti();
        const host::DeviceKey key(elsewhere);
        QVERIFY_THROWS_EXCEPTION(std::exception, key.publicKey());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), blob);
    }
};

QTEST_MAIN(NativeSecurityTest)
#include "native_security_test.moc"
