// Commands that bring a controller into our report formats, switch off its
// RCLK function, read its EEPROM and check that a serial controller answers.
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"
#include "base/SerialLine.h"
#include "protocol/CommandFraming.h"
#include "protocol/CommandMerge.h"
#include "protocol/CommandPort.h"
#include "protocol/DirectResponse.h"
#include "protocol/ProtocolBytes.h"

namespace {

// Shares one byte with the report id: SetRCLKFormat ORs it in and GetRCLKFormat takes it back with
// a shift by 7. A byte of 0x83 is control 1 with id 3.
constexpr uint8_t kRCLKControlBit = 0x80;
// Keeps ids within 0 to 15; bits 4 to 6 of the shared byte are dropped when it is read.
constexpr uint8_t kRCLKReportIdMask = 0x0F;
// DisableRCLKFunction falls back on this id and on the count below when the controller does not
// tell its own.
constexpr uint8_t kDefaultRCLKReportId = 1;
constexpr uint8_t kDefaultRCLKCount = 0x32;
constexpr int kUsbBlockLen = 6;  // guarded USB commands go out as one fixed block
constexpr int kSignalledAttempts = 3;
constexpr int kFirstAttemptDelayMs = 100;
constexpr int kByteWritePauseMs = 1;
constexpr int kRecheckSweeps = 3;
constexpr int kRecheckSweepPauseMs = 500;
constexpr int kRecheckRatePauseMs = 5;

// Applies the old-kernel prefix on USB; returns the length to write. The
// buffer must hold 64 + CmdShiftLength bytes.
int FrameGuarded(const CommandPort& d, uint8_t* command, int ownLength) {
    if (d.DevInterface != DEV_USB)
        return ownLength;
    PrependOldKernelBytes(command, CmdShiftLength);
    return kUsbBlockLen + CmdShiftLength;
}

int WriteWhole(const CommandPort& d, const uint8_t* bytes, int length) {
    return static_cast<int>(write(d.Port_fd, bytes, static_cast<size_t>(length)));
}

// Serial controllers take this command one byte at a time; a hidraw node
// takes one whole report per write.
int WriteBytewise(const CommandPort& d, const uint8_t* bytes, int length) {
    if (d.DevInterface == DEV_USB)
        return WriteWhole(d, bytes, length);
    int written = 0;
    for (int i = 0; i < length; ++i) {
        DLOG(DBG_VERIFY, "Write cmd=0x%X", bytes[i]);
        const ssize_t r = write(d.Port_fd, bytes + i, 1);
        if (r > 0)
            written += static_cast<int>(r);
        SleepMs(0, kByteWritePauseMs);  // the mutex is held: a pause nothing cuts short
    }
    return written;
}

bool PortInvalid(const CommandPort& d, uint32_t category, const char* leaveLine) {
    if (d.Port_fd >= 1)
        return false;
    DLOG(category, "m_Port_fd=%d is invalid", d.Port_fd);
    if (leaveLine != nullptr)
        DLOG(category, "%s", leaveLine);
    return true;
}

// The signalled way: up to three guarded writes, each followed by a wait for
// the receive loop's signal; the answer is judged on a copy taken under the
// mutex. Returns 0, -1 or the last wait's error number.
int SignalledExchange(CommandPort& d, uint8_t* command, int ownLength, bool bytewise, int waitSeconds,
                      int waitMs, const uint8_t* expect, int expectLength) {
    const int length = FrameGuarded(d, command, ownLength);
    int result = -1;
    CommandPause(kFirstAttemptDelayMs);
    for (int attempt = 0; attempt < kSignalledAttempts; ++attempt) {
        pthread_mutex_lock(&d.Handshake.Mutex);
        const int written = bytewise ? WriteBytewise(d, command, length) : WriteWhole(d, command, length);
        pthread_mutex_unlock(&d.Handshake.Mutex);
        if (written != length) {
            result = -1;
            continue;
        }
        uint8_t answer[sizeof d.Buffers.RecvBuf] = {};
        const int waited = PortTimedWaitSignal(d, waitSeconds, waitMs, answer);
        if (waited != 0) {
            result = waited;
            continue;
        }
        if (memcmp(answer, expect, static_cast<size_t>(expectLength)) == 0)
            return 0;
        result = -1;
    }
    return result;
}

// A signalled command sent by the device thread during setup, where it is
// the only reader of the port: the same pause and the same guarded write,
// with the answer read by the thread's own receive routine under the self
// hook, so that it is judged at once and reaches nothing else (the tool).
// 0 when the answer begins with expect, else -1.
int SetupExchange(CommandPort& d, uint8_t* command, int ownLength, uint16_t hookCmd, uint16_t hookSub,
                  const uint8_t* expect, int expectLength) {
    const int length = FrameGuarded(d, command, ownLength);
    CommandPause(kFirstAttemptDelayMs);
    PortClearCommandBuffers(d);
    PortRegisSelfHookCmd(d, hookCmd, hookSub);
    PortSelfRecvWriteGuarded(d, command, length);
    const bool ok = memcmp(d.Buffers.RecvBuf, expect, static_cast<size_t>(expectLength)) == 0;
    PortUnRegisSelfHookCmd(d, hookCmd, hookSub);
    return ok ? 0 : -1;
}

// Sends a self-receive command already in CmdBuf and reports whether the
// answer begins with expect.
bool SelfExchange(CommandPort& d, int length, uint16_t hookCmd, const uint8_t* expect, int expectLength) {
    PortRegisSelfHookCmd(d, hookCmd, kAnySubCode);
    PortSelfRecvWrite(d, d.Buffers.CmdBuf, length);
    const bool ok = memcmp(d.Buffers.RecvBuf, expect, static_cast<size_t>(expectLength)) == 0;
    PortUnRegisSelfHookCmd(d, hookCmd, kAnySubCode);
    return ok;
}

void FillCmd(CommandPort& d, std::initializer_list<uint8_t> bytes) {
    PortClearCommandBuffers(d);
    size_t i = 0;
    for (uint8_t b : bytes)
        d.Buffers.CmdBuf[i++] = b;
}

}  // namespace

