// Problem: a panel may report points shifted, scaled, sheared or a little
// turned against the picture (a bezel, an older or resistive controller).
// How: apply the block's CalibrationMatrix in fixed point, x' = a·x + b·y + c,
// y' = d·x + e·y + f, and clamp to the range; the identity is never applied.
#pragma once

#include <cstdint>

#include "config/CalibrationMatrix.h"
#include "config/DeviceParamRecord.h"
#include "report/CoordinateRange.h"

static_assert(kCalibRangeMax == kCoordMax, "the matrix offsets are fractions of the report range");

namespace calibration {

inline int32_t ClampToRange(int64_t fixed) {
    const int64_t value = fixed >> kCalibFractionBits;
    return value < 0 ? 0 : value > kCoordMax ? kCoordMax : static_cast<int32_t>(value);
}

}  // namespace calibration

inline void ApplyCalibration(int32_t& x, int32_t& y, const CalibMatrix& matrix) {
    if (!matrix.bInForce)  // no matrix in the block, as most panels need none
        return;
    // 64-bit sums: the coefficients reach 16 and the offsets 16 ranges.
    const int64_t ox = x;
    const int64_t oy = y;
    x = calibration::ClampToRange(matrix.ax * ox + matrix.bx * oy + matrix.cx);
    y = calibration::ClampToRange(matrix.ay * ox + matrix.by * oy + matrix.cy);
}

inline void ApplyCalibration(int32_t& x, int32_t& y, const DevParam& param) {
    ApplyCalibration(x, y, param.CalibrationMatrix);
}
