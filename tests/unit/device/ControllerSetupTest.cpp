// The setup sequence against simulated controllers that answer: what a
// controller is decides which commands it gets and whether its thread goes
// on into the receive loop. The controller is served on its own thread.
#include <gtest/gtest.h>

#include "SimController.h"
#include "common/LogCapture.h"
#include "common/WholeDevice.h"
#include "device/DeviceObject.h"

namespace {

class ControllerSetupThreadTest : public whole::WholeDeviceTest {
protected:
    void Attach(const sim::ControllerSpec& controller) { WholeDeviceTest::Attach(Plain(controller)); }
    static bool WaitForLog(const std::string& text, int boundMs) {
        return WholeDeviceTest::WaitForLog(text, boundMs);
    }
};

// A multi-touch controller in its application firmware: identity read,
// the feature command (no set-feature report: RCLK off), no SetFormat for
// its series, the slot protocol, and its reports reach the parser.
TEST_F(ControllerSetupThreadTest, ApplicationFirmwareIsIdentifiedAndServed) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    Attach(profile);
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop", 60000));
    EXPECT_EQ(profile.series, m_Device->m_Series);
    EXPECT_STREQ(profile.fwVersion.c_str(), m_Device->m_Identity.FWVersion);
    EXPECT_EQ(IAP_FW, m_Device->m_Identity.IAPType);
    EXPECT_EQ(1, m_Device->m_bVendorReport);
    EXPECT_EQ(SLOT_Multi, m_Device->DevParam.EventType);
    EXPECT_FALSE(LogCapture::Has("Enter in SetFormat"));
    EXPECT_EQ(0, Controller().RclkControl());  // RCLK switched off
    EXPECT_EQ(0, Controller().FeatureCount());
}

// A controller in its boot firmware gets neither the identity queries nor
// the feature or RCLK commands.
TEST_F(ControllerSetupThreadTest, BootFirmwareGetsNoIdentityOrFeatureCommands) {
    sim::ControllerSpec profile = sim::UsbPen();  // declares a set-feature report
    profile.iapType = IAP_BFW;
    Attach(profile);
    ASSERT_TRUE(WaitForLog("Setup Done", 60000));
    EXPECT_EQ(IAP_BFW, m_Device->m_Identity.IAPType);
    EXPECT_STREQ("UNREACHABLE", m_Device->m_Identity.FWVersion);
    EXPECT_EQ(0, Controller().FeatureCount());
    EXPECT_EQ(profile.rclkControl, Controller().RclkControl());
}

// A series 3 controller from firmware 1.12 is verified; its answer decides
// whether its thread serves it.
TEST_F(ControllerSetupThreadTest, VerifiedControllerEntersTheReceiveLoop) {
    sim::ControllerSpec profile = sim::Rs232Controller(9600);
    profile.verify = sim::VerifyMode::Right;
    Attach(profile);
    ASSERT_TRUE(WaitForLog("Setup Done", 60000));
    EXPECT_EQ(SERIES_HESKITS, m_Device->m_Series);
    EXPECT_EQ(0, m_Device->m_bUnverified);
    EXPECT_TRUE(WaitForLog("Entering DevRxLoop", 10000));
}

TEST_F(ControllerSetupThreadTest, ControllerFailingVerificationIsNotServed) {
    sim::ControllerSpec profile = sim::Rs232Controller(9600);
    profile.verify = sim::VerifyMode::WrongBytes;
    Attach(profile);
    ASSERT_TRUE(WaitForLog("Setup Done", 60000));
    EXPECT_EQ(SERIES_HESKITS, m_Device->m_Series);
    EXPECT_EQ(1, m_Device->m_bUnverified);
    // The verdict stays with this controller: the next one found starts
    // from its own discovery's verdict.
    EXPECT_EQ(0, m_Settings.bUnverifiedDevice);
    EXPECT_FALSE(LogCapture::Has("Entering DevRxLoop"));
}

}  // namespace
