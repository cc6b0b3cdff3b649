// Feeds arbitrary text to the scanner of /proc/bus/input/devices. Bytes 0-3
// are the product ID sought (made hexadecimal); the rest is the file. A match
// must name the maker's vendor and the product in the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/DebugLog.h"
#include "manager/HidBinding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugEnableBits = 0;
    if (size < 4)
        return 0;
    static const char kHex[] = "0123456789abcdef";
    char pid[5];
    for (int i = 0; i < 4; ++i)
        pid[i] = kHex[data[i] & 0x0F];
    pid[4] = '\0';
    const char* text = reinterpret_cast<const char*>(data + 4);
    const size_t length = size - 4;
    if (InputDevicesListPid(text, length, pid) == 1) {
        const std::string copy(text, length);
        if (copy.find("Vendor=3c4d") == std::string::npos ||
            copy.find(std::string("Product=") + pid) == std::string::npos)
            __builtin_trap();
    }
    return 0;
}
