// Any bytes as the start of a PID file, and as a process status text.
#include <cstdint>
#include <cstring>

#include "daemon/PidFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char text[32];
    size_t length = size < sizeof(text) - 1 ? size : sizeof(text) - 1;
    memcpy(text, data, length);
    text[length] = '\0';
    pid_t pid = ParsePidText(text);
    if (pid < 0)
        __builtin_trap();
    // The same bytes as a /proc status text.
    if (IsEndedStatusText(text) > 1)
        __builtin_trap();
    return 0;
}
