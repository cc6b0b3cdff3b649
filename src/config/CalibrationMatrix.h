// The calibration matrix of a device block: six numbers in libinput's
// convention (x' = a·x + b·y + c, y' = d·x + e·y + f on coordinates
// normalised to 0..1 of the controller's range), read from one word and
// turned once into the fixed-point form the report path applies.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kCalibCoefficients = 6;
// Largest magnitude accepted for any coefficient: a real panel's correction
// is near the identity; anything this far off is a typing error.
constexpr double kCalibCoefficientLimit = 16.0;
// Smallest |a·e - b·d| accepted: below it the matrix folds the panel onto
// (nearly) a line and no touch could reach most of the screen.
constexpr double kCalibDeterminantMin = 0.001;
// The controller range the offsets c and f are fractions of (the report
// path's kCoordMax, which report/Calibration.h checks against).
constexpr int32_t kCalibRangeMax = 4095;
// Fraction bits of the fixed-point coefficients.
constexpr int kCalibFractionBits = 16;

// The matrix as the report path uses it, in controller units:
// x' = (ax·x + bx·y + cx) >> 16, with cx already scaled to 0..4095.
// bInForce is 0 for the identity, so that the stage costs one test then.
struct CalibMatrix {
    uint8_t bInForce;
    int32_t ax, bx, ay, by;
    int64_t cx, cy;
    double value[kCalibCoefficients];  // as read, for logs and for undoing it
};

enum CalibParseResult {
    CALIB_OK = 0,
    CALIB_NOT_SIX_NUMBERS,  // not six comma-separated finite decimal numbers
    CALIB_OUT_OF_RANGE,     // a coefficient beyond kCalibCoefficientLimit
    CALIB_DEGENERATE,       // |a·e - b·d| below kCalibDeterminantMin
};

// Reads "a,b,c,d,e,f" (decimal numbers, optional sign, fraction and
// exponent; nothing else, whatever the locale) of at most length bytes.
CalibParseResult ParseCalibrationText(const char* text, size_t length, double (&value)[kCalibCoefficients]);
// One line for a log or a message, for a parse result.
const char* CalibParseProblem(CalibParseResult result);

// The identity: not in force.
void SetCalibrationIdentity(CalibMatrix& matrix);
// Fills matrix from six accepted coefficients, with bInForce 0 when they are
// the identity.
void SetCalibrationMatrix(CalibMatrix& matrix, const double (&value)[kCalibCoefficients]);
// Writes "a,b,c,d,e,f" with up to six decimals each into text.
void FormatCalibration(const double (&value)[kCalibCoefficients], char* text, size_t size);
// Whether two matrices are the same coefficients.
bool SameCalibration(const CalibMatrix& left, const CalibMatrix& right);
