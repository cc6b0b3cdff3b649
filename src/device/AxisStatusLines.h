// The lines of the status file that describe a virtual device's absolute
// axes: "touch_axis=ABS_MT_POSITION_X 0 4095 16" (name, minimum, maximum,
// resolution), one per axis. A file written before these lines existed
// simply has none.
#pragma once

#include <cstddef>

#include "report/VirtualAxes.h"

// The value of one axis line; its length, -1 when it does not fit.
int FormatAxisValue(const VirtualAxis& axis, char* buffer, size_t size);
// Parses such a value; false for an unknown axis name or a malformed value.
bool ParseAxisValue(const char* value, VirtualAxis* axis);
// Appends the axis parsed from value to table (when it has room and parses).
void AddAxisValue(VirtualAxisTable& table, const char* value);
// The axes as the kernel holds them: the table's, with resolution 0 where
// the kernel took none.
void AxesAsHeld(const VirtualAxisTable& from, VirtualAxisTable& to);
