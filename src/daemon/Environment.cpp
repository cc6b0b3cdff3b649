// What the daemon learns of its system at start (Android release, kernel
// version, processor, the maker's USB devices), all by direct calls: the
// start-up starts no program.
#include "daemon/Environment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "daemon/EnvironmentProbe.h"
#include "daemon/Signals.h"
#include "daemon/SystemProbes.h"

namespace {

constexpr const char* kMakerVendor = "3c4d";

// Under a test root the release can be given as a file, which is read
// before the system is asked: a test system has no Android properties.
// Never looked at without MIRVAK_ROOT.
bool ReadReleaseFromRoot(char (&word)[128]) {
    if (plat::Root()[0] == '\0')
        return false;
    const int fd = plat::Open(kReleasePropertyPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE* file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return false;
    }
    if (fscanf(file, "%127s", word) != 1)
        word[0] = '\0';
    fclose(file);
    DLOG(DBG_INIT, "Android release taken from %s", kReleasePropertyPath);
    return true;
}

void LogMakerDevice(const char* product, void* context) {
    int& number = *static_cast<int*>(context);
    ++number;
    DLOG(DBG_MAIN, "All avaialbe connected USB Device #%d. PID: %s", number, product);
}

}  // namespace

void GetAndroidVersion() {
    DLOG(DBG_INIT, "Entering %s", "GetAndroidVersion");
    char word[128] = {};
    if (!ReadReleaseFromRoot(word) && !ReadAndroidRelease(word, sizeof(word))) {
        DLOG(DBG_INIT, "Get Android Version failed");
        return;
    }
    ParseAndroidRelease(word, AndroidVersionMajor, AndroidVersionMinor);
    DLOG(DBG_MAIN, "Android Version: %d.%d", AndroidVersionMajor, AndroidVersionMinor);
}

void GetKernelVersion() {
    DLOG(DBG_MAIN, "Entering %s", "GetKernelVersion");
    char text[65] = {};
    const int got = ReadKernelVersionText(text, sizeof(text));
    if (got < 0) {
        DLOG(DBG_MAIN, "Get Kernel Version failed");
        return;
    }
    ParseKernelVersion(text, (size_t)got, KernelVersionMajor, KernelVersionMinor, KernelVersionPatch);
    DLOG(DBG_MAIN, "Kernel_Version = %d.%d.%d", KernelVersionMajor, KernelVersionMinor, KernelVersionPatch);
}

void GetCPUinfo() {
    DLOG(DBG_MAIN, "Entering %s", "GetCPUinfo");
    char machine[65] = {};
    if (!ReadMachineName(machine, sizeof(machine))) {
        DLOG(DBG_MAIN, "Get CPU Info failed");
        return;
    }
    DLOG(DBG_MAIN, "CPU = %s", machine);
}

void ListYRVEUsbDevice() {
    DLOG(DBG_MAIN, "Entering %s", "ListYRVEUsbDevice");
    int number = 0;
    if (ForEachMakerUsbDevice(kMakerVendor, LogMakerDevice, &number) < 0)
        DLOG(DBG_MAIN, "List YRVE USB Device failed");
}

void GetEnvironment() {
    DLOG(DBG_MAIN, "===============   Entering %s   ===============", "GetEnvironment");
    GetAndroidVersion();
    GetKernelVersion();
    GetCPUinfo();
    CmdShiftLength = CmdShiftFor(KernelVersionMajor, KernelVersionMinor, KernelVersionPatch);
    ListYRVEUsbDevice();
    CheckRootPermission();
    // BSD semantics of signal(): the handler stays installed and interrupted
    // calls are restarted.
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = PnPSignalHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    DLOG(DBG_MAIN, "---------------  Done with %s   ---------------", "GetEnvironment");
}
