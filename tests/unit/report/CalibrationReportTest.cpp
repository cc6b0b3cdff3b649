// The calibration matrix on a real device record's report path: touch points
// are moved before the scaling to ResolX, pen points (which keep 0..4095)
// too, and the raw-points log line says whether a matrix is in force.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ReportFixture.h"
#include "common/LogCapture.h"
#include "device/DeviceRules.h"
#include "protocol/Series.h"

namespace {

// Runs contacts, pen points and raw reports through a device record whose parameters hold a
// calibration matrix, then checks the event text and the log. SetMatrix parses a matrix word and
// stores it in the live parameters, so points processed afterwards meet it. The first test
// compares the touch and the pen output of one place; the second counts log lines for two words.
class CalibrationReportTest : public ReportDeviceTest {
protected:
    void SetMatrix(const char* word) {
        double value[kCalibCoefficients];
        ASSERT_EQ(CALIB_OK, ParseCalibrationText(word, strlen(word), value));
        SetCalibrationMatrix(param().CalibrationMatrix, value);
    }
    LogCapture m_Log;
};

TEST_F(CalibrationReportTest, TouchAndPenPointsFollowTheMatrixBeforeTheScaling) {
    SetMatrix("0.5,0,0.25,0,0.5,0.25");
    param().ResolX = 1920;
    // 0.5 · (1000, 3000) + 0.25 · 4095 = (1524, 2524); X then scaled to 1920.
    processContact(0, 1000, 3000);
    const std::vector<std::string> touch = touchWrites();
    ASSERT_EQ(1u, touch.size());
    // Had the scaling come first, X would be about 469 and the matrix would then give 1258, not
    // 714. Y stays 2524 because only ResolX is set.
    EXPECT_NE(std::string::npos,
              touch[0].find("EV_ABS ABS_MT_POSITION_X 714\nEV_ABS ABS_MT_POSITION_Y 2524\n"))
        << touch[0];
    TouchPoint pen{};
    pen.ID = 0;
    pen.State = 1;
    pen.bPen = 1;
    pen.X = 1000;
    pen.Y = 3000;
    // The finger is lifted first, so no contact is down when the pen point comes.
    processLift(0, 1000, 3000);
    touchWrites();
    processPoint(pen);
    const std::vector<std::string> written = penWrites();
    ASSERT_FALSE(written.empty());
    EXPECT_NE(std::string::npos, written[0].find("EV_ABS ABS_X 1524\nEV_ABS ABS_Y 2524\n")) << written[0];
}

TEST_F(CalibrationReportTest, TheRawPointsLineSaysWhetherAMatrixIsInForce) {
    dev().m_Port.DevInterface = DEV_USB;
    dev().m_Series = SERIES_UNKNOWN;
    for (const char* word : {"1,0,0,0,1,0", "1,0,0.1,0,1,0"}) {
        SetMatrix(word);
        LogCapture::Clear();
        processReport({0x02, 0x21, 0x00, 0x08, 0x00, 0x04, 0x00, 0x01});
        const bool inForce = strcmp(word, "1,0,0,0,1,0") != 0;
        EXPECT_EQ(1, LogCapture::Count(inForce ? "Do Driver Calib, CalibrationMatrix in force"
                                               : "Do Driver Calib, no CalibrationMatrix"))
            << word;
        // Clears bit 0x01 of the flags at the same place, so the next word again meets a pen that
        // begins to touch.
        processReport({0x02, 0x20, 0x00, 0x08, 0x00, 0x04, 0x00, 0x01});
    }
}

}  // namespace
