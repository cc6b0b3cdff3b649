// SIGHUP through the real handler and the real scan turn, with a PS/2
// controller served on its own thread: the block edited while it is served,
// its next touch follows the new matrix and hold range, a key that needs new
// virtual devices waits for them, and nothing is set up again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimController.h"
#include "SimReports.h"
#include "base/EnvironmentValues.h"
#include "base/SignalFlags.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/SimulatedSerialPort.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"
#include "manager/Manager.h"

namespace {

const bool kRootMade = (fakeroot::Root(), true);
constexpr const char* kPort = "/dev/serio_raw0";
constexpr const char* kUinput = "/dev/input/uinput";
constexpr int kBoundMs = 30000;

template <class Condition>
bool WaitUntil(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int ValueOf(const std::vector<struct input_event>& frame, int code) {
    int value = -1;
    for (const struct input_event& e : frame)
        if (e.type == EV_ABS && e.code == code)
            value = e.value;
    return value;
}

std::string SettingsWith(const std::string& body) {
    return "[MirvakA.ini]\nDebugEnableBits\t\t1\nShowDebugPosition\t1\nDeviceNums\t\t1\nBaudRate\t\t0\n["
           "String]\n"
           "SerialPath\t\tdefault\n\n[Device_No.0]\nPhysical_Address\nSupportPoints\t\t\t10\n" +
           body + "\tVKEYReportMod\t\t1\n\tVKEY_0\t\t\t0\n[EndOfDevice]\n[EndOfFile]";
}

class SettingsReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/dev");
        fakeroot::MakeDir("/data");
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
        sigaction(SIGHUP, nullptr, &m_OldHup);
        sigaction(SIGPIPE, nullptr, &m_OldPipe);
        ASSERT_EQ(0, InstallHangupAndPipeHandlers());
        TakeHangupSignals();
    }
    void TearDown() override {
        if (m_Manager) {
            Watchdog guard(20, "removing the PS/2 device");
            while (m_Manager->m_pDeviceHead)
                m_Manager->RemoveDevice(&m_Manager->m_pDeviceHead);
            m_Manager.reset();
        }
        m_Controller.reset();
        m_Uinput.reset();
        sigaction(SIGHUP, &m_OldHup, nullptr);
        sigaction(SIGPIPE, &m_OldPipe, nullptr);
        TakeHangupSignals();
        KernelVersionMajor = m_Saved[0];
        KernelVersionMinor = m_Saved[1];
        KernelVersionPatch = m_Saved[2];
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
    }

    // A touch at (x, y) of the controller and its lift: the touch frame's position.
    std::pair<int, int> Touch(int x, int y) {
        sim::Contact touch;
        touch.x = x;
        touch.y = y;
        EXPECT_TRUE(m_Controller->Send(sim::SerialPoint(touch, false)));
        const std::vector<struct input_event> down = m_Uinput->NextFrame(0);
        touch.down = false;
        EXPECT_TRUE(m_Controller->Send(sim::SerialPoint(touch, false)));
        EXPECT_FALSE(m_Uinput->NextFrame(0).empty()) << "no lift frame";
        return {ValueOf(down, ABS_MT_POSITION_X), ValueOf(down, ABS_MT_POSITION_Y)};
    }

    LogCapture m_Log;
    GlobalSettings m_Settings{};
    std::vector<int32_t> m_Saved;
    struct sigaction m_OldHup {};
    struct sigaction m_OldPipe {};
    std::unique_ptr<UinputCapture> m_Uinput;
    std::unique_ptr<SimulatedSerialPort> m_Controller;
    std::unique_ptr<CManager> m_Manager;
};

TEST_F(SettingsReloadTest, AServedControllerTakesTheEditedBlockAtTheNextTurn) {
    fakeroot::WriteFile("/data/MirvakA.ini", SettingsWith("Orientation\t\t\t0\n"));
    m_Uinput.reset(new UinputCapture(kUinput));
    m_Controller.reset(new SimulatedSerialPort(sim::Ps2Controller(), kPort));
    ASSERT_TRUE(m_Controller->Ok());
    m_Manager.reset(new CManager(m_Settings));
    m_Manager->ScanPS2Path();
    ASSERT_NE(nullptr, m_Manager->m_pDeviceHead);
    CDeviceObject* device = m_Manager->m_pDeviceHead;
    ASSERT_TRUE(WaitUntil([&] { return device->m_bStatusReady.load() != 0; })) << "not served";
    ASSERT_STREQ("served", device->m_Status.state);
    const int32_t rxThread = device->m_RxTid.load();
    const size_t nodes = m_Uinput->Opened();

    // PS/2 Y runs upwards: the pipeline sees (1000, 4094 - 3000).
    EXPECT_EQ(std::make_pair(1000, 1094), Touch(1000, 3000));

    // The block edited while served: a matrix that halves towards the
    // centre, a wider hold range, and an output range for new devices.
    fakeroot::WriteFile("/data/MirvakA.ini",
                        SettingsWith("Orientation\t\t\t0\nResolX\t\t\t800\nHoldRange\t\t30\n"
                                     "CalibrationMatrix\t0.5,0,0.25,0,0.5,0.25\n"));
    LogCapture::Clear();
    raise(SIGHUP);
    m_Manager->ScanTurn();
    EXPECT_TRUE(LogCapture::Has("Receive signal SIGHUP."));
    EXPECT_TRUE(
        LogCapture::Has("Reload: /dev/serio_raw0 [Device_No.0] applied: HoldRange 20 -> 30, "
                        "CalibrationMatrix 1,0,0,0,1,0 -> 0.5,0,0.25,0,0.5,0.25"));
    EXPECT_TRUE(LogCapture::Has(
        "Reload: /dev/serio_raw0 [Device_No.0] takes effect at the next plug or start: ResolX -1 -> 800"));

    // 0.5 · (1000, 1094) + 0.25 · 4095, rounded; X still in 0..4095.
    EXPECT_EQ(std::make_pair(1524, 1571), Touch(1000, 3000));
    EXPECT_EQ(30, device->DevParam.HoldRange);
    EXPECT_EQ(-1, device->DevParam.ResolX);

    // The same object on the same receive loop, no new virtual device.
    EXPECT_EQ(device, m_Manager->m_pDeviceHead);
    EXPECT_EQ(rxThread, device->m_RxTid.load());
    EXPECT_EQ(nodes, m_Uinput->Opened());
    EXPECT_EQ(0, LogCapture::Count("Entering DevRxLoop"));

    // Without a signal the turn reads nothing; the same block again changes nothing.
    LogCapture::Clear();
    m_Manager->ScanTurn();
    EXPECT_FALSE(LogCapture::Has("Receive signal SIGHUP."));
    raise(SIGHUP);
    m_Manager->ScanTurn();
    EXPECT_TRUE(
        LogCapture::Has("Reload: /dev/serio_raw0 [Device_No.0] takes effect at the next plug or start"));
    EXPECT_FALSE(LogCapture::Has("applied:"));
}

}  // namespace
