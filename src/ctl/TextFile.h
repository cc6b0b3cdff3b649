// Reads a small file whole into a fixed buffer, for mirvakctl's looks at the
// status file and at /proc.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// At most size - 1 bytes of the file at path (a host path), terminated; its
// length, or -1 when it cannot be opened or is no regular file (files of
// /proc and /sys are). Never follows a link or waits on a FIFO.
inline ssize_t ReadTextFile(const char* path, char* text, size_t size) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < size - 1) {
        const ssize_t n = read(fd, text + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text[got] = '\0';
    return static_cast<ssize_t>(got);
}
