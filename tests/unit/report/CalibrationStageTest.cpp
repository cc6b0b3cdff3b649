// The calibration stage on plain points: the matrix word as the block gives
// it, through the whole coordinate pipeline, so its place between the
// orientation and the split rectangle shows too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "config/SettingsKeys.h"
#include "report/Pipeline.h"

namespace {

// Checks the calibration stage and the text form of its matrix on bare parameter blocks, with no
// device. WithMatrix builds a block from the defaults and, if a word is given, parses it and sets
// it on top. Each row of the stage table then sends one point through TransformPoint, with other
// stages switched on by the row itself. The remaining tests check when a matrix counts as in
// force, and which words the parser takes or refuses and the formatter writes.
DevParam WithMatrix(const char* word) {
    DevParam param;
    // Zeroed first, so a field that the defaults do not set is 0 and not whatever the stack held.
    memset(&param, 0, sizeof(param));
    ApplyDevParamDefaults(param);
    if (word) {
        double value[kCalibCoefficients];
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
        // only in a void function.
        EXPECT_EQ(CALIB_OK, ParseCalibrationText(word, strlen(word), value)) << word;
        SetCalibrationMatrix(param.CalibrationMatrix, value);
    }
    return param;
}

struct StageCase {
    const char* name;
    const char* matrix;  // nullptr: the default
    // Runs after the matrix is set and before the point is moved, so a row can switch on
    // neighbouring stages.
    std::function<void(DevParam&)> configure;
    int x, y;
    int expectedX, expectedY;
};

void Nothing(DevParam&) {}

// A word reads a,b,c,d,e,f: X becomes a·x + b·y + c·4095 and Y becomes d·x + e·y + f·4095. For the
// quarter turn, (100, 200) gives X = -200 + 4095 = 3895 and Y = 100. For separate axes, 0.8·1000 +
// 409.5 = 1209.5 shows that a half rounds up to 1210.
const StageCase kStageCases[] = {
    {"the default moves nothing", nullptr, Nothing, 1234, 2345, 1234, 2345},
    {"the identity written out moves nothing", "1,0,0,0,1,0", Nothing, 0, 4095, 0, 4095},
    // 0.9·x + 0.05 of the range: 0 → 204.75, 4095 → 3890.25, rounded.
    {"scale and offset, low corner", "0.9,0,0.05,0,0.9,0.05", Nothing, 0, 0, 205, 205},
    {"scale and offset, high corner", "0.9,0,0.05,0,0.9,0.05", Nothing, 4095, 4095, 3890, 3890},
    {"scale and offset apart on each axis", "1.1,0,-0.05,0,0.8,0.1", Nothing, 2000, 1000, 1995, 1210},
    {"a small turn about the centre (2 degrees)", "0.999391,-0.034899,0.017754,0.034899,0.999391,-0.017145",
     Nothing, 1000, 3000, 967, 2963},
    {"a panel mounted a quarter turn", "0,-1,1,1,0,0", Nothing, 100, 200, 3895, 100},
    {"clamped at the low edges", "1.2,0,-0.1,0,1.2,-0.1", Nothing, 10, 20, 0, 0},
    {"clamped at the high edges", "1.2,0,-0.1,0,1.2,-0.1", Nothing, 4000, 4095, 4095, 4095},
    // Orientation 2 first takes (100, 200) to (3994, 3894); the matrix then
    // halves it to (1997, 1947), and the split rectangle halves X into the
    // right half.
    {"after the orientation, before the split rectangle", "0.5,0,0,0,0.5,0",
     [](DevParam& p) { p.Orientation = 2, p.SplitRectMode = 7; }, 100, 200, 998 + 2047, 1947},
};

class CalibrationStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(CalibrationStage, MovesThePointByTheMatrix) {
    const StageCase& c = GetParam();
    DevParam param = WithMatrix(c.matrix);
    c.configure(param);
    TouchPoint point{};
    point.X = c.x;
    point.Y = c.y;
    TransformPoint(point, param);
    EXPECT_EQ(c.expectedX, point.X);
    EXPECT_EQ(c.expectedY, point.Y);
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationStage, ::testing::ValuesIn(kStageCases),
                         [](const ::testing::TestParamInfo<StageCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a case
                             // name, so the other characters become underscores. Names must stay
                             // unique after that change too.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The identity is decided once, when the matrix is set: the stage then only
// tests the flag, whatever the coefficients' fixed-point form holds.
TEST(CalibrationStageCost, TheIdentityIsNotInForce) {
    EXPECT_EQ(0, WithMatrix(nullptr).CalibrationMatrix.bInForce);
    EXPECT_EQ(0, WithMatrix("1,0,0,0,1,0").CalibrationMatrix.bInForce);
    // Deviations of 1e-7 still count as the identity, while an offset of 0.001, about 4 units of
    // 4095, does not.
    EXPECT_EQ(0, WithMatrix("1.0000001,0,0,0,0.9999999,0").CalibrationMatrix.bInForce);
    EXPECT_EQ(1, WithMatrix("1,0,0.001,0,1,0").CalibrationMatrix.bInForce);
}

struct WordCase {
    const char* word;
    CalibParseResult result;
};

TEST(CalibrationWord, AcceptsSixFiniteNumbersOfAMatrixThatIsNotDegenerate) {
    // The limit of 16 includes both ends and holds for offsets too. 1e999 overflows a double and
    // is refused as no number, not as out of range. "1,2,0,0.5,1,0" has the determinant 1·1 -
    // 2·0.5 = 0; the last word's is 1e-8, not zero but still too small.
    const WordCase cases[] = {
        {"1,0,0,0,1,0", CALIB_OK},
        {"+0.98,-1.5e-2,2E-2,0.,1.02,-.01", CALIB_OK},
        {"-16,0,0,0,16,0", CALIB_OK},
        {"1,0,0,0,1", CALIB_NOT_SIX_NUMBERS},
        {"1,0,0,0,1,0,0", CALIB_NOT_SIX_NUMBERS},
        {"1,,0,0,1,0", CALIB_NOT_SIX_NUMBERS},
        {"1;0;0;0;1;0", CALIB_NOT_SIX_NUMBERS},
        {"1,0,0,0,1,0,", CALIB_NOT_SIX_NUMBERS},
        {"nan,0,0,0,1,0", CALIB_NOT_SIX_NUMBERS},
        {"inf,0,0,0,1,0", CALIB_NOT_SIX_NUMBERS},
        {"0x1,0,0,0,1,0", CALIB_NOT_SIX_NUMBERS},
        {"1,0,0,0,1,0e", CALIB_NOT_SIX_NUMBERS},
        {"1e999,0,0,0,1,0", CALIB_NOT_SIX_NUMBERS},
        {"", CALIB_NOT_SIX_NUMBERS},
        {"16.5,0,0,0,1,0", CALIB_OUT_OF_RANGE},
        {"1,0,0,0,1,-17", CALIB_OUT_OF_RANGE},
        {"1,2,0,0.5,1,0", CALIB_DEGENERATE},
        {"0,0,0.5,0,0,0.5", CALIB_DEGENERATE},
        {"0.0001,0,0,0,0.0001,0", CALIB_DEGENERATE},
    };
    for (const WordCase& c : cases) {
        // The 7s are markers. A parser that stored numbers as it read them would leave 1 in the
        // first place for "1,0,0,0,1" before it found the sixth missing.
        double value[kCalibCoefficients] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(c.result, ParseCalibrationText(c.word, strlen(c.word), value)) << c.word;
        if (c.result != CALIB_OK) {
            EXPECT_EQ(7, value[0]) << c.word << ": a refused word leaves the values";
        }
    }
    double value[kCalibCoefficients];
    ASSERT_EQ(CALIB_OK, ParseCalibrationText("+0.98,-1.5e-2,2E-2,0.,1.02,-.01", 31, value));
    const double expected[] = {0.98, -0.015, 0.02, 0, 1.02, -0.01};
    for (int i = 0; i < kCalibCoefficients; ++i)
        EXPECT_DOUBLE_EQ(expected[i], value[i]) << i;
    // Only length bytes count: the word is not read past them.
    EXPECT_EQ(CALIB_NOT_SIX_NUMBERS, ParseCalibrationText("1,0,0,0,1,0", 9, value));
}

TEST(CalibrationWord, WritesWhatItReadsBack) {
    // Six decimals are kept and trailing zeros dropped. Both -0.0 and -1e-7, which rounds to zero,
    // must come out as a plain 0 without a sign.
    const double value[kCalibCoefficients] = {0.98765432, -0.0, 0.5, -0.0123, 1, -1e-7};
    char text[160];
    FormatCalibration(value, text, sizeof(text));
    EXPECT_STREQ("0.987654,0,0.5,-0.0123,1,0", text);
    double back[kCalibCoefficients];
    EXPECT_EQ(CALIB_OK, ParseCalibrationText(text, strlen(text), back));
}

}  // namespace
