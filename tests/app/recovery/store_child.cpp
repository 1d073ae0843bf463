// Helper process for the store tests. Reads the sealing key (hex) from its first stdin line, then:
//   write <directory> <scope> <first-version>: prints "ready", waits for a "go" line, then writes
//     records of growing versions until killed, printing "first" once the first is on disk (the
//     test starts many at once, then lets each go just before its kill);
//   lock <directory> <scope>: acquires the scope, prints "held" (or the failure), releases on a
//     "release" line, prints "released" and waits for stdin to close.
#include "app/recovery/attempt_draft_store.h"
#include "app/service/failures.h"
#include "support/await_task.h"
#include "support/fake_host.h"
#include "versioned_record.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

#include <qcoro/qcorotask.h>

using namespace corvalix;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5 && argc != 4) return 2;
    std::string keyHex;
    std::getline(std::cin, keyHex);
    BinaryMessenger messenger;
    testing::FakeHost host(&messenger);
    host.setRecoveryKey(QByteArray::fromHex(QByteArray::fromStdString(keyHex)));
    const std::string mode = argv[1];
    app::AttemptDraftStore store(&messenger, QString::fromLocal8Bit(argv[2]));
    const QString scope = QString::fromLatin1(argv[3]);
    if (mode == "write" && argc == 5) {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        if (!std::getline(std::cin, go) || go != "go") return 2;
        for (qint64 version = std::stoll(argv[4]);; ++version) {
            corvalix::testing::awaitTask(store.write(scope, testing::versionedRecord(version)));
            if (version == std::stoll(argv[4])) {
                std::printf("first\n");
                std::fflush(stdout);
            }
        }
    }
    if (mode == "lock") {
        try {
            store.acquire(scope);
            std::printf("held\n");
        } catch (const NativeFailure& failure) {
            std::printf("%s\n", failure.message().toUtf8().constData());
        }
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "release") {
                store.release();
                std::printf("released\n");
                std::fflush(stdout);
            }
        }
        return 0;
    }
    return 2;
}
