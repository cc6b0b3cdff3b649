// Any bytes as a process's /proc/<pid>/cmdline, read for the daemon's state
// directory, and as the daemon's status file, read for a query's time-out
// hint and for record's identity: the readers stay inside the bytes given
// and every text they give back is terminated and bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ctl/QueryCommand.h"
#include "ctl/RecordCommand.h"
#include "ctl/StateDirFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the bytes read, so that a read past them is caught.
    char* bytes = static_cast<char*>(malloc(size ? size : 1));
    memcpy(bytes, data, size);
    char dir[64];
    memset(dir, 'x', sizeof dir);
    const int found = StateDirOfCommandLine(bytes, size, dir, sizeof dir);
    if (found != 0 && found != 1)
        abort();
    if (found == 1 && memchr(dir, '\0', sizeof dir) == nullptr)
        abort();
    char hint[256];
    QueryTimeoutHint(bytes, size, "/data/OrvanePipe_in", size & 1, hint, sizeof hint);
    if (memchr(hint, '\0', sizeof hint) == nullptr)
        abort();
    Recording rec;
    std::string why;
    if (TakeIdentityFromStatus(bytes, size, "/dev/hidraw0", false, rec, why) == 0 &&
        (rec.typeName.size() > kRecMaxText || rec.modelName.size() > kRecMaxText ||
         rec.fwVersion.size() > kRecMaxText))
        abort();
    free(bytes);
    return 0;
}
