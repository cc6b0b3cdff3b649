// The setup sequence against simulated controllers that answer: what a
// controller is decides which commands it gets and whether its thread goes
// on into the receive loop. The controller is served on its own thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <pty.h>
#include <sched.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SimCarrier.h"
#include "SimController.h"
#include "Watchdog.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "device/DeviceObject.h"
#include "platform/Platform.h"

namespace {

// What the platform seam hands out: the port of the one device under test
// and /dev/null for its uinput nodes.
struct Seam {
    std::mutex mutex;
    std::string portPath;
    int portFd = -1;
    std::map<int, bool> usbFds, uinputFds;
    std::vector<uint8_t> descriptor;
    std::string phys;
} g_Seam;

int OpenHandler(const char* logical, int flags, mode_t, int* result) {
    std::lock_guard<std::mutex> lock(g_Seam.mutex);
    if (strcmp(logical, "/dev/input/uinput") == 0) {
        *result = open("/dev/null", O_WRONLY | O_NONBLOCK);
        g_Seam.uinputFds[*result] = true;
        return 1;
    }
    if (g_Seam.portPath != logical)
        return 0;
    *result = dup(g_Seam.portFd);
    if (*result >= 0 && (flags & O_NONBLOCK))
        fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
    if (*result >= 0 && g_Seam.portPath.rfind("/dev/hidraw", 0) == 0)
        g_Seam.usbFds[*result] = true;
    return 1;
}

int IoctlHandler(int fd, unsigned long request, void* arg, int* result) {
    std::lock_guard<std::mutex> lock(g_Seam.mutex);
    if (g_Seam.uinputFds.count(fd)) {
        *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;  // no UI_GET_SYSNAME
        return 1;
    }
    if (!g_Seam.usbFds.count(fd))
        return 0;
    *result = 0;
    if (request == HIDIOCGRAWPHYS(64)) {
        snprintf(static_cast<char*>(arg), 64, "%s", g_Seam.phys.c_str());
    } else if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(arg) = (int)g_Seam.descriptor.size();
    } else if (request == HIDIOCGRDESC) {
        auto* record = static_cast<struct hidraw_report_descriptor*>(arg);
        memcpy(record->value, g_Seam.descriptor.data(), g_Seam.descriptor.size());
    } else {
        *result = -1;  // feature reports and the rest go through write()
    }
    return 1;
}

bool WaitForLog(const std::string& text, int boundMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!LogCapture::Has(text)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

class ControllerSetupThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        memset(&m_Settings, 0, sizeof(m_Settings));
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "/dev/input/uinput");
        m_Settings.CustomPathFlags = 0x02;  // no fallback node
        m_Settings.MaxDeviceNums = 1;
        m_Settings.DeviceBaudRate = 9600;
        m_Settings.DefaultIAPType = 1;
        plat::SetOpenHandler(OpenHandler);
        plat::SetIoctlHandler(IoctlHandler);
    }
    void TearDown() override {
        if (m_Device) {
            Watchdog guard(20, "~CDeviceObject");
            delete m_Device;
            m_Device = nullptr;
        }
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
        m_Carrier.reset();
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        std::lock_guard<std::mutex> lock(g_Seam.mutex);
        for (int fd : {g_Seam.portFd, m_Far})
            if (fd >= 0)
                close(fd);
        g_Seam.portFd = -1;
        g_Seam.usbFds.clear();
        g_Seam.uinputFds.clear();
    }

    // Attaches the controller and creates its device object.
    void Attach(const sim::ControllerSpec& profile) {
        {
            std::lock_guard<std::mutex> lock(g_Seam.mutex);
            if (profile.link == sim::Link::Usb) {
                int sv[2];
                ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv));
                g_Seam.portPath = "/dev/hidraw4";
                g_Seam.portFd = sv[0];
                m_Far = sv[1];
                g_Seam.descriptor = sim::BuildDescriptor(profile);
                g_Seam.phys = profile.phys;
                m_Carrier.reset(new sim::PacketCarrier(profile, m_Far));
            } else {
                int master = -1, slave = -1;
                ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
                g_Seam.portPath = "/dev/ttyS4";
                g_Seam.portFd = slave;
                m_Far = master;
                m_Carrier.reset(new sim::SerialCarrier(profile, m_Far));
            }
        }
        m_Serving = true;
        m_Server = std::thread([this] {
            while (m_Serving.load())
                if (m_Carrier->Pump(20) < 0)
                    break;
        });
        m_Device = new CDeviceObject(g_Seam.portPath.c_str(), m_Settings, 0);
        ASSERT_EQ(0, BringUp(*m_Device));
    }

    // Ends the controller's thread so that its counters may be read.
    void StopServing() {
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
    }

    // Declared first so that it outlives the device thread, which logs until
    // TearDown has stopped it.
    LogCapture m_Log;
    GlobalSettings m_Settings;
    CDeviceObject* m_Device = nullptr;
    std::unique_ptr<sim::Carrier> m_Carrier;
    std::thread m_Server;
    std::atomic<bool> m_Serving{false};
    int m_Far = -1;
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
    StopServing();
    EXPECT_EQ(0, m_Carrier->Protocol().RclkControl());  // RCLK switched off
    EXPECT_EQ(0, m_Carrier->Protocol().FeatureCount());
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
    StopServing();
    EXPECT_EQ(0, m_Carrier->Protocol().FeatureCount());
    EXPECT_EQ(profile.rclkControl, m_Carrier->Protocol().RclkControl());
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
