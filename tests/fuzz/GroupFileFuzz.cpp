// Any bytes as a group file, looked up for a fixed name and for a name taken
// from the bytes themselves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/AccessGroup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    if (FindGroupId(text.data(), "input") < -1)
        __builtin_trap();
    char name[16] = {0};
    memcpy(name, data, size < sizeof(name) - 1 ? size : sizeof(name) - 1);
    char* colon = strchr(name, ':');
    if (colon)
        *colon = '\0';
    if (FindGroupId(text.data(), name) < -1)
        __builtin_trap();
    return 0;
}
