// Feeds arbitrary bytes, as a read of the inotify descriptor of /dev may give
// them, to the reader that decides whether the scan loop takes a turn. It
// reads no byte past what arrived and answers only its two bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/DebugLog.h"
#include "manager/ScanWait.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugEnableBits = 0;
    // An exact copy, so that a read past the end is a read past the heap block.
    std::vector<uint8_t> bytes(data, data + size);
    const int ask = DevEventsAsk(bytes.data(), bytes.size());
    if (ask & ~(kDevEventTurn | kDevEventWatchLost))
        __builtin_trap();
    return 0;
}
