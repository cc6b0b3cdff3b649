// The CalibrationMatrix line of a device block: read into the fixed-point
// matrix once, when the block is read, so that the report path only tests
// bInForce.
#include <cstring>

#include "base/DebugLog.h"
#include "config/DeviceBlocks.h"

void ApplyCalibrationWord(DevParam& param, const char* value) {
    double coefficients[kCalibCoefficients];
    const CalibParseResult result = ParseCalibrationText(value, strlen(value), coefficients);
    if (result != CALIB_OK) {
        DLOG(DBG_PARAM, "CalibrationMatrix [%s] ignored: %s", value, CalibParseProblem(result));
        return;
    }
    SetCalibrationMatrix(param.CalibrationMatrix, coefficients);
}