int PortSetFeature(CommandPort& port) {
    DLOG(DBG_CMD, "Entering %s", "SetFeature");
    // Built in a local buffer: this write may run beside a command of the
    // device thread that uses CmdBuf.
    uint8_t command[sizeof port.Buffers.CmdBuf] = {kSetFeatureReport[0], kSetFeatureReport[1],
                                                   kSetFeatureReport[2]};
    if (PortInvalid(port, DBG_CMD, "Leave SetFeature"))
        return -1;
    const int length = FrameGuarded(port, command, 3);
    pthread_mutex_lock(&port.Handshake.Mutex);
    const int written = WriteWhole(port, command, length);
    pthread_mutex_unlock(&port.Handshake.Mutex);
    DLOG(DBG_CMD, "Leave SetFeature");
    return written;
}

int PortSetLoopback(CommandPort& port) {
    DLOG(DBG_CMD, "Entering %s. Send to device [%s]", "SetLoopback", port.DevicePath);
    // SetLoopback runs on the manager's thread while the device thread may be
    // using CmdBuf, so the command is built locally.
    uint8_t command[sizeof port.Buffers.CmdBuf] = {port.Merge.CmdHeader, 0x01, kCmdLoopback};
    if (PortInvalid(port, DBG_CMD, "Leave SetLoopback"))
        return -1;
    PortRegisSigHookCmd(port, kCmdLoopback, kAnySubCode);
    const uint8_t expect[3] = {port.Merge.CmdHeader, 0x01, kCmdLoopback};
    const int result = SignalledExchange(port, command, 3, true, 0, 500, expect, 3);
    PortUnRegisSigHookCmd(port, kCmdLoopback, kAnySubCode);
    DLOG(DBG_CMD, "Leave SetLoopback with ret=%d", result);
    return result;
}

