/*
 * Exercises draft sealing through the security channel, backed by one software TPM process that is
 * started in initTestCase and shared by every test. Each test builds its own SecurityHarness on
 * that TPM's TCTI and calls sealDraft, openDraft and recoveryDirectory as the app would. Some
 * tests construct host::DraftSealing directly over the same data folder to act as a restarted
 * host. Every refusal must be the single generic security error, whatever its cause.
 * twoProcessesCreateOneKey starts the SEAL_CHILD program twice, with its own temporary folder for
 * each round, to race the first key creation.
 */
#include "host/draft_sealing.h"
#include "host/draft_format.h"
#include "host/native_security.h"
#include "host/recovery_key.h"
#include "support/security_harness.h"
#include "support/swtpm_process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace corvalix;
using corvalix::testing::SecurityHarness;
using corvalix::testing::SwtpmProcess;

namespace {

// Two valid scopes that differ only in their last character. The argument table shows that a scope
// must be exactly 64 lower-case hex digits.
const std::string kScopeA(64, 'a');
const std::string kScopeB = std::string(63, 'a') + "b";

// Builds the argument map both methods take; for openDraft the data is the sealed record.
Json draft(const std::string& scope, const QByteArray& data) {
    return Json{{"scope", scope}, {"data", bytesValue(data)}};
}

// Matches a refusal by both code and message, so no test can tell one cause of failure from
// another.
bool isSecurityError(const MethodResponse& r) {
    return r.kind == MethodResponse::Kind::Error && r.code == host::kSecurityErrorCode &&
           r.message == host::kSecurityErrorMessage;
}

// Location of the recovery key blob inside the harness's key directory.
QString keyBlob(const SecurityHarness& h) {
    return QDir(h.config().keyDirectory()).filePath(host::RecoveryKey::kBlobName);
}

}  // namespace

class DraftSealingTest : public QObject {
    Q_OBJECT
private slots:
    // One TPM serves the whole suite. openBeforeAnySealCreatesNoKey relies on each new harness
    // starting with no key blob.
    void initTestCase() { m_tpm = std::make_unique<SwtpmProcess>(); }
    void cleanupTestCase() { m_tpm.reset(); }

    void roundTripKeepsBytesAndUsesFreshNonce() {
        SecurityHarness h(m_tpm->tcti());
        const QByteArray data("answers: 42");
        const auto first = h.call("sealDraft", draft(kScopeA, data));
        const auto second = h.call("sealDraft", draft(kScopeA, data));
        QCOMPARE(first.kind, MethodResponse::Kind::Success);
        QCOMPARE(second.kind, MethodResponse::Kind::Success);
        const QByteArray record = bytesOf(first.result);
        // Each record is 29 bytes longer than the data: a format byte at index 0, a 12-byte nonce
        // at indices 1 to 12, ciphertext from index 13 onward, and, by difference, 16 trailing
        // bytes that the tests treat as the tag.
        QCOMPARE(record.size(), data.size() + 29);
        QCOMPARE(record.at(0), char(0x01));
        // Sealing the same data twice under the same scope must yield different nonces.
        QVERIFY(record.mid(1, 12) != bytesOf(second.result).mid(1, 12));
        QVERIFY(!record.contains(data));
        const auto opened = h.call("openDraft", draft(kScopeA, record));
        QCOMPARE(opened.kind, MethodResponse::Kind::Success);
        QCOMPARE(bytesOf(opened.result), data);
    }

