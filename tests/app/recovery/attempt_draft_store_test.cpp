/*
 * Tests AttemptDraftStore against the fake host from StoreFixture and, in one test, a real host
 * backed by a software TPM. The tests cover how a scope is derived and validated, that the store's
 * compact encoder matches the JSON serializer byte for byte, sealed round trips, size limits,
 * refusal of malformed or planted files, durability of created folders, focus records, per-scope
 * locks and platform recovery setup. Failures are compared as text from failureText, which gives
 * each exception type a prefix. FaultyFiles injects sync failures while keeping the rest of the
 * durable file layer real, and init clears the process-wide DraftFlushGuard between tests.
 */
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/draft_flush_guard.h"
#include "app/recovery/record_encoding.h"
#include "app/service/failures.h"
#include "host/draft_format.h"
#include "host/native_security.h"
#include "store_fixture.h"
#include "support/security_harness.h"
#include "support/swtpm_process.h"

#include <QCryptographicHash>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

using namespace corvalix;
using namespace corvalix::app;
using corvalix::testing::StoreFixture;

namespace {

// A valid 64-digit scope; kOtherScope differs only in its last character, so both are valid but
// name separate files.
const QString kScope = QString(64, QLatin1Char('a'));
const QString kOtherScope = QString(63, QLatin1Char('a')) + QLatin1Char('b');

// baseVersion is fixed at 1; the text in answers.q1 lets a test tell records apart by content.
Json record(int version, const std::string& text = "x") {
    return Json{{"baseVersion", 1}, {"version", version}, {"answers", {{"q1", text}}}};
}

// Fails the fsync of the pending file or of the directory on demand; the rest is the real layer.
class FaultyFiles : public DurableFiles {
public:
    // When set, the sync of the pending file fails with EIO in place of the real fsync.
    bool failFileSync = false;
    // When set, every directory sync fails, after its path has been recorded.
    bool failDirectorySync = false;
    // Resolved paths of the directories synced, in order, including ones whose sync was then
    // failed.
    QStringList syncedDirectories;

protected:
    // Mimics a failing fsync: errno set to EIO and -1 returned, as the real call would.
    int syncFile(int fd) override {
        if (failFileSync) {
            errno = EIO;
            return -1;
        }
        return DurableFiles::syncFile(fd);
    }
    int syncDirectory(int fd) override {
        // The fd's path is resolved through /proc/self/fd, so entries are canonical paths with
        // symlinks followed; this only works on Linux.
        syncedDirectories << QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        if (failDirectorySync) {
            errno = EIO;
            return -1;
        }
        return DurableFiles::syncDirectory(fd);
    }
};

QString failureText(const std::optional<std::exception_ptr>& failure) {
    if (!failure) return QStringLiteral("<none>");
    try {
        std::rethrow_exception(*failure);
    } catch (const NativeFailure& f) {
        return QStringLiteral("native:") + f.message();
    } catch (const std::invalid_argument& e) {
        return QStringLiteral("argument:") + QString::fromUtf8(e.what());
    } catch (const ChannelError& e) {
        return QStringLiteral("channel:") + QString::fromStdString(e.code());
    } catch (const Json::exception&) {
        return QStringLiteral("decoding");
    } catch (const std::exception& e) {
        return QStringLiteral("other:") + QString::fromUtf8(e.what());
    }
}

// Overloads for void and valued tasks; both run the task to completion through failureOf before
// classifying.
QString failureText(QCoro::Task<> task) {
    return failureText(testing::failureOf(std::move(task)));
}
template <typename T>
QString failureText(QCoro::Task<T> task) {
    return failureText(testing::failureOf(std::move(task)));
}

}  // namespace

class AttemptDraftStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init() { DraftFlushGuard::instance().resetForTesting(); }

    // Each row gives an origin and item and the exact compact JSON array whose SHA-256 hex must
    // equal the scope.
    void scopeIsTheHashOfTheCompactArray_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QByteArray>("expectedJson");
        QTest::newRow("custom port kept")
            << "https://127.0.0.1:8443"
            << "attempt-1" << QByteArray("[\"https://127.0.0.1:8443\",\"acc\",\"aca\",\"attempt-1\"]");
        // The origin is normalized first: host lowercased, the default port 443 and the trailing
        // slash removed.
        QTest::newRow("default port and trailing slash dropped")
            << "https://Academy.Example:443/"
            << "a" << QByteArray("[\"https://academy.example\",\"acc\",\"aca\",\"a\"]");
        // Only the quote, the backslash and control characters are escaped; the non-ASCII letter
        // stays raw UTF-8 and the slash is not escaped.
        QTest::newRow("quote, backslash and control escaped, others not")
            << "https://x.test" << QString::fromUtf8("q\"\\\n\u00e9/")
            << QByteArray("[\"https://x.test\",\"acc\",\"aca\",\"q\\\"\\\\\\n\xc3\xa9/\"]");
    }
    void scopeIsTheHashOfTheCompactArray() {
        QFETCH(QString, origin);
        QFETCH(QString, item);
        QFETCH(QByteArray, expectedJson);
        // The scope is the hex SHA-256 of the four-element array built from the origin, the two
        // identifiers and the item.
        const QString scope = AttemptDraftStore::scope(origin, "acc", "aca", item);
        QCOMPARE(scope,
                 QString::fromLatin1(QCryptographicHash::hash(expectedJson, QCryptographicHash::Sha256).toHex()));
        // Every derived scope must also pass the store's own validity check.
        QVERIFY(AttemptDraftStore::validScope(scope));
    }

    // The store's encoder must give exactly the serializer's bytes, including its failures.
    void compactJsonMatchesTheSerializer_data() {
        QTest::addColumn<QByteArray>("text");  // a string value, or JSON when it starts with "json:"
        QTest::newRow("plain ASCII") << QByteArray("answer text");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("long plain") << QByteArray(1000, 'w');
        // A quote placed after a long plain run and followed by more plain text.
        QTest::newRow("quote late in a long run") << QByteArray(37, 'a') + "\"" + QByteArray(20, 'b');
        QTest::newRow("backslash") << QByteArray("a\\b");
        QTest::newRow("controls") << QByteArray("tab\there\nnl\r\b\f\x01\x1f", 17);
        // The explicit length keeps the embedded NUL, which the plain C-string constructor would
        // stop at.
        QTest::newRow("NUL inside") << QByteArray("ab\0cd", 5);
        QTest::newRow("DEL kept") << QByteArray("x\x7fy");
        QTest::newRow("two-byte") << QByteArray("caf\xc3\xa9 and more text");
        QTest::newRow("three-byte") << QByteArray("\xe2\x9c\x93 \xef\xbf\xbf");
        QTest::newRow("four-byte") << QByteArray("\xf0\x9d\x9c\x8b\xf4\x8f\xbf\xbf");
        // This and the following rows are invalid UTF-8, which the serializer rejects with
        // type_error; the encoder must throw the same.
        QTest::newRow("overlong") << QByteArray("\xc0\x80");
        QTest::newRow("surrogate") << QByteArray("12345678\xed\xa0\x80");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
        QTest::newRow("truncated") << QByteArray("abc\xe2\x9c");
        QTest::newRow("lone continuation") << QByteArray("\x80 text");
        // A full record exercising an escaped key, a non-ASCII key, a negative integer, doubles
        // including 1e300, booleans, null, empty containers and the largest unsigned 64-bit value.
        QTest::newRow("record") << QByteArray("json:{\"scope\":\"ab\",\"baseVersion\":1,\"version\":-2,\"answers\":{\"q\\\"1\":\"x\","
                                                 "\"\xc3\xa9\":[1,2.5,1e300,0.1,true,null,{}]},"
                                                 "\"n\":18446744073709551615,\"e\":[]}");
    }
    void compactJsonMatchesTheSerializer() {
        QFETCH(QByteArray, text);
        Json value;
        // Strips the "json:" prefix and parses the remainder as a complete value.
        if (text.startsWith("json:")) {
            value = Json::parse(text.mid(5).toStdString());
        } else {
            // The text is used as both an object key and a string value, so key escaping is
            // checked along with value escaping.
            value = Json{{"scope", kScope.toStdString()}, {"answers", {{std::string(text.constData(), text.size()), 1}}},
                         {"text", std::string(text.constData(), text.size())}};
        }
        std::string expected;
        bool serializerFailed = false;
        // The serializer's output, or its failure, is the reference the encoder must reproduce.
        try {
            expected = value.dump();
        } catch (const Json::type_error&) {
            serializerFailed = true;
        }
        try {
            // QVERIFY returns from the test on failure, so an encoder that succeeds where the
            // serializer threw is reported here rather than falling through.
            const QByteArray encoded = compactJson(value);
            QVERIFY(!serializerFailed);
            QCOMPARE(encoded, QByteArray::fromStdString(expected));
        } catch (const Json::type_error&) {
            QVERIFY(serializerFailed);
        }
    }

    // The record's scope goes where assigning record["scope"] would put it.
    void compactRecordPlacesTheScope_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("no scope: added last") << QByteArray(R"({"baseVersion":1,"answers":{"q":"a"}})");
        QTest::newRow("scope in the middle: replaced in place")
            << QByteArray(R"({"a":1,"scope":{"x":[1]},"answers":{"scope":"inner stays"}})");
        // Assigning a key to a null Json turns it into an object, so compactRecord must also turn
        // null into a one-key object.
        QTest::newRow("null record") << QByteArray("null");
        QTest::newRow("empty object") << QByteArray("{}");
    }
    // The reference is value.dump() after assigning scope, so the placement of the key follows
    // whatever ordering the Json type itself uses.
    void compactRecordPlacesTheScope() {
        QFETCH(QByteArray, record);
        Json value = Json::parse(record.toStdString());
        const auto bytes = compactRecord(value, kScope.toStdString());
        value["scope"] = kScope.toStdString();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                 QByteArray::fromStdString(value.dump()));
    }

    // Reading a scope that was never written gives nullopt, not an error.
    void roundTripAddsTheScope() {
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        QVERIFY(!corvalix::testing::awaitTask(store.read(kScope)).has_value());
        Json draft = record(3, "answer");
        // Any scope in the caller's record is overwritten with the store's scope, while other
        // extra fields survive the round trip.
        draft["scope"] = "something else";
        draft["extra"] = Json::array({1, 2});
        corvalix::testing::awaitTask(store.write(kScope, draft));
        const auto back = corvalix::testing::awaitTask(store.read(kScope));
        QVERIFY(back.has_value());
        QCOMPARE((*back)["scope"].get<std::string>(), kScope.toStdString());
        QCOMPARE((*back)["version"].get<int>(), 3);
        QCOMPARE((*back)["extra"], Json::array({1, 2}));
        QCOMPARE((*back)["answers"]["q1"].get<std::string>(), std::string("answer"));
        // The file is the host's sealed form; the plaintext is not on disk.
        const QByteArray onDisk = StoreFixture::bytes(f.file(kScope));
        QCOMPARE(onDisk.at(0), char(0x01));
        // The answer text must not appear in the file, which holds only the host's sealed form.
        QVERIFY(!onDisk.contains("answer"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(f.directory).constData(), &st), 0);
        // The store creates its directory with owner-only permissions, 0700.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    // Each scope is invalid: wrong case, one digit short, one digit over, or carrying a path
    // separator.
    void malformedScopeTouchesNoFile_data() {
        QTest::addColumn<QString>("scope");
        QTest::newRow("upper case") << QString(64, QLatin1Char('A'));
        QTest::newRow("63 digits") << QString(63, QLatin1Char('a'));
        QTest::newRow("65 digits") << QString(65, QLatin1Char('a'));
        QTest::newRow("path traversal") << QStringLiteral("../") + QString(61, QLatin1Char('a'));
    }
    // Every entry point rejects the scope with invalid_argument: the asynchronous ones fail their
    // task, acquire throws at once.
    void malformedScopeTouchesNoFile() {
        QFETCH(QString, scope);
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        const QString invalid = QStringLiteral("argument:Invalid scope");
        QCOMPARE(failureText(store.write(scope, record(1))), invalid);
        QCOMPARE(failureText(store.writeFocus(scope, nullptr)), invalid);
        QCOMPARE(failureText(store.read(scope)), invalid);
        QCOMPARE(failureText(store.readFocus(scope)), invalid);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store.acquire(scope));
        // Rejection happens before any folder is created or any host method is called.
        QVERIFY(!QFileInfo::exists(f.directory));
        QVERIFY(f.host.calls.isEmpty());
    }

    // Limits, seal failures and file-system faults leave the previous record byte-identical.
    void failedWritesKeepThePreviousRecord_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        // The rows cover the size limit, a host seal error, a null seal reply, an unimplemented
        // seal method, a failed fsync and a folder occupying the pending path.
        QTest::newRow("record one byte over 1 MiB") << "over" << QString("native:") + AttemptDraftStore::kLimitText;
        QTest::newRow("seal fails") << "seal" << QString("channel:") + host::kSecurityErrorCode;
        QTest::newRow("seal answers null")
            << "seal-null" << QString("native:") + AttemptDraftStore::kSealUnavailableText;
        QTest::newRow("host has no sealing") << "seal-missing"
                                             << "other:No platform implementation for sealDraft";
        QTest::newRow("fsync of the pending file fails") << "fsync"
                                                         << "other:Recovery file operation failed: sync pending";
        QTest::newRow("pending name taken by a folder") << "pending-folder"
                                                        << "other:Recovery file operation failed: open pending";
    }
    void failedWritesKeepThePreviousRecord() {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        StoreFixture f;
        FaultyFiles files;
        // FaultyFiles is passed in so its sync overrides are used for this store's file
        // operations.
        AttemptDraftStore store(&f.messenger, f.directory, files);
        corvalix::testing::awaitTask(store.write(kScope, record(1, "kept")));
        const QByteArray before = StoreFixture::bytes(f.file(kScope));
        QVERIFY(!before.isEmpty());

        Json next = record(2, "new");
        // The dump of the record plus scope is base bytes, with "new" (3 bytes) in q1; replacing
        // q1 with limit+1-base+3 characters gives base-3+(limit+1-base+3) = limit+1 bytes, e.g.
        // with base 100 the pad is limit-96 long.
        if (fault == "over") {
            // Pad the answer so the encoding is exactly one byte over the limit.
            Json probe = next;
            probe["scope"] = kScope.toStdString();
            const auto base = probe.dump().size();
            next["answers"]["q1"] = std::string(AttemptDraftStore::kDraftRecordLimit + 1 - base + 3, 'z');
        } else if (fault == "seal") {
            f.host.setSealFails(true);
        } else if (fault == "seal-null") {
            f.host.overrideMethod("sealDraft", [](const MethodCall&, const Reply& r) { r.success(nullptr); });
        } else if (fault == "seal-missing") {
            f.host.overrideMethod("sealDraft", [](const MethodCall&, const Reply& r) { r.notImplemented(); });
        } else if (fault == "fsync") {
            files.failFileSync = true;
        } else if (fault == "pending-folder") {
            QVERIFY(QDir().mkpath(f.file(kScope, ".draft.pending")));
        }
        QCOMPARE(failureText(store.write(kScope, next)), expected);
        // Removes the planted folder so the recovery write below can succeed; for other rows
        // nothing is there.
        QDir(f.file(kScope, ".draft.pending")).removeRecursively();
        QCOMPARE(StoreFixture::bytes(f.file(kScope)), before);
        // The store still reads the first record, version 1.
        QCOMPARE((*corvalix::testing::awaitTask(store.read(kScope)))["version"].get<int>(), 1);
        // The failure blocks exit until a later write of the same record succeeds.
        const QString key = f.directory + "/" + kScope;
        QVERIFY(DraftFlushGuard::instance().hasFailed(key));
        // Every injected fault is cleared so the next write can succeed.
        f.host.setSealFails(false);
        f.host.clearOverride("sealDraft");
        files.failFileSync = false;
        // A successful write of the same scope clears the failure mark.
        corvalix::testing::awaitTask(store.write(kScope, record(3)));
        QVERIFY(!DraftFlushGuard::instance().hasFailed(key));
        QCOMPARE((*corvalix::testing::awaitTask(store.read(kScope)))["version"].get<int>(), 3);
    }

    // With q1 empty, the pad fills the encoding to exactly kDraftRecordLimit bytes, so the limit
    // is inclusive.
    void recordOfExactlyTheLimitIsWritten() {
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        Json next = record(2, "");
        Json probe = next;
        probe["scope"] = kScope.toStdString();
        next["answers"]["q1"] = std::string(AttemptDraftStore::kDraftRecordLimit - probe.dump().size(), 'z');
        corvalix::testing::awaitTask(store.write(kScope, next));
        QCOMPARE((*corvalix::testing::awaitTask(store.read(kScope)))["answers"]["q1"].get<std::string>().size(),
                 next["answers"]["q1"].get<std::string>().size());
    }

    // Through the real host, which seals in the buffer the store hands it, while the store reuses the
    // buffers of finished writes: records that grow and shrink, and two writes in flight at once, each
    // read back exactly.
    void recordsOfChangingSizeThroughTheRealHost() {
        // A software TPM process backs the real security host used by this one test.
        corvalix::testing::SwtpmProcess tpm;
        corvalix::testing::SecurityHarness host(tpm.tcti());
        QTemporaryDir root;
        AttemptDraftStore store(host.messenger(), root.filePath(QStringLiteral("answer-recovery")));
        const auto readBack = [&store](const QString& scope) {
            const auto back = corvalix::testing::awaitTask(store.read(scope));
            return back ? (*back)["answers"]["q1"].get<std::string>() : std::string("<missing>");
        };
        int version = 1;
        // Sizes alternate between large, tiny, largest, empty and small, so each write follows one
        // whose buffer is bigger or smaller than it needs.
        for (const size_t size : {size_t(900000), size_t(12), size_t(1000000), size_t(0), size_t(300)}) {
            // The fill character follows the version, so a stale buffer's content would not pass
            // the comparison.
            const std::string text(size, char('a' + version % 26));
            corvalix::testing::awaitTask(store.write(kScope, record(++version, text)));
            QVERIFY(readBack(kScope) == text);
        }
        const std::string first(700000, 'p'), second(650000, 'q');
        // Both writes start before either is awaited, so two writes to different scopes are in
        // flight together.
        auto one = store.write(kScope, record(++version, first));
        auto two = store.write(kOtherScope, record(++version, second));
        corvalix::testing::awaitTask(std::move(one));
        corvalix::testing::awaitTask(std::move(two));
        QVERIFY(readBack(kScope) == first);
        QVERIFY(readBack(kOtherScope) == second);
    }

    // Records that open but are not what the store wrote are refused and left on disk.
    void readRefusesWrongShapes_data() {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QString>("expected");
        // Records that decrypt but have the wrong shape fail with the needs-attention text;
        // unparseable ones fail as decoding errors.
        const QString attention = QString("native:") + AttemptDraftStore::kNeedsAttentionText;
        const QByteArray s = kScope.toLatin1();
        QTest::newRow("array") << QByteArray("[1]") << attention;
        QTest::newRow("no scope") << QByteArray("{\"baseVersion\":1,\"version\":1,\"answers\":{}}") << attention;
        QTest::newRow("other scope") << QByteArray("{\"scope\":\"" + kOtherScope.toLatin1() +
                                                   "\",\"baseVersion\":1,\"version\":1,\"answers\":{}}")
                                     << attention;
        QTest::newRow("real version") << QByteArray("{\"scope\":\"" + s +
                                                    "\",\"baseVersion\":1,\"version\":1.5,\"answers\":{}}")
                                      << attention;
        QTest::newRow("text baseVersion")
            << QByteArray("{\"scope\":\"" + s + "\",\"baseVersion\":\"1\",\"version\":1,\"answers\":{}}") << attention;
        QTest::newRow("answers a list") << QByteArray("{\"scope\":\"" + s +
                                                      "\",\"baseVersion\":1,\"version\":1,\"answers\":[]}")
                                        << attention;
        QTest::newRow("not JSON") << QByteArray("{nope") << "decoding";
        QTest::newRow("not UTF-8") << QByteArray("{\"scope\":\"\xff\"}") << "decoding";
        QTest::newRow("valid") << QByteArray("{\"scope\":\"" + s + "\",\"baseVersion\":1,\"version\":2,\"answers\":{}}")
                               << "<none>";
    }
    void readRefusesWrongShapes() {
        QFETCH(QByteArray, plaintext);
        QFETCH(QString, expected);
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        // Seals the plaintext for kScope with the fake host's key, so the host opens it and only
        // the store's own checks can refuse it.
        const QByteArray sealed = host::sealRecord(f.host.recoveryKey(), kScope.toLatin1(), plaintext);
        StoreFixture::put(f.file(kScope), sealed);
        QCOMPARE(failureText(store.read(kScope)), expected);
        // A refused record must be left on disk byte-identical.
        QCOMPARE(StoreFixture::bytes(f.file(kScope)), sealed);
    }

    void readRefusesFilesItCannotTrust_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file over 2 MiB") << "huge" << QString("native:") + AttemptDraftStore::kNeedsAttentionText;
        // Another scope's sealed file renamed to this scope is refused by the host, so a sealed
        // record only opens under its own scope.
        QTest::newRow("record of another scope copied in")
            << "copied" << QString("channel:") + host::kSecurityErrorCode;
        QTest::newRow("host answers null") << "null" << QString("native:") + AttemptDraftStore::kSealUnavailableText;
        QTest::newRow("host cannot open") << "open-fails" << QString("channel:") + host::kSecurityErrorCode;
    }
    void readRefusesFilesItCannotTrust() {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        corvalix::testing::awaitTask(store.write(kOtherScope, record(1)));
        const QByteArray other = StoreFixture::bytes(f.file(kOtherScope));
        // One byte more than kDraftFileLimit, filled with 0x01.
        if (situation == "huge")
            StoreFixture::put(f.file(kScope), QByteArray(AttemptDraftStore::kDraftFileLimit + 1, 1));
        else
            StoreFixture::put(f.file(kScope), other);
        if (situation == "null")
            f.host.overrideMethod("openDraft", [](const MethodCall&, const Reply& r) { r.success(nullptr); });
        if (situation == "open-fails") f.host.setOpenFails(true);
        const QByteArray before = StoreFixture::bytes(f.file(kScope));
        // The open count is taken before the read so the oversized case can prove openDraft was
        // never called.
        const int openCalls = f.host.count("openDraft");
        QCOMPARE(failureText(store.read(kScope)), expected);
        // An oversized file is refused before anything is read or opened.
        if (situation == "huge") QCOMPARE(f.host.count("openDraft"), openCalls);
        QCOMPARE(StoreFixture::bytes(f.file(kScope)), before);
        QCOMPARE(StoreFixture::bytes(f.file(kOtherScope)), other);
    }

    // Something planted at a record path must fail fast and leave the one file thread free.
    void specialFilesFailWithoutBlocking_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("FIFO at the draft") << "fifo" << ".draft";
        QTest::newRow("link to a FIFO at the draft") << "link" << ".draft";
        QTest::newRow("FIFO at the focus record") << "fifo" << ".draft.focus";
        QTest::newRow("FIFO at the pending file") << "fifo" << ".draft.pending";
        QTest::newRow("FIFO at the lock") << "fifo" << ".draft.lock";
        QTest::newRow("link to a record at the draft") << "file-link" << ".draft";
    }
    void specialFilesFailWithoutBlocking() {
        QFETCH(QString, planted);
        QFETCH(QString, suffix);
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        corvalix::testing::awaitTask(store.write(kOtherScope, record(1)));
        const QByteArray other = StoreFixture::bytes(f.file(kOtherScope));
        // The planted path lies inside the store directory; the separate FIFO lies outside it and
        // is reached only through the symlink.
        const QByteArray path = QFile::encodeName(f.file(kScope, suffix.toLatin1().constData()));
        const QByteArray fifo = QFile::encodeName(QDir(f.root.path()).filePath(QStringLiteral("planted")));
        if (planted == "file-link") {
            // A symlink to another scope's real record must also be refused at a record path.
            QCOMPARE(::symlink(QFile::encodeName(f.file(kOtherScope)).constData(), path.constData()), 0);
        } else {
            QCOMPARE(::mkfifo(planted == "fifo" ? path.constData() : fifo.constData(), 0600), 0);
            if (planted == "link") QCOMPARE(::symlink(fifo.constData(), path.constData()), 0);
        }
        // Awaits up to 30 seconds and returns the failure text; a wait that runs out shows as text
        // containing "did not finish".
        const auto within = [](auto task) -> QString {
            try {
                corvalix::testing::awaitTask(std::move(task), std::chrono::seconds(30));
                return QStringLiteral("<none>");
            } catch (...) {
                return failureText(std::current_exception());
            }
        };
        QString failure;
        // The lock is taken synchronously by acquire, which is expected to throw FileSystemError;
        // any other exception type escapes and fails the test.
        if (suffix == ".draft.lock") {
            try {
                store.acquire(kScope);
                failure = QStringLiteral("<none>");
            } catch (const FileSystemError& e) {
                failure = QString::fromUtf8(e.what());
            }
            // A failed acquire must leave no lock held.
            QVERIFY(!store.holdsLock());
        } else if (suffix == ".draft.pending") {
            failure = within(store.write(kScope, record(2)));
        } else if (suffix == ".draft.focus") {
            failure = within(store.readFocus(kScope));
        } else {
            failure = within(store.read(kScope));
        }
        QVERIFY2(failure != QStringLiteral("<none>"), qPrintable(failure));
        QVERIFY2(!failure.contains(QStringLiteral("did not finish")), qPrintable(failure));
        // The file thread is free: another scope's write still goes through.
        QCOMPARE(within(store.write(kOtherScope, record(5))), QStringLiteral("<none>"));
        QCOMPARE(within(store.read(kOtherScope)), QStringLiteral("<none>"));
        // The other scope's file changed, so the write really reached disk.
        QVERIFY(StoreFixture::bytes(f.file(kOtherScope)) != other);
    }

    // A folder made for the store is only durable once its parent is synced.
    void createdFoldersAreSyncedInTheirParents_data() {
        QTest::addColumn<bool>("acquireFirst");
        QTest::newRow("first write") << false;
        QTest::newRow("first lock") << true;
    }
    void createdFoldersAreSyncedInTheirParents() {
        QFETCH(bool, acquireFirst);
        StoreFixture f;
        FaultyFiles files;
        // Neither Corvalix nor answer-recovery exists yet, so the store must create both levels.
        const QString base = QDir(f.root.path()).filePath(QStringLiteral("Corvalix"));
        const QString directory = QDir(base).filePath(QStringLiteral("answer-recovery"));
        AttemptDraftStore store(&f.messenger, directory, files);
        // In the first-lock row the folders are created by acquire, before any write.
        if (acquireFirst) store.acquire(kScope);
        corvalix::testing::awaitTask(store.write(kScope, record(1)));
        // Recorded paths come resolved through /proc, so the expectation uses the canonical root.
        const QString root = QFileInfo(f.root.path()).canonicalFilePath();
        // Each created folder is made durable by syncing its parent: root for Corvalix, Corvalix
        // for answer-recovery, and answer-recovery for the record itself.
        QVERIFY(files.syncedDirectories.contains(root));
        QVERIFY(files.syncedDirectories.contains(root + QStringLiteral("/Corvalix")));
        QVERIFY(files.syncedDirectories.contains(root + QStringLiteral("/Corvalix/answer-recovery")));
        // Existing folders are not synced again on later writes; the record's own folder is.
        files.syncedDirectories.clear();
        corvalix::testing::awaitTask(store.write(kScope, record(2)));
        // Once the folders exist, only the record's own folder is synced.
        QCOMPARE(files.syncedDirectories, QStringList{root + QStringLiteral("/Corvalix/answer-recovery")});
    }

    // Every directory sync fails, so creating the nested a/b folders fails the write, and the
    // failure is marked in the guard under the store's directory and scope.
    void failedParentSyncFailsTheWrite() {
        StoreFixture f;
        FaultyFiles files;
        files.failDirectorySync = true;
        AttemptDraftStore store(&f.messenger, QDir(f.root.path()).filePath(QStringLiteral("a/b")), files);
        QVERIFY(failureText(store.write(kScope, record(1))).contains(QStringLiteral("sync parent directory")));
        QVERIFY(DraftFlushGuard::instance().hasFailed(store.directory() + QLatin1Char('/') + kScope));
    }

    // Writing a null focus event leaves nothing readable: readFocus then gives nullopt.
    void focusRoundTrip_data() {
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("event") << QByteArray("{\"kind\":\"blur\",\"at\":12}");
        QTest::newRow("null") << QByteArray("null");
    }
    void focusRoundTrip() {
        QFETCH(QByteArray, event);
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        QVERIFY(!corvalix::testing::awaitTask(store.readFocus(kScope)).has_value());
        const Json value = Json::parse(event.toStdString());
        corvalix::testing::awaitTask(store.writeFocus(kScope, value));
        const auto back = corvalix::testing::awaitTask(store.readFocus(kScope));
        if (value.is_null())
            QVERIFY(!back.has_value());
        else
            QCOMPARE(*back, value);
        // Focus and draft records are separate files.
        QVERIFY(!QFileInfo::exists(f.file(kScope)));
    }

    void focusLimitsAndShapes_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("record over 8 KiB") << "big-event" << QString("native:") + AttemptDraftStore::kFocusInvalidText;
        QTest::newRow("file over 16 KiB") << "huge" << QString("native:") + AttemptDraftStore::kFocusNeedsAttentionText;
        QTest::newRow("kind is not focus") << "kind" << QString("native:") + AttemptDraftStore::kFocusUnverifiedText;
        QTest::newRow("event is a number") << "event" << QString("native:") + AttemptDraftStore::kFocusUnverifiedText;
        QTest::newRow("other scope inside") << "scope" << QString("native:") + AttemptDraftStore::kFocusUnverifiedText;
    }
    void focusLimitsAndShapes() {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        // A valid focus record is written first so the oversized-write row can check the previous
        // bytes survive.
        corvalix::testing::awaitTask(store.writeFocus(kScope, Json{{"kind", "blur"}}));
        const QByteArray before = StoreFixture::bytes(f.file(kScope, ".draft.focus"));
        // Writes a hand-built focus record sealed for kScope, so the host opens it and the store's
        // shape checks decide.
        const auto seal = [&](const Json& r) {
            StoreFixture::put(f.file(kScope, ".draft.focus"), host::sealRecord(f.host.recoveryKey(), kScope.toLatin1(),
                                                                               QByteArray::fromStdString(r.dump())));
        };
        if (situation == "big-event") {
            // An 8192-character pad plus the record's own fields is over kFocusRecordLimit; the
            // write is refused and the previous file kept, so the read checks are skipped.
            QCOMPARE(failureText(store.writeFocus(kScope, Json{{"pad", std::string(8192, 'p')}})), expected);
            QCOMPARE(StoreFixture::bytes(f.file(kScope, ".draft.focus")), before);
            return;
        }
        // 16385 bytes, one over 16 KiB.
        if (situation == "huge") StoreFixture::put(f.file(kScope, ".draft.focus"), QByteArray(16385, 1));
        // A null event is accepted in other records, so these rows fail only on the kind, on a
        // non-object event, or on a foreign scope.
        if (situation == "kind") seal(Json{{"scope", kScope.toStdString()}, {"kind", "draft"}, {"event", nullptr}});
        if (situation == "event") seal(Json{{"scope", kScope.toStdString()}, {"kind", "focus"}, {"event", 3}});
        if (situation == "scope")
            seal(Json{{"scope", kOtherScope.toStdString()}, {"kind", "focus"}, {"event", nullptr}});
        QCOMPARE(failureText(store.readFocus(kScope)), expected);
    }

    void focusRecordOfExactly8KiBIsWritten() {
        StoreFixture f;
        AttemptDraftStore store(&f.messenger, f.directory);
        // The pad is sized against a record of scope, kind "focus" and the event, assumed here to
        // be the store's plaintext form, so the written record is exactly kFocusRecordLimit bytes.
        const Json empty{{"scope", kScope.toStdString()}, {"kind", "focus"}, {"event", Json{{"p", ""}}}};
        const std::string pad(AttemptDraftStore::kFocusRecordLimit - empty.dump().size(), 'p');
        corvalix::testing::awaitTask(store.writeFocus(kScope, Json{{"p", pad}}));
        QCOMPARE((*corvalix::testing::awaitTask(store.readFocus(kScope)))["p"].get<std::string>(), pad);
    }

    // Two stores on the same directory: a held scope cannot be acquired by the other until
    // released.
    void acquireIsExclusiveAcrossStores() {
        StoreFixture f;
        AttemptDraftStore first(&f.messenger, f.directory);
        AttemptDraftStore second(&f.messenger, f.directory);
        first.acquire(kScope);
        QVERIFY(first.holdsLock());
        try {
            second.acquire(kScope);
            QFAIL("the second store acquired a held scope");
        } catch (const NativeFailure& failure) {
            // A scope held elsewhere fails with kAlreadyOpenText and status 0.
            QCOMPARE(failure.message(), QString::fromLatin1(AttemptDraftStore::kAlreadyOpenText));
            QCOMPARE(failure.status(), 0);
        }
        QVERIFY(!second.holdsLock());
        first.release();
        second.acquire(kScope);
        QVERIFY(second.holdsLock());
        // The lock file stays behind.
        second.release();
        // Releasing keeps the lock file on disk; only the hold is dropped.
        QVERIFY(QFileInfo::exists(f.file(kScope, ".draft.lock")));
    }

    void secondAcquireOfAStoreHoldsNothingNew() {
        StoreFixture f;
        AttemptDraftStore first(&f.messenger, f.directory);
        AttemptDraftStore other(&f.messenger, f.directory);
        // The second acquire by the same store does not take kOtherScope and keeps kScope, as the
        // checks below show.
        first.acquire(kScope);
        first.acquire(kOtherScope);
        other.acquire(kOtherScope);  // still free
        QVERIFY(other.holdsLock());
        // A fresh store still cannot take kScope, so the first store holds it.
        QVERIFY_THROWS_EXCEPTION(NativeFailure, AttemptDraftStore(&f.messenger, f.directory).acquire(kScope));
    }

    // Destroying a store releases its lock with no explicit release call.
    void storeGoneReleasesTheLock() {
        StoreFixture f;
        {
            AttemptDraftStore first(&f.messenger, f.directory);
            first.acquire(kScope);
        }
        AttemptDraftStore second(&f.messenger, f.directory);
        second.acquire(kScope);
        QVERIFY(second.holdsLock());
    }

    // Only an absolute path given as a string makes recovery available; every other answer,
    // including silence, turns it off.
    void initializePlatformRecovery_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("available");
        QTest::newRow("absolute path") << "absolute" << true;
        QTest::newRow("relative path") << "relative" << false;
        QTest::newRow("not a text") << "number" << false;
        QTest::newRow("not implemented") << "missing" << false;
        QTest::newRow("channel error") << "error" << false;
        QTest::newRow("no answer in time") << "silent" << false;
    }
    void initializePlatformRecovery() {
        QFETCH(QString, answer);
        QFETCH(bool, available);
        StoreFixture f;
        // A first, successful initialization makes recovery available, so each row checks that a
        // failed later one clears it.
        f.host.setRecoveryDirectory(f.directory);
        corvalix::testing::awaitTask(AttemptDraftStore::initializePlatformRecovery(&f.messenger));
        QVERIFY(AttemptDraftStore::recoveryAvailable());
        std::optional<Reply> held;
        f.host.overrideMethod("recoveryDirectory", [&](const MethodCall&, const Reply& r) {
            if (answer == "absolute")
                r.success(f.directory.toStdString());
            else if (answer == "relative")
                r.success("answer-recovery");
            else if (answer == "number")
                r.success(7);
            else if (answer == "missing")
                r.notImplemented();
            else if (answer == "error")
                r.error("native_security_unavailable", "no");
            else
                held = r;
        });
        // The 50 ms timeout lets the silent row finish instead of waiting for the held reply.
        corvalix::testing::awaitTask(
            AttemptDraftStore::initializePlatformRecovery(&f.messenger, std::chrono::milliseconds(50)));
        QCOMPARE(AttemptDraftStore::recoveryAvailable(), available);
        if (available) {
            QCOMPARE(AttemptDraftStore::recoveryDirectory(), f.directory);
        } else {
            // When unavailable, recoveryDirectory throws NativeFailure with kUnavailableText in
            // place of returning a path.
            try {
                AttemptDraftStore::recoveryDirectory();
                QFAIL("a directory was given");
            } catch (const NativeFailure& failure) {
                QCOMPARE(failure.message(), QString::fromLatin1(AttemptDraftStore::kUnavailableText));
            }
        }
        // The held reply is answered only after the timeout; qWait(0) runs pending events so a
        // late handling would show in the check that follows.
        if (held) held->success(f.directory.toStdString());  // a late answer changes nothing
        QTest::qWait(0);
        QCOMPARE(AttemptDraftStore::recoveryAvailable(), available);
    }
};

// The store tests need no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(AttemptDraftStoreTest)
#include "attempt_draft_store_test.moc"
