// Problem: a panel can be mounted with its axes swapped or mirrored against
// the screen.
// How: bit 2 of Direction swaps X and Y, then bits 0 and 1 mirror X and Y
// (the mirrors act on the swapped values).
#pragma once

#include <cstdint>
#include <utility>

#include "config/DeviceParamRecord.h"
#include "report/CoordinateRange.h"

inline void ApplyDirection(int32_t& x, int32_t& y, const DevParam& param) {
    if (param.Direction <= 0)
        return;
    if (param.Direction & 4)
        std::swap(x, y);
    if (param.Direction & 1)
        x = kMirrorEdge - x;
    if (param.Direction & 2)
        y = kMirrorEdge - y;
}
