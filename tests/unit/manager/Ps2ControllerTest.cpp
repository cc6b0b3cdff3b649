// PS/2 controllers from discovery to touch events: the simulated controller
// acknowledges every byte it receives with 0xFA, as PS/2 devices do, and sits
// on a pty linked at /dev/serio_raw0. The real manager's PS/2 pass decides on
// it, and the device object's thread sets it up and serves it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "SimController.h"
#include "SimReports.h"
#include "base/EnvironmentValues.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/SimulatedSerialPort.h"
#include "daemon/Environment.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"
#include "manager/Manager.h"

namespace {

const bool kRootMade = (fakeroot::Root(), true);
constexpr const char* kPort = "/dev/serio_raw0";
constexpr const char* kUinput = "/dev/input/uinput";
constexpr int kBoundMs = 30000;

bool WaitForLog(const std::string& text, int boundMs = kBoundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!LogCapture::Has(text)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The value of the last event of this type and code in a frame, or -1.
int ValueOf(const std::vector<struct input_event>& frame, int type, int code) {
    int value = -1;
    for (const struct input_event& e : frame)
        if (e.type == type && e.code == code)
            value = e.value;
    return value;
}

class Ps2ControllerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/dev");
        fakeroot::MakeDir("/data");
        m_Settings = GlobalSettings{};
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "%s", kUinput);
        for (auto& path : m_Settings.CustomSerialPath)
            snprintf(path, sizeof(path), "%s", "default");
        for (auto& pid : m_Settings.DevPID)
            snprintf(pid, sizeof(pid), "%s", "NULL");
        m_Settings.MaxDeviceNums = 1;
        m_Settings.ScanInterface = 3;
        m_Settings.DefaultIAPType = 1;
        m_Saved = {KernelVersionMajor, KernelVersionMinor, KernelVersionPatch};
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
    }
    void TearDown() override {
        RemoveDevices();
        KernelVersionMajor = m_Saved[0];
        KernelVersionMinor = m_Saved[1];
        KernelVersionPatch = m_Saved[2];
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
    }

    // Device objects go before their controller and the uinput seam.
    void RemoveDevices() {
        if (m_Manager) {
            Watchdog guard(20, "removing the PS/2 device");
            while (m_Manager->m_pDeviceHead)
                m_Manager->RemoveDevice(&m_Manager->m_pDeviceHead);
            m_Manager.reset();
        }
        m_Controller.reset();
        m_Uinput.reset();
    }

    void Attach(const sim::ControllerSpec& profile) {
        m_Uinput.reset(new UinputCapture(kUinput));
        m_Controller.reset(new SimulatedSerialPort(profile, kPort));
        ASSERT_TRUE(m_Controller->Ok());
    }

    CManager& Manager() {
        if (!m_Manager)
            m_Manager.reset(new CManager(m_Settings));
        return *m_Manager;
    }
    std::vector<std::string> Added() {
        std::vector<std::string> paths;
        for (CDeviceObject* d = Manager().m_pDeviceHead; d; d = d->m_pNext)
            paths.emplace_back(d->m_DevicePath);
        return paths;
    }

    // Declared first: the device thread logs until the device is removed.
    LogCapture m_Log;
    GlobalSettings m_Settings{};
    std::vector<int32_t> m_Saved;
    std::unique_ptr<UinputCapture> m_Uinput;
    std::unique_ptr<SimulatedSerialPort> m_Controller;
    std::unique_ptr<CManager> m_Manager;
};

// The controller passes the challenge in the pass and again in the setup,
// its thread serves it, and its touches reach the virtual touch device.
TEST_F(Ps2ControllerThreadTest, AcknowledgingControllerIsFoundVerifiedAndServed) {
    sim::ControllerSpec profile = sim::Ps2Controller();  // series 3, firmware 1.20: verified
    ASSERT_TRUE(profile.ps2Ack);
    Attach(profile);

    Manager().ScanPS2Path();
    ASSERT_EQ((std::vector<std::string>{kPort}), Added());
    EXPECT_TRUE(LogCapture::Has("Found a PS2 device at port [/dev/serio_raw0]"));
    EXPECT_FALSE(LogCapture::Has("This is not YRVE device."));

    ASSERT_TRUE(WaitForLog("Entering DevRxLoop")) << "setup did not reach the receive loop";
    CDeviceObject& device = *Manager().m_pDeviceHead;
    EXPECT_EQ(DEV_PS2, device.m_Port.DevInterface);
    EXPECT_EQ(IAP_FW, device.m_Identity.IAPType);
    EXPECT_EQ(profile.series, device.m_Series);
    EXPECT_STREQ(profile.fwVersion.c_str(), device.m_Identity.FWVersion);
    EXPECT_EQ(0, device.m_bUnverified);
    // One challenge passed in the pass, one in the setup.
    EXPECT_EQ(2, LogCapture::Count("SecurityCheck: Security Pass. Check success."));

    // A touch and its lift in the 5-byte PS/2 form.
    sim::Contact touch;
    touch.x = 1000;
    touch.y = 3000;
    ASSERT_TRUE(m_Controller->Send(sim::SerialPoint(touch, false)));
    const std::vector<struct input_event> down = m_Uinput->NextFrame(0);
    ASSERT_FALSE(down.empty()) << "no touch frame";
    EXPECT_EQ(1000, ValueOf(down, EV_ABS, ABS_MT_POSITION_X));
    EXPECT_EQ(4094 - 3000, ValueOf(down, EV_ABS, ABS_MT_POSITION_Y));  // PS/2 Y runs upwards
    EXPECT_EQ(SYN_REPORT, down.back().code);

    touch.down = false;
    ASSERT_TRUE(m_Controller->Send(sim::SerialPoint(touch, false)));
    EXPECT_FALSE(m_Uinput->NextFrame(0).empty()) << "no lift frame";
}

