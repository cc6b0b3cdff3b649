// read(2) and write(2) of the report path, straight to the kernel. In a
// process with more than one thread the C library turns each call of these
// cancellation points into three: it switches the thread to asynchronous
// cancellation (an atomic update of the thread's state), makes the call and
// switches back (another). The daemon cancels no thread (a thread ends on
// its own, at its waits: see device/ThreadStop.cpp), so a report's read and
// its frame's write need none of it.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// ThreadSanitizer learns from its own read and write that data handed over
// through a descriptor was written before it was read: its builds keep the
// C library's calls.
#if defined(__SANITIZE_THREAD__)
#define MIRVAK_DIRECT_IO 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRVAK_DIRECT_IO 0
#endif
#endif
#ifndef MIRVAK_DIRECT_IO
#define MIRVAK_DIRECT_IO 1
#endif

namespace plat {

inline ssize_t DirectRead(int fd, void* buffer, size_t size) {
#if MIRVAK_DIRECT_IO
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, size));
#else
    return read(fd, buffer, size);
#endif
}

inline ssize_t DirectWrite(int fd, const void* buffer, size_t size) {
#if MIRVAK_DIRECT_IO
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, size));
#else
    return write(fd, buffer, size);
#endif
}

}  // namespace plat
