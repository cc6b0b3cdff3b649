// The status file: its text on plain data, and its atomic replacement.
#include "manager/StatusFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "device/DeviceObject.h"
#include "manager/Manager.h"
#include "protocol/Series.h"
#include "tool/ToolPipes.h"

std::atomic<uint8_t> bStatusChanged{0};

namespace {

int32_t g_DaemonPid = 0;
int64_t g_DaemonStarted = 0;

template <size_t N>
void CopyText(char (&to)[N], const char* from) {
    snprintf(to, N, "%s", from ? from : "");
}

// Line breaks and other control bytes would open lines of their own.
template <size_t N>
void CopyClean(char (&to)[N], const char* from) {
    CopyText(to, from);
    for (char* c = to; *c; ++c)
        if ((unsigned char)*c < 0x20 || *c == 0x7f)
            *c = '?';
}

struct Writer {
    char* buffer;
    size_t size;
    size_t used;
    bool cut;
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void Writer::Line(const char* format, ...) {
    if (cut)
        return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= size - used) {
        cut = true;
        return;
    }
    used += (size_t)n;
}

void WriteBlock(Writer& w, const char* opener, const ControllerStatus& c, bool failed) {
    w.Line("%s=%s\n", opener, c.port);
    w.Line("interface=%s\n", c.interface);
    w.Line("state=%s\n", c.state);
    w.Line("type=%s\n", c.type);
    w.Line("model=%s\n", c.model);
    w.Line("firmware=%s\n", c.firmware);
    w.Line("series=%d\n", (int)c.series);
    w.Line("iap=%d\n", (int)c.iapType);
    w.Line("verified=%s\n", c.verified ? "yes" : "no");
    w.Line("protocol=%s\n", c.protocol);
    w.Line("block=%d\n", (int)c.block);
    // After "block": mirvakctl query looks for the pair under its block.
    if (!failed) {
        w.Line("pipe_in=%s\n", c.pipeIn);
        w.Line("pipe_out=%s\n", c.pipeOut);
    }
    w.Line("phys=%s\n", c.phys);
    w.Line("touch_event=%d\n", (int)c.touchEvent);
    w.Line("pen_event=%d\n", (int)c.penEvent);
    if (failed) {
        w.Line("reason=%s\n", c.reason);
        w.Line("failures=%d\n", (int)c.failures);
        w.Line("next_attempt=%lld\n", (long long)c.nextAttempt);
    }
}

// A decimal number that fits; anything else leaves *value as it was.
template <typename T>
void ParseNumber(const char* text, T* value) {
    errno = 0;
    char* end = nullptr;
    const long long number = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0)
        return;
    if (sizeof(T) == 4 && (number < INT32_MIN || number > INT32_MAX))
        return;
    *value = (T)number;
}

void EmptyBlock(ControllerStatus* c, const char* port) {
    memset(c, 0, sizeof(*c));
    CopyText(c->port, port);
    c->block = -1;
    c->touchEvent = -1;
    c->penEvent = -1;
}

void SetField(ControllerStatus* c, const char* key, const char* value) {
    struct TextKey {
        const char* key;
        char* field;
        size_t size;
    };
    const TextKey texts[] = {
        {"interface", c->interface, sizeof(c->interface)},
        {"state", c->state, sizeof(c->state)},
        {"type", c->type, sizeof(c->type)},
        {"model", c->model, sizeof(c->model)},
        {"firmware", c->firmware, sizeof(c->firmware)},
        {"protocol", c->protocol, sizeof(c->protocol)},
        {"phys", c->phys, sizeof(c->phys)},
        {"pipe_in", c->pipeIn, sizeof(c->pipeIn)},
        {"pipe_out", c->pipeOut, sizeof(c->pipeOut)},
        {"reason", c->reason, sizeof(c->reason)},
    };
    for (const TextKey& t : texts) {
        if (strcmp(key, t.key) == 0) {
            snprintf(t.field, t.size, "%s", value);
            return;
        }
    }
    if (strcmp(key, "series") == 0)
        ParseNumber(value, &c->series);
    else if (strcmp(key, "iap") == 0)
        ParseNumber(value, &c->iapType);
    else if (strcmp(key, "verified") == 0)
        c->verified = strcmp(value, "yes") == 0 ? 1 : 0;
    else if (strcmp(key, "block") == 0)
        ParseNumber(value, &c->block);
    else if (strcmp(key, "touch_event") == 0)
        ParseNumber(value, &c->touchEvent);
    else if (strcmp(key, "pen_event") == 0)
        ParseNumber(value, &c->penEvent);
    else if (strcmp(key, "failures") == 0)
        ParseNumber(value, &c->failures);
    else if (strcmp(key, "next_attempt") == 0)
        ParseNumber(value, &c->nextAttempt);
}

int64_t NowSeconds() {
    return (int64_t)time(nullptr);
}

}  // namespace

int FormatDaemonStatus(const DaemonStatus& status, char* buffer, size_t size) {
    if (!buffer || size == 0)
        return -1;
    Writer w = {buffer, size, 0, false};
    w.Line("pid=%d\n", (int)status.pid);
    w.Line("started=%lld\n", (long long)status.started);
    for (int i = 0; i < status.controllerCount && i < kStatusMaxBlocks; ++i)
        WriteBlock(w, "controller", status.controllers[i], false);
    for (int i = 0; i < status.failedCount && i < kStatusMaxBlocks; ++i)
        WriteBlock(w, "failed", status.failed[i], true);
    if (w.cut)
        return -1;
    return (int)w.used;
}

