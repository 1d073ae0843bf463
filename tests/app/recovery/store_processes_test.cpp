#include "app/recovery/attempt_draft_store.h"
#include "app/service/failures.h"
#include "store_fixture.h"
#include "versioned_record.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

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
        if (!m_process.waitForStarted(60000)) throw std::runtime_error("the helper did not start");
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
            if (!m_process.waitForReadyRead(120000)) return QByteArray();  // only a hang takes this long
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
    // A writer killed at random moments leaves either no record yet or one complete version. The
    // kills run in lanes, each its own folder and sequence: every lane's writers start together (a
    // sanitizer build's start-up is most of the cost), then each is let go and killed in turn.
    void killedWriterLeavesAWholeVersion() {
        constexpr int kKills = 200;
        struct Lane {
            StoreFixture f;
            AttemptDraftStore reader{&f.messenger, f.directory};
            qint64 nextVersion = 1;
            qint64 highestSeen = 0;
        };
        const int laneCount = std::clamp(QThread::idealThreadCount(), 2, 8);
        std::vector<std::unique_ptr<Lane>> lanes;
        for (int i = 0; i < laneCount; ++i) lanes.push_back(std::make_unique<Lane>());
        int kills = 0;
        int survivors = 0;
        auto* random = QRandomGenerator::global();
        while (kills < kKills) {
            const int batch = std::min(laneCount, kKills - kills);
            std::vector<std::unique_ptr<Child>> children;
            for (int i = 0; i < batch; ++i) {
                Lane& lane = *lanes[i];
                children.push_back(std::make_unique<Child>(
                    QStringList{"write", lane.f.directory, kScope, QString::number(lane.nextVersion)},
                    lane.f.host.recoveryKey()));
            }
            for (auto& child : children) QCOMPARE(child->line(), QByteArray("ready"));
            for (int i = 0; i < batch; ++i) {
                Child& child = *children[i];
                child.send("go");
                // Up to 40 ms of writing before the kill lands: one kill in four counts from the go,
                // so it sometimes lands before the first rename; the others count from the first
                // record on disk, so they land in the middle of a later write however slowly a loaded
                // machine writes.
                if (random->bounded(4) != 0) QCOMPARE(child.line(), QByteArray("first"));
                const int wait = static_cast<int>(random->bounded(40));
                if (wait > 0) child.process().waitForFinished(wait);
                QCOMPARE(child.process().state(), QProcess::Running);
                child.killHard();
                ++kills;
            }
            for (int i = 0; i < batch; ++i) {
                Lane& lane = *lanes[i];
                const auto found = corvalix::testing::awaitTask(lane.reader.read(kScope));
                if (!found) {
                    QCOMPARE(lane.highestSeen, qint64(0));  // a record once on disk never disappears
                } else {
                    ++survivors;
                    const qint64 version = (*found)["version"].get<qint64>();
                    QVERIFY(version >= lane.highestSeen);
                    QVERIFY(version < lane.nextVersion + 100000);
                    Json expected = testing::versionedRecord(version);
                    expected["scope"] = kScope.toStdString();
                    QCOMPARE(*found, expected);
                    lane.highestSeen = version;
                }
                // Each run starts above everything an earlier run could have written.
                lane.nextVersion += 100000;
            }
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
