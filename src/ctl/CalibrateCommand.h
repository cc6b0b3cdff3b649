// mirvakctl calibrate: fits a CalibrationMatrix from touches on five targets
// (or from a file of touches and targets), shows what is left of each
// point's error, writes the key into the controller's block and asks the
// running daemon to apply it.
#pragma once

#include <cstdio>

// Exit statuses of calibrate.
enum CalibrateResult {
    CALIBRATE_DONE = 0,
    CALIBRATE_UNUSABLE = 1,  // too few points, points on one line, a matrix the daemon refuses
    CALIBRATE_USAGE = 2,     // the command line, or a file or device that cannot be used
};

constexpr const char* kCalibrateUsage =
    "Usage: mirvakctl calibrate [--device N]\n"
    "       mirvakctl calibrate --points FILE [--device N]\n";

// The arguments after "calibrate": --points FILE, or [--device N].
int RunCalibrate(int argc, char** argv, FILE* out, FILE* err);
