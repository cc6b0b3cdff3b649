// What the daemon learns of its system at start (Android release, kernel
// version, processor, the maker's USB devices), and the one runner for shell
// commands whose output the daemon reads.
#include "daemon/Environment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

#include "daemon/DebugLog.h"
#include "daemon/EnvironmentProbe.h"
#include "daemon/Signals.h"
#include "platform/Platform.h"

int32_t AndroidVersionMajor = 0;
int32_t AndroidVersionMinor = 0;
int32_t KernelVersionMajor = 0;
int32_t KernelVersionMinor = 0;
int32_t KernelVersionPatch = 0;
int32_t CmdShiftLength = 0;

namespace {

constexpr size_t kShellCommandSize = 512;

void RemoveScratch(const char* scratchPath) {
    plat::HostPath host(scratchPath);
    if (host.Result() == 0)
        unlink(host.c_str());
}

// The probes read their output, close it and remove the scratch file.
void CloseScratch(FILE* output) {
    fclose(output);
    RemoveScratch(kScratchFilePath);
}

}  // namespace

FILE* RunShellCommand(const char* command, const char* scratchPath) {
    char line[kShellCommandSize];
    int written = snprintf(line, sizeof(line), "%s 1>/dev/null 2>/dev/null", command);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(line) || plat::RunShell(line) != 0) {
        DLOG(DBG_MAIN, "Command %s output to /dev/null failed.", command);
        return nullptr;
    }

    // The capture file is made afresh and exclusively, never through a link
    // left at its name, and it is read back through our own descriptor.
    plat::HostPath host(scratchPath);
    if (host.Result() != 0) {
        DLOG(DBG_INIT, "fopen file %s failed", scratchPath);
        return nullptr;
    }
    unlink(host.c_str());
    int fd = plat::Open(scratchPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        DLOG(DBG_INIT, "fopen file %s failed", scratchPath);
        return nullptr;
    }

    // Standard error joins standard output; two separate redirections to one
    // file would each start at offset 0 and overwrite each other.
    written = snprintf(line, sizeof(line), "%s 1>%s 2>&1", command, host.c_str());
    if (written < 0 || static_cast<size_t>(written) >= sizeof(line) || plat::RunShell(line) != 0) {
        DLOG(DBG_MAIN, "Couldn't get system kernel version.");
        close(fd);
        unlink(host.c_str());
        return nullptr;
    }

    FILE* output = nullptr;
    if (lseek(fd, 0, SEEK_SET) == 0)
        output = fdopen(fd, "r");
    if (!output) {
        DLOG(DBG_INIT, "fopen file %s failed", scratchPath);
        close(fd);
        unlink(host.c_str());
        return nullptr;
    }
    return output;
}

namespace {

// The first word of output (at most 127 characters), "" when there is none.
void ReadFirstWord(FILE* output, char (&word)[128]) {
    if (fscanf(output, "%127s", word) != 1)
        word[0] = '\0';
}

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
    ReadFirstWord(file, word);
    fclose(file);
    DLOG(DBG_INIT, "Android release taken from %s", kReleasePropertyPath);
    return true;
}

}  // namespace

void GetAndroidVersion() {
    DLOG(DBG_INIT, "Entering %s", "GetAndroidVersion");
    char word[128] = {};
    if (!ReadReleaseFromRoot(word)) {
        FILE* output = RunShellCommand("getprop ro.build.version.release", kScratchFilePath);
        if (!output) {
            DLOG(DBG_INIT, "Get Android Version failed");
            return;
        }
        ReadFirstWord(output, word);
        CloseScratch(output);
    }
    ParseAndroidRelease(word, AndroidVersionMajor, AndroidVersionMinor);
    DLOG(DBG_MAIN, "Android Version: %d.%d", AndroidVersionMajor, AndroidVersionMinor);
}

void GetKernelVersion() {
    DLOG(DBG_MAIN, "Entering %s", "GetKernelVersion");
    char command[kShellCommandSize];
    plat::HostPath version("/proc/version");
    int written = snprintf(command, sizeof(command), "cat %s", version.c_str());
    FILE* output = nullptr;
    if (written > 0 && static_cast<size_t>(written) < sizeof(command) && version.Result() == 0)
        output = RunShellCommand(command, kScratchFilePath);
    if (!output) {
        DLOG(DBG_MAIN, "Get Kernel Version failed");
        return;
    }
    char text[65] = {};
    size_t got = fread(text, 1, 64, output);
    ParseKernelVersion(text, got, KernelVersionMajor, KernelVersionMinor, KernelVersionPatch);
    DLOG(DBG_MAIN, "Kernel_Version = %d.%d.%d", KernelVersionMajor, KernelVersionMinor, KernelVersionPatch);
    CloseScratch(output);
}

void GetCPUinfo() {
    DLOG(DBG_MAIN, "Entering %s", "GetCPUinfo");
    FILE* output = RunShellCommand("uname -m", kScratchFilePath);
    if (!output) {
        DLOG(DBG_MAIN, "Get CPU Info failed");
        return;
    }
    char joined[512] = {};
    size_t used = 0;
    char word[64];
    while (fscanf(output, "%63s", word) == 1) {
        size_t length = strnlen(word, sizeof(word));
        size_t room = sizeof(joined) - 1 - used;
        if (length > room)
            length = room;
        memcpy(joined + used, word, length);
        used += length;
        joined[used] = '\0';
    }
    DLOG(DBG_MAIN, "CPU = %s", joined);
    CloseScratch(output);
}

void ListYRVEUsbDevice() {
    DLOG(DBG_MAIN, "Entering %s", "ListYRVEUsbDevice");
    FILE* output = RunShellCommand("busybox lsusb", kScratchFilePath);
    if (!output) {
        DLOG(DBG_MAIN, "List YRVE USB Device failed");
        return;
    }
    char word[64];
    int number = 0;
    while (fscanf(output, "%63s", word) == 1) {
        if (const char* product = MakerProductInLsusbWord(word)) {
            ++number;
            DLOG(DBG_MAIN, "All avaialbe connected USB Device #%d. PID: %s", number, product);
        }
    }
    CloseScratch(output);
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
