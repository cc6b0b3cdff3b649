// MirvakD: start-up, the scan loop, and the orderly stop on SIGTERM or SIGINT.
// SIGHUP and SIGPIPE never end it.
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "base/DebugLog.h"
#include "config/GlobalSettings.h"
#include "daemon/CommandLine.h"
#include "daemon/Environment.h"
#include "daemon/PidFile.h"
#include "daemon/Signals.h"
#include "device/ThreadStop.h"
#include "manager/Manager.h"
#include "manager/StatusFile.h"

namespace {

// Lives as long as the process: the manager and every device object point to it.
GlobalSettings g_Settings;

}  // namespace

int main(int argc, char** argv) {
    InstallHangupAndPipeHandlers();
    // The state directory decides where the settings file is read from.
    if (TakeStateDirOption(argc, argv, stderr) != 0)
        return 1;
    LoadDefaultSettings(g_Settings);
    ReadGlobalSettings(g_Settings);
    ParseCommandLine(argc, argv, g_Settings);
    HandleOptions(g_Settings);
    ResolveAccessGroup(g_Settings);
    PrintGlobalSettings(g_Settings);

    if (g_Settings.bForeground) {
        DLOG(DBG_MAIN, "Run process in the foreground");
    } else {
        DLOG(DBG_MAIN, "Run process as a background daemon");
        KeepStartErrorStream();
        if (daemon(0, 0) != 0)
            DLOG_ERR(DBG_MAIN, "Detaching failed, running in the foreground");
    }
    InstallStopDaemonHandlers();

    // SIGUSR1 is the wake-up of a device thread's stop; from outside it is no
    // request. Its handler takes away the default action (ending the
    // process) before any device thread exists, and the main thread keeps
    // it blocked, so a process-directed one never cuts short a pause, a
    // shell command or a command wait here and goes to a device thread's
    // wait, which ignores it.
    InstallStopHandler();
    BlockStopSignal(nullptr);

    GetEnvironment();
    CheckOlderInstance(g_Settings);
    // Only a start that goes on to run clears the logs of earlier runs: -v,
    // -h, -k and a start that yields must leave them for whoever reads them.
    RemoveOldDebugLogs();
    WritePidFile();
    ReleaseStartErrorStream();
    NoteDaemonStart();

    CManager* manager = new (std::nothrow) CManager(g_Settings);
    if (!manager) {
        DLOG_ERR(DBG_MAIN, "Create new CManager failed");
        exit(1);
    }
    WriteStatusFile(*manager);
    DLOG(DBG_MAIN, "Loop in endless scan");
    manager->EndlessScanLoop();

    const int signal = StopDaemonSignal.load();
    manager->RemoveAllDevices();
    // No daemon serves anything now: mirvakctl must not find a status.
    RemoveStatusFile();
    delete manager;
    RemovePidFile();
    DLOG(DBG_MAIN, "MirvakD stopped in order on signal %d", signal);
    return 0;
}
