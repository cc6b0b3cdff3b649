// Names of the absolute axes the virtual devices declare.
#include "report/VirtualAxes.h"

#include <linux/input.h>

#include <cstring>

namespace {

struct AxisName {
    uint16_t code;
    const char* name;
};

const AxisName kAxisNames[] = {
    {ABS_X, "ABS_X"},
    {ABS_Y, "ABS_Y"},
    {ABS_PRESSURE, "ABS_PRESSURE"},
    {ABS_TILT_X, "ABS_TILT_X"},
    {ABS_TILT_Y, "ABS_TILT_Y"},
    {ABS_MT_SLOT, "ABS_MT_SLOT"},
    {ABS_MT_TOUCH_MAJOR, "ABS_MT_TOUCH_MAJOR"},
    {ABS_MT_WIDTH_MAJOR, "ABS_MT_WIDTH_MAJOR"},
    {ABS_MT_POSITION_X, "ABS_MT_POSITION_X"},
    {ABS_MT_POSITION_Y, "ABS_MT_POSITION_Y"},
    {ABS_MT_TOOL_TYPE, "ABS_MT_TOOL_TYPE"},
    {ABS_MT_TRACKING_ID, "ABS_MT_TRACKING_ID"},
};

}  // namespace

const char* AbsAxisName(uint16_t code) {
    for (const AxisName& entry : kAxisNames)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

int AbsAxisCode(const char* name) {
    for (const AxisName& entry : kAxisNames)
        if (std::strcmp(entry.name, name) == 0)
            return entry.code;
    return -1;
}
