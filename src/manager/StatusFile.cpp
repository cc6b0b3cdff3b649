// The status file: collected from the manager's devices and failed ports,
// and replaced atomically.
#include "manager/StatusFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "device/DeviceObject.h"
#include "manager/Manager.h"

namespace {

// Builds a snapshot of the manager's device list and retry table, formats it as text and swaps it
// in for the published file. A raised bStatusChanged takes PublishStatusIfChanged into
// WriteStatusFile, which hands the text to ReplaceStatusFile. NoteFailedSetup stores a failed
// port's last status in the manager, and WriteStatusFile later joins it to the retry table by port
// path. NoteDaemonStart has to run before the first write, or the start time goes out as 0.
int32_t g_DaemonPid = 0;
int64_t g_DaemonStarted = 0;

int64_t NowSeconds() {
    return (int64_t)time(nullptr);
}

}  // namespace

void NoteDaemonStart() {
    g_DaemonPid = (int32_t)getpid();
    g_DaemonStarted = NowSeconds();
}

void NoteFailedSetup(CManager& manager, const ControllerStatus& status) {
    int slot = -1;
    for (int i = 0; i < manager.m_FailedStatusUsed; ++i)
        if (strcmp(manager.m_FailedStatus[i].port, status.port) == 0)
            slot = i;
    if (slot < 0) {
        // Full: the oldest entry goes, as the retry table forgets too.
        if (manager.m_FailedStatusUsed < kPortRetrySlots)
            slot = manager.m_FailedStatusUsed++;
        else
            slot = 0;
    }
    manager.m_FailedStatus[slot] = status;
}

int WriteStatusFile(const CManager& manager) {
    static DaemonStatus status;  // main thread only; too large for its stack
    memset(&status, 0, sizeof(status));
    // The PID has a fallback for a write before NoteDaemonStart; the start time has none.
    status.pid = g_DaemonPid ? g_DaemonPid : (int32_t)getpid();
    status.started = g_DaemonStarted;
    for (const CDeviceObject* d = manager.m_pDeviceHead; d && status.controllerCount < kStatusMaxBlocks;
         d = d->m_pNext) {
        ControllerStatus& c = status.controllers[status.controllerCount++];
        // The flag is loaded with acquire before m_Status is copied, so a block still being filled
        // is not read. Until the flag is set, the entry is built from the path and interface
        // alone.
        if (d->m_bStatusReady.load(std::memory_order_acquire)) {
            c = d->m_Status;
        } else {
            EmptyStatusBlock(&c, "");
            CopyCleanStatusText(c.port, d->m_DevicePath);
            CopyStatusText(c.interface, InterfaceName(d->m_Port.DevInterface));
            CopyStatusText(c.state, "setting-up");
        }
    }
    const int64_t nowMs = manager.m_pNowMs();
    const int64_t now = NowSeconds();
    // The retry table decides which ports are listed: a stored status whose port has no retry
    // entry is not written.
    for (int i = 0; i < manager.m_Retry.used && status.failedCount < kStatusMaxBlocks; ++i) {
        const PortRetry& entry = manager.m_Retry.entries[i];
        ControllerStatus& c = status.failed[status.failedCount++];
        EmptyStatusBlock(&c, "");
        // A match replaces the whole block, so port, state, failure count and next attempt must be
        // set after this loop.
        for (int k = 0; k < manager.m_FailedStatusUsed; ++k)
            if (strcmp(manager.m_FailedStatus[k].port, entry.path) == 0)
                c = manager.m_FailedStatus[k];
        CopyCleanStatusText(c.port, entry.path);
        CopyStatusText(c.state, "failed");
        c.failures = entry.failures;
        // The wait is rounded up to whole seconds: 1500 ms left gives 2499 / 1000 = 2, and 1 ms
        // gives 1. An entry already due gives 0, so its next attempt is now.
        const int64_t leftMs = entry.notBeforeMs > nowMs ? entry.notBeforeMs - nowMs : 0;
        c.nextAttempt = now + (leftMs + 999) / 1000;
    }
    static char text[kStatusFileMax];
    const int length = FormatDaemonStatus(status, text, sizeof(text));
    if (length < 0) {
        DLOG_ERR(DBG_MAIN, "Status file text does not fit in %zu bytes", sizeof(text));
        return -1;
    }
    return ReplaceStatusFile(text, (size_t)length);
}

int ReplaceStatusFile(const char* text, size_t length) {
    plat::HostPath temp(kStatusTempPath);
    plat::HostPath path(kStatusFilePath);
    if (temp.Result() != 0 || path.Result() != 0)
        return -1;
    // O_NOFOLLOW: a link planted at the temporary name must not make the
    // daemon write through it.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temp.c_str(), flags, 0644);
    if (fd < 0 && errno == ELOOP) {
        // The name is the daemon's own: the link goes, what it points to stays.
        DLOG_ERR(DBG_MAIN, "%s was a symbolic link; removed", kStatusTempPath);
        if (unlink(temp.c_str()) == 0)
            fd = open(temp.c_str(), flags, 0644);
    }
    if (fd < 0) {
        DLOG_ERR(DBG_MAIN, "Open %s failed", kStatusTempPath);
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        // write may take only part of the text, so the loop goes on from done until all of it is
        // out.
        const ssize_t n = write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool written = done == length && fsync(fd) == 0;
    int error = errno;  // the log entry names the step that failed
    close(fd);
    // rename swaps the name in one step: a reader opens either the old file or the complete new
    // one.
    if (written && rename(temp.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error;
        DLOG_ERR(DBG_MAIN, "Writing %s failed", kStatusFilePath);
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

void RemoveStatusFile() {
    plat::HostPath path(kStatusFilePath);
    plat::HostPath temp(kStatusTempPath);
    if (path.Result() == 0)
        unlink(path.c_str());
    if (temp.Result() == 0)
        unlink(temp.c_str());
}

void PublishStatusIfChanged(const CManager& manager) {
    // The flag is cleared before the devices are read, so a change raised during the write stays
    // set for the next call.
    if (bStatusChanged.exchange(0) != 0)
        WriteStatusFile(manager);
}
