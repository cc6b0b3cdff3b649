// The pipeline stages on plain points and parameters.
#include <gtest/gtest.h>

#include <functional>

#include "common/ReportRecord.h"
#include "report/Pipeline.h"

namespace {

// Filled by the same call for each test, so a case states only the settings it is about.
DevParam Defaults() {
    DevParam param;
    ReportRecord::SetDefaultParams(param);
    return param;
}

struct TransformCase {
    const char* name;
    std::function<void(DevParam&)> configure;
    int x, y;
    int expectedX, expectedY;
};

class TransformTest : public ::testing::TestWithParam<TransformCase> {};

// TransformPoint rewrites the point in place, and each case starts from new defaults, so no
// setting carries over from the case before.
TEST_P(TransformTest, MovesThePointAsConfigured) {
    const TransformCase& c = GetParam();
    DevParam param = Defaults();
    c.configure(param);
    TouchPoint point{};
    point.X = c.x;
    point.Y = c.y;
    TransformPoint(point, param);
    EXPECT_EQ(c.expectedX, point.X);
    EXPECT_EQ(c.expectedY, point.Y);
}

// The edge numbers fit a stretch away from a zone border near 205: X 105 lies 100 inside it, 150
// percent makes that 150, and 205 - 150 = 55; at 50 percent Y 5 moves from 200 inside to 100,
// giving 105. Mirroring is 4094 - v, so 200 becomes 3894. Split modes halve the axis with
// truncation (1001 gives 500) and add 2047 for the right or lower half (1000 gives 2547).
const std::vector<TransformCase> kTransforms = {
    {"DefaultsLeaveThePoint", [](DevParam&) {}, 1234, 2345, 1234, 2345},
    {"EdgeLeftStretchesTheLeftZone", [](DevParam& p) { p.EdgeCompensate = 1, p.EdgeLeft = 150; }, 105, 2000,
     55, 2000},
    {"EdgeRightStretchesTheRightZone", [](DevParam& p) { p.EdgeCompensate = 1, p.EdgeRight = 150; }, 4000,
     2000, 4054, 2000},
    {"EdgeStretchIsClamped", [](DevParam& p) { p.EdgeCompensate = 1, p.EdgeRight = 200; }, 4090, 2000, 4095,
     2000},
    {"EdgeLeftClampsAtZero", [](DevParam& p) { p.EdgeCompensate = 1, p.EdgeLeft = 1000; }, 10, 2000, 0, 2000},
    {"EdgeTopAndBottomActOnY", [](DevParam& p) { p.EdgeCompensate = 1, p.EdgeTop = 50, p.EdgeBottom = 50; },
     2000, 5, 2000, 105},
    {"EdgePercentagesNeedTheSwitch", [](DevParam& p) { p.EdgeLeft = 150; }, 105, 2000, 105, 2000},
    {"HugeEdgePercentageDoesNotOverflow", [](DevParam& p) { p.EdgeCompensate = 1, p.EdgeRight = 2000000000; },
     4000, 4000, 4095, 4000},
    {"Direction5SwapsThenMirrorsX", [](DevParam& p) { p.Direction = 5; }, 100, 200, 3894, 100},
    {"Direction2MirrorsY", [](DevParam& p) { p.Direction = 2; }, 100, 200, 100, 3894},
    {"NegativeDirectionDoesNothing", [](DevParam& p) { p.Direction = -1; }, 100, 200, 100, 200},
    {"Orientation1", [](DevParam& p) { p.Orientation = 1; }, 100, 200, 3894, 100},
    {"Orientation2", [](DevParam& p) { p.Orientation = 2; }, 100, 200, 3994, 3894},
    {"Orientation3", [](DevParam& p) { p.Orientation = 3; }, 100, 200, 200, 3994},
    {"OrientationOtherValue", [](DevParam& p) { p.Orientation = 7; }, 100, 200, 100, 200},
    {"SplitMode1RightTop", [](DevParam& p) { p.SplitRectMode = 1; }, 1000, 3000, 2547, 1500},
    {"SplitMode4RightBottom", [](DevParam& p) { p.SplitRectMode = 4; }, 1000, 3000, 2547, 3547},
    {"SplitMode8LeftHalf", [](DevParam& p) { p.SplitRectMode = 8; }, 1001, 3000, 500, 3000},
    {"SplitMode9DefaultRectangle", [](DevParam& p) { p.SplitRectMode = 9; }, 1000, 3000, 1000, 3000},
    {"SplitMode9CustomRectangle",
     [](DevParam& p) {
         // X is mapped linearly into 1000 to 2000, so the full 4095 lands on the right border,
         // 2000. The vertical range covers the whole axis and leaves Y alone.
         p.SplitRectMode = 9, p.CustomRectLeft = 1000, p.CustomRectRight = 2000;
         p.CustomRectTop = 0, p.CustomRectBottom = 4095;
     },
     4095, 3000, 2000, 3000},
    {"SplitMode9EmptyRectangleLeavesThePoint",
     [](DevParam& p) { p.SplitRectMode = 9, p.CustomRectLeft = p.CustomRectRight = 500; }, 1000, 3000, 1000,
     3000},
    {"SplitModeAbove9IsTheWholeScreen", [](DevParam& p) { p.SplitRectMode = 10; }, 1000, 3000, 1000, 3000},
    // The stages run in order: edge, direction, orientation, split.
    {"StagesRunInOrder",
     [](DevParam& p) {
         // X: the edge turns 105 into 55, direction 1 mirrors it to 4039, orientation 2 mirrors it
         // back to 55, and the split halves it to 27. Y: 200 is mirrored once, to 3894, and halved
         // to 1947. After the first mirror the point would no longer lie in the left zone, so the
         // edge stage has to run first.
         p.EdgeCompensate = 1, p.EdgeLeft = 150;
         p.Direction = 1;
         p.Orientation = 2;
         p.SplitRectMode = 2;
     },
     105, 200, 27, 1947},
};

// The case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Stages, TransformTest, ::testing::ValuesIn(kTransforms),
                         [](const auto& info) { return std::string(info.param.name); });

