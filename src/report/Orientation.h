// Problem: the screen may be used rotated by a quarter, half or three
// quarters of a turn.
// How: rotate the point by Orientation 1, 2 or 3 about the panel centre;
// any other value leaves it as it is.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"
#include "report/CoordinateRange.h"

inline void ApplyOrientation(int32_t& x, int32_t& y, const DevParam& param) {
    if (param.Orientation == 0)  // upright, as most screens stand
        return;
    const int32_t ox = x;
    const int32_t oy = y;
    switch (param.Orientation) {
        case 1:
            x = kMirrorEdge - oy;
            y = ox;
            break;
        case 2:
            x = kMirrorEdge - ox;
            y = kMirrorEdge - oy;
            break;
        case 3:
            x = oy;
            y = kMirrorEdge - ox;
            break;
        default:
            break;
    }
}
