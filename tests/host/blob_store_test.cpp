#include "host/tpm.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvalix::host;

// The key blobs sit in a folder the user can write to. Whatever is planted at a blob's name, reading
// it must answer at once: the host reads it on the first signed request, and a read that waits for
// good also keeps the exit guard from ever running.
class BlobStoreTest : public QObject {
    Q_OBJECT
private slots:
    void plantedBlobs_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("regular file") << "file" << "read";
        QTest::newRow("missing") << "missing" << "absent";
        QTest::newRow("fifo") << "fifo" << "error";
        QTest::newRow("directory") << "directory" << "error";
        QTest::newRow("link to a blob") << "link" << "error";
    }
    void plantedBlobs() {
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("device-key.v1"));
        const QByteArray native = QFile::encodeName(path);
        if (kind == "file" || kind == "link") {
            QFile f(dir.filePath(QStringLiteral("blob")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("blob bytes");
            f.close();
            if (kind == "file") QVERIFY(f.rename(path));
            else QCOMPARE(::symlink(QFile::encodeName(f.fileName()).constData(), native.constData()), 0);
        }
        if (kind == "fifo") QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        if (kind == "directory") QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("device-key.v1")));

        // Should the read ever wait on the FIFO, a writer turns up after a few seconds, so a
        // regression fails here instead of hanging the suite.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stop || kind != "fifo") return;
            const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        QString got;
        try {
            const auto blob = BlobStore(dir.path()).read(QStringLiteral("device-key.v1"));
            got = !blob ? QStringLiteral("absent") : *blob == "blob bytes" ? QStringLiteral("read") : QStringLiteral("wrong");
        } catch (const TpmError&) {
            got = QStringLiteral("error");
        }
        stop = true;
        writer.join();
        QCOMPARE(got, outcome);
    }
};

QTEST_GUILESS_MAIN(BlobStoreTest)
#include "blob_store_test.moc"