int ParseDaemonStatus(const char* text, size_t length, DaemonStatus* status) {
    memset(status, 0, sizeof(*status));
    bool havePid = false;
    ControllerStatus* block = nullptr;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n')
            ++end;
        // One line, cut to what any value may hold.
        char line[2 * kStatusText + 32];
        const size_t n = end - at < sizeof(line) - 1 ? end - at : sizeof(line) - 1;
        memcpy(line, text + at, n);
        line[n] = 0;
        at = end + 1;
        if (strlen(line) != n)
            continue;  // a NUL byte: no line of this file
        char* equals = strchr(line, '=');
        if (!equals)
            continue;
        *equals = 0;
        const char* key = line;
        const char* value = equals + 1;
        if (strcmp(key, "pid") == 0) {
            int32_t pid = 0;
            ParseNumber(value, &pid);
            if (pid > 0) {
                status->pid = pid;
                havePid = true;
            }
        } else if (strcmp(key, "started") == 0) {
            ParseNumber(value, &status->started);
        } else if (strcmp(key, "controller") == 0 || strcmp(key, "failed") == 0) {
            const bool failed = key[0] == 'f';
            int32_t& count = failed ? status->failedCount : status->controllerCount;
            block = nullptr;
            if (count < kStatusMaxBlocks) {
                block = failed ? &status->failed[count++] : &status->controllers[count++];
                EmptyBlock(block, value);
            }
        } else if (block) {
            SetField(block, key, value);
        }
    }
    return havePid ? 0 : -1;
}

const char* EventProtocolName(EventProtocol protocol) {
    switch (protocol) {
        case EventProtocol::AndroidMultiSync:
            return "android-multi-sync";
        case EventProtocol::TypeA:
            return "type-a";
        default:
            return "slot";
    }
}

const char* InterfaceName(int devInterface) {
    switch (devInterface) {
        case DEV_USB:
            return "USB";
        case DEV_RS232:
            return "RS-232";
        case DEV_PS2:
            return "PS-2";
        default:
            return "unknown";
    }
}

void DescribeDevice(const CDeviceObject& device, const char* state, ControllerStatus* out) {
    EmptyBlock(out, device.m_DevicePath);
    CopyClean(out->port, device.m_DevicePath);
    CopyText(out->interface, InterfaceName(device.m_DevInterface));
    CopyText(out->state, state);
    CopyClean(out->type, device.m_Identity.TypeName);
    CopyClean(out->model, device.m_Identity.ModelName);
    CopyClean(out->firmware, device.m_Identity.FWVersion);
    out->series = device.m_Series;
    out->iapType = device.m_Identity.IAPType;
    out->verified = device.m_bUnverified == 0 ? 1 : 0;
    CopyText(out->protocol, EventProtocolName(device.m_Uinput.Protocol));
    out->block = device.m_DeviceFigure;
    CopyClean(out->phys, device.m_PhysicalAddress);
    if (device.m_PipePair != kNoPipePair) {
        ToolPipeNames names;
        ToolPipeNamesOf(device.m_PipePair, names);
        CopyText(out->pipeIn, names.in);
        CopyText(out->pipeOut, names.out);
    }
    out->touchEvent = device.m_Uinput.TouchEventNode;
    out->penEvent = device.m_Uinput.PenEventNode;
    CopyClean(out->reason, device.m_pSetupFailReason);
}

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
    status.pid = g_DaemonPid ? g_DaemonPid : (int32_t)getpid();
    status.started = g_DaemonStarted;
    for (const CDeviceObject* d = manager.m_pDeviceHead; d && status.controllerCount < kStatusMaxBlocks;
         d = d->m_pNext) {
        ControllerStatus& c = status.controllers[status.controllerCount++];
        if (d->m_bStatusReady.load(std::memory_order_acquire)) {
            c = d->m_Status;
        } else {
            EmptyBlock(&c, "");
            CopyClean(c.port, d->m_DevicePath);
            CopyText(c.interface, InterfaceName(d->m_DevInterface));
            CopyText(c.state, "setting-up");
        }
    }
    const int64_t nowMs = manager.m_pNowMs();
    const int64_t now = NowSeconds();
    for (int i = 0; i < manager.m_Retry.used && status.failedCount < kStatusMaxBlocks; ++i) {
        const PortRetry& entry = manager.m_Retry.entries[i];
        ControllerStatus& c = status.failed[status.failedCount++];
        EmptyBlock(&c, "");
        for (int k = 0; k < manager.m_FailedStatusUsed; ++k)
            if (strncmp(manager.m_FailedStatus[k].port, entry.path, sizeof(c.port)) == 0)
                c = manager.m_FailedStatus[k];
        CopyClean(c.port, entry.path);
        CopyText(c.state, "failed");
        c.failures = entry.failures;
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
        const ssize_t n = write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    bool written = done == length && fsync(fd) == 0;
    int error = errno;  // the log entry names the step that failed
    close(fd);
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
    if (bStatusChanged.exchange(0) != 0)
        WriteStatusFile(manager);
}
