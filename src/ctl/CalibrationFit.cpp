// Least squares on the normalised coordinates: the two rows of the matrix
// are two independent linear fits, each a 3x3 system of normal equations,
// solved by Cramer's rule.
#include "ctl/CalibrationFit.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Turns pairs of touched and wanted positions into six coefficients and applies these forwards or
// backwards. Text goes through ParseCalibPoints, which has ReadField take the numbers;
// FitCalibration refuses too few or collinear touches before it sums the equations that SolveRow
// solves once per axis. No state is kept between calls. Coefficients work on positions divided by
// kRange, while callers pass and receive positions in full units.
constexpr double kRange = kCalibRangeMax;
// Below this spread (relative to the points' own extent) the touches are
// taken for one line: the fit would then be guesswork along the other axis.
constexpr double kCollinearRatio = 1e-4;

double Det3(const double (&m)[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Solves normal * row = right for the three coefficients of one row.
bool SolveRow(const double (&normal)[3][3], const double (&right)[3], double* row) {
    const double det = Det3(normal);
    if (det == 0.0)
        return false;
    // Each coefficient is the determinant with its own column replaced by the right side, divided
    // by the determinant of the untouched system.
    for (int column = 0; column < 3; ++column) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = j == column ? right[i] : normal[i][j];
        row[column] = Det3(m) / det;
    }
    return true;
}

// The spread of the touches: the smaller and the larger eigenvalue of their
// scatter matrix about their mean.
bool TouchesOnOneLine(const CalibPoint* points, size_t count) {
    // The caller must pass at least one point, since the means divide by count; FitCalibration has
    // refused fewer than three by then.
    double mx = 0, my = 0;
    for (size_t i = 0; i < count; ++i) {
        mx += points[i].touchedX / kRange;
        my += points[i].touchedY / kRange;
    }
    mx /= count;
    my /= count;
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < count; ++i) {
        const double dx = points[i].touchedX / kRange - mx;
        const double dy = points[i].touchedY / kRange - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double trace = sxx + syy;
    const double det = sxx * syy - sxy * sxy;
    // Rounding can push the difference slightly below zero when both eigenvalues are nearly equal,
    // and fmax keeps the square root from giving NaN.
    const double root = std::sqrt(std::fmax(trace * trace / 4 - det, 0.0));
    const double smaller = trace / 2 - root;
    const double larger = trace / 2 + root;
    // Touches all on one spot give larger = 0. Eigenvalues are squared spreads, so the ratio 1e-4
    // means a width of about 1% of the length. Normalised touches (0,0), (1,0), (0,1) give trace
    // 4/3 and det 1/3, hence 1/3 and 1, and pass.
    return larger <= 0.0 || smaller <= kCollinearRatio * larger;
}

// Reads one plain decimal from cursor, never past end, and leaves cursor at the first character it
// did not use. There is no exponent form; "12.5", ".5" and "5." are all taken.
bool ReadField(const char*& cursor, const char* end, double& value) {
    while (cursor < end && (*cursor == ' ' || *cursor == '\t'))
        ++cursor;
    const char* start = cursor;
    if (cursor < end && (*cursor == '+' || *cursor == '-'))
        ++cursor;
    int digits = 0;
    double whole = 0;
    for (; cursor < end && isdigit(static_cast<unsigned char>(*cursor)); ++cursor, ++digits)
        whole = whole * 10 + (*cursor - '0');
    double fraction = 0, scale = 1;
    if (cursor < end && *cursor == '.') {
        for (++cursor; cursor < end && isdigit(static_cast<unsigned char>(*cursor)); ++cursor, ++digits) {
            scale /= 10;
            fraction += (*cursor - '0') * scale;
        }
    }
    // The limit counts digits on both sides of the point together, leading zeros included. A lone
    // sign or point has none and fails here, so start is known to lie inside the text below.
    if (digits == 0 || digits > 12)
        return false;
    value = (whole + fraction) * (*start == '-' ? -1 : 1);
    return value >= 0 && value <= kRange;
}

}  // namespace

const char* CalibFitProblem(CalibFitResult result) {
    switch (result) {
        case FIT_OK:
            return "fitted";
        case FIT_TOO_FEW:
            return "fewer than three points: a matrix needs at least three touches";
        case FIT_COLLINEAR:
            return "the touches lie on one line: touch points that span the screen";
        case FIT_UNUSABLE:
            return "the matrix that fits these points is one the daemon refuses (too large or degenerate)";
    }
    return "unknown";
}

