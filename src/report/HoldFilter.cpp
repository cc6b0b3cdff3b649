// Problem: a resting finger jitters by a few units and would flood the
// system with tiny moves.
// How: while the contact stays down, drop points that lie within HoldRange
// of the last point that passed, on X, Y and pressure; lifts always pass.
#include <cstdint>
#include <cstdlib>

#include "report/Pipeline.h"

namespace {

bool Within(int32_t a, int32_t b, int32_t range) {
    return std::llabs(int64_t(a) - b) < range;
}

}  // namespace

int HoldFilterDecide(const TouchPoint& point, const TouchPoint& last, TouchPoint& hold,
                     const DevParam& param) {
    const bool touching = point.State & 1;
    if (touching && param.HoldFilterEnable != 0 && (last.State & 1) &&
        Within(hold.X, point.X, param.HoldRange) && Within(hold.Y, point.Y, param.HoldRange) &&
        Within(hold.Z, point.Z, param.HoldRange))
        return 1;
    hold = point;
    return 0;
}
