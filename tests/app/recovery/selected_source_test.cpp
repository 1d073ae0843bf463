/*
 * Tests SelectedSource, which reads a user-chosen file either straight from a filesystem path or,
 * for content references, through host methods called over a BinaryMessenger. ContentHost plays
 * those host methods with FakeHost. It serves one in-memory buffer through open, read and close
 * calls, counts requests and closes, and has settings to return a bad handle or too many bytes.
 * failureText turns each failure into a prefixed string, so data rows can compare outcomes
 * directly. The cases check the 3 MiB size limit, reader argument and state rules, name checks for
 * both kinds of source, chunked reading, early stop by the listener, one close per handle, and
 * refusal of FIFOs and directories.
 */
#include "app/recovery/selected_source.h"
#include "app/service/failures.h"
#include "support/await_task.h"
#include "support/fake_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvalix;
using namespace corvalix::app;

namespace {

constexpr qint64 k3MiB = 3145728;

// Runs a call and classifies what it throws. invalid_argument is caught before logic_error because
// it derives from it, and that order decides between the argument: and state: prefixes.
QString failureText(const std::function<void()>& run) {
    try {
        run();
        return QStringLiteral("<none>");
    } catch (const NativeFailure& f) {
        return QStringLiteral("native:") + f.message();
    } catch (const std::invalid_argument& e) {
        return QStringLiteral("argument:") + QString::fromUtf8(e.what());
    } catch (const std::logic_error& e) {
        return QStringLiteral("state:") + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("other:") + QString::fromUtf8(e.what());
    }
}

// The content-reference protocol of hosts other than this one, played by FakeHost: one file per
// reference, read through handles, with settable misbehaviour.
struct ContentHost {
    BinaryMessenger messenger;
    testing::FakeHost host{&messenger};
    QByteArray content;
    // Defaults to size 0; tests overwrite size and name to steer the length and name checks.
    Json info = Json{{"size", 0}, {"name", "notes.pdf"}};
    // The handle openSelectedFile returns; tests set it to null or empty to make opening fail.
    Json openAnswer = "h1";
    qint64 extraBytes = 0;  // answer this many bytes more than asked
    QList<qint64> counts;
    int closes = 0;
    // Read position kept across readSelectedFile calls. Each answer moves it forward by the bytes
    // actually sent, so once the buffer is used up the answers are empty.
    qint64 offset = 0;

    ContentHost() {
        host.overrideMethod("selectedFileInfo", [this](const MethodCall&, const Reply& r) { r.success(info); });
        host.overrideMethod("openSelectedFile", [this](const MethodCall&, const Reply& r) { r.success(openAnswer); });
        host.overrideMethod("readSelectedFile", [this](const MethodCall& c, const Reply& r) {
            const qint64 n = c.arguments["count"].get<qint64>();
            counts << n;
            // Slices up to count plus extraBytes from the offset. With extraBytes 1, a request for
            // k3MiB over a longer buffer returns k3MiB plus one byte.
            const QByteArray chunk = content.mid(offset, n + extraBytes);
            offset += chunk.size();
            r.success(bytesValue(chunk));
        });
        host.overrideMethod("closeSelectedFile", [this](const MethodCall&, const Reply& r) {
            ++closes;
            r.success(nullptr);
        });
    }
};

}  // namespace

