// Problem: one panel may have to drive only part of a larger or shared
// screen: a half, a quarter or a custom rectangle.
// How: halve the axes that SplitRectMode names and shift them into the
// chosen half, or map the panel linearly onto the custom rectangle.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"
#include "report/CoordinateRange.h"

namespace split_rect {

inline int32_t MapOnto(int32_t value, int32_t low, int32_t high) {
    // 64-bit: the rectangle comes from the settings file.
    return int32_t(low + int64_t(value) * (int64_t(high) - low) / kCoordMax);
}

}  // namespace split_rect

inline void ApplySplitRect(int32_t& x, int32_t& y, const DevParam& param) {
    if (param.SplitRectMode == 0)  // the whole screen, as most panels drive it
        return;
    const int32_t hx = x / 2;
    const int32_t hy = y / 2;
    switch (param.SplitRectMode) {
        case 1:
            x = hx + kHalfOffset;
            y = hy;
            break;
        case 2:
            x = hx;
            y = hy;
            break;
        case 3:
            x = hx;
            y = hy + kHalfOffset;
            break;
        case 4:
            x = hx + kHalfOffset;
            y = hy + kHalfOffset;
            break;
        case 5:
            y = hy;
            break;
        case 6:
            y = hy + kHalfOffset;
            break;
        case 7:
            x = hx + kHalfOffset;
            break;
        case 8:
            x = hx;
            break;
        case 9:
            if (param.CustomRectRight == param.CustomRectLeft ||
                param.CustomRectBottom == param.CustomRectTop)
                break;
            x = split_rect::MapOnto(x, param.CustomRectLeft, param.CustomRectRight);
            y = split_rect::MapOnto(y, param.CustomRectTop, param.CustomRectBottom);
            break;
        default:
            break;
    }
}
