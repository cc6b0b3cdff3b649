// The status record: its text on plain data, and a device's own block.
#include "device/StatusRecord.h"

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
#include "device/AxisStatusLines.h"
#include "device/DeviceObject.h"
#include "protocol/Series.h"
#include "tool/ToolPipes.h"

std::atomic<uint8_t> bStatusChanged{0};

namespace {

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

void WriteAxes(Writer& w, const char* key, const VirtualAxisTable& axes) {
    for (int i = 0; i < axes.count && i < kMaxVirtualAxes; ++i) {
        char value[64];
        if (FormatAxisValue(axes.axes[i], value, sizeof(value)) > 0)
            w.Line("%s=%s\n", key, value);
    }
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
    WriteAxes(w, "touch_axis", c.touchAxes);
    WriteAxes(w, "pen_axis", c.penAxes);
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
    else if (strcmp(key, "touch_axis") == 0)
        AddAxisValue(c->touchAxes, value);
    else if (strcmp(key, "pen_axis") == 0)
        AddAxisValue(c->penAxes, value);
    else if (strcmp(key, "failures") == 0)
        ParseNumber(value, &c->failures);
    else if (strcmp(key, "next_attempt") == 0)
        ParseNumber(value, &c->nextAttempt);
}

}  // namespace

void EmptyStatusBlock(ControllerStatus* c, const char* port) {
    memset(c, 0, sizeof(*c));
    CopyStatusText(c->port, port);
    c->block = -1;
    c->touchEvent = -1;
    c->penEvent = -1;
}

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
        // One line, cut to what any value may hold (a port path the longest).
        char line[kPortPathMax + 32];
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
                EmptyStatusBlock(block, value);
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
    EmptyStatusBlock(out, device.m_DevicePath);
    CopyCleanStatusText(out->port, device.m_DevicePath);
    CopyStatusText(out->interface, InterfaceName(device.m_Port.DevInterface));
    CopyStatusText(out->state, state);
    CopyCleanStatusText(out->type, device.m_Identity.TypeName);
    CopyCleanStatusText(out->model, device.m_Identity.ModelName);
    CopyCleanStatusText(out->firmware, device.m_Identity.FWVersion);
    out->series = device.m_Series;
    out->iapType = device.m_Identity.IAPType;
    out->verified = device.m_bUnverified == 0 ? 1 : 0;
    CopyStatusText(out->protocol, EventProtocolName(device.m_Report.Uinput.Protocol));
    out->block = device.m_DeviceFigure;
    CopyCleanStatusText(out->phys, device.m_PhysicalAddress);
    if (device.m_Tool.PipePair != kNoPipePair) {
        ToolPipeNames names;
        ToolPipeNamesOf(device.m_Tool.PipePair, names);
        CopyStatusText(out->pipeIn, names.in);
        CopyStatusText(out->pipeOut, names.out);
    }
    out->touchEvent = device.m_Report.Uinput.TouchEventNode;
    out->penEvent = device.m_Report.Uinput.PenEventNode;
    AxesAsHeld(device.m_Report.Uinput.TouchAxes, out->touchAxes);
    AxesAsHeld(device.m_Report.Uinput.PenAxes, out->penAxes);
    CopyCleanStatusText(out->reason, device.m_pSetupFailReason);
}