// The matrix is written only on FIT_OK; after any other result the caller's values are unchanged.
CalibFitResult FitCalibration(const CalibPoint* points, size_t count, double (&matrix)[kCalibCoefficients]) {
    if (count < 3)
        return FIT_TOO_FEW;
    if (TouchesOnOneLine(points, count))
        return FIT_COLLINEAR;
    double normal[3][3] = {};
    double rightX[3] = {};
    double rightY[3] = {};
    for (size_t i = 0; i < count; ++i) {
        // The constant 1 gives each row its offset term. Touches that all need to go 409.5 units
        // right, in a range of 4095, fit as about 1 0 0.1 for x and 0 1 0 for y.
        const double v[3] = {points[i].touchedX / kRange, points[i].touchedY / kRange, 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                normal[r][c] += v[r] * v[c];
            rightX[r] += v[r] * points[i].targetX / kRange;
            rightY[r] += v[r] * points[i].targetY / kRange;
        }
    }
    double fitted[kCalibCoefficients];
    // Both axes share the same left side because it depends on the touches alone; only the targets
    // differ.
    if (!SolveRow(normal, rightX, fitted) || !SolveRow(normal, rightY, fitted + 3))
        return FIT_COLLINEAR;
    for (double value : fitted) {
        if (!std::isfinite(value) || std::fabs(value) > kCalibCoefficientLimit)
            return FIT_UNUSABLE;
    }
    // UnmapCalibration applies this same limit to the same expression, so a matrix accepted here
    // can also be inverted there.
    if (std::fabs(fitted[0] * fitted[4] - fitted[1] * fitted[3]) < kCalibDeterminantMin)
        return FIT_UNUSABLE;
    for (int i = 0; i < kCalibCoefficients; ++i)
        matrix[i] = fitted[i];
    return FIT_OK;
}

void MapCalibration(const double (&m)[kCalibCoefficients], double x, double y, double& mappedX,
                    double& mappedY) {
    const double nx = x / kRange;
    const double ny = y / kRange;
    mappedX = (m[0] * nx + m[1] * ny + m[2]) * kRange;
    mappedY = (m[3] * nx + m[4] * ny + m[5]) * kRange;
}

// Takes the offset off first, then applies the inverse of the 2x2 part. With m[0] = 2, m[4] = 1,
// m[2] = 0.1 and the rest 0, a normalised x of 0.5 becomes 0.4 and then 0.2. The outputs are not
// set on -1.
int UnmapCalibration(const double (&m)[kCalibCoefficients], double x, double y, double& touchedX,
                     double& touchedY) {
    const double det = m[0] * m[4] - m[1] * m[3];
    if (std::fabs(det) < kCalibDeterminantMin)
        return -1;
    const double u = x / kRange - m[2];
    const double v = y / kRange - m[5];
    touchedX = (m[4] * u - m[1] * v) / det * kRange;
    touchedY = (m[0] * v - m[3] * u) / det * kRange;
    return 0;
}

double CalibResidual(const double (&matrix)[kCalibCoefficients], const CalibPoint& point) {
    double x, y;
    MapCalibration(matrix, point.touchedX, point.touchedY, x, y);
    return std::hypot(x - point.targetX, y - point.targetY);
}

int ParseCalibPoints(const char* text, size_t length, CalibPoint* points, size_t capacity, size_t* count,
                     int* badLine) {
    *count = 0;
    const char* cursor = text;
    const char* end = text + length;
    // Lines count from 1, skipped ones included, so badLine matches what an editor shows.
    for (int line = 1; cursor < end; ++line) {
        const char* lineEnd = cursor;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const char* first = cursor;
        while (first < lineEnd && (*first == ' ' || *first == '\t' || *first == '\r'))
            ++first;
        if (first < lineEnd && *first != '#') {
            double v[4];
            const char* field = first;
            // A full array fails only on a further line of data; comments and blank lines after
            // the last point still pass.
            bool good = *count < capacity;
            for (int i = 0; i < 4 && good; ++i)
                good = ReadField(field, lineEnd, v[i]);
            while (good && field < lineEnd && (*field == ' ' || *field == '\t' || *field == '\r'))
                ++field;
            // Anything left after the fourth number, such as a fifth value, makes the line bad.
            // Points from earlier lines stay in the array and in *count.
            if (!good || field != lineEnd) {
                *badLine = line;
                return -1;
            }
            points[(*count)++] = CalibPoint{v[0], v[1], v[2], v[3]};
        }
        cursor = lineEnd < end ? lineEnd + 1 : end;
    }
    return 0;
}