int PortSetFormat(CommandPort& port, int mode) {
    DLOG(DBG_CMD, "Enter SetFormat()");
    const uint8_t format = static_cast<uint8_t>(mode);
    uint8_t command[sizeof port.Buffers.CmdBuf] = {port.Merge.CmdHeader, 0x02, kCmdSetFormat, format};
    if (PortInvalid(port, DBG_CMD, "Leave SetFormat"))
        return -1;
    const uint8_t expect[4] = {port.Merge.CmdHeader, 0x02, kCmdFormatAnswer, format};
    int result;
    if (port.pInSetup != nullptr && port.pInSetup->load() != 0) {
        // Sent by the setup, before any receive loop could deliver the
        // answer to a waiter: the device thread reads the answer itself.
        result = SetupExchange(port, command, 4, kCmdFormatAnswer, format, expect, 4);
    } else {
        PortRegisSigHookCmd(port, kCmdFormatAnswer, format);
        result = SignalledExchange(port, command, 4, false, 3, 0, expect, 4);
        PortUnRegisSigHookCmd(port, kCmdFormatAnswer, format);
    }
    DLOG(DBG_CMD, "Leave SetFormat with ret=%d", result);
    return result;
}

int PortSetLoopbackInside(CommandPort& port) {
    DLOG(DBG_CMD, "Entering %s", "SetLoopbackInside");
    FillCmd(port, {port.Merge.CmdHeader, 0x01, kCmdLoopback});
    if (PortInvalid(port, DBG_CMD, nullptr))
        return -1;
    const int length = FrameGuarded(port, port.Buffers.CmdBuf, 3);
    (void)!write(port.Port_fd, port.Buffers.CmdBuf, static_cast<size_t>(length));
    SerialScanner scanner{};  // this exchange's own: nothing of an earlier one counts
    const int result = WaitDeviceResponse(scanner, port.Port_fd);
    DLOG(DBG_CMD, "Leave SetLoopbackInside with ret=%d", result);
    return result;
}

void PortRecheckBaudRate(CommandPort& port) {
    DLOG(DBG_PIPE, "Entering %s", "RecheckBaudRate");
    SetBaudRate(port.Port_fd, port.BaudRate, 0);
    for (int sweep = 0; sweep < kRecheckSweeps; ++sweep) {
        CommandPause(kRecheckSweepPauseMs);
        for (int rate : kProbeRates) {
            SetBaudRate(port.Port_fd, rate, 1);
            DLOG(DBG_SCAN, "Test Baudrate [%d]", rate);
            if (PortSetLoopbackInside(port) == 0) {
                DLOG(DBG_SCAN, "Switch BaudRate from [%d] to [%d]", port.BaudRate, rate);
                port.BaudRate = rate;
                return;
            }
            CommandPause(kRecheckRatePauseMs);
        }
    }
    SetBaudRate(port.Port_fd, port.BaudRate, 1);
    DLOG(DBG_SCAN, "Recheck BaudRate failed, set to origin baud [%d]", port.BaudRate);
}

int PortGetEEData(CommandPort& port, uint8_t address, uint16_t* word) {
    DLOG(DBG_EEPROM, "Enter GetEEData()");
    FillCmd(port, {port.Merge.CmdHeader, 0x02, kCmdEEData, address});
    if (PortInvalid(port, DBG_EEPROM, "Leave GetEEData"))
        return -1;
    const uint8_t expect[4] = {port.Merge.CmdHeader, 0x04, kCmdEEData, address};
    int result = -1;
    if (SelfExchange(port, 4, kCmdEEData, expect, 4)) {
        const uint16_t value = static_cast<uint16_t>(port.Buffers.RecvBuf[4] + 256 * port.Buffers.RecvBuf[5]);
        if (word != nullptr)
            *word = value;
        DLOG(DBG_EEPROM, " GetEEData value %X", value);
        result = 0;
    }
    DLOG(DBG_EEPROM, "Leave GetEEData with ret=%d", result);
    return result;
}

