// Probing one serial or PS/2 port for a controller of ours.
#include "manager/SerialDiscovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Platform.h"
#include "base/SerialLine.h"
#include "manager/Manager.h"
#include "manager/ScanStop.h"
#include "protocol/CommandFraming.h"
#include "protocol/Verification.h"

namespace {

constexpr uint8_t kIfaceRS232 = 1;
constexpr uint8_t kIfacePS2 = 2;
constexpr int kFailurePauseMs = 50;

// A daemon is a session leader without a terminal: opening a tty without
// O_NOCTTY would make the port its controlling terminal, and a hang-up on
// the line would then end the daemon with SIGHUP.
constexpr int kPortOpenFlags = O_RDWR | O_NONBLOCK | O_NOCTTY;

// The challenge, then the boot-firmware question on the same context. Each
// waits 200 ms for its answer; a stop request (whose signal cuts the wait
// short) skips the question not yet asked.
int AskController(int fd, uint8_t iface) {
    if (ScanStopRequested())
        return -1;
    VerifyContext context;
    int result = VerifyProcedure(&context, fd, iface, 0, 1);
    if (result != 0 && !ScanStopRequested())
        result = IsItBFW(&context, fd, iface);
    return result;
}

// The pause after a failed probe, unless the daemon is stopping.
void PauseAfterFailure() {
    if (!ScanStopRequested())
        SleepMs(0, kFailurePauseMs);
}

// One rate: raw line at the rate, ask, put the line back as it was.
int ProbeAtRate(int fd, int rate) {
    SetBaudRate(fd, rate, 1);
    int result = AskController(fd, kIfaceRS232);
    SetBaudRate(fd, rate, 0);
    return result;
}

}  // namespace

bool PortPathExists(const char* portPath) {
    plat::HostPath host(portPath);
    struct stat st;
    return host.Result() == 0 && stat(host.c_str(), &st) == 0;
}

int CheckRS232Port(GlobalSettings& settings, const char* portPath) {
    DLOG(DBG_SCAN, "Entering %s.", "CheckRS232Device");
    int fd = plat::Open(portPath, kPortOpenFlags);
    if (fd < 0) {
        DLOG(DBG_SCAN,
             "Open port [%s] failed with fd=%d. This may be caused by executing with non-root permission.",
             portPath, fd);
        return -1;
    }

    if (settings.BaudRate != 0) {
        DLOG(DBG_SCAN, "Set Baudrate to [%d]", settings.BaudRate);
        if (ProbeAtRate(fd, settings.BaudRate) != 0) {
            PauseAfterFailure();
            close(fd);
            return -1;
        }
        settings.DeviceBaudRate = settings.BaudRate;
        close(fd);
        return 0;
    }

    for (int rate : kProbeRates) {
        if (ScanStopRequested())
            break;
        DLOG(DBG_SCAN, "Baudrate [%d]", rate);
        if (ProbeAtRate(fd, rate) == 0) {
            settings.DeviceBaudRate = rate;
            close(fd);
            return 0;
        }
        PauseAfterFailure();
    }
    close(fd);
    return -1;
}

int CheckRS232Device(CManager& manager, const char* portPath) {
    return CheckRS232Port(*manager.m_pSettings, portPath);
}

int CheckPS2Port(const char* portPath) {
    int fd = plat::Open(portPath, kPortOpenFlags);
    if (fd < 0) {
        DLOG(DBG_SCAN, "Open port [%s] failed", portPath);
        return kPortOpenFailed;
    }
    int result = AskController(fd, kIfacePS2);
    close(fd);
    return result;
}
