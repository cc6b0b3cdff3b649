// The receive loop of a device thread: it sleeps until the controller's port
// (or, on a serial line, the tool's input pipe) has data, reads one chunk,
// and hands command packets to the command layer and point packets to the
// report parser. A USB loop sleeps in the read itself: a wait before each
// report costs as much again as the rest of the daemon's path, so its tool
// pipe has a relay thread of its own.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "base/ScanWake.h"
#include "base/SignalFlags.h"
#include "device/DeviceObject.h"
#include "device/DeviceRules.h"
#include "device/EventNodeAccess.h"
#include "device/NodeResolutions.h"
#include "device/PortPackets.h"
#include "device/ThreadStop.h"
#include "protocol/CommandFraming.h"

namespace {

constexpr int kChunkSize = 65;
// An unplugged RS-232 controller gives no end of file: the loop wakes every
// 20 ms on such a port and asks for the removal check after 15 s of silence.
constexpr int kSerialWaitMs = 20;

// The port blocks in its reads from now on; other threads only write to it.
bool MakeReadsBlock(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

[[gnu::hot]] void CDeviceObject::DevRxLoop() {
    DLOG(DBG_MAIN, "Entering %s. Prepare to receive Points & Data", "DevRxLoop");
    // The system's input reader must open the event nodes of the devices
    // just created; no other input device is touched. Whoever opens them
    // finds the resolutions in place.
    SetLegacyNodeResolutions(m_Report.Uinput, m_PhysicalAddress, m_DevicePath);
    GrantEventNodeAccess(m_Report.Uinput.fdUinput, AccessGidOf(*m_pSettings),
                         &m_Report.Uinput.TouchEventNode);
    GrantEventNodeAccess(m_Report.Uinput.fdUinputPen, AccessGidOf(*m_pSettings),
                         &m_Report.Uinput.PenEventNode);
    PublishStatus("served");
    m_Port.Merge.CurIndex = m_Port.Merge.RealLen = m_Port.Merge.MergeStarted = 0;

    // Without its relay (none could be started) a USB loop serves the pipe
    // in a wait, as a serial one does.
    if (m_Port.DevInterface == DEV_USB && m_Port.Port_fd != -1 &&
        (m_Tool.fdPipeIn == -1 || m_bRelayCreated) && MarkThreadEnd(&m_bThreadEnded, nullptr) == 0 &&
        MakeReadsBlock(m_Port.Port_fd) && LetStopSignalThrough() == 0) {
        for (;;) {
            // Zeroed before each read, at a size known here: a fill of the
            // rest after the read would be a call into the C library.
            uint8_t chunk[kChunkSize] = {};
            const ssize_t count = StopAwareRead(chunk, sizeof(chunk));
            ServeResumeIfAsked();
            HandlePortData(chunk, count);
            ApplyToolRequests();
        }
    }

    const bool serialLine = m_Port.DevInterface == DEV_RS232;
    int32_t silentWaits = 0;
    for (;;) {
        ServeResumeIfAsked();
        struct pollfd fds[2];
        int count = 0;
        int portIndex = -1;
        int pipeIndex = -1;
        if (m_Port.Port_fd != -1) {
            portIndex = count;
            fds[count++] = {m_Port.Port_fd, POLLIN, 0};
        }
        if (m_Tool.fdPipeIn != -1) {
            pipeIndex = count;
            fds[count++] = {m_Tool.fdPipeIn, POLLIN, 0};
        }
        const int ready =
            StopAwarePollFlag(m_bStopRequested, fds, count, serialLine ? kSerialWaitMs : -1, &m_bResumeAsked);
        if (ready < 0)
            continue;
        if (ready == 0) {
            if (serialLine &&
                CountSilentSerialWait(&silentWaits, bDeviceExistCheck.load() != 0, DevParam.NoDeviceCheck)) {
                DLOG(DBG_SCAN, "Timeout to check RS232 device exist or not.");
                bDeviceExistCheck.store(1);
                WakeScanLoop();
            }
            continue;
        }
        silentWaits = 0;
        if (portIndex >= 0 && (fds[portIndex].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            ReadPortData();
        if (pipeIndex >= 0 && (fds[pipeIndex].revents & POLLIN))
            DevReadAppPipe();
    }
}

int CDeviceObject::ReadPortData() {
    uint8_t chunk[kChunkSize] = {};
    return HandlePortData(chunk, read(m_Port.Port_fd, chunk, sizeof(chunk)));
}

[[gnu::hot]] int CDeviceObject::HandlePortData(uint8_t* chunk, ssize_t count) {
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;  // woken without data, or interrupted: the port is alive
    if (count <= 0) {
        DLOG(DBG_INIT, "Detect no data in port. Send SIGUSR2 to mainthread do check PNP");
        // A vanished hidraw node may linger; removing it lets the manager's
        // check see the device gone. Serial and PS/2 nodes belong to the
        // system and nothing would re-create them.
        if (m_Port.DevInterface == DEV_USB)
            unlink(plat::HostPath(m_DevicePath).c_str());
        kill(getpid(), SIGUSR2);
        StoreThreadRunning(&m_bThreadRunning, 0);
        pthread_exit(nullptr);
    }
    if (DebugEnableBits & DBG_DATA) {
        char text[kChunkSize * kHexTextPerByte + 1];
        DebugLog(DBG_DATA, " ----------   Recv Data from device  ---------- ");
        DebugLog(DBG_DATA, "Read from device [%s] %d byte: %s", m_DevicePath, (int)count,
                 FormatHexBytes(chunk, (int)count, text, sizeof(text)));
    }
    if (m_Port.DevInterface == DEV_RS232 || m_Port.DevInterface == DEV_PS2) {
        DLOG(DBG_DATA, "Serial Interface. Entering ParseSerialPacket");
        ParseSerialPacket(chunk, (int)count);
    } else if (m_Port.DevInterface == DEV_USB) {
        ParseUsbPacket(chunk, (int)count);
    }
    return (int)count;
}

[[gnu::hot]] void CDeviceObject::ParseUsbPacket(const uint8_t* bytes, int count) {
    const UsbReportView view =
        RouteUsbReport(bytes, count, DevParam.SendRawPoints, m_pSettings->SkipFirstByte);
    if (view.route == PacketRoute::Command)
        ParseCmdPacket(bytes + view.offset, view.length);
    else if (view.route == PacketRoute::Point)
        ParsePointPacket(bytes + view.offset);
}

void CDeviceObject::ParseSerialPacket(const uint8_t* bytes, int count) {
    SerialRxState& rx = m_SerialRx;
    for (int i = 0; i < count; ++i) {
        const SerialRxConfig config{m_Port.DevInterface == DEV_PS2, m_Port.BaudRate,
                                    m_Tool.bReportToTool != 0};
        const bool starting = !rx.bRxCmdPacket && !rx.bRxPointPacket && !rx.RxCmdLen;
        int length = 0;
        const PacketRoute route = SerialAssembleByte(rx, config, bytes[i], &length);
        if (starting && (rx.bRxCmdPacket || rx.bRxPointPacket) && (bytes[i] & 0x80))
            DLOG(DBG_DATA, "Entering ParsePointPacket");
        if (route == PacketRoute::Command)
            ParseCmdPacket(rx.RxBuf, length);
        else if (route == PacketRoute::Point)
            ParsePointPacket(rx.RxBuf);
    }
}
