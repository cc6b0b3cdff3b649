// Axis lines of the status file, on plain data.
#include "device/AxisStatusLines.h"

#include <cstdio>
#include <cstring>

int FormatAxisValue(const VirtualAxis& axis, char* buffer, size_t size) {
    const char* name = AbsAxisName(axis.code);
    if (name == nullptr || buffer == nullptr || size == 0)
        return -1;
    const int n = std::snprintf(buffer, size, "%s %d %d %d", name, (int)axis.minimum, (int)axis.maximum,
                                (int)axis.resolution);
    return n < 0 || (size_t)n >= size ? -1 : n;
}

bool ParseAxisValue(const char* value, VirtualAxis* axis) {
    char name[32];
    int minimum = 0, maximum = 0, resolution = 0;
    char extra = 0;
    if (std::sscanf(value, "%31s %d %d %d %c", name, &minimum, &maximum, &resolution, &extra) != 4)
        return false;
    const int code = AbsAxisCode(name);
    if (code < 0)
        return false;
    *axis = VirtualAxis{uint16_t(code), minimum, maximum, resolution};
    return true;
}

void AddAxisValue(VirtualAxisTable& table, const char* value) {
    VirtualAxis axis;
    if (table.count < kMaxVirtualAxes && ParseAxisValue(value, &axis))
        table.axes[table.count++] = axis;
}

void AxesAsHeld(const VirtualAxisTable& from, VirtualAxisTable& to) {
    to = from;
    if (to.count > kMaxVirtualAxes)
        to.count = kMaxVirtualAxes;
    if (from.resolutionsSet)
        return;
    for (int i = 0; i < to.count; ++i)
        to.axes[i].resolution = 0;
}
