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

// The usage line of replay.
constexpr const char* kReplayUsage = "Usage: mirvakctl replay [--on-signal] [--uhid PATH] FILE\n";

// The first report whose first byte names a report ID that the descriptor
// does not declare: its ID, with its index in *index; -1 when every report
// has a declared ID or the descriptor uses none.
int UndeclaredReportId(const Recording& rec, size_t* index);

// argv holds the arguments after "replay". Returns the exit status: 0 played,
// 1 the recording is refused, 2 a usage error or an I/O error (FILE, uhid).
int RunReplay(int argc, char** argv, FILE* out, FILE* err);
