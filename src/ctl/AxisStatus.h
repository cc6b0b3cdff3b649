// The virtual devices' axes in mirvakctl status: one line per device in the
// text, an array per device in the JSON.
#pragma once

#include <cstdio>

#include "device/StatusRecord.h"

// "    touch axes: ABS_MT_POSITION_X 0..4095 res 16, ..." and the pen's line;
// nothing for a device without axes (an older daemon's file).
void PrintAxesText(const ControllerStatus& c, FILE* out);
// ,"touch_axes":[{"axis":"ABS_MT_POSITION_X","minimum":0,"maximum":4095,
// "resolution":16},...],"pen_axes":[...]
void PrintAxesJson(const ControllerStatus& c, FILE* out);
