// The device's ends of the tool pipes: opening and closing them, relaying
// tool packets to the controller and controller packets to the tool.
#include "tool/ToolPipes.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "device/DeviceObject.h"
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
const CDeviceObject* g_SharedPairOwner = nullptr;

int8_t TakePipePair(const CDeviceObject& device, int figure) {
    pthread_mutex_lock(&g_SharedPairLock);
    const bool free = g_SharedPairOwner == nullptr || g_SharedPairOwner == &device;
    const int8_t pair = ChoosePipePair(free, figure);
    if (pair == kSharedPipePair)
        g_SharedPairOwner = &device;
    pthread_mutex_unlock(&g_SharedPairLock);
    return pair;
}

void ReleaseSharedPair(const CDeviceObject& device) {
    pthread_mutex_lock(&g_SharedPairLock);
    if (g_SharedPairOwner == &device)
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

void CDeviceObject::DevCreateAppPipe() {
    if (m_PipePair == kNoPipePair)
        m_PipePair = TakePipePair(*this, m_DeviceFigure);
    if (m_PipePair == kNoPipePair) {
        DLOG_ERR(DBG_PIPE, "DevCreateAppPipe(): Device[%s] has no parameter block to name its tool pipes by",
                 m_DevicePath);
        return;
    }
    ToolPipeNames names;
    ToolPipeNamesOf(m_PipePair, names);
    if (m_fdPipeIn == -1)
        m_fdPipeIn = OpenOnePipe(names.in, kPipeInMode, kPipeInGroupMode, AccessGidOf(*m_pSettings));
    if (m_fdPipeOut == -1)
        m_fdPipeOut = OpenOnePipe(names.out, kPipeOutMode, kPipeOutGroupMode, AccessGidOf(*m_pSettings));
}

void CDeviceObject::DevCloseAppPipe() {
    if (m_fdPipeIn != -1) {
        close(m_fdPipeIn);
        m_fdPipeIn = -1;
    }
    if (m_fdPipeOut != -1) {
        close(m_fdPipeOut);
        m_fdPipeOut = -1;
    }
    if (m_PipePair == kSharedPipePair) {
        // The unsuffixed nodes stay for the next controller or run.
        ReleaseSharedPair(*this);
    } else if (m_PipePair >= 0) {
        // A suffixed pair belongs to this controller alone: a tool must not
        // find it and talk into the void.
        ToolPipeNames names;
        ToolPipeNamesOf(m_PipePair, names);
        RemovePipe(names.in);
        RemovePipe(names.out);
    }
    m_PipePair = kNoPipePair;
}

void CDeviceObject::DevReadAppPipe() {
    RelayToolPacket();
    ApplyToolRequests();
}

void CDeviceObject::RelayToolPacket() {
    // Room for one read plus the zero bytes a USB controller may want around it.
    uint8_t packet[kMaxShiftedCmdLen] = {};
    char text[kMaxShiftedCmdLen * kHexTextPerByte + 1];
    ssize_t got = read(m_fdPipeIn, packet, kToolRelaySize);
    if (got <= 0)
        return;
    int count = static_cast<int>(got);
    DLOG(DBG_PIPE, "Read from PipeIn(Tool) %d bytes: %s", count,
         FormatHexBytes(packet, count, text, sizeof(text)));

    ToolRelayPlan plan =
        PlanToolRelay(packet, count, m_DevInterface, m_Series, m_pSettings->ShiftByteBothEnd != 0);
    // Recorded before the controller can answer the packet.
    if (plan.report != kToolReportKeep)
        m_ToolReportRequest.store(static_cast<int8_t>(plan.report));

    // Each read goes to the controller as one write; nothing is kept back.
    ssize_t written = write(m_Port_fd, packet, static_cast<size_t>(plan.length));
    if (written != plan.length) {
        DLOG_ERR(DBG_PIPE, "Write %d byetes into device failed. Return with %d", plan.length,
                 static_cast<int>(written));
        return;
    }
    DLOG(DBG_PIPE, "Write to device %d bytes: %s", plan.length,
         FormatHexBytes(packet, plan.length, text, sizeof(text)));
    if (plan.recheckBaudRate) {
        DLOG(DBG_PIPE, "Catch Reset Command");
        m_bToolRecheckBaudRate.store(1);
    }
}

void CDeviceObject::ApplyToolRequests() {
    if (m_ToolReportRequest.load(std::memory_order_relaxed) != kToolReportKeep) {
        const int8_t request = m_ToolReportRequest.exchange(kToolReportKeep);
        if (request != kToolReportKeep)
            m_bReportToTool = request == kToolReportStart ? 1 : 0;
    }
    // The search reads the port and changes its line rate: only the thread
    // that reads the port may run it.
    if (m_bToolRecheckBaudRate.load(std::memory_order_relaxed) != 0 &&
        m_bToolRecheckBaudRate.exchange(0) != 0)
        RecheckBaudRate();
}

void CDeviceObject::DevWriteAppPipe(const uint8_t* bytes, int length) {
    if (m_fdPipeOut == -1) {
        DLOG_ERR(DBG_PIPE, "m_fdPipeOut is invalid");
        return;
    }
    if (bytes == nullptr || length <= 0)
        return;
    char text[kLoggedBytes * kHexTextPerByte + 1];
    int logged = length < kLoggedBytes ? length : kLoggedBytes;
    // A full pipe (no tool reading) fails at once; the packet is dropped.
    int written = static_cast<int>(write(m_fdPipeOut, bytes, static_cast<size_t>(length)));
    if (written == length)
        DLOG(DBG_PIPE, "Write to PipeOut(Tool) %d bytes: %s", written,
             FormatHexBytes(bytes, logged, text, sizeof(text)));
    else
        DLOG_ERR(DBG_PIPE, "Write to PipeOut(Tool) %d bytes: %s", written,
                 FormatHexBytes(bytes, logged, text, sizeof(text)));
}
