// Ports whose device setup failed rest before the scan examines them again,
// with a pause that grows with every failure in a row, so that a missing
// uinput node or a controller that keeps failing costs one attempt (and one
// set of log entries) per pause instead of one per scan turn.
#pragma once

#include <cstdint>

#include "base/PortPath.h"

// Pause after the first failure, doubled after each further one, and the
// longest pause.
constexpr int kRetryFirstPauseMs = 2000;
constexpr int kRetryLongestPauseMs = 30000;
// Every port path the passes can examine: 10 hidraw, 10 ttyS, 5 custom
// serial and 10 serio_raw nodes.
constexpr int kPortRetrySlots = 35;

struct PortRetry {
    char path[kPortPathMax];
    int32_t failures;  // failed setups in a row
    int64_t notBeforeMs;
};

struct PortRetryTable {
    PortRetry entries[kPortRetrySlots];
    int32_t used;
};

// The pause after failures failed setups in a row (1 or more).
int RetryPauseMs(int failures);
// Records one more failed setup on path at nowMs; returns the pause that
// now begins.
int NotePortSetupFailed(PortRetryTable& table, const char* path, int64_t nowMs);
// A setup on path that did not fail (or a port that went away) ends its run
// of failures.
void ForgetPort(PortRetryTable& table, const char* path);
// 1 while path rests at nowMs, 0 when it may be examined.
int PortIsResting(const PortRetryTable& table, const char* path, int64_t nowMs);
// When the first port that rests at nowMs may be examined again, -1 when
// none rests.
int64_t NextRetryMs(const PortRetryTable& table, int64_t nowMs);
// The monotonic clock in milliseconds.
int64_t MonotonicMs();