class SelectedSourceTest : public QObject {
    Q_OBJECT
private slots:
    void pathReadAsBytes_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << qint64(0) << "<none>";
        // Boundary rows: exactly k3MiB reads in full, and one byte more fails with the too-large
        // message. length and exists still succeed in every row.
        QTest::newRow("exactly 3 MiB") << k3MiB << "<none>";
        QTest::newRow("3 MiB + 1") << k3MiB + 1 << QString("native:") + SelectedSource::kTooLargeText;
    }
    void pathReadAsBytes() {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("upload.pdf");
        QByteArray content(size, '\0');
        // Varying bytes rather than one repeated value, so the comparison below checks content and
        // not just size.
        for (qint64 i = 0; i < size; ++i) content[i] = char(i * 31 % 251);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        BinaryMessenger messenger;
        SelectedSource source(&messenger, path);
        QByteArray all;
        QCOMPARE(failureText([&] { all = corvalix::testing::awaitTask(source.readAsBytes()); }), expected);
        if (expected == "<none>") QCOMPARE(all, content);
        QCOMPARE(corvalix::testing::awaitTask(source.length()), size);
        QVERIFY(corvalix::testing::awaitTask(source.exists()));
    }

    void readerArgumentsAndState() {
        QTemporaryDir dir;
        const QString path = dir.filePath("twelve.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0123456789ab");
        f.close();
        BinaryMessenger messenger;
        SelectedSource source(&messenger, path);
        // A limit of 0 and a limit one above kDefaultLimit are both refused as invalid arguments
        // before any read.
        QCOMPARE(failureText([&] { corvalix::testing::awaitTask(source.open(0)); }), "argument:Invalid source limit");
        QCOMPARE(failureText([&] { corvalix::testing::awaitTask(source.open(SelectedSource::kDefaultLimit + 1)); }),
                 "argument:Invalid source limit");
        // A limit of 10 on a 12-byte file, so the file is over the limit by two bytes.
        auto reader = corvalix::testing::awaitTask(source.open(10));
        QCOMPARE(failureText([&] { corvalix::testing::awaitTask(reader->read(0)); }), "argument:Invalid read size");
        QCOMPARE(failureText([&] { corvalix::testing::awaitTask(reader->read(k3MiB + 1)); }),
                 "argument:Invalid read size");
        // The test expects this read to fetch 11 bytes, one past the limit of 10, and fail as too
        // large. The reader then reports itself closed, with 11 bytes delivered.
        QCOMPARE(failureText([&] { corvalix::testing::awaitTask(reader->read(k3MiB)); }),
                 QString("native:") + SelectedSource::kTooLargeText);
        QVERIFY(reader->closed());
        QCOMPARE(reader->delivered(), qint64(11));
        // After closing, a read is a state error, while close itself may be called again.
        QCOMPARE(failureText([&] { corvalix::testing::awaitTask(reader->read(1)); }), "state:Source reader is closed");
        corvalix::testing::awaitTask(reader->close());  // closing again does nothing
    }

    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "essay.pdf" << true;
        // 251 characters plus ".pdf" makes 255, the longest name accepted; the next row adds one
        // character and is refused.
        QTest::newRow("255 characters") << QString(251, 'n') + ".pdf" << true;
        QTest::newRow("256 characters") << QString(252, 'n') + ".pdf" << false;
        QTest::newRow("control character") << QString("a\x01.pdf") << false;
        QTest::newRow("backslash") << QString("a\\b.pdf") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void names() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        BinaryMessenger messenger;
        const QString expected =
            valid ? QStringLiteral("<none>") : QString("native:") + SelectedSource::kInvalidNameText;
        // As the last segment of a path (no file is needed to name it).
        SelectedSource path(&messenger, "/tmp/some dir/" + name);
        QString got;
        QCOMPARE(failureText([&] { got = corvalix::testing::awaitTask(path.name()); }), expected);
        if (valid) QCOMPARE(got, name);
        // As the name a host reports for a content reference.
        ContentHost content;
        // The same name is fed in as the host's answer, and the expected result is the same as for
        // the path.
        content.info["name"] = name.toStdString();
        SelectedSource reference(&content.messenger, "content://files/7");
        QCOMPARE(failureText([&] { got = corvalix::testing::awaitTask(reference.name()); }), expected);
    }

    void contentReferenceReadsThroughTheHost() {
        ContentHost content;
        content.content = QByteArray(k3MiB + 5, 'r');
        content.info["size"] = content.content.size();
        SelectedSource source(&content.messenger, "bookmark:abc");
        QVERIFY(source.isContentReference());
        QVERIFY(corvalix::testing::awaitTask(source.exists()));
        QCOMPARE(corvalix::testing::awaitTask(source.length()), qint64(k3MiB + 5));
        QByteArray all;
        corvalix::testing::awaitTask(source.openRead([&all](const QByteArray& chunk) {
            all += chunk;
            return true;
        }));
        QCOMPARE(all, content.content);
        // For k3MiB + 5 bytes there are three requests of k3MiB each: the first returns 3 MiB, the
        // second the remaining 5 bytes, and the third an empty chunk after which reading stops.
        // Then there is exactly one close.
        QCOMPARE(content.counts, (QList<qint64>{k3MiB, k3MiB, k3MiB}));
        QCOMPARE(content.closes, 1);
        QCOMPARE(content.host.count("closeSelectedFile"), 1);
    }

    void contentLengthWithoutASizeIsCounted() {
        ContentHost content;
        content.content = QByteArray(1000, 'c');
        // A size of -1 makes length read the content to count its 1000 bytes, and the handle it
        // opened is still closed.
        content.info = Json{{"name", "a.pdf"}, {"size", -1}};
        SelectedSource source(&content.messenger, "content://x");
        QCOMPARE(corvalix::testing::awaitTask(source.length()), qint64(1000));
        QCOMPARE(content.closes, 1);
    }

    void contentProtocolBreaks_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no handle") << "null-handle" << QString("native:") + SelectedSource::kOpenFailedText;
        QTest::newRow("empty handle") << "empty-handle" << QString("native:") + SelectedSource::kOpenFailedText;
        // The buffer is longer than one request, so the first read asks for k3MiB and receives
        // k3MiB + 1 bytes.
        QTest::newRow("more bytes than asked") << "extra" << QString("native:") + SelectedSource::kInvalidResponseText;
        QTest::newRow("over the reader's limit") << "limit" << QString("native:") + SelectedSource::kTooLargeText;
    }
    void contentProtocolBreaks() {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        ContentHost content;
        content.content = QByteArray(20, 'c');
        if (fault == "null-handle") content.openAnswer = nullptr;
        if (fault == "empty-handle") content.openAnswer = "";
        if (fault == "extra") {
            content.content = QByteArray(k3MiB + 10, 'c');
            content.extraBytes = 1;
        }
        SelectedSource source(&content.messenger, "content://x");
        // Only the limit row lowers the limit to 10, against 20 bytes on offer.
        const qint64 limit = fault == "limit" ? 10 : SelectedSource::kDefaultLimit;
        QCOMPARE(failureText([&] {
                     corvalix::testing::awaitTask(source.openRead([](const QByteArray&) { return true; }, limit));
                 }),
                 expected);
        // The single request asks for the limit plus one byte, enough to show the content exceeds
        // 10.
        if (fault == "limit") QCOMPARE(content.counts, QList<qint64>{11});
        // A reader that got a handle always gives it back.
        QTRY_COMPARE_WITH_TIMEOUT(content.closes, fault.endsWith("handle") ? 0 : 1, corvalix::testing::kTryLimit);
    }

    void closeTwiceClosesOnce() {
        ContentHost content;
        content.content = QByteArray(5, 'c');
        SelectedSource source(&content.messenger, "content://x");
        auto reader = corvalix::testing::awaitTask(source.open());
        QCOMPARE(corvalix::testing::awaitTask(reader->read(3)), QByteArray("ccc"));
        corvalix::testing::awaitTask(reader->close());
        corvalix::testing::awaitTask(reader->close());
        // Dropping the reader and spinning the loop once lets any close triggered by its
        // destruction run; that must not add a second close.
        reader.reset();
        QTest::qWait(0);
        QCOMPARE(content.closes, 1);
    }

    void listenerCanStopEarly() {
        ContentHost content;
        content.content = QByteArray(k3MiB * 2, 's');
        SelectedSource source(&content.messenger, "content://x");
        int chunks = 0;
        // The listener returns false after its first chunk, so only one read request goes out even
        // though 6 MiB is on offer, and the handle is still closed.
        corvalix::testing::awaitTask(source.openRead([&chunks](const QByteArray&) { return ++chunks < 1; }));
        QCOMPARE(chunks, 1);
        QCOMPARE(content.counts.size(), 1);
        QCOMPARE(content.closes, 1);
    }

    // A path that comes back from a sealed draft may name a FIFO by now. Opening one for reading
    // waits for a writer; the source must refuse it at once instead. Should it ever wait, a writer
    // turns up after a few seconds, so a regression fails this test rather than hanging it.
    void nonRegularPathsAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("directory") << "directory";
    }
    void nonRegularPathsAreRefused() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("draft-attachment"));
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("draft-attachment")));
        std::atomic<bool> stop{false};
        // After up to 100 sleeps of 50 ms, a FIFO gets a write-side open so a reader blocked on it
        // would wake. The stop flag ends the wait early once the outcome is known.
        std::thread writer([&] {
            for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stop || kind != "fifo") return;
            // O_NONBLOCK keeps the writer from blocking when no reader holds the FIFO open; that
            // open then fails and is skipped.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        BinaryMessenger messenger;
        testing::FakeHost host(&messenger);
        SelectedSource source(&messenger, path);
        const QString outcome =
            failureText([&] { corvalix::testing::awaitTask(source.openRead([](const QByteArray&) { return true; })); });
        // The thread is stopped and joined before the comparison because QCOMPARE returns early on
        // a mismatch, and the thread captures locals by reference.
        stop = true;
        writer.join();
        QCOMPARE(outcome, QString("native:") + SelectedSource::kOpenFailedText);
    }
};

QTEST_GUILESS_MAIN(SelectedSourceTest)
#include "selected_source_test.moc"
