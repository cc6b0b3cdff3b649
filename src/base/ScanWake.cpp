// The main thread's wake-up pipe.
#include "base/ScanWake.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Threads signal the main loop by writing a byte to a non-blocking pipe; until it exists both ends
// are -1, and waking or draining does nothing.
std::atomic<int> g_ReadEnd{-1};
std::atomic<int> g_WriteEnd{-1};

}  // namespace

int OpenScanWake() {
    if (g_ReadEnd.load() >= 0)
        return g_ReadEnd.load();
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    // Stored before the read end, so whoever sees a read end can already wake the loop.
    g_WriteEnd.store(ends[1]);
    g_ReadEnd.store(ends[0]);
    return ends[0];
}

void WakeScanLoop() {
    const int fd = g_WriteEnd.load();
    if (fd < 0)
        return;
    const int saved = errno;
    const char byte = 1;
    // A full pipe wakes the loop already.
    ssize_t written = write(fd, &byte, 1);
    (void)written;
    // The caller must not see the EAGAIN of a full pipe.
    errno = saved;
}

void DrainScanWake() {
    const int fd = g_ReadEnd.load();
    if (fd < 0)
        return;
    char bytes[64];
    while (read(fd, bytes, sizeof(bytes)) > 0) {
    }
}
