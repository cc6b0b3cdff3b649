// Feeds arbitrary serial port bytes to the packet assembler. The first byte
// chooses the port (bit 0 PS/2, bit 1 9600 baud, bit 2 tool reports); the
// rest is the stream. Every packet must fit the buffer and carry zeros behind.
#include <cstddef>
#include <cstdint>

#include "base/DebugLog.h"
#include "device/PortPackets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    DebugEnableBits = 0;
    const SerialRxConfig config{(data[0] & 1) != 0, (data[0] & 2) ? 9600 : 19200, (data[0] & 4) != 0};
    SerialRxState state{};
    for (size_t i = 1; i < size; ++i) {
        int length = -1;
        const PacketRoute route = SerialAssembleByte(state, config, data[i], &length);
        if (state.RxCount >= kSerialPacketMax)
            __builtin_trap();
        if (route == PacketRoute::Drop)
            continue;
        if (length < 2 || length > kSerialPacketMax)
            __builtin_trap();
        if (route == PacketRoute::Command && state.RxBuf[0] != 0x0A && !(state.RxBuf[0] & 0x80))
            __builtin_trap();
        for (int k = length; k < kSerialPacketMax; ++k)
            if (state.RxBuf[k] != 0)
                __builtin_trap();
    }
    return 0;
}
