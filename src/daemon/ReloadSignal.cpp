// The SIGHUP handler: one store, taken by the scan loop at its next turn.
#include "daemon/ReloadSignal.h"

#include <signal.h>

#include <cstring>

#include "base/DebugLog.h"
#include "base/SignalFlags.h"

void ReloadSignalHandler(int signal) {
    if (signal == SIGHUP)
        bReloadSettings.store(1);
}

int InstallReloadHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = ReloadSignalHandler;
    sigemptyset(&action.sa_mask);
    // Calls of the main thread that it cuts are restarted, as for SIGUSR2:
    // the scan turn takes the flag within a pause, and a wait for the
    // kernel (poll) still returns on it.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGHUP, &action, nullptr) != 0) {
        DLOG_ERR(DBG_MAIN, "Set up the SIGHUP handler failed");
        return -1;
    }
    return 0;
}
