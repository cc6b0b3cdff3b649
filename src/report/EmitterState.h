// What the emitters remember of the events that reached the virtual devices,
// beyond the contact tables.
#pragma once

#include <cstdint>

// The pen device's tool and touch keys as its last written events left them.
// Only a write that went out changes them, so a device going away knows
// whether the system still sees a pen to take out of range.
struct PenToolKeys {
    uint8_t pen;     // BTN_TOOL_PEN
    uint8_t rubber;  // BTN_TOOL_RUBBER
    uint8_t touch;   // BTN_TOUCH
    uint8_t stylus;  // BTN_STYLUS, the barrel button
};

// Failed event writes to one virtual device since the last one that went
// out; the log shows the first of a run, every kLogEveryFailedWrites-th after
// it and the recovery.
struct EventWriteFailures {
    uint32_t count;
};

constexpr uint32_t kLogEveryFailedWrites = 1000;