    // The seal answers in the very buffer it was handed when that has room for the record, and in a new
    // one when not; either way it is the usual record and opens to the same bytes.
    void sealInTheHandedBuffer_data() {
        QTest::addColumn<int>("size");
        // With room 29 the record fits exactly and the handed buffer is reused; with 28 it is one
        // byte short and a new buffer is expected.
        QTest::addColumn<int>("room");  // spare capacity after the plaintext
        QTest::addColumn<bool>("sameBuffer");
        QTest::newRow("1 byte, exact room") << 1 << 29 << true;
        QTest::newRow("4 KiB, room to spare") << 4096 << 64 << true;
        QTest::newRow("4 KiB, one byte short") << 4096 << 28 << false;
        QTest::newRow("4 KiB, no room") << 4096 << 0 << false;
        QTest::newRow("1 MiB, exact room") << 1048576 << 29 << true;
    }
    void sealInTheHandedBuffer() {
        QFETCH(int, size);
        QFETCH(int, room);
        QFETCH(bool, sameBuffer);
        SecurityHarness h(m_tpm->tcti());
        QByteArray data(size, '\0');
        // Because 131 is odd, i*131+7 cycles through all 256 byte values every 256 bytes; for
        // example i=0 gives 7 and i=1 gives 138.
        for (int i = 0; i < size; ++i) data[i] = char(i * 131 + 7);
        Json::binary_t::container_type buffer;
        // Reserving size+room before assigning sets the spare capacity that the seal may write
        // into.
        buffer.reserve(static_cast<size_t>(size + room));
        buffer.assign(data.begin(), data.end());
        // The address is taken before the buffer is moved. Moving a vector keeps its allocation,
        // so this address identifies the storage after it travels through the channel.
        const void* handed = buffer.data();
        const auto sealed = h.call("sealDraft", Json{{"scope", kScopeA}, {"data", Json::binary(std::move(buffer))}});
        QCOMPARE(sealed.kind, MethodResponse::Kind::Success);
        // The reply's bytes must sit at the handed address exactly when the row says the buffer
        // had room.
        QCOMPARE(static_cast<const void*>(sealed.result.get_binary().data()) == handed, sameBuffer);
        const QByteArray record = bytesOf(sealed.result);
        QCOMPARE(record.size(), data.size() + 29);
        QCOMPARE(record.at(0), char(0x01));
        // A single plaintext byte turns up by chance in about one random record in nine: look for runs.
        if (size >= 16) QVERIFY(!record.contains(data.left(64)));
        const auto opened = h.call("openDraft", draft(kScopeA, record));
        QCOMPARE(opened.kind, MethodResponse::Kind::Success);
        QVERIFY(bytesOf(opened.result) == data);
    }

    // A fresh service (a new host process) unseals the same key from the blob.
    void keySurvivesRestartAndIsNeverReplaced() {
        SecurityHarness h(m_tpm->tcti());
        // This seal creates the key, so the blob exists to be read and compared.
        const QByteArray record = bytesOf(h.call("sealDraft", draft(kScopeA, "v1")).result);
        const QByteArray blob = readAll(keyBlob(h));
        QVERIFY(!blob.isEmpty());
        // Both caching modes must unseal the existing key instead of making a new one.
        for (auto caching : {host::RecoveryKey::Caching::KeepUnsealed, host::RecoveryKey::Caching::UnsealEveryCall}) {
            host::DraftSealing again(h.config(), caching);
            QCOMPARE(again.open(draft(kScopeA, record)), QByteArray("v1"));
            // Sealing under another scope from a new instance must also leave the blob unchanged.
            again.seal(draft(kScopeB, "other"));
        }
        QCOMPARE(readAll(keyBlob(h)), blob);
    }

