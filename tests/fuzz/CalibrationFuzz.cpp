// Any bytes as a CalibrationMatrix word (then applied to the corners of the
// range) and as a calibrate points file (then fitted).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "config/DeviceBlocks.h"
#include "ctl/CalibrationFit.h"
#include "report/Calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    double value[kCalibCoefficients];
    if (ParseCalibrationText(text, size, value) == CALIB_OK) {
        CalibMatrix matrix;
        SetCalibrationMatrix(matrix, value);
        const int32_t corners[][2] = {{0, 0}, {4095, 0}, {0, 4095}, {4095, 4095}, {2047, 2047}};
        for (const auto& corner : corners) {
            int32_t x = corner[0];
            int32_t y = corner[1];
            ApplyCalibration(x, y, matrix);
            if (x < 0 || x > kCoordMax || y < 0 || y > kCoordMax)
                __builtin_trap();
        }
    }
    static CalibPoint points[64];
    size_t count = 0;
    int badLine = 0;
    if (ParseCalibPoints(text, size, points, 64, &count, &badLine) == 0) {
        if (count > 64)
            __builtin_trap();
        double matrix[kCalibCoefficients];
        if (FitCalibration(points, count, matrix) == FIT_OK) {
            for (size_t i = 0; i < count; ++i) {
                if (!std::isfinite(CalibResidual(matrix, points[i])))
                    __builtin_trap();
            }
        }
    } else if (badLine < 1) {
        __builtin_trap();
    }
    // The same bytes as a settings text whose block 0 gets a matrix.
    static char edited[70000];
    if (size + 64 <= sizeof(edited)) {
        size_t length = 0;
        if (SetBlockCalibration(text, size, 0, "1,0,0,0,1,0", edited, size + 64, &length) == 0 &&
            length > size + 64)
            __builtin_trap();
    }
    return 0;
}
