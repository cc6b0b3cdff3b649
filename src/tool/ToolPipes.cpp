// The device's ends of the tool pipes: opening and closing them, relaying
// tool packets to the controller and controller packets to the tool.
#include "tool/ToolPipes.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "config/GlobalSettings.h"
#include "protocol/CommandFraming.h"

namespace {

// Packets for the tool are at most a merged command answer; longer ones are
// logged by their first bytes only.
constexpr int kLoggedBytes = 128;

int OpenOnePipe(const char* path, mode_t permissions, mode_t groupPermissions, int32_t gid) {
    int fd = OpenAppPipe(path, gid >= 0 ? groupPermissions : permissions, O_RDWR | O_NONBLOCK, gid);
    if (fd >= 0)
        DLOG(DBG_PIPE, "DevCreateAppPipe(): %s, OK", path);
    else
        DLOG_ERR(DBG_PIPE, "DevCreateAppPipe(): %s, Failed", path);
    return fd;
}

// The device object that holds the unsuffixed pair, under its lock: device
// threads set up side by side and the main thread destroys objects.
pthread_mutex_t g_SharedPairLock = PTHREAD_MUTEX_INITIALIZER;
const void* g_SharedPairOwner = nullptr;

int8_t TakePipePair(const void* device, int figure) {
    pthread_mutex_lock(&g_SharedPairLock);
    const bool free = g_SharedPairOwner == nullptr || g_SharedPairOwner == device;
    const int8_t pair = ChoosePipePair(free, figure);
    if (pair == kSharedPipePair)
        g_SharedPairOwner = device;
    pthread_mutex_unlock(&g_SharedPairLock);
    return pair;
}

void ReleaseSharedPair(const void* device) {
    pthread_mutex_lock(&g_SharedPairLock);
    if (g_SharedPairOwner == device)
        g_SharedPairOwner = nullptr;
    pthread_mutex_unlock(&g_SharedPairLock);
}

void RemovePipe(const char* path) {
    plat::HostPath host(path);
    if (host.Result() == 0 && unlink(host.c_str()) == 0)
        DLOG(DBG_PIPE, "DevCloseAppPipe(): %s removed", path);
}

}  // namespace

void ToolPipeNamesOf(int8_t suffix, ToolPipeNames& names) {
    if (suffix < 0) {
        snprintf(names.in, sizeof(names.in), "%s", kPipeInPath);
        snprintf(names.out, sizeof(names.out), "%s", kPipeOutPath);
        return;
    }
    snprintf(names.in, sizeof(names.in), "%s%d", kPipeInPath, suffix);
    snprintf(names.out, sizeof(names.out), "%s%d", kPipeOutPath, suffix);
}

int8_t ChoosePipePair(bool sharedPairFree, int figure) {
    if (sharedPairFree)
        return kSharedPipePair;
    if (figure >= 0 && figure <= kMaxPipeSuffix)
        return (int8_t)figure;
    return kNoPipePair;
}

void ToolPipesOpen(ToolPipes& pipes, const void* owner, int figure, const char* devicePath, int32_t gid) {
    if (pipes.PipePair == kNoPipePair)
        pipes.PipePair = TakePipePair(owner, figure);
    if (pipes.PipePair == kNoPipePair) {
        DLOG_ERR(DBG_PIPE, "DevCreateAppPipe(): Device[%s] has no parameter block to name its tool pipes by",
                 devicePath);
        return;
    }
    ToolPipeNames names;
    ToolPipeNamesOf(pipes.PipePair, names);
    if (pipes.fdPipeIn == -1)
        pipes.fdPipeIn = OpenOnePipe(names.in, kPipeInMode, kPipeInGroupMode, gid);
    if (pipes.fdPipeOut == -1)
        pipes.fdPipeOut = OpenOnePipe(names.out, kPipeOutMode, kPipeOutGroupMode, gid);
}