    void openRefusesAlteredRecords_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("other scope") << "scope";
        QTest::newRow("format byte 0x02") << "format";
        QTest::newRow("nonce byte flipped") << "nonce";
        QTest::newRow("ciphertext byte flipped") << "cipher";
        QTest::newRow("tag byte flipped") << "tag";
        QTest::newRow("tag cut short") << "short";
        QTest::newRow("only the format byte") << "format-only";
    }
    void openRefusesAlteredRecords() {
        QFETCH(QString, change);
        SecurityHarness h(m_tpm->tcti());
        const QByteArray data("the draft text");
        QByteArray record = bytesOf(h.call("sealDraft", draft(kScopeA, data)).result);
        std::string scope = kScopeA;
        // Each change hits one region of the layout: byte 5 lies inside the nonce, byte 13 is the
        // first ciphertext byte, and the last byte belongs to the tag.
        if (change == "scope")
            scope = kScopeB;
        else if (change == "format")
            record[0] = 0x02;
        else if (change == "nonce")
            record[5] = char(record[5] ^ 0x01);
        else if (change == "cipher")
            record[13] = char(record[13] ^ 0x80);
        else if (change == "tag")
            record[record.size() - 1] = char(record[record.size() - 1] ^ 0x01);
        else if (change == "short")
            record.chop(1);
        else if (change == "format-only")
            record = record.left(1);
        // Every alteration, including a record of only the format byte, gets the same generic
        // security error.
        QVERIFY(isSecurityError(h.call("openDraft", draft(scope, record))));
        // The untouched record still opens: the failure changed nothing.
        const QByteArray intact = bytesOf(h.call("sealDraft", draft(kScopeA, data)).result);
        QCOMPARE(bytesOf(h.call("openDraft", draft(kScopeA, intact)).result), data);
    }

    void argumentTable_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("argument");  // JSON text; "BYTES:n" for n bytes of data
        QTest::addColumn<bool>("accepted");
        // A valid 64-digit lower-case scope, used in the rows that test the data field.
        const QByteArray lower(64, 'a');
        for (const char* method : {"sealDraft", "openDraft"}) {
            const QString m = QString::fromLatin1(method);
            QTest::addRow("%s: not a map", method) << m << QByteArray("[1]") << false;
            QTest::addRow("%s: no scope", method) << m << QByteArray("{\"data\":\"BYTES:4\"}") << false;
            QTest::addRow("%s: scope a number", method)
                << m << QByteArray("{\"scope\":7,\"data\":\"BYTES:4\"}") << false;
            QTest::addRow("%s: 64 upper-case digits", method)
                << m << QByteArray("{\"scope\":\"" + QByteArray(64, 'A') + "\",\"data\":\"BYTES:4\"}") << false;
            QTest::addRow("%s: 63 digits", method)
                << m << QByteArray("{\"scope\":\"" + QByteArray(63, 'a') + "\",\"data\":\"BYTES:4\"}") << false;
            QTest::addRow("%s: holds a g", method)
                << m << QByteArray("{\"scope\":\"g" + QByteArray(63, 'a') + "\",\"data\":\"BYTES:4\"}") << false;
            QTest::addRow("%s: data as text", method)
                << m << QByteArray("{\"scope\":\"" + lower + "\",\"data\":\"text\"}") << false;
            QTest::addRow("%s: no data", method) << m << QByteArray("{\"scope\":\"" + lower + "\"}") << false;
            QTest::addRow("%s: empty data", method)
                << m << QByteArray("{\"scope\":\"" + lower + "\",\"data\":\"BYTES:0\"}") << false;
            // One byte over 2 MiB is refused for both methods; exactly 2097152 bytes is the
            // largest accepted data.
            QTest::addRow("%s: 2 MiB + 1", method)
                << m << QByteArray("{\"scope\":\"" + lower + "\",\"data\":\"BYTES:2097153\"}") << false;
        }
        // The 2 MiB row is only for sealDraft, since openDraft would need a genuine record.
        QTest::newRow("sealDraft: exactly 2 MiB")
            << "sealDraft" << QByteArray("{\"scope\":\"" + lower + "\",\"data\":\"BYTES:2097152\"}") << true;
    }
    void argumentTable() {
        QFETCH(QString, method);
        QFETCH(QByteArray, argument);
        QFETCH(bool, accepted);
        SecurityHarness h(m_tpm->tcti());
        // A key exists, so an open refusal comes from the argument, not from a missing key.
        QCOMPARE(h.call("sealDraft", draft(kScopeA, "x")).kind, MethodResponse::Kind::Success);
        // The JSON text is parsed, and a "BYTES:n" data string is then replaced by n bytes of 'z'.
        Json arg = Json::parse(argument.toStdString());
        if (arg.is_object() && arg.contains("data") && arg["data"].is_string()) {
            const std::string text = arg["data"].get<std::string>();
            // The rfind(..., 0) == 0 test checks the prefix. For example, "BYTES:4" becomes four
            // 'z' bytes, while "text" stays a string and must be refused.
            if (text.rfind("BYTES:", 0) == 0) arg["data"] = bytesValue(QByteArray(std::stoi(text.substr(6)), 'z'));
        }
        const auto response = h.call(method.toStdString(), arg);
        if (accepted) {
            QCOMPARE(response.kind, MethodResponse::Kind::Success);
            // The accepted 2 MiB seal returns 2097152 + 29 bytes.
            QCOMPARE(qsizetype(response.result.get_binary().size()), qsizetype(2097152 + 29));
        } else {
            QVERIFY(isSecurityError(response));
        }
    }

    void openBeforeAnySealCreatesNoKey() {
        SecurityHarness h(m_tpm->tcti());
        // The fake starts with the format byte a seal writes, so it is refused only after it has
        // been read as a record.
        const QByteArray fake = QByteArray(1, 0x01) + QByteArray(40, 'q');
        QVERIFY(isSecurityError(h.call("openDraft", draft(kScopeA, fake))));
        // A failed open must not create the key, even when repeated.
        QVERIFY(!QFileInfo::exists(keyBlob(h)));
        QVERIFY(isSecurityError(h.call("openDraft", draft(kScopeA, fake))));
        QVERIFY(!QFileInfo::exists(keyBlob(h)));
        // The first seal then creates it.
        QCOMPARE(h.call("sealDraft", draft(kScopeA, "x")).kind, MethodResponse::Kind::Success);
        QVERIFY(QFileInfo::exists(keyBlob(h)));
    }

    void unreachableTpmFailsWithoutTouchingTheKey() {
        SecurityHarness h(m_tpm->tcti());
        const QByteArray record = bytesOf(h.call("sealDraft", draft(kScopeA, "kept")).result);
        const QByteArray blob = readAll(keyBlob(h));
        // The same data folder, with an existing key blob, is paired with a TCTI that cannot be
        // reached, so both seal and open must throw.
        host::DraftSealing offline({SwtpmProcess::unreachableTcti(), h.config().dataDirectory});
        QVERIFY_THROWS_EXCEPTION(std::exception, offline.seal(draft(kScopeA, "new")));
        QVERIFY_THROWS_EXCEPTION(std::exception, offline.open(draft(kScopeA, record)));
        // The failed attempts leave the blob byte for byte as it was.
        QCOMPARE(readAll(keyBlob(h)), blob);
    }

    void recoveryDirectoryIsPrivateAndStable() {
        SecurityHarness h(m_tpm->tcti());
        const auto first = h.call("recoveryDirectory");
        // Arguments are ignored, and the answer is the same path both times.
        const auto second = h.call("recoveryDirectory", Json{{"ignored", true}});
        QCOMPARE(first.kind, MethodResponse::Kind::Success);
        const QString path = QString::fromStdString(first.result.get<std::string>());
        QCOMPARE(QString::fromStdString(second.result.get<std::string>()), path);
        QVERIFY(path.startsWith('/'));
        QVERIFY(!path.endsWith('/'));
        QCOMPARE(path, QDir(h.dataDirectory()).filePath("Corvalix/answer-recovery"));
        // The answer-recovery folder and its parent Corvalix folder are both created with mode
        // 0700.
        for (const QString& dir : {path, QFileInfo(path).path()}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0700u);
        }
    }

    void existingRecoveryDirectoryKeepsItsMode() {
        SecurityHarness h(m_tpm->tcti());
        const QString path = QDir(h.dataDirectory()).filePath("Corvalix/answer-recovery");
        QVERIFY(QDir().mkpath(path));
        // A folder that already exists with mode 0750 keeps that mode after recoveryDirectory
        // returns its path.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0750) == 0);
        QCOMPARE(QString::fromStdString(h.call("recoveryDirectory").result.get<std::string>()), path);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0750u);
    }

    // Two host processes seal for the first time at the same moment: one key results and both
    // records open with it.
    void twoProcessesCreateOneKey() {
        // Three rounds, each in a fresh folder, give the race more than one chance to show.
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir data;
            const QString dataDirectory = QDir(data.path()).filePath("Corvalix");
            QProcess first, second;
            for (QProcess* p : {&first, &second}) {
                p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                // SEAL_CHILD names the child program; it takes the TCTI, the data folder, the
                // scope and the text to seal, and waits for a line on stdin.
                p->start(QStringLiteral(SEAL_CHILD),
                         {QString::fromStdString(m_tpm->tcti()), dataDirectory, QString::fromStdString(kScopeA),
                          p == &first ? "first" : "second"});
                // Both children are running and blocked on stdin before either is told to go.
                QVERIFY(p->waitForStarted(60000));
            }
            // Both must get the signal before either finishes, so flush each pipe now.
            first.write("go\n");
            second.write("go\n");
            // waitForBytesWritten pushes each "go" line into its pipe now, so neither child is
            // left waiting for the other to finish.
            QVERIFY(first.waitForBytesWritten(60000));
            QVERIFY(second.waitForBytesWritten(60000));
            for (QProcess* p : {&first, &second}) {
                // The timeouts are long because each child does TPM work.
                QVERIFY(p->waitForFinished(120000));
                QCOMPARE(p->exitCode(), 0);
            }
            // Each child prints its record as hex on one line; trimmed drops the newline before
            // decoding.
            const QByteArray a = QByteArray::fromHex(first.readAllStandardOutput().trimmed());
            const QByteArray b = QByteArray::fromHex(second.readAllStandardOutput().trimmed());
            // A third instance opens both records, which shows that both children ended up using
            // the same key.
            host::DraftSealing opener({m_tpm->tcti(), dataDirectory});
            QCOMPARE(opener.open(draft(kScopeA, a)), QByteArray("first"));
            QCOMPARE(opener.open(draft(kScopeA, b)), QByteArray("second"));
            // An empty TCTI is enough here, since the config is used only to compute keyDirectory.
            // The pattern, which includes hidden and system files, must match exactly the one blob
            // and nothing else.
            const QStringList files = QDir(host::SecurityConfig{"", dataDirectory}.keyDirectory())
                                          .entryList({"*recovery-key*"}, QDir::Files | QDir::Hidden | QDir::System);
            QCOMPARE(files, QStringList{host::RecoveryKey::kBlobName});
        }
    }

private:
    // Returns an empty array when the file cannot be opened, so a missing blob compares unequal to
    // a real one.
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<SwtpmProcess> m_tpm;
};

// QTEST_GUILESS_MAIN gives the channel calls an event loop without creating any widgets.
QTEST_GUILESS_MAIN(DraftSealingTest)
#include "draft_sealing_test.moc"
