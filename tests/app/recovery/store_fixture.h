#pragma once

#include "app/recovery/attempt_draft_store.h"
#include "embedding/method_channel.h"
#include "support/await_task.h"
#include "support/fake_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace corvalix::testing {

// A FakeHost sealing with an in-memory key and a store over a fresh temporary recovery directory.
struct StoreFixture {
    BinaryMessenger messenger;
    FakeHost host{&messenger};
    QTemporaryDir root;
    QString directory = QDir(root.path()).filePath(QStringLiteral("answer-recovery"));

    QString file(const QString& scope, const char* suffix = ".draft") const {
        return QDir(directory).filePath(scope + QString::fromLatin1(suffix));
    }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void put(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
        f.write(content);
    }
};

// Awaits a task on a nested event loop and reports its failure as (type, message) rather than throwing.
template <typename T>
std::optional<std::exception_ptr> failureOf(QCoro::Task<T> task) {
    try {
        corvalix::testing::awaitTask(std::move(task));
        return std::nullopt;
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace corvalix::testing
