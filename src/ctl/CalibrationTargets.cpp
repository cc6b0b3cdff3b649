// Targets, the way back from the touch device's coordinates and the touch
// follower. The split rectangle is undone as SplitRect.h does it, in
// floating point: each of its modes halves or maps an axis linearly.
#include "ctl/CalibrationTargets.h"

#include <cmath>

#include "ctl/CalibrationFit.h"

namespace {

// Places the calibration targets, converts positions between panel, screen and touch device, and
// reduces an event stream to one averaged position per touch. PanelToScreen and EventToMatrixInput
// take their split from SplitMaps, one forwards and one backwards, so the two agree on every mode.
// The follower's state belongs to the caller, who starts it with StartTouchFollower and then feeds
// FollowTouchEvent the events in order.
constexpr double kRange = kCalibRangeMax;
constexpr double kHalf = 2047;

// The linear map of one axis that the split rectangle applies: v' = v·scale + offset.
struct AxisMap {
    double scale, offset;
};

// Modes 1 to 4 are quadrants, counter-clockwise from the top right; 5 to 8 are the top, bottom,
// right and left halves. Any other mode but 9 leaves the whole panel.
void SplitMaps(const DevParam& p, AxisMap& mx, AxisMap& my) {
    mx = AxisMap{1, 0};
    my = AxisMap{1, 0};
    const AxisMap low{0.5, 0};
    const AxisMap high{0.5, kHalf};
    switch (p.SplitRectMode) {
        case 1:
            mx = high, my = low;
            break;
        case 2:
            mx = low, my = low;
            break;
        case 3:
            mx = low, my = high;
            break;
        case 4:
            mx = high, my = high;
            break;
        case 5:
            my = low;
            break;
        case 6:
            my = high;
            break;
        case 7:
            mx = high;
            break;
        case 8:
            mx = low;
            break;
        case 9:
            // Equal edges would give a scale of 0, by which EventToMatrixInput divides, so such a
            // rectangle counts as no split on either axis. Left 1024 and right 3071 give scale
            // 2047/4095 and offset 1024.
            if (p.CustomRectRight != p.CustomRectLeft && p.CustomRectBottom != p.CustomRectTop) {
                mx = AxisMap{(double(p.CustomRectRight) - p.CustomRectLeft) / kRange,
                             double(p.CustomRectLeft)};
                my =
                    AxisMap{(double(p.CustomRectBottom) - p.CustomRectTop) / kRange, double(p.CustomRectTop)};
            }
            break;
        default:
            break;
    }
}

// Device units per panel unit; a resolution of -1, 0 or below means the device reports panel units
// already.
double Scale(int32_t resol) {
    return resol != -1 && resol > 0 ? resol / kRange : 1.0;
}

}  // namespace

void CalibTarget(int index, double& x, double& y) {
    static const double kFractions[kCalibTargets][2] = {
        {0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}, {0.5, 0.5}};
    const int i = index < 0 ? 0 : index >= kCalibTargets ? kCalibTargets - 1 : index;
    x = kFractions[i][0] * kRange;
    y = kFractions[i][1] * kRange;
}

void PanelToScreen(const DevParam& param, double x, double y, double& fx, double& fy) {
    AxisMap mx, my;
    SplitMaps(param, mx, my);
    fx = (x * mx.scale + mx.offset) / kRange;
    fy = (y * my.scale + my.offset) / kRange;
}

int EventToMatrixInput(const DevParam& param, double eventX, double eventY, double& x, double& y) {
    AxisMap mx, my;
    SplitMaps(param, mx, my);
    // The steps are undone from last to first: scaling, split, matrix. In mode 7 with ResolX 1920,
    // event x 1440 becomes 3071.25, then (3071.25 - 2047) / 0.5 = 2048.5.
    const double splitX = eventX / Scale(param.ResolX);
    const double splitY = eventY / Scale(param.ResolY);
    const double outX = (splitX - mx.offset) / mx.scale;
    const double outY = (splitY - my.offset) / my.scale;
    if (!param.CalibrationMatrix.bInForce) {
        x = outX;
        y = outY;
        return 0;
    }
    return UnmapCalibration(param.CalibrationMatrix.value, outX, outY, x, y);
}

void StartTouchFollower(TouchFollower& f) {
    f = TouchFollower{};
}

int FollowTouchEvent(TouchFollower& f, const struct input_event& event, double* x, double* y) {
    if (event.type == EV_ABS) {
        f.anyInFrame = true;
        // Only slot 0 counts, and in type A only what comes before the frame's first
        // SYN_MT_REPORT; other contacts neither move nor lift the followed one.
        const bool first = f.slot == 0 && f.contactsInFrame == 0;
        switch (event.code) {
            case ABS_MT_SLOT:
                f.slot = event.value;
                break;
            case ABS_MT_TRACKING_ID:
                if (first && event.value < 0)
                    f.lifted = true;
                break;
            case ABS_MT_TOUCH_MAJOR:
                if (first && event.value == 0)
                    f.lifted = true;
                break;
            case ABS_MT_POSITION_X:
                if (first)
                    f.x = event.value, f.moved = true;
                break;
            case ABS_MT_POSITION_Y:
                if (first)
                    f.y = event.value, f.moved = true;
                break;
            default:
                break;
        }
        return 0;
    }
    if (event.type != EV_SYN)
        return 0;
    if (event.code == SYN_MT_REPORT) {
        f.contactsInFrame++;
        return 0;
    }
    if (event.code != SYN_REPORT)
        return 0;
    // A frame of the type A protocol without a contact lifts every contact.
    const bool emptyTypeA = !f.moved && f.contactsInFrame > 0 && !f.anyInFrame;
    // A position that arrives in the same frame as the lift is left out of the average.
    if (f.moved && !f.lifted) {
        f.down = true;
        f.sumX += f.x;
        f.sumY += f.y;
        f.samples++;
    }
    // down is set only together with a counted sample, so the division below never meets samples =
    // 0.
    const bool ended = f.down && (f.lifted || emptyTypeA);
    // These fields describe a single frame and restart at each SYN_REPORT; down, the sums and the
    // slot carry on.
    f.moved = f.lifted = f.anyInFrame = false;
    f.contactsInFrame = 0;
    if (!ended)
        return 0;
    *x = f.sumX / f.samples;
    *y = f.sumY / f.samples;
    // The kernel sends ABS_MT_SLOT only when the slot changes, so the current one must outlive the
    // reset or later events would be credited to slot 0.
    const int slot = f.slot;
    StartTouchFollower(f);
    f.slot = slot;
    return 1;
}
