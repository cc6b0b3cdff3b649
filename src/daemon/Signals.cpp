// The removal signal of the main thread and the root check.
#include "daemon/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"

// Runs in the middle of whatever the main thread was doing: it only stores to
// the lock-free byte. The scan loop writes the notice when it sees the flag.
void PnPSignalHandler(int signal) {
    if (signal == SIGUSR2)
        bDeviceExistCheck.store(1);
}

void StopDaemonHandler(int signal) {
    StopDaemonSignal.store(signal);
}

int InstallStopDaemonHandlers() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = StopDaemonHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the scan loop's pause must end on it
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
        DLOG_ERR(DBG_MAIN, "Set up the SIGTERM and SIGINT handlers failed");
        return -1;
    }
    return 0;
}

void CheckRootPermission() {
    if (getuid() != 0) {
        DLOG(DBG_INIT, "Errot: Permission is not root. Please execute driver with root permission!");
        exit(255);
    }
}
