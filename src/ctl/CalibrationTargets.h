// The pure pieces of an interactive calibration: where the five targets lie
// (in the matrix's coordinates and on the screen), how a touch read from the
// touch device is taken back to the matrix's coordinates, and how a touch is
// picked out of the event stream.
#pragma once

#include <linux/input.h>

#include "config/DeviceParamRecord.h"

constexpr int kCalibTargets = 5;

// Target i (0..4: the corners inset by a tenth, clockwise from the top
// left, then the centre) in the matrix's coordinates, 0..4095.
void CalibTarget(int index, double& x, double& y);

// Where a point of the matrix's output (before the split rectangle) lands on
// the screen, as fractions 0..1 of its width and height.
void PanelToScreen(const DevParam& param, double x, double y, double& fx, double& fy);

// A touch as the touch device reported it, back to the coordinates the
// matrix works on (before the matrix in force): the scaling, the split
// rectangle and the matrix undone. -1 when the block's matrix cannot be
// undone.
int EventToMatrixInput(const DevParam& param, double eventX, double eventY, double& x, double& y);

// Follows the first contact of a touch device's events (slots, type A, or
// the multi-sync events) and gives the average of its positions when it is
// lifted.
struct TouchFollower {
    int slot;
    bool down;
    bool moved;   // a position of the first contact came in this frame
    bool lifted;  // its lift came in this frame
    int contactsInFrame;
    bool anyInFrame;
    int x, y;
    double sumX, sumY;
    int samples;
};
void StartTouchFollower(TouchFollower& follower);
// 1 when the event ended a touch: *x, *y its average position.
int FollowTouchEvent(TouchFollower& follower, const struct input_event& event, double* x, double* y);