int PortSetRCLKFormat(CommandPort& port, uint8_t reportId, uint8_t control, uint8_t count) {
    DLOG(DBG_CMD, "Enter SetRCLKFormat()");
    const uint8_t idAndControl = static_cast<uint8_t>(reportId | (control ? kRCLKControlBit : 0));
    FillCmd(port, {port.Merge.CmdHeader, 0x04, kCmdSetFormat, kFormatRCLK, idAndControl, count});
    if (PortInvalid(port, DBG_CMD, "Leave SetRCLKFormat"))
        return -1;
    const uint8_t expect[3] = {port.Merge.CmdHeader, 0x04, kCmdFormatAnswer};
    const int result = SelfExchange(port, 6, kCmdFormatAnswer, expect, 3) ? 0 : -1;
    DLOG(DBG_CMD, "Leave SetRCLKFormat with ret=%d", result);
    return result;
}

int PortGetRCLKFormat(CommandPort& port, uint8_t* reportId, uint8_t* control, uint8_t* count) {
    DLOG(DBG_CMD, "Entering %s", "GetRCLKFormat");
    FillCmd(port, {port.Merge.CmdHeader, 0x04, kCmdGetFormat, kFormatRCLK, 0xFF, 0x00});
    if (PortInvalid(port, DBG_CMD, "Leave GetRCLKFormat"))
        return -1;
    const uint8_t expect[3] = {port.Merge.CmdHeader, 0x04, kCmdFormatAnswer};
    int result = -1;
    if (SelfExchange(port, 6, kCmdFormatAnswer, expect, 3)) {
        const uint8_t id = port.Buffers.RecvBuf[4] & kRCLKReportIdMask;
        const uint8_t c = port.Buffers.RecvBuf[4] >> 7;
        const uint8_t n = port.Buffers.RecvBuf[5];
        if (reportId != nullptr)
            *reportId = id;
        if (control != nullptr)
            *control = c;
        if (count != nullptr)
            *count = n;
        DLOG(DBG_CMD, "ReportID[%x], RCLKControl[%x], RCLKCount[%x]", id, c, n);
        result = 0;
    }
    DLOG(DBG_CMD, "Leave %s with ret=%d", "GetRCLKFormat", result);
    return result;
}

int PortDisableRCLKFunction(CommandPort& port, int32_t series) {
    DLOG(DBG_MAIN, "Entering %s", "DisableRCLKFunction");
    uint8_t reportId = kDefaultRCLKReportId;
    uint8_t count = kDefaultRCLKCount;
    if (series == SERIES_COVALT) {
        uint16_t word = 0;
        // Without the EEPROM word the start report id is sent.
        if (PortGetEEData(port, kEEAddrCovaltRCLK, &word) == 0)
            reportId = static_cast<uint8_t>(word & kRCLKReportIdMask);
        count = 0;
    } else {
        uint8_t id = 0, control = 0, n = 0;
        if (PortGetRCLKFormat(port, &id, &control, &n) == 0) {
            reportId = id;
            count = n;
        }
    }
    return PortSetRCLKFormat(port, reportId, 0, count);
}

int PortSetRawFormat(CommandPort& port) {
    DLOG(DBG_CMD, "Enter SetRawFormat()");
    FillCmd(port, {port.Merge.CmdHeader, 0x02, kCmdSetFormat, kFormatRaw});
    if (PortInvalid(port, DBG_CMD, "Leave SetRawFormat"))
        return -1;
    PortRegisSelfHookCmd(port, kCmdSetFormat, kAnySubCode);
    PortSelfRecvWrite(port, port.Buffers.CmdBuf, 4);
    DLOG(DBG_CMD, "RecvBuf = [%02X][%02X][%02X][%02X][%02X][%02X]", port.Buffers.RecvBuf[0],
         port.Buffers.RecvBuf[1], port.Buffers.RecvBuf[2], port.Buffers.RecvBuf[3], port.Buffers.RecvBuf[4],
         port.Buffers.RecvBuf[5]);
    PortUnRegisSelfHookCmd(port, kCmdSetFormat, kAnySubCode);
    DLOG(DBG_CMD, "Leave SetRawFormat with ret=%d", 0);
    return 0;
}
