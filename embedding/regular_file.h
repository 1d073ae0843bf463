#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace corvalix {

// Opens `path` for reading without blocking and without following a final link, and keeps it only
// when it is a regular file. A FIFO or a device planted at a path we read would otherwise hold the
// caller in open() or read() for good. Returns the descriptor for the caller to own, or -1 with errno
// set: the open's own error (ENOENT for a missing file), or EINVAL for anything but a regular file.
inline int openRegularFileForReading(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = EINVAL;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace corvalix
