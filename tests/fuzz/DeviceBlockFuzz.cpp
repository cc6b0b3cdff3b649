// The device blocks of the settings file are outside input: the block choice,
// the free-number scan and the block reader must stay inside the bytes given,
// whatever they hold (no terminator, NUL bytes, words longer than 63).
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/DebugLog.h"
#include "config/DeviceBlocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugEnableBits = 0;
    // An exact-size copy without a terminator, so a read past the end shows.
    std::vector<char> text(data, data + size);
    const char* bytes = text.empty() ? "" : text.data();

    BlockChoice choice = ChooseDeviceBlock(bytes, size, "usb-0000:00:14.0-1/input0");
    if (choice.kind == BLOCK_ATTACH || choice.kind == BLOCK_INSERT) {
        if (choice.offset > size)
            __builtin_trap();
    }
    if (choice.kind == BLOCK_MATCH || choice.kind == BLOCK_ATTACH) {
        if (choice.figure < 0 || choice.figure > 9)
            __builtin_trap();
    }
    int free = LowestFreeBlockNumber(bytes, size);
    if (free < -1 || free > 9)
        __builtin_trap();

    for (int figure = 0; figure < 10; ++figure) {
        DevParam param;
        memset(&param, 0, sizeof(param));
        for (int32_t& code : param.VKeyTable)
            code = -1;
        ReadDeviceBlock(bytes, size, figure, param);
        if (param.VKEYReportMod < 0 || param.RightClickEnable > 1 || param.EdgeCompensate > 1 ||
            param.VKEYEnable > 1)
            __builtin_trap();
    }
    return 0;
}
