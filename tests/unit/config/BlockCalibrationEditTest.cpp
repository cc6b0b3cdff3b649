// The rewrite of a block's CalibrationMatrix line: one line in front of the
// block's end, every earlier one of that block gone, the rest of the text
// byte for byte, and what the daemon reads back is the new matrix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParamDefaults.h"

namespace {

// Both the input and the expected text start with this global part, so a change to a byte of it by
// the edit fails the comparison.
const std::string kHead = "[MirvakA.ini]\nDeviceNums\t\t2\n[String]\n\n";

// Returns the edited text when SetBlockCalibration reports 0, otherwise the input; its return code
// goes out through result.
std::string Edited(const std::string& text, int figure, int* result) {
    // The output can be longer than the input: a new line is the key (17), two tabs, the 21
    // characters of the value and a newline, 41 bytes in all.
    std::vector<char> out(text.size() + 40 + kCalibLineExtra);
    size_t length = 0;
    *result = SetBlockCalibration(text.data(), text.size(), figure, "0.9,0,0.05,0,0.9,0.05", out.data(),
                                  out.size(), &length);
    return *result == 0 ? std::string(out.data(), length) : text;
}

// Removed lines go with their leading tab and their \r\n. White space in front of the end marker
// stays where it was, so in the second case the tab before [EndOfDevice] ends up before the new
// line.
TEST(BlockCalibrationEdit, ReplacesTheBlocksLinesWithOneInFrontOfItsEnd) {
    struct {
        const char* name;
        std::string text;
        int figure;
        int result;
        std::string expected;
    } cases[] = {
        {"a block without a matrix gets one",
         kHead + "[Device_No.1]\nPhysical_Address\tusb-1\nOrientation\t0\n[EndOfDevice]\n[EndOfFile]", 1, 0,
         kHead + "[Device_No.1]\nPhysical_Address\tusb-1\nOrientation\t0\nCalibrationMatrix\t\t0.9,0,0.05,0,"
                 "0.9,0.05\n"
                 "[EndOfDevice]\n[EndOfFile]"},
        {"the block's own lines go, another block's stay",
         kHead + "[Device_No.0]\nCalibrationMatrix "
                 "1.1,0,0,0,1.1,0\n[EndOfDevice]\n[Device_No.1]\nPhysical_Address\n"
                 "\tCalibrationMatrix 1,0,0.1,0,1,0\r\nVKEYReportMod 1\nCalibrationMatrix "
                 "2,0,0,0,2,0\n\t[EndOfDevice]\n"
                 "[EndOfFile]",
         1, 0,
         kHead + "[Device_No.0]\nCalibrationMatrix "
                 "1.1,0,0,0,1.1,0\n[EndOfDevice]\n[Device_No.1]\nPhysical_Address\n"
                 "VKEYReportMod 1\n\tCalibrationMatrix\t\t0.9,0,0.05,0,0.9,0.05\n[EndOfDevice]\n[EndOfFile]"},
        {"an end on the line of a key gets its own line", kHead + "[Device_No.0]\nVKEY_0 0 [EndOfDevice]", 0,
         0, kHead + "[Device_No.0]\nVKEY_0 0 \nCalibrationMatrix\t\t0.9,0,0.05,0,0.9,0.05\n[EndOfDevice]"},
        {"no such block", kHead + "[Device_No.0]\n[EndOfDevice]\n[EndOfFile]", 3, -1, ""},
        {"a block without its end", kHead + "[Device_No.0]\nOrientation 1\n[Device_No.1]\n[EndOfDevice]", 0,
         -1, ""},
        {"a block cut off", kHead + "[Device_No.0]\nOrientation 1\n", 0, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        const std::string edited = Edited(c.text, c.figure, &result);
        EXPECT_EQ(c.result, result);
        // A refused edit has no output to compare or to read back.
        if (c.result != 0)
            continue;
        EXPECT_EQ(c.expected, edited);
        // Starting from the defaults, whose matrix is not in force, the values below can only come
        // from the line just written.
        DevParam param = DefaultDevParam();
        ASSERT_EQ(1, ReadDeviceBlock(edited.data(), edited.size(), c.figure, param));
        EXPECT_EQ(0.9, param.CalibrationMatrix.value[0]);
        EXPECT_EQ(0.05, param.CalibrationMatrix.value[5]);
    }
}

// Ten spare bytes cannot take the 41 bytes of the new line, so the call has to fail with -1
// instead of cutting the text.
TEST(BlockCalibrationEdit, RefusesAnOutputThatIsTooSmall) {
    const std::string text = kHead + "[Device_No.0]\n[EndOfDevice]";
    std::vector<char> out(text.size() + 10);
    size_t length = 0;
    EXPECT_EQ(-1, SetBlockCalibration(text.data(), text.size(), 0, "0.9,0,0.05,0,0.9,0.05", out.data(),
                                      out.size(), &length));
}

}  // namespace
