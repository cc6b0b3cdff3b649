// Problem: many panels lose the outermost few percent of each axis, so the
// screen's edges cannot be reached (or are reached too early).
// How: stretch or compress the 5 % border zones by a percentage per edge,
// then clamp to the controller range.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"
#include "report/CoordinateRange.h"

namespace edge_compensate {

constexpr int64_t kLowZone = 205;    // 5 % of 4096
constexpr int64_t kHighZone = 3891;  // 95 % of 4096

inline int32_t CompensateAxis(int32_t value, int32_t lowPercent, int32_t highPercent) {
    // 64-bit: percentages come from the settings file and may be large.
    int64_t v = value;
    if (v < kLowZone)
        v = kLowZone - (kLowZone - v) * lowPercent / 100;
    if (v > kHighZone)
        v = kHighZone + (v - kHighZone) * highPercent / 100;
    if (v < 0)
        v = 0;
    if (v > kCoordMax)
        v = kCoordMax;
    return int32_t(v);
}

}  // namespace edge_compensate

inline void ApplyEdgeCompensate(int32_t& x, int32_t& y, const DevParam& param) {
    if (param.EdgeCompensate == 0)
        return;
    x = edge_compensate::CompensateAxis(x, param.EdgeLeft, param.EdgeRight);
    y = edge_compensate::CompensateAxis(y, param.EdgeTop, param.EdgeBottom);
}
