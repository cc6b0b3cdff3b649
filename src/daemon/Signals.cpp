// The removal signal of the main thread and the root check.
#include "daemon/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon/DebugLog.h"

std::atomic<uint8_t> bDeviceExistCheck{0};

// Runs in the middle of whatever the main thread was doing: it only stores to
// the lock-free byte. The scan loop writes the notice when it sees the flag.
void PnPSignalHandler(int signal) {
    if (signal == SIGUSR2)
        bDeviceExistCheck.store(1);
}

void CheckRootPermission() {
    if (getuid() != 0) {
        DLOG(DBG_INIT, "Errot: Permission is not root. Please execute driver with root permission!");
        exit(255);
    }
}
