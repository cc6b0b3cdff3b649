// Any bytes as a settings file for "mirvakctl check": the checker must stay
// inside its buffers, end with its summary line and give one of its three
// exit statuses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "ctl/SettingsCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugEnableBits = 0;
    char* report = nullptr;
    size_t reportSize = 0;
    FILE* out = open_memstream(&report, &reportSize);
    if (!out)
        return 0;
    FILE* in = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : fopen("/dev/null", "r");
    if (!in) {
        fclose(out);
        free(report);
        return 0;
    }
    int status = CheckSettingsStream(in, "fuzz.ini", out);
    fclose(in);
    fclose(out);
    if (status < CHECK_CLEAN || status > CHECK_ERRORS)
        abort();
    // The last line is the summary.
    const char* last = report + reportSize;
    if (reportSize == 0 || last[-1] != '\n')
        abort();
    const char* start = last - 1;
    while (start > report && start[-1] != '\n')
        --start;
    if (strncmp(start, "fuzz.ini: ", 10) != 0 || !strstr(start, " warning"))
        abort();
    free(report);
    return 0;
}
