// The rest of ports whose device setup failed, on plain data.
#include "manager/PortRetry.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace {

PortRetry* Find(PortRetryTable& table, const char* path) {
    // Entries in use fill the slots from 0 to used - 1 without gaps.
    for (int i = 0; i < table.used; ++i)
        if (strncmp(table.entries[i].path, path, sizeof(table.entries[i].path)) == 0)
            return &table.entries[i];
    return nullptr;
}

// A free slot, or, with every slot taken, the one whose rest ends first.
PortRetry* Claim(PortRetryTable& table, const char* path) {
    PortRetry* entry = nullptr;
    if (table.used < kPortRetrySlots) {
        entry = &table.entries[table.used++];
    } else {
        // The port evicted here loses its failure count and may be examined at once.
        entry = &table.entries[0];
        for (int i = 1; i < kPortRetrySlots; ++i)
            if (table.entries[i].notBeforeMs < entry->notBeforeMs)
                entry = &table.entries[i];
    }
    // A reused slot still holds another port's failures; clearing it starts the new path at zero.
    memset(entry, 0, sizeof(*entry));
    snprintf(entry->path, sizeof(entry->path), "%s", path);
    return entry;
}

}  // namespace

int RetryPauseMs(int failures) {
    int pause = kRetryFirstPauseMs;
    // Failures 1 to 4 give 2000, 4000, 8000 and 16000 ms; the fifth reaches 32000 and is cut to
    // 30000. Stopping at the limit also keeps the doubling from overflowing.
    for (int i = 1; i < failures && pause < kRetryLongestPauseMs; ++i)
        pause *= 2;
    return pause < kRetryLongestPauseMs ? pause : kRetryLongestPauseMs;
}

int NotePortSetupFailed(PortRetryTable& table, const char* path, int64_t nowMs) {
    PortRetry* entry = Find(table, path);
    if (!entry)
        entry = Claim(table, path);
    // The pause is at its longest from the fifth failure on, so capping the count only prevents
    // overflow.
    if (entry->failures < 1000)
        ++entry->failures;
    const int pause = RetryPauseMs(entry->failures);
    entry->notBeforeMs = nowMs + pause;
    return pause;
}

void ForgetPort(PortRetryTable& table, const char* path) {
    // The last entry moves into the freed slot, which keeps the used slots contiguous but not in
    // order.
    PortRetry* entry = Find(table, path);
    if (!entry)
        return;
    *entry = table.entries[--table.used];
}

int PortIsResting(const PortRetryTable& table, const char* path, int64_t nowMs) {
    // A path without an entry is not resting, and a rest is over once nowMs equals notBeforeMs.
    for (int i = 0; i < table.used; ++i)
        if (strncmp(table.entries[i].path, path, sizeof(table.entries[i].path)) == 0)
            return nowMs < table.entries[i].notBeforeMs ? 1 : 0;
    return 0;
}

int64_t NextRetryMs(const PortRetryTable& table, int64_t nowMs) {
    int64_t next = -1;
    for (int i = 0; i < table.used; ++i) {
        const int64_t at = table.entries[i].notBeforeMs;
        if (at > nowMs && (next < 0 || at < next))
            next = at;
    }
    return next;
}

int64_t MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widening before the multiplication avoids overflow where time_t has 32 bits.
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
