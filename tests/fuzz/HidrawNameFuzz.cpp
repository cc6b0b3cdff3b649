// Feeds arbitrary names, as a /dev listing may hold them, to the hidraw name
// reader. An index is given only for "hidraw" and plain decimal digits without
// a leading zero, and formatting it again gives the name back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/DebugLog.h"
#include "manager/UsbDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugEnableBits = 0;
    // A directory entry's name: at most 255 bytes, no zero inside.
    const std::string name(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
    const int index = HidrawIndexOfName(name.c_str());
    if (index < -1)
        __builtin_trap();
    if (index >= 0) {
        char again[kHidrawPathSize];
        snprintf(again, sizeof(again), "hidraw%d", index);
        if (strcmp(again, name.c_str()) != 0)
            __builtin_trap();
    }
    return 0;
}
