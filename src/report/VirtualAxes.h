// The absolute axes a virtual device was created with, as the kernel holds
// them: kept for the status file and, on kernels that take no resolution at
// creation, for setting it on the event node afterwards.
#pragma once

#include <cstdint>

constexpr int kMaxVirtualAxes = 12;

struct VirtualAxis {
    uint16_t code;  // ABS_*
    int32_t minimum;
    int32_t maximum;
    int32_t resolution;
};

enum class AxisSetupPath : uint8_t {
    None = 0,  // no device yet
    Setup,     // UI_DEV_SETUP / UI_ABS_SETUP: the resolutions are in place
    Legacy,    // the legacy record: the resolutions wait for the event node
};

// Plain data (all zero: no axes, no device), so that records holding it may
// be cleared whole.
struct VirtualAxisTable {
    int32_t count;
    VirtualAxis axes[kMaxVirtualAxes];
    AxisSetupPath path;
    // Set once the event node carries the resolutions (either path); a
    // kernel that refused them leaves it clear.
    bool resolutionsSet;
};

// The kernel's name of an absolute axis ("ABS_MT_POSITION_X"), or nullptr.
const char* AbsAxisName(uint16_t code);
// The code of such a name, or -1.
int AbsAxisCode(const char* name);
