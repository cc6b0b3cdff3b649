// The way from the touch device back to the matrix's coordinates, the
// targets' places on the screen, and the touch picked out of each event
// protocol's stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "config/SettingsKeys.h"
#include "ctl/CalibrationTargets.h"
#include "report/Pipeline.h"

namespace {

DevParam Param(const std::function<void(DevParam&)>& configure) {
    DevParam param;
    // Zeroing comes first so that a field the defaults leave alone is not indeterminate. configure
    // runs last, so a case overrides the defaults. The memset needs DevParam to stay a plain
    // struct without owning members.
    memset(&param, 0, sizeof(param));
    ApplyDevParamDefaults(param);
    configure(param);
    return param;
}

// The daemon's own pipeline takes (x, y) to the touch device; the way back
// must land on (x, y) again, within the integer steps of the pipeline.
TEST(CalibrationTargets, TheWayBackUndoesScalingSplitRectangleAndMatrix) {
    const struct {
        const char* name;
        std::function<void(DevParam&)> configure;
    } cases[] = {
        {"defaults", [](DevParam&) {}},
        {"ResolX and ResolY", [](DevParam& p) { p.ResolX = 1920, p.ResolY = 1080; }},
        {"right bottom quarter", [](DevParam& p) { p.SplitRectMode = 4, p.ResolX = 800; }},
        {"left half", [](DevParam& p) { p.SplitRectMode = 8; }},
        {"custom rectangle",
         [](DevParam& p) {
             p.SplitRectMode = 9, p.CustomRectLeft = 1000, p.CustomRectRight = 3000, p.CustomRectTop = 500,
             p.CustomRectBottom = 2500;
         }},
        {"a matrix in force",
         [](DevParam& p) {
             const double m[kCalibCoefficients] = {0.9, 0.02, 0.04, -0.01, 1.05, -0.02};
             // This case puts the matrix, a split rectangle and a scaled Y axis in force together,
             // so the way back has to undo all three in the right order.
             SetCalibrationMatrix(p.CalibrationMatrix, m);
             p.SplitRectMode = 1;
             p.ResolY = 600;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DevParam param = Param(c.configure);
        // A resolution of -1 means that the axis is not scaled. With ResolX 1920 the scale is
        // about 0.469, which gives a slack of 3 / 0.469 + 2, about 8.4 units; an unscaled axis
        // gets 5.
        const double scaleX = param.ResolX == -1 ? 1 : param.ResolX / 4095.0;
        const double scaleY = param.ResolY == -1 ? 1 : param.ResolY / 4095.0;
        for (int i = 0; i < kCalibTargets; ++i) {
            double tx, ty;
            CalibTarget(i, tx, ty);
            TouchPoint point{};
            // The pipeline works on whole numbers, so 409.5 goes in as 409. The comparison below
            // uses the same truncated value, so this loss does not use up the slack.
            point.X = int32_t(tx);
            point.Y = int32_t(ty);
            // Both calls change point in place: the matrix and the rectangle come first, the
            // scaling to the touch device last. EventToMatrixInput has to undo them in reverse.
            TransformPoint(point, param);
            ScaleToResolution(point, param);
            double x, y;
            ASSERT_EQ(0, EventToMatrixInput(param, point.X, point.Y, x, y));
            // One step of the touch device is 1/scale pipeline units, and the
            // split rectangle halves or stretches.
            const double slackX = 3 / scaleX + 2, slackY = 3 / scaleY + 2;
            EXPECT_NEAR(int32_t(tx), x, slackX) << i;
            EXPECT_NEAR(int32_t(ty), y, slackY) << i;
        }
    }
}

TEST(CalibrationTargets, TargetsSitATenthInsideThePanelsPartOfTheScreen) {
    double x, y, fx, fy;
    CalibTarget(0, x, y);
    EXPECT_DOUBLE_EQ(409.5, x);
    PanelToScreen(Param([](DevParam&) {}), x, y, fx, fy);
    EXPECT_NEAR(0.1, fx, 1e-9);
    EXPECT_NEAR(0.1, fy, 1e-9);
    CalibTarget(2, x, y);
    // Target 2 lies at 90 % of both axes. In the right top quarter that is 0.5 + 0.9 / 2 = 0.95
    // across the screen and 0.9 / 2 = 0.45 down.
    PanelToScreen(Param([](DevParam& p) { p.SplitRectMode = 1; }), x, y, fx, fy);
    EXPECT_NEAR(0.5 + 0.45, fx, 1e-3);  // the right half, 90 % across it
    EXPECT_NEAR(0.45, fy, 1e-3);        // the top half
    CalibTarget(4, x, y);
    EXPECT_DOUBLE_EQ(2047.5, x);
    EXPECT_DOUBLE_EQ(2047.5, y);
}

struct input_event Ev(uint16_t type, uint16_t code, int32_t value) {
    // The empty braces zero the time stamp too, so events differ only in type, code and value.
    struct input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

TEST(CalibrationTargets, FollowsTheFirstContactOfEachProtocolToItsLift) {
    // SYN_REPORT closes a whole frame; SYN_MT_REPORT closes one contact within a frame and is used
    // by the protocols without slots.
    const auto syn = Ev(EV_SYN, SYN_REPORT, 0);
    const auto mt = Ev(EV_SYN, SYN_MT_REPORT, 0);
    const struct {
        // In the first case the average of 100 and 110 is 105. The frame in which only slot 1
        // changes must add no sample: counting 110 again would give about 106.7. In the type A
        // case the second contact at 9 is left out, so 300 and 302 give 301.
        const char* name;
        std::vector<struct input_event> events;
        double x, y;  // the average; -1: no touch ended
    } cases[] = {
        {"slots: down, moved, a second finger, lifted",
         {Ev(EV_ABS, ABS_MT_SLOT, 0), Ev(EV_ABS, ABS_MT_TRACKING_ID, 3), Ev(EV_ABS, ABS_MT_POSITION_X, 100),
          Ev(EV_ABS, ABS_MT_POSITION_Y, 200), syn, Ev(EV_ABS, ABS_MT_POSITION_X, 110), syn,
          Ev(EV_ABS, ABS_MT_SLOT, 1), Ev(EV_ABS, ABS_MT_TRACKING_ID, 4), Ev(EV_ABS, ABS_MT_POSITION_X, 3000),
          syn, Ev(EV_ABS, ABS_MT_SLOT, 0), Ev(EV_ABS, ABS_MT_TRACKING_ID, -1), syn},
         105,
         200},
        {"slots: still down",
         {Ev(EV_ABS, ABS_MT_TRACKING_ID, 3), Ev(EV_ABS, ABS_MT_POSITION_X, 100), syn},
         -1,
         -1},
        {"type A: two frames, then one without contacts",
         {Ev(EV_ABS, ABS_MT_POSITION_X, 300), Ev(EV_ABS, ABS_MT_POSITION_Y, 400), mt,
          Ev(EV_ABS, ABS_MT_POSITION_X, 9), mt, syn, Ev(EV_ABS, ABS_MT_POSITION_X, 302),
          Ev(EV_ABS, ABS_MT_POSITION_Y, 402), mt, syn, mt, syn},
         301,
         401},
        {"multi-sync: a zero touch size lifts",
         {Ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 1), Ev(EV_ABS, ABS_MT_POSITION_X, 50),
          Ev(EV_ABS, ABS_MT_POSITION_Y, 60), mt, syn, Ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 0),
          Ev(EV_ABS, ABS_MT_POSITION_X, 50), Ev(EV_ABS, ABS_MT_POSITION_Y, 60), mt, syn},
         50,
         60},
        {"a lift without a touch is none", {Ev(EV_ABS, ABS_MT_TRACKING_ID, -1), syn}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The follower keeps state between events, so each case starts a fresh one.
        TouchFollower follower;
        StartTouchFollower(follower);
        double x = -1, y = -1;
        int ended = 0;
        for (const auto& event : c.events)
            ended += FollowTouchEvent(follower, event, &x, &y);
        // The sum over the whole stream shows that a touch ends once and is not reported again by
        // later events.
        EXPECT_EQ(c.x >= 0 ? 1 : 0, ended);
        if (c.x >= 0) {
            EXPECT_DOUBLE_EQ(c.x, x);
            EXPECT_DOUBLE_EQ(c.y, y);
        }
    }
}

}  // namespace
