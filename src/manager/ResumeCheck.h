// How the main thread tells a resume from system sleep. CLOCK_MONOTONIC
// stands still while the system sleeps and CLOCK_BOOTTIME runs on, so the
// gap between them grows by the time slept. A sleep counts as a resume when
// it lasted at least kResumeMinSleepMs: Android suspends whenever nothing
// holds it awake, often for a moment, and a controller keeps its settings
// through such naps.
#pragma once

#include <cstdint>

constexpr int64_t kResumeMinSleepMs = 5000;

// The gap at the last look.
struct SleepGap {
    int known;  // 0 until the first look
    int64_t gapMs;
};

// The milliseconds slept since the last look when they make a resume, else
// 0; the look at gapNowMs becomes the last one. gapNowMs -1 (no
// CLOCK_BOOTTIME) is never a resume and leaves the state as it was.
int64_t ResumeSleptMs(SleepGap& gap, int64_t gapNowMs);

// CLOCK_BOOTTIME - CLOCK_MONOTONIC now, in milliseconds; -1 on a kernel
// without CLOCK_BOOTTIME (before 2.6.39).
int64_t ReadSleepGapMs();
