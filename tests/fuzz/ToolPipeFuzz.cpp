// Feeds arbitrary tool bytes through the tool-pipe reader. Byte 0 chooses the
// controller (bit 0 USB instead of PS/2, bit 1 ShiftByteBothEnd, bits 4-7 the
// series); the rest is what the tool wrote into its pipe. Every relay write
// must be one read of at most 65 bytes (plus its zero bytes on USB), carry
// exactly the bytes read, and the report flag may change only on a format
// command. The relay's plan is also checked for a serial controller.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "tool/ToolPipes.h"

namespace {

struct Harness {
    GlobalSettings settings{};
    CDeviceObject* device = nullptr;
    int pipeFds[2] = {-1, -1};
    int port[2] = {-1, -1};

    Harness() {
        DebugEnableBits = 0;
        // Constructed and never opened; the relay's fields are given here.
        device = new CDeviceObject("/nonexistent/port", settings, 0);
        if (pipe2(pipeFds, O_NONBLOCK) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, port) != 0)
            __builtin_trap();
        device->m_Tool.fdPipeIn = pipeFds[0];
        device->m_Tool.fdPipeOut = -1;
        device->m_Port.Port_fd = port[0];
    }
};

void CheckPlanForSerial(const uint8_t* bytes, int count, int32_t series) {
    uint8_t buffer[kToolRelaySize] = {};
    memcpy(buffer, bytes, static_cast<size_t>(count));
    const ToolRelayPlan plan = PlanToolRelay(buffer, count, DEV_RS232, series, true);
    if (plan.length != count || memcmp(buffer, bytes, static_cast<size_t>(count)) != 0)
        __builtin_trap();
    if (plan.recheckBaudRate != (count >= 5 && bytes[3] == 0x3A && bytes[4] == 0xFF))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    if (size < 1 || size > 4096)
        return 0;
    const bool usb = (data[0] & 1) != 0;
    const bool shift = (data[0] & 2) != 0;
    const int32_t series = data[0] >> 4;
    CDeviceObject& device = *harness.device;
    device.m_Port.DevInterface = usb ? DEV_USB : DEV_PS2;
    device.m_Series = series;
    device.m_Tool.bReportToTool = 0;
    harness.settings.ShiftByteBothEnd = shift ? 1 : 0;

    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    if (length > 0 && write(harness.pipeFds[1], stream, length) != static_cast<ssize_t>(length))
        __builtin_trap();

    size_t offset = 0;
    while (offset < length) {
        const int count =
            static_cast<int>(length - offset < kToolRelaySize ? length - offset : kToolRelaySize);
        const uint8_t* chunk = stream + offset;
        const uint8_t flagBefore = device.m_Tool.bReportToTool;
        device.DevReadAppPipe();

        uint8_t relayed[256];
        const ssize_t got = recv(harness.port[1], relayed, sizeof(relayed), 0);
        const bool padded = usb && shift && count + 2 <= kToolRelaySize;
        const int expected = padded ? count + 2 : count;
        if (got != expected)
            __builtin_trap();
        const uint8_t* body = padded ? relayed + 1 : relayed;
        if (memcmp(body, chunk, static_cast<size_t>(count)) != 0)
            __builtin_trap();
        if (padded && (relayed[0] != 0 || relayed[count + 1] != 0))
            __builtin_trap();

        const ToolReportRequest request = ToolReportRequestOf(chunk, count, series);
        const uint8_t flagAfter =
            request == kToolReportKeep ? flagBefore : (request == kToolReportStart ? 1 : 0);
        if (device.m_Tool.bReportToTool != flagAfter)
            __builtin_trap();
        if (request != kToolReportKeep && (series > 8 || count < 4 || chunk[0] != 0x0A))
            __builtin_trap();

        CheckPlanForSerial(chunk, count, series);
        offset += static_cast<size_t>(count);
    }
    // Nothing is left behind in the pipe, nothing extra reached the port.
    uint8_t rest[8];
    if (read(harness.pipeFds[0], rest, sizeof(rest)) > 0 || recv(harness.port[1], rest, sizeof(rest), 0) > 0)
        __builtin_trap();
    return 0;
}