void ToolPipesClose(ToolPipes& pipes, const void* owner) {
    if (pipes.fdPipeIn != -1) {
        close(pipes.fdPipeIn);
        pipes.fdPipeIn = -1;
    }
    if (pipes.fdPipeOut != -1) {
        close(pipes.fdPipeOut);
        pipes.fdPipeOut = -1;
    }
    if (pipes.PipePair == kSharedPipePair) {
        // The unsuffixed nodes stay for the next controller or run.
        ReleaseSharedPair(owner);
    } else if (pipes.PipePair >= 0) {
        // A suffixed pair belongs to this controller alone: a tool must not
        // find it and talk into the void.
        ToolPipeNames names;
        ToolPipeNamesOf(pipes.PipePair, names);
        RemovePipe(names.in);
        RemovePipe(names.out);
    }
    pipes.PipePair = kNoPipePair;
}

void ToolPipesRelayPacket(ToolPipes& pipes, int portFd, uint8_t devInterface, int32_t series,
                          bool shiftBothEnds) {
    // Room for one read plus the zero bytes a USB controller may want around it.
    uint8_t packet[kMaxShiftedCmdLen] = {};
    char text[kMaxShiftedCmdLen * kHexTextPerByte + 1];
    ssize_t got = read(pipes.fdPipeIn, packet, kToolRelaySize);
    if (got <= 0)
        return;
    int count = static_cast<int>(got);
    DLOG(DBG_PIPE, "Read from PipeIn(Tool) %d bytes: %s", count,
         FormatHexBytes(packet, count, text, sizeof(text)));

    ToolRelayPlan plan = PlanToolRelay(packet, count, devInterface, series, shiftBothEnds);
    // Recorded before the controller can answer the packet.
    if (plan.report != kToolReportKeep)
        pipes.ReportRequest.store(static_cast<int8_t>(plan.report));

    // Each read goes to the controller as one write; nothing is kept back.
    ssize_t written = write(portFd, packet, static_cast<size_t>(plan.length));
    if (written != plan.length) {
        DLOG_ERR(DBG_PIPE, "Write %d byetes into device failed. Return with %d", plan.length,
                 static_cast<int>(written));
        return;
    }
    DLOG(DBG_PIPE, "Write to device %d bytes: %s", plan.length,
         FormatHexBytes(packet, plan.length, text, sizeof(text)));
    if (plan.recheckBaudRate) {
        DLOG(DBG_PIPE, "Catch Reset Command");
        pipes.bRecheckBaudRate.store(1);
    }
}

[[gnu::hot]] bool ToolPipesTakeRequests(ToolPipes& pipes) {
    if (pipes.ReportRequest.load(std::memory_order_relaxed) != kToolReportKeep) {
        const int8_t request = pipes.ReportRequest.exchange(kToolReportKeep);
        if (request != kToolReportKeep)
            pipes.bReportToTool = request == kToolReportStart ? 1 : 0;
    }
    return pipes.bRecheckBaudRate.load(std::memory_order_relaxed) != 0 &&
           pipes.bRecheckBaudRate.exchange(0) != 0;
}

void ToolPipesWrite(const ToolPipes& pipes, const uint8_t* bytes, int length) {
    if (pipes.fdPipeOut == -1) {
        DLOG_ERR(DBG_PIPE, "m_fdPipeOut is invalid");
        return;
    }
    if (bytes == nullptr || length <= 0)
        return;
    char text[kLoggedBytes * kHexTextPerByte + 1];
    int logged = length < kLoggedBytes ? length : kLoggedBytes;
    // A full pipe (no tool reading) fails at once; the packet is dropped.
    int written = static_cast<int>(write(pipes.fdPipeOut, bytes, static_cast<size_t>(length)));
    if (written == length)
        DLOG(DBG_PIPE, "Write to PipeOut(Tool) %d bytes: %s", written,
             FormatHexBytes(bytes, logged, text, sizeof(text)));
    else
        DLOG_ERR(DBG_PIPE, "Write to PipeOut(Tool) %d bytes: %s", written,
                 FormatHexBytes(bytes, logged, text, sizeof(text)));
}
