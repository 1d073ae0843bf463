#include "app/recovery/attempt_draft_store.h"
#include "app/service/failures.h"
#include "store_fixture.h"
#include "versioned_record.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

using namespace corvalix;
using namespace corvalix::app;
using corvalix::testing::StoreFixture;

namespace {

const QString kScope = QString(64, QLatin1Char('c'));

// A running helper process; killed when it goes away.
class Child {
public:
    Child(const QStringList& arguments, const QByteArray& key) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(STORE_CHILD), arguments);
        if (!m_process.waitForStarted(10000)) throw std::runtime_error("the helper did not start");
        m_process.write(key.toHex() + "\n");
        m_process.waitForBytesWritten(5000);
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QByteArray line() {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(20000)) return QByteArray();
        return m_process.readLine().trimmed();
    }
    void send(const QByteArray& text) {
        m_process.write(text + "\n");
        m_process.waitForBytesWritten(5000);
    }
    void killHard() {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace

class StoreProcessesTest : public QObject {
    Q_OBJECT
private slots:
    // A writer killed at random moments leaves either no record yet or one complete version.
    void killedWriterLeavesAWholeVersion() {
        StoreFixture f;
        AttemptDraftStore reader(&f.messenger, f.directory);
        qint64 nextVersion = 1;
        qint64 highestSeen = 0;
        int survivors = 0;
        auto* random = QRandomGenerator::global();
        for (int kill = 0; kill < 200; ++kill) {
            Child child({"write", f.directory, kScope, QString::number(nextVersion)}, f.host.recoveryKey());
            QCOMPARE(child.line(), QByteArray("ready"));
            // Up to 40 ms of writing before the kill lands: sometimes before the first rename,
            // mostly in the middle of a write.
            const int wait = static_cast<int>(random->bounded(40));
            if (wait > 0) child.process().waitForFinished(wait);
            QCOMPARE(child.process().state(), QProcess::Running);
            child.killHard();

            const auto found = corvalix::testing::awaitTask(reader.read(kScope));
            if (!found) {
                QCOMPARE(highestSeen, qint64(0));  // a record once on disk never disappears
            } else {
                ++survivors;
                const qint64 version = (*found)["version"].get<qint64>();
                QVERIFY(version >= highestSeen);
                QVERIFY(version < nextVersion + 100000);
                Json expected = testing::versionedRecord(version);
                expected["scope"] = kScope.toStdString();
                QCOMPARE(*found, expected);
                highestSeen = version;
            }
            // Each run starts above everything an earlier run could have written.
            nextVersion += 100000;
        }
        QVERIFY(survivors > 100);
    }

    void secondProcessIsRefusedUntilTheFirstLetsGo_data() {
        QTest::addColumn<bool>("killFirst");
        QTest::newRow("first releases") << false;
        QTest::newRow("first is killed") << true;
    }
    void secondProcessIsRefusedUntilTheFirstLetsGo() {
        QFETCH(bool, killFirst);
        StoreFixture f;
        Child first({"lock", f.directory, kScope}, f.host.recoveryKey());
        QCOMPARE(first.line(), QByteArray("held"));
        {
            Child second({"lock", f.directory, kScope}, f.host.recoveryKey());
            QCOMPARE(QString::fromUtf8(second.line()), QString::fromLatin1(AttemptDraftStore::kAlreadyOpenText));
        }
        AttemptDraftStore here(&f.messenger, f.directory);
        QVERIFY_THROWS_EXCEPTION(NativeFailure, here.acquire(kScope));
        if (killFirst) {
            first.killHard();
        } else {
            first.send("release");
            QCOMPARE(first.line(), QByteArray("released"));
        }
        Child third({"lock", f.directory, kScope}, f.host.recoveryKey());
        QCOMPARE(third.line(), QByteArray("held"));
    }
};

QTEST_GUILESS_MAIN(StoreProcessesTest)
#include "store_processes_test.moc"
