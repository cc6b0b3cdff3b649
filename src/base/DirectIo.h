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

namespace plat {

inline ssize_t DirectRead(int fd, void* buffer, size_t size) {
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, size));
}

inline ssize_t DirectWrite(int fd, const void* buffer, size_t size) {
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, size));
}

}  // namespace plat
