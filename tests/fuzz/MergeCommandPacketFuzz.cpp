// Command packets as the receive path hands them over: a flags byte (bit 0:
// PCAP controller, bits 1..: series), then packets, each a length byte and
// that many bytes. Every packet goes through the assembler into a receive
// buffer of exactly its size, and complete packets through the routing tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/CommandMerge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool pcap = data[0] & 1;
    const int32_t series = data[0] >> 1;
    constexpr int kRecv = 128;
    uint8_t* recv = static_cast<uint8_t*>(malloc(kRecv));
    memset(recv, 0, kRecv);
    MergeState state{};
    state.IsPCAP = pcap ? 1 : 0;
    size_t at = 1;
    while (at < size) {
        const size_t want = data[at++];
        const size_t n = want < size - at ? want : size - at;
        uint8_t* packet = static_cast<uint8_t*>(malloc(n ? n : 1));
        memcpy(packet, data + at, n);
        at += n;
        const int r = MergeCommandBytes(state, recv, kRecv, packet, static_cast<int>(n));
        if (r > kRecv || state.CurIndex > kRecv || state.CurIndex < 0)
            abort();
        if (r > 0) {
            const CommandHooks hooks{recv[2], 0xFFFF, 0x44, recv[3], 0};
            (void)RouteCmdPacket(hooks, recv[2], recv[3]);
            (void)IsVirtualKeyPacket(series, recv, r);
        }
        free(packet);
    }
    free(recv);
    return 0;
}
