// "mirvakctl replay FILE": a recorded controller played back over uhid, so
// that the daemon serves it as it served the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ctl/Recording.h"

// What the replayed controller answers to the commands of the host.
struct ReplayAnswerer {
    uint8_t rclkReportId = 1;
    uint8_t rclkControl = 1;
    uint8_t rclkCount = 0x32;
    bool sawFeature = false;  // a set-feature report arrived
    bool sawRclkFormat = false;
};

// The answer reports (64 bytes each) to one output or feature report of the
// host; updates the answerer's state.
std::vector<std::vector<uint8_t>> ReplayAnswer(const Recording& rec, ReplayAnswerer& state,
                                               const uint8_t* data, size_t n);

// True when the descriptor declares report ID id.
bool DescriptorDeclaresReport(const std::vector<uint8_t>& descriptor, uint8_t id);

// argv holds the arguments after "replay". Returns the exit status.
int RunReplay(int argc, char** argv, FILE* out, FILE* err);
