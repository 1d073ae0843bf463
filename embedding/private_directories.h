#pragma once

#include "unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace corvalix {

struct DirectoryFailure {
    const char* step = nullptr;  // null: the folder is there
    int error = 0;
};

// Creates `path` and its missing parents with mode 0700. A new folder is only durable once the
// folder that holds it has been synced, so the parent of every level made here is synced before
// returning; levels that already existed are left alone.
template <typename SyncDirectory>
DirectoryFailure createPrivateDirectories(const QString& path, SyncDirectory syncDirectory) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString parent = current.isEmpty() ? QStringLiteral("/") : current;
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0) {
            UniqueFd dir(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.get() < 0) return {"open parent directory", errno};
            if (syncDirectory(dir.get()) != 0) return {"sync parent directory", errno};
            continue;
        }
        if (errno != EEXIST) return {"create directory", errno};
        struct stat st {};
        if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {"create directory", ENOTDIR};
    }
    return {};
}

inline DirectoryFailure createPrivateDirectories(const QString& path) {
    return createPrivateDirectories(path, [](int fd) { return ::fsync(fd); });
}

}  // namespace corvalix
