// Touch keys outside the screen: the key reports of the command protocol
// turned into key events on the touch device.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"

struct VKeyReport {
    int pressed;   // 1 pressed, 0 released
    int keyIndex;  // controller key, 0 to 9 when valid
};

// The pressed flag and key index of a merged key packet; series-22
// controllers put them one byte earlier than the others.
VKeyReport DecodeVKeyReport(const uint8_t* packet, int32_t series);

enum class VKeyAction {
    None,
    Down,
    Up,  // and the key's press counter is cleared
};

// One key report applied to the key's press counter; the other keys' counters
// stay as they are. A report mod of 0 or below counts as 1.
VKeyAction VKeyStep(uint16_t counters[kVKeyCount], int keyIndex, int pressed, int32_t reportMod);

// Linux key codes of the key names the settings file knows.
constexpr int32_t kKeyBack = 158;
constexpr int32_t kKeyHome = 102;
constexpr int32_t kKeyMenu = 139;
constexpr int32_t kKeySearch = 217;
