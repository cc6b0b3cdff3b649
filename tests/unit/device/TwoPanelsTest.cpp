// Two controllers served at once, each on its own simulated USB port: the
// system must be able to tell their virtual devices apart (physical paths),
// and a tool must reach the controller whose pipes it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "Watchdog.h"
#include "base/Platform.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/MultiPortSeam.h"
#include "common/PanelsFixture.h"
#include "device/DeviceObject.h"
#include "tool/ToolPipes.h"

namespace {

using multiport::WaitFor;

sim::ControllerSpec Panel(const std::string& phys, const std::string& fw) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.phys = phys;
    profile.fwVersion = fw;
    return profile;
}

class TwoPanelsTest : public multiport::PanelsTest {
protected:
    std::vector<std::string> PhysGiven() {
        multiport::Seam& seam = multiport::TheSeam();
        std::lock_guard<std::mutex> lock(seam.mutex);
        std::vector<std::string> all;
        for (const auto& kv : seam.uinputPhys)
            if (!kv.second.empty())
                all.push_back(kv.second);
        std::sort(all.begin(), all.end());
        return all;
    }

    // Writes the firmware query into pipe `in` and returns the answer's text
    // as read from pipe `out` ("" when none arrives).
    std::string AskFirmware(const std::string& in, const std::string& out) {
        int toolIn = open(fakeroot::Host(in).c_str(), O_WRONLY | O_NONBLOCK);
        int toolOut = open(fakeroot::Host(out).c_str(), O_RDONLY | O_NONBLOCK);
        for (int fd : {toolIn, toolOut})
            if (fd >= 0)
                m_Held.push_back(fd);
        if (toolIn < 0 || toolOut < 0)
            return "";
        const uint8_t query[] = {0x03, 0x01, 0x44};
        if (write(toolIn, query, sizeof(query)) != (ssize_t)sizeof(query))
            return "";
        // Other unclaimed packets of the controller may come first; each
        // packet for the tool is one 64-byte write.
        struct pollfd p = {toolOut, POLLIN, 0};
        uint8_t answer[64];
        while (poll(&p, 1, 10000) > 0) {
            memset(answer, 0, sizeof(answer));
            ssize_t got = read(toolOut, answer, sizeof(answer));
            if (got >= 3 && answer[0] == 0x03 && answer[2] == 0x44 && answer[1] >= 1 && answer[1] + 2 <= got)
                return std::string(reinterpret_cast<const char*>(answer + 3), answer[1] - 1);
        }
        return "";
    }

    static bool IsFifo(const std::string& logical) {
        struct stat st;
        return lstat(fakeroot::Host(logical).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
};

TEST_F(TwoPanelsTest, EachVirtualDeviceCarriesItsControllersPhysicalPath) {
    ASSERT_NE(nullptr, Plug("/dev/hidraw1", Panel("usb-0000:00:14.0-2/input0", "1.11")));
    ASSERT_NE(nullptr, Plug("/dev/hidraw2", Panel("usb-0000:00:14.0-3/input0", "2.22")));
    EXPECT_EQ((std::vector<std::string>{"usb-0000:00:14.0-2/input0/pen", "usb-0000:00:14.0-2/input0/touch",
                                        "usb-0000:00:14.0-3/input0/pen", "usb-0000:00:14.0-3/input0/touch"}),
              PhysGiven());
}

TEST_F(TwoPanelsTest, AKernelThatRefusesThePhysicalPathStillGetsItsDevicesAndOneLogEntry) {
    {
        std::lock_guard<std::mutex> lock(multiport::TheSeam().mutex);
        multiport::TheSeam().refusePhys = true;
    }
    ASSERT_NE(nullptr, Plug("/dev/hidraw1", Panel("usb-0000:00:14.0-2/input0", "1.11")));
    EXPECT_TRUE(WaitFor([] { return LogCapture::Has("Entering DevRxLoop"); }, 20000));
    EXPECT_EQ(1, m_Log.Count("The kernel refused the physical path"));
}

TEST_F(TwoPanelsTest, EachPipePairReachesItsOwnControllerEveryTime) {
    CDeviceObject* first = Plug("/dev/hidraw1", Panel("usb-0000:00:14.0-2/input0", "1.11"));
    ASSERT_NE(nullptr, first);
    CDeviceObject* second = Plug("/dev/hidraw2", Panel("usb-0000:00:14.0-3/input0", "2.22"));
    ASSERT_NE(nullptr, second);
    // The first set up holds the unsuffixed pair; the other is named by its block.
    ASSERT_GE(second->m_DeviceFigure, 0);
    const std::string suffix = std::to_string(second->m_DeviceFigure);
    ASSERT_TRUE(IsFifo("/data/OrvanePipe_in" + suffix));
    ASSERT_TRUE(IsFifo("/data/OrvanePipe_out" + suffix));
    for (int round = 0; round < 6; ++round) {
        EXPECT_EQ("1.11", AskFirmware("/data/OrvanePipe_in", "/data/OrvanePipe_out")) << "round " << round;
        EXPECT_EQ("2.22", AskFirmware("/data/OrvanePipe_in" + suffix, "/data/OrvanePipe_out" + suffix))
            << "round " << round;
    }

    // The controller with the suffixed pair goes: its pair goes with it, the
    // unsuffixed one stays with the first controller.
    {
        Watchdog guard(20, "~CDeviceObject");
        m_Devices.erase(std::find(m_Devices.begin(), m_Devices.end(), second));
        delete second;
    }
    EXPECT_FALSE(fakeroot::Exists("/data/OrvanePipe_in" + suffix));
    EXPECT_FALSE(fakeroot::Exists("/data/OrvanePipe_out" + suffix));
    EXPECT_EQ("1.11", AskFirmware("/data/OrvanePipe_in", "/data/OrvanePipe_out"));
}

TEST_F(TwoPanelsTest, TheUnsuffixedPairIsFreedForTheNextControllerSetUp) {
    CDeviceObject* first = Plug("/dev/hidraw1", Panel("usb-0000:00:14.0-2/input0", "1.11"));
    ASSERT_NE(nullptr, first);
    {
        Watchdog guard(20, "~CDeviceObject");
        m_Devices.erase(std::find(m_Devices.begin(), m_Devices.end(), first));
        delete first;
    }
    // A single-controller installation, replugged, keeps the unsuffixed pair.
    ASSERT_NE(nullptr, Plug("/dev/hidraw2", Panel("usb-0000:00:14.0-3/input0", "2.22")));
    EXPECT_TRUE(IsFifo("/data/OrvanePipe_in"));
    EXPECT_EQ("2.22", AskFirmware("/data/OrvanePipe_in", "/data/OrvanePipe_out"));
    EXPECT_FALSE(fakeroot::Exists("/data/OrvanePipe_in0"));
    EXPECT_FALSE(fakeroot::Exists("/data/OrvanePipe_in1"));
}

}  // namespace
