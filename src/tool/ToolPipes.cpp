// The device's ends of the tool pipes: opening and closing them, relaying
// tool packets to the controller and controller packets to the tool.
#include "tool/ToolPipes.h"

#include <fcntl.h>
#include <unistd.h>

#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/CommandFraming.h"

namespace {

// Packets for the tool are at most a merged command answer; longer ones are
// logged by their first bytes only.
constexpr int kLoggedBytes = 128;

int OpenOnePipe(const char* path, mode_t permissions) {
    int fd = OpenAppPipe(path, permissions, O_RDWR | O_NONBLOCK);
    if (fd >= 0)
        DLOG(DBG_PIPE, "DevCreateAppPipe(): %s, OK", path);
    else
        DLOG_ERR(DBG_PIPE, "DevCreateAppPipe(): %s, Failed", path);
    return fd;
}

}  // namespace

void CDeviceObject::DevCreateAppPipe() {
    if (m_fdPipeIn == -1)
        m_fdPipeIn = OpenOnePipe(kPipeInPath, kPipeInMode);
    if (m_fdPipeOut == -1)
        m_fdPipeOut = OpenOnePipe(kPipeOutPath, kPipeOutMode);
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
}

void CDeviceObject::DevReadAppPipe() {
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
    if (plan.report != kToolReportKeep)
        m_bReportToTool = plan.report == kToolReportStart ? 1 : 0;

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
        RecheckBaudRate();
    }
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