// The pass takes a node only for a controller of ours: one that passes the
// challenge or, failing it, reports its boot firmware.
TEST_F(Ps2ControllerThreadTest, PassDecidesByChallengeAndBootFirmwareQuery) {
    const struct {
        const char* name;
        sim::VerifyMode verify;
        uint8_t iapType;
        bool added;
    } cases[] = {
        {"passes the challenge", sim::VerifyMode::Right, IAP_FW, true},
        {"boot firmware, no challenge answer", sim::VerifyMode::Silent, IAP_BFW, true},
        {"application firmware, wrong answer", sim::VerifyMode::WrongBytes, IAP_FW, false},
        {"application firmware, silent", sim::VerifyMode::Silent, IAP_FW, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Clear();
        sim::ControllerSpec profile = sim::Ps2Controller();
        profile.verify = c.verify;
        profile.iapType = c.iapType;
        Attach(profile);

        Manager().ScanPS2Path();
        EXPECT_EQ(c.added ? std::vector<std::string>{kPort} : std::vector<std::string>{}, Added());
        EXPECT_EQ(c.added ? 0 : 1, LogCapture::Count("This is not YRVE device."));
        if (c.added) {
            EXPECT_TRUE(WaitForLog("Setup Done"));
        }
        RemoveDevices();
    }
}

// The controller's port hangs up with a finger down: the receive loop ends at
// the failed read and asks for the removal check, and the next turn lifts the
// finger and removes the device, so the port is free again; the controller
// back on the port is found and served anew.
TEST_F(Ps2ControllerThreadTest, HungUpPortLiftsTheFingerAndIsServedAgainWhenTheControllerReturns) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = PnPSignalHandler;
    struct sigaction saved;
    ASSERT_EQ(0, sigaction(SIGUSR2, &action, &saved));
    bDeviceExistCheck.store(0);
    const sim::ControllerSpec profile = sim::Ps2Controller();
    Attach(profile);
    Manager().ScanTurn();
    ASSERT_EQ((std::vector<std::string>{kPort}), Added());
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop")) << "setup did not reach the receive loop";

    sim::Contact touch;
    touch.x = 1000;
    touch.y = 3000;
    ASSERT_TRUE(m_Controller->Send(sim::SerialPoint(touch, false)));
    ASSERT_EQ(0, ValueOf(m_Uinput->NextFrame(0), EV_ABS, ABS_MT_TRACKING_ID)) << "no touch frame";

    m_Controller->HangUp();
    ASSERT_TRUE(WaitForLog("Detect no data in port.")) << "the receive loop did not see the hang-up";
    // The turns after the hang-up: the device goes, and the finger with it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!Added().empty() && std::chrono::steady_clock::now() < until) {
        Manager().ScanTurn();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Added().empty()) << "the hung-up device stays";
    EXPECT_EQ(0, Manager().m_DeviceCount);
    EXPECT_TRUE(LogCapture::Has("PS2 Device [/dev/serio_raw0] is removed"));
    const std::vector<struct input_event> lift = m_Uinput->NextFrame(0);
    EXPECT_EQ(-1, ValueOf(lift, EV_ABS, ABS_MT_TRACKING_ID)) << "the finger was not lifted";
    EXPECT_EQ(SYN_REPORT, lift.empty() ? -1 : lift.back().code);

    // The controller comes back on the port (the old one and its capture
    // go first: they take their link and seam with them).
    LogCapture::Clear();
    m_Controller.reset();
    m_Uinput.reset();
    Attach(profile);
    const auto back = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (Added().empty() && std::chrono::steady_clock::now() < back) {
        Manager().ScanTurn();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ((std::vector<std::string>{kPort}), Added()) << "the returned controller is not found";
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop")) << "the returned controller is not set up";
    ASSERT_TRUE(m_Controller->Send(sim::SerialPoint(touch, false)));
    const std::vector<struct input_event> down = m_Uinput->NextFrame(0);
    EXPECT_EQ(1000, ValueOf(down, EV_ABS, ABS_MT_POSITION_X)) << "the returned controller is not served";
    RemoveDevices();
    sigaction(SIGUSR2, &saved, nullptr);
}

}  // namespace
