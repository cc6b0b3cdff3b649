// Any bytes as the settings file's global section: the reader must stay
// inside its buffers and leave every text field zero-terminated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "config/GlobalSection.h"
#include "config/GlobalSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No log output: the reader's log calls are exercised by the unit tests.
    DebugEnableBits = 0;
    ShowDebugPosition = 3;
    GlobalSettings settings;
    memset(&settings, 0, sizeof(settings));
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file)
        return 0;
    ReadGlobalSection(file, settings);
    fclose(file);
    DebugEnableBits = 0;
    ShowDebugPosition = 3;
    if (!memchr(settings.UinputPath, 0, sizeof(settings.UinputPath)))
        abort();
    for (const auto& path : settings.CustomSerialPath)
        if (!memchr(path, 0, sizeof(path)))
            abort();
    for (const auto& pid : settings.DevPID)
        if (!memchr(pid, 0, sizeof(pid)))
            abort();
    return 0;
}
