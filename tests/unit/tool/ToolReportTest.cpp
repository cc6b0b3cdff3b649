// The tool's raw report mode end to end: a real device object and its thread
// serve a simulated RS-232 controller on a pty; the tool asks for the reports
// through its input pipe and reads the point packets from its output pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimController.h"
#include "SimReports.h"
#include "base/EnvironmentValues.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/SimulatedSerialPort.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"
#include "tool/ToolPipes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kPort = "/dev/ttyS4";
constexpr const char* kUinput = "/dev/input/uinput";
constexpr int kBoundMs = 30000;

bool WaitForLog(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!LogCapture::Has(text)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Exactly count bytes from fd, waiting up to timeoutMs in all; fewer when
// they did not come.
Bytes ReadExactly(int fd, size_t count, int timeoutMs = 5000) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0)
            break;
        uint8_t buffer[256];
        const size_t want = count - got.size() < sizeof(buffer) ? count - got.size() : sizeof(buffer);
        const ssize_t n = read(fd, buffer, want);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// A 64-byte tool packet: these first bytes, then zeros.
Bytes ToolPacket(const Bytes& head) {
    Bytes packet(64, 0);
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

sim::Contact Touch(int id, bool down, int x, int y) {
    sim::Contact c;
    c.id = id;
    c.down = down;
    c.x = x;
    c.y = y;
    return c;
}

class ToolReportThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active()) << "the platform does not map paths under " << fakeroot::Root();
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/dev");
        fakeroot::MakeDir("/data");
        m_Settings = GlobalSettings{};
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "%s", kUinput);
        m_Settings.CustomPathFlags = 0x02;
        m_Settings.MaxDeviceNums = 1;
        m_Settings.DefaultIAPType = 1;
        m_Saved = {KernelVersionMajor, KernelVersionMinor, KernelVersionPatch};
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
    }
    void TearDown() override {
        Detach();
        KernelVersionMajor = m_Saved[0];
        KernelVersionMinor = m_Saved[1];
        KernelVersionPatch = m_Saved[2];
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
    }

    // A controller at rate and its device object, opened at that rate, served
    // up to its receive loop; then the tool opens its ends of the pipes.
    void Attach(int rate) {
        LogCapture::Clear();
        m_Uinput.reset(new UinputCapture(kUinput));
        m_Controller.reset(new SimulatedSerialPort(sim::Rs232Controller(rate), kPort));
        ASSERT_TRUE(m_Controller->Ok());
        m_Settings.DeviceBaudRate = rate;
        m_Device.reset(new CDeviceObject(kPort, m_Settings, 0));
        ASSERT_EQ(0, BringUp(*m_Device));
        ASSERT_TRUE(WaitForLog("Entering DevRxLoop")) << "setup did not reach the receive loop";
        m_ToolIn = open(fakeroot::Host(kPipeInPath).c_str(), O_WRONLY | O_NONBLOCK);
        m_ToolOut = open(fakeroot::Host(kPipeOutPath).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(m_ToolIn, 0);
        ASSERT_GE(m_ToolOut, 0);
    }
    void Detach() {
        if (m_Device) {
            Watchdog guard(20, "~CDeviceObject");
            m_Device.reset();
        }
        m_Controller.reset();
        m_Uinput.reset();
        for (int* fd : {&m_ToolIn, &m_ToolOut}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
    void ToolWrites(const Bytes& packet) {
        ASSERT_EQ(static_cast<ssize_t>(packet.size()), write(m_ToolIn, packet.data(), packet.size()));
    }

    // Declared first: the device thread logs until it is stopped.
    LogCapture m_Log;
    GlobalSettings m_Settings{};
    std::vector<int32_t> m_Saved;
    std::unique_ptr<UinputCapture> m_Uinput;
    std::unique_ptr<SimulatedSerialPort> m_Controller;
    std::unique_ptr<CDeviceObject> m_Device;
    int m_ToolIn = -1;
    int m_ToolOut = -1;
};

// While the tool has the reports, every point packet reaches it as one
// 64-byte packet at every line rate: above 9600 baud a multi-contact
// controller sends six bytes with the contact letter last, which the tool
// finds in byte 6; at 9600 the five-byte packets carry none. The screen
// stays still meanwhile, and takes the touches again after 34 01.
TEST_F(ToolReportThreadTest, PointPacketsReachTheToolAtEveryLineRate) {
    const std::vector<sim::Contact> touches = {Touch(0, true, 100, 200), Touch(2, true, 1000, 2000),
                                               Touch(2, false, 1000, 2000), Touch(0, false, 100, 200)};
    const struct {
        int rate;
        std::vector<Bytes> expected;  // first bytes of each 64-byte packet, per touch
    } cases[] = {
        {115200,
         {{0x0A, 0x83, 0x64, 0x00, 0xC8, 0x00, 'A'},
          {0x0A, 0x83, 0xE8, 0x03, 0xD0, 0x07, 'C'},
          {0x0A, 0x82, 0xE8, 0x03, 0xD0, 0x07, 'C'},
          {0x0A, 0x82, 0x64, 0x00, 0xC8, 0x00, 'A'}}},
        {9600,
         {{0x0A, 0x83, 0x64, 0x00, 0xC8, 0x00},
          {0x0A, 0x83, 0xE8, 0x03, 0xD0, 0x07},
          {0x0A, 0x82, 0xE8, 0x03, 0xD0, 0x07},
          {0x0A, 0x82, 0x64, 0x00, 0xC8, 0x00}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " baud");
        Attach(c.rate);
        const bool sixBytes = c.rate != 9600;

        // The controller acknowledges the format command; no command of the
        // daemon waits for that, so the tool gets it too.
        ToolWrites({0x0A, 0x02, 0x34, 0x00});
        ASSERT_EQ((Bytes{0x0A, 0x02, 0x34, 0x00}), ReadExactly(m_ToolOut, 4));
        for (size_t i = 0; i < touches.size(); ++i) {
            const Bytes wire = sim::SerialPoint(touches[i], sixBytes);
            ASSERT_EQ(sixBytes ? 6u : 5u, wire.size());
            ASSERT_TRUE(m_Controller->Send(wire));
            EXPECT_EQ(ToolPacket(c.expected[i]), ReadExactly(m_ToolOut, 64)) << "touch " << i;
        }
        EXPECT_TRUE(m_Uinput->NextFrame(0, 0).empty()) << "touch events while the tool has the reports";

        ToolWrites({0x0A, 0x02, 0x34, 0x01});
        ASSERT_EQ((Bytes{0x0A, 0x02, 0x33, 0x01}), ReadExactly(m_ToolOut, 4));
        ASSERT_TRUE(m_Controller->Send(sim::SerialPoint(Touch(0, true, 100, 200), sixBytes)));
        EXPECT_FALSE(m_Uinput->NextFrame(0).empty()) << "no touch event after the tool let go";
        EXPECT_TRUE(ReadExactly(m_ToolOut, 1, 0).empty()) << "the point went to the tool as well";
        Detach();
    }
}

}  // namespace
