// The interactive part of mirvakctl calibrate: five targets, the touches on
// them read back from the controller's touch device, the fit, the block
// rewrite and the daemon's reload.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ctl/CalibrationFit.h"

// Fits the points and prints the matrix line and each point's error to out
// (the reason to err when they are unusable). 0 or -1.
int ReportCalibrationFit(const CalibPoint* points, size_t count, double (&matrix)[kCalibCoefficients],
                         FILE* out, FILE* err);

// Writes the matrix into block figure of the settings file (the file
// replaced whole) and sends the running daemon SIGHUP. 0 or -1.
int StoreCalibration(int figure, const double (&matrix)[kCalibCoefficients], FILE* out, FILE* err);

// Runs the session for the controller of block device (-1: the only one, or
// the first the daemon serves). A CalibrateResult.
int RunCalibrationSession(int device, FILE* out, FILE* err);
