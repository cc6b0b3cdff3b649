// The calibration matrix word: a strict reader (strtod would take "nan",
// "inf", hexadecimal and the locale's decimal mark), the checks and the
// fixed-point form.
#include "config/CalibrationMatrix.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One decimal number from text[pos, length): [+-]digits[.digits][(e|E)[+-]digits].
bool ReadNumber(const char* text, size_t length, size_t& pos, double& number) {
    double sign = 1.0;
    if (pos < length && (text[pos] == '+' || text[pos] == '-')) {
        sign = text[pos] == '-' ? -1.0 : 1.0;
        ++pos;
    }
    double mantissa = 0.0;
    int digits = 0;
    int scale = 0;
    for (; pos < length && IsDigit(text[pos]); ++pos, ++digits) {
        if (digits < 18)
            mantissa = mantissa * 10.0 + (text[pos] - '0');
        else
            ++scale;  // digits past the precision of a double only scale it
    }
    if (pos < length && text[pos] == '.') {
        ++pos;
        for (; pos < length && IsDigit(text[pos]); ++pos, ++digits) {
            if (digits < 18) {
                mantissa = mantissa * 10.0 + (text[pos] - '0');
                --scale;
            }
        }
    }
    if (digits == 0)
        return false;
    if (pos < length && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        int expSign = 1;
        if (pos < length && (text[pos] == '+' || text[pos] == '-')) {
            expSign = text[pos] == '-' ? -1 : 1;
            ++pos;
        }
        int exponent = 0;
        int expDigits = 0;
        for (; pos < length && IsDigit(text[pos]); ++pos, ++expDigits) {
            if (exponent < 1000)
                exponent = exponent * 10 + (text[pos] - '0');
        }
        if (expDigits == 0)
            return false;
        scale += expSign * exponent;
    }
    if (scale < -400)
        scale = -400;
    if (scale > 400)
        scale = 400;
    number = sign * mantissa * std::pow(10.0, scale);
    return std::isfinite(number);
}

int64_t ToFixed(double value) {
    return static_cast<int64_t>(std::llround(value * (1 << kCalibFractionBits)));
}

}  // namespace

CalibParseResult ParseCalibrationText(const char* text, size_t length, double (&value)[kCalibCoefficients]) {
    size_t end = 0;
    while (end < length && text[end] != '\0')
        ++end;
    size_t pos = 0;
    double read[kCalibCoefficients];
    for (int i = 0; i < kCalibCoefficients; ++i) {
        if (i > 0) {
            if (pos >= end || text[pos] != ',')
                return CALIB_NOT_SIX_NUMBERS;
            ++pos;
        }
        if (!ReadNumber(text, end, pos, read[i]))
            return CALIB_NOT_SIX_NUMBERS;
    }
    if (pos != end)
        return CALIB_NOT_SIX_NUMBERS;
    for (double coefficient : read) {
        if (std::fabs(coefficient) > kCalibCoefficientLimit)
            return CALIB_OUT_OF_RANGE;
    }
    if (std::fabs(read[0] * read[4] - read[1] * read[3]) < kCalibDeterminantMin)
        return CALIB_DEGENERATE;
    memcpy(value, read, sizeof(read));
    return CALIB_OK;
}

const char* CalibParseProblem(CalibParseResult result) {
    switch (result) {
        case CALIB_OK:
            return "accepted";
        case CALIB_NOT_SIX_NUMBERS:
            return "not six comma-separated decimal numbers a,b,c,d,e,f";
        case CALIB_OUT_OF_RANGE:
            return "a coefficient is beyond -16..16";
        case CALIB_DEGENERATE:
            return "degenerate: a*e - b*d is (nearly) 0, the matrix folds the panel onto a line";
    }
    return "unknown";
}

void SetCalibrationIdentity(CalibMatrix& matrix) {
    const double identity[kCalibCoefficients] = {1, 0, 0, 0, 1, 0};
    SetCalibrationMatrix(matrix, identity);
}

void SetCalibrationMatrix(CalibMatrix& matrix, const double (&value)[kCalibCoefficients]) {
    memcpy(matrix.value, value, sizeof(matrix.value));
    // a, b, d, e act on controller units as they are; c and f are fractions
    // of the range. Half a unit is added to the offsets, so that the shift
    // on the report path rounds to the nearest unit.
    const int64_t half = int64_t(1) << (kCalibFractionBits - 1);
    matrix.ax = static_cast<int32_t>(ToFixed(value[0]));
    matrix.bx = static_cast<int32_t>(ToFixed(value[1]));
    matrix.cx = ToFixed(value[2] * kCalibRangeMax) + half;
    matrix.ay = static_cast<int32_t>(ToFixed(value[3]));
    matrix.by = static_cast<int32_t>(ToFixed(value[4]));
    matrix.cy = ToFixed(value[5] * kCalibRangeMax) + half;
    const int32_t one = 1 << kCalibFractionBits;
    matrix.bInForce = !(matrix.ax == one && matrix.bx == 0 && matrix.cx == half && matrix.ay == 0 &&
                        matrix.by == one && matrix.cy == half);
}

void FormatCalibration(const double (&value)[kCalibCoefficients], char* text, size_t size) {
    size_t used = 0;
    for (int i = 0; i < kCalibCoefficients && used < size; ++i) {
        char number[32];
        snprintf(number, sizeof(number), "%.6f", value[i]);
        // Trailing zeros say nothing: "1.000000" is written "1".
        char* dot = strchr(number, '.');
        if (dot) {
            char* last = number + strlen(number) - 1;
            while (last > dot && *last == '0')
                *last-- = '\0';
            if (last == dot)
                *last = '\0';
        }
        if (strcmp(number, "-0") == 0)
            snprintf(number, sizeof(number), "0");
        int written = snprintf(text + used, size - used, "%s%s", i ? "," : "", number);
        if (written < 0)
            break;
        used += static_cast<size_t>(written);
    }
}

bool SameCalibration(const CalibMatrix& left, const CalibMatrix& right) {
    return left.bInForce == right.bInForce && left.ax == right.ax && left.bx == right.bx &&
           left.cx == right.cx && left.ay == right.ay && left.by == right.by && left.cy == right.cy;
}
