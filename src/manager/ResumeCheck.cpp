// The gap between the boot clock and the monotonic clock, and what its
// growth says.
#include "manager/ResumeCheck.h"

#include <time.h>

#include "base/Platform.h"

#ifndef CLOCK_BOOTTIME
#define CLOCK_BOOTTIME 7
#endif

int64_t ResumeSleptMs(SleepGap& gap, int64_t gapNowMs) {
    if (gapNowMs < 0)
        return 0;
    const int64_t slept = gap.known ? gapNowMs - gap.gapMs : 0;
    gap.known = 1;
    gap.gapMs = gapNowMs;
    return slept >= kResumeMinSleepMs ? slept : 0;
}

namespace {

int64_t Ms(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int64_t ReadSleepGapMs() {
    struct timespec boot {};
    struct timespec mono {};
    if (plat::ClockTime(CLOCK_BOOTTIME, &boot) != 0 || plat::ClockTime(CLOCK_MONOTONIC, &mono) != 0)
        return -1;
    const int64_t gap = Ms(boot) - Ms(mono);
    return gap > 0 ? gap : 0;
}
