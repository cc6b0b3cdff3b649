// After a tool's reset command an RS-232 controller may come back at
// another line rate: the device tries the rates until the controller answers
// its loopback, or goes back to its own. A real device object on a simulated
// controller that hears the line only at its own rate.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "common/ControllerProfiles.h"
#include "common/WholeDevice.h"
#include "tool/ToolPipes.h"

namespace {

// A reset command as a tool sends it (arguments 3A FF).
const sim::Bytes kToolReset = {0x0A, 0x03, 0x52, 0x3A, 0xFF};

class RecheckBaudRateTest : public whole::WholeDeviceTest {
protected:
    void TearDown() override {
        if (m_ToolIn >= 0)
            close(m_ToolIn);
        whole::WholeDeviceTest::TearDown();
    }

    // A controller at from baud, served; then it moves to rate and the
    // tool resets it.
    void ResetAndMove(int from, int rate) {
        ASSERT_NO_FATAL_FAILURE(Attach(Plain(sim::Rs232Controller(from))));
        ASSERT_TRUE(Served());
        {
            std::lock_guard<std::mutex> lock(m_CarrierMutex);
            m_Carrier->Protocol().SetBaudRate(rate);
        }
        m_ToolIn = open(fakeroot::Host(kPipeInPath).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(m_ToolIn, 0);
        LogCapture::Clear();
        ASSERT_EQ(ssize_t(kToolReset.size()), write(m_ToolIn, kToolReset.data(), kToolReset.size()));
    }

    speed_t DaemonLineRate() {
        struct termios line;
        std::lock_guard<std::mutex> lock(whole::TheSeam().mutex);
        return tcgetattr(whole::TheSeam().portFd, &line) == 0 ? cfgetospeed(&line) : B0;
    }

    int m_ToolIn = -1;
};

TEST_F(RecheckBaudRateTest, SwitchesToTheRateThatAnswers) {
    ResetAndMove(9600, 57600);
    ASSERT_TRUE(WaitForLog("Switch BaudRate from [9600] to [57600]"));
    const int first = LogCapture::IndexOf("Test Baudrate [9600]");
    ASSERT_GE(first, 0);
    EXPECT_GT(LogCapture::IndexOf("Test Baudrate [19200]", first), first);
    EXPECT_GT(LogCapture::IndexOf("Test Baudrate [57600]", first), first);
    EXPECT_FALSE(LogCapture::Has("Test Baudrate [115200]"));
    EXPECT_EQ(B57600, DaemonLineRate());
    // The points that follow are read at the new rate: six bytes each, where
    // 9600 baud would take five.
    ExpectStream(
        {{sim::SerialPoint({0, true, 100, 200}, true)}, {sim::SerialPoint({0, false, 100, 200}, true)}},
        "serial_tap.events");
}

TEST_F(RecheckBaudRateTest, FallsBackToTheOldRateWhenNothingAnswers) {
    ResetAndMove(19200, 38400);  // a rate that is never tried
    ASSERT_TRUE(WaitForLog("Recheck BaudRate failed, set to origin baud [19200]", 60000));
    EXPECT_EQ(3, LogCapture::Count("Test Baudrate [115200]"));
    EXPECT_EQ(B19200, DaemonLineRate());
}

}  // namespace
