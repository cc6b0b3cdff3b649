// Any bytes as the status file that mirvakctl reads: the parse stays in its
// tables, what it keeps survives a rewrite and a second parse unchanged, and
// both listings can be printed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ctl/StatusCommand.h"
#include "device/StatusRecord.h"

namespace {

bool Terminated(const char* text, size_t size) {
    return memchr(text, 0, size) != nullptr;
}

bool BlockSound(const ControllerStatus& c) {
    return Terminated(c.port, sizeof(c.port)) && Terminated(c.interface, sizeof(c.interface)) &&
           Terminated(c.state, sizeof(c.state)) && Terminated(c.type, sizeof(c.type)) &&
           Terminated(c.model, sizeof(c.model)) && Terminated(c.firmware, sizeof(c.firmware)) &&
           Terminated(c.protocol, sizeof(c.protocol)) && Terminated(c.phys, sizeof(c.phys)) &&
           Terminated(c.pipeIn, sizeof(c.pipeIn)) && Terminated(c.pipeOut, sizeof(c.pipeOut)) &&
           Terminated(c.reason, sizeof(c.reason));
}

DaemonStatus g_First, g_Second;
char g_Text[kStatusFileMax], g_Again[kStatusFileMax];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // mirvakctl reads no more than this.
    if (size > kStatusFileMax)
        size = kStatusFileMax;
    if (ParseDaemonStatus(reinterpret_cast<const char*>(data), size, &g_First) != 0)
        return 0;
    if (g_First.pid <= 0 || g_First.controllerCount < 0 || g_First.controllerCount > kStatusMaxBlocks ||
        g_First.failedCount < 0 || g_First.failedCount > kStatusMaxBlocks)
        __builtin_trap();
    for (int i = 0; i < g_First.controllerCount; ++i)
        if (!BlockSound(g_First.controllers[i]))
            __builtin_trap();
    for (int i = 0; i < g_First.failedCount; ++i)
        if (!BlockSound(g_First.failed[i]))
            __builtin_trap();

    // Whatever the parse kept, the daemon's writer can write, and it reads
    // back the same.
    const int length = FormatDaemonStatus(g_First, g_Text, sizeof(g_Text));
    if (length < 0)
        __builtin_trap();
    if (ParseDaemonStatus(g_Text, (size_t)length, &g_Second) != 0)
        __builtin_trap();
    const int again = FormatDaemonStatus(g_Second, g_Again, sizeof(g_Again));
    if (again != length || memcmp(g_Text, g_Again, (size_t)length) != 0)
        __builtin_trap();

    static FILE* sink = fopen("/dev/null", "w");
    if (sink) {
        PrintStatusText(g_First, sink);
        PrintStatusJson(g_First, sink);
    }
    return 0;
}
