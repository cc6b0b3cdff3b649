// Feeds arbitrary text as /proc/bus/input/devices to the lookup of this
// daemon's event nodes (the fallback for kernels without UI_GET_SYSNAME).
// The numbers found must fit the caller's array and be event numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/EventNodeAccess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    if (size)
        memcpy(text, data, size);
    text[size] = 0;
    int numbers[4] = {-1, -1, -1, -1};
    const int found = FindVendorEventNodes(text, 0x3C4D, numbers, 3);
    if (found < 0 || found > 3 || numbers[3] != -1)
        __builtin_trap();
    for (int i = 0; i < found; ++i)
        if (numbers[i] < 0)
            __builtin_trap();
    free(text);
    return 0;
}
