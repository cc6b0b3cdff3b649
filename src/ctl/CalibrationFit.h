// The calibration fit: from touches and the targets they were meant for, the
// matrix in libinput's convention that brings each touch nearest its target
// (least squares), and what is left of each point's error.
#pragma once

#include <cstddef>

#include "config/CalibrationMatrix.h"

// One touch and its target, in the pipeline's 0..4095 coordinates (after
// Orientation, before the split rectangle and the scaling).
struct CalibPoint {
    double touchedX, touchedY;
    double targetX, targetY;
};

enum CalibFitResult {
    FIT_OK = 0,
    FIT_TOO_FEW,    // fewer than three points
    FIT_COLLINEAR,  // the touches lie on one line (or one spot)
    FIT_UNUSABLE,   // the matrix that fits them is one the daemon refuses
};
const char* CalibFitProblem(CalibFitResult result);

// Fits the matrix to count points.
CalibFitResult FitCalibration(const CalibPoint* points, size_t count, double (&matrix)[kCalibCoefficients]);

// Where the matrix takes a touch, in 0..4095 units (not clamped).
void MapCalibration(const double (&matrix)[kCalibCoefficients], double x, double y, double& mappedX,
                    double& mappedY);
// The touch that the matrix takes to (x, y): 0, or -1 for a degenerate matrix.
int UnmapCalibration(const double (&matrix)[kCalibCoefficients], double x, double y, double& touchedX,
                     double& touchedY);
// Distance from the mapped touch to its target, in 0..4095 units.
double CalibResidual(const double (&matrix)[kCalibCoefficients], const CalibPoint& point);

// Reads a points file: lines "touchedX touchedY targetX targetY" (numbers in
// 0..4095; blank lines and lines that begin with '#' are skipped). 0 with
// *count points (at most capacity), or -1 with *badLine the first line that is
// not such a line (also for a line beyond capacity).
int ParseCalibPoints(const char* text, size_t length, CalibPoint* points, size_t capacity, size_t* count,
                     int* badLine);
