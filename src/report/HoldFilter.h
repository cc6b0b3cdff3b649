// Problem: a resting finger jitters by a few units and would flood the
// system with tiny moves.
// How: while the contact stays down, drop points that lie within HoldRange
// of the last point that passed, on X, Y and pressure; lifts always pass.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "config/DeviceParamRecord.h"
#include "report/TouchPoint.h"

namespace hold_filter {

inline bool Within(int32_t a, int32_t b, int32_t range) {
    return std::llabs(int64_t(a) - b) < range;
}

}  // namespace hold_filter

// 1 when the point is to be dropped; else 0 and hold becomes the point.
// last is the contact's last point sent, hold its hold reference.
inline int HoldFilterDecide(const TouchPoint& point, const TouchPoint& last, TouchPoint& hold,
                            const DevParam& param) {
    const bool touching = point.State & 1;
    if (touching && param.HoldFilterEnable != 0 && (last.State & 1) &&
        hold_filter::Within(hold.X, point.X, param.HoldRange) &&
        hold_filter::Within(hold.Y, point.Y, param.HoldRange) &&
        hold_filter::Within(hold.Z, point.Z, param.HoldRange))
        return 1;
    hold = point;
    return 0;
}