// The divisor is 4095, not 4096: the largest coordinate reaches 1920 exactly, and 2048 * 1920 /
// 4095 is 960.2, cut to 960.
TEST(ScaleTest, ResolXAndResolYScaleFromTheControllerRange) {
    DevParam param = Defaults();
    param.ResolX = 1920;
    TouchPoint point{};
    point.X = 4095;
    point.Y = 4095;
    ScaleToResolution(point, param);
    EXPECT_EQ(1920, point.X);
    EXPECT_EQ(4095, point.Y) << "ResolY -1 keeps the axis";
    point.X = 2048;
    ScaleToResolution(point, param);
    EXPECT_EQ(960, point.X);
}

// The filter works on two memories: last is the point sent most recently, which the test keeps up
// to date, and hold is the reference for measuring moves, which only HoldFilterDecide changes. It
// returns 1 to drop a point.
TEST(HoldFilterTest, RestingFingerIsHeldUntilItMovesByTheRange) {
    DevParam param = Defaults();
    param.HoldFilterEnable = 1;
    param.HoldRange = 20;
    TouchPoint last{}, hold{};
    // Plays the emitter's part: a dropped point must not become the last one sent, or the filter
    // would judge the next point by a state that never went out.
    auto offer = [&](int state, int x, int y) {
        TouchPoint point{};
        point.State = uint32_t(state);
        point.X = x;
        point.Y = y;
        const int dropped = HoldFilterDecide(point, last, hold, param);
        if (!dropped)
            last = point;  // what the emitter would remember as sent
        return dropped;
    };
    EXPECT_EQ(0, offer(1, 1000, 1000)) << "the first touching point passes";
    EXPECT_EQ(1, offer(1, 1005, 995));
    EXPECT_EQ(1, offer(1, 995, 1005));
    EXPECT_EQ(1, offer(1, 1019, 1000)) << "19 is within the range";
    EXPECT_EQ(0, offer(1, 1000, 1020)) << "a move of 20 passes";
    // The move to (1000, 1020) became the reference, so this point is only 4 away on each axis.
    // Against the old reference (1000, 1000) it would be held too, at 16.
    EXPECT_EQ(1, offer(1, 1004, 1016)) << "held against the new reference";
    EXPECT_EQ(0, offer(0, 1004, 1016)) << "a lift always passes";
    // The lift left last with state 0, so this counts as a first touch and passes although it has
    // not moved.
    EXPECT_EQ(0, offer(1, 1004, 1016)) << "touching again after a lift passes";
}

// Position equals the reference and last is already touching, so the change of Z from 0 to 25 is
// the one reason to pass.
TEST(HoldFilterTest, PressureChangeAlsoPassesAndDisabledFilterPassesAll) {
    DevParam param = Defaults();
    param.HoldFilterEnable = 1;
    TouchPoint last{}, hold{};
    TouchPoint point{};
    point.State = 1;
    last.State = 1;
    hold = point;
    point.Z = 25;
    EXPECT_EQ(0, HoldFilterDecide(point, last, hold, param));
    param.HoldFilterEnable = 0;
    EXPECT_EQ(0, HoldFilterDecide(point, last, hold, param));
}

struct EmitterCase {
    const char* name;
    // Release 0 stands for an unknown release.
    int eventType, android;
    int pen, eraser;
    Emitter expected;
};

class ChooseEmitterTest : public ::testing::TestWithParam<EmitterCase> {};

// The choice has two steps: event type and release give the protocol, then the pen and eraser
// flags of the point pick the emitter within it.
TEST_P(ChooseEmitterTest, PicksTheEmitter) {
    const EmitterCase& c = GetParam();
    TouchPoint point{};
    point.bPen = uint8_t(c.pen);
    point.bEraser = uint8_t(c.eraser);
    EXPECT_EQ(c.expected, ChooseEmitter(point, EventProtocolFor(c.eventType, c.android)));
}

// Types 1 and 2 share one rule: releases 2 and 3 use multi-sync, while 4, 9 and an unknown release
// use slots. Under multi-sync even pen and eraser stay on the touch device; under slots and type 4
// each has an emitter of its own.
const std::vector<EmitterCase> kEmitters = {
    {"SlotOnAndroid4", 2, 4, 0, 0, Emitter::SlotMulti},
    {"SlotOnUnknownRelease", 1, 0, 0, 0, Emitter::SlotMulti},
    {"MultiSyncOnAndroid2", 2, 2, 0, 0, Emitter::AndroidMultiSync},
    {"PenOnAndroid2GoesToTheTouchDevice", 2, 2, 1, 0, Emitter::AndroidMultiSync},
    {"EraserOnAndroid3GoesToTheTouchDevice", 1, 3, 0, 1, Emitter::AndroidMultiSync},
    {"PenOnAndroid4", 2, 4, 1, 0, Emitter::Pen},
    {"EraserOnAndroid9", 2, 9, 0, 1, Emitter::Eraser},
    {"TypeA", 4, 2, 0, 0, Emitter::AndroidTypeA},
    {"TypeAPen", 4, 2, 1, 0, Emitter::Pen},
    {"TypeAEraser", 4, 0, 0, 1, Emitter::Eraser},
};

INSTANTIATE_TEST_SUITE_P(Output, ChooseEmitterTest, ::testing::ValuesIn(kEmitters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
