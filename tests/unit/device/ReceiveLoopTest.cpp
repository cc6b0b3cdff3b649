// The receive loop on ports the test owns: a SOCK_SEQPACKET socket pair keeps
// one HID report per read like a hidraw node, a raw pty stands for a serial
// line. Command packets that no command waits for come out of the tool's
// output pipe, which is how these tests see what the loop routed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "Watchdog.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/Wait.h"
#include "daemon/Signals.h"
#include "device/DeviceRules.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBoundMs = 10000;

// Bytes that arrive on fd within the bound, until at least want of them.
Bytes ReadUpTo(int fd, size_t want, int boundMs = kBoundMs) {
    Bytes got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (got.size() < want) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0)
            break;
        uint8_t buf[256];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

bool WaitFor(const std::function<bool()>& condition, int boundMs = kBoundMs) {
    return WaitUntilTrue(condition, boundMs);
}

void InstallRemovalHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = PnPSignalHandler;
    sigaction(SIGUSR2, &action, nullptr);
}

// One device record on a port whose far end the test holds, with the tool's
// output pipe open.
class ReceiveLoopThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        ASSERT_EQ(0, InstallStopHandler());
        InstallRemovalHandler();
        bDeviceExistCheck.store(0);
        ASSERT_EQ(0, pipe(m_ToolOut));
    }
    void TearDown() override {
        m_Record.reset();  // stops the thread before the descriptors go
        for (int fd : {m_ToolOut[0], m_ToolOut[1], m_Port, m_Far})
            if (fd >= 0)
                close(fd);
        bDeviceExistCheck.store(0);
    }

    CDeviceObject& MakeUsb(const char* path = "/dev/hidraw7") {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv));
        return Make(DEV_USB, path, sv[0], sv[1]);
    }
    CDeviceObject& MakeSerial(uint8_t kind, const char* path) {
        int master = -1, slave = -1;
        EXPECT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(slave, F_SETFL, O_NONBLOCK | fcntl(slave, F_GETFL));
        return Make(kind, path, slave, master);
    }
    CDeviceObject& Make(uint8_t kind, const char* path, int port, int far) {
        m_Record.reset(new DeviceRecord(kind, path));
        m_Port = port;
        m_Far = far;
        CDeviceObject& d = m_Record->device();
        d.m_Port.Port_fd = port;
        d.m_Tool.fdPipeOut = m_ToolOut[1];
        return d;
    }
    void Send(const Bytes& bytes) {
        ASSERT_EQ((ssize_t)bytes.size(), write(m_Far, bytes.data(), bytes.size()));
    }
    // Stops the record's thread through the daemon's own path, from the main
    // thread as in the daemon, bounded by a watchdog.
    bool StopWithin() {
        Watchdog guard(kBoundMs / 1000, "StopReadThread");
        return StopReadThread(m_Record->device()) == 0;
    }

    std::unique_ptr<DeviceRecord> m_Record;
    int m_ToolOut[2] = {-1, -1};
    int m_Port = -1;
    int m_Far = -1;
};

TEST_F(ReceiveLoopThreadTest, UsbReportsReachCommandAndPointParsers) {
    LogCapture log;
    CDeviceObject& d = MakeUsb();
    ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    Send({0x03, 0x02, 0x41, 0x42});
    EXPECT_EQ((Bytes{0x03, 0x02, 0x41, 0x42}), ReadUpTo(m_ToolOut[0], 4));
    // The pad byte goes; the report behind it is routed by its own first byte.
    Send({0x00, 0x03, 0x02, 0x43, 0x44});
    EXPECT_EQ((Bytes{0x03, 0x02, 0x43, 0x44}), ReadUpTo(m_ToolOut[0], 4));
    Send({0x04, 0x00, 0x10, 0x00, 0x10, 0x00});
    EXPECT_TRUE(WaitFor([] { return LogCapture::Has("Entering ParsePointPacket"); }));
    EXPECT_TRUE(LogCapture::Has("Entering DevRxLoop. Prepare to receive Points & Data"));
    ASSERT_TRUE(StopWithin());
    EXPECT_TRUE(LogCapture::Has("StopThreadHandler with SIGUSR1"));
    EXPECT_EQ(0, d.m_bThreadCreated);
}

TEST_F(ReceiveLoopThreadTest, SerialCommandArrivingOneByteAtATime) {
    MakeSerial(DEV_RS232, "/dev/ttyS3");
    ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    const Bytes packet = {0x0A, 0x03, 0x41, 0x42, 0x43};
    for (uint8_t b : packet) {
        Send({b});
        // Each byte is read on its own before the next is sent.
        ASSERT_TRUE(WaitFor([&] {
            int pending = 0;
            return ioctl(m_Port, FIONREAD, &pending) == 0 && pending == 0;
        }));
    }
    EXPECT_EQ(packet, ReadUpTo(m_ToolOut[0], packet.size()));
    ASSERT_TRUE(StopWithin());
}

TEST_F(ReceiveLoopThreadTest, WakeUpWithoutDataIsNotADeadPort) {
    CDeviceObject& d = MakeUsb();
    std::atomic<int> result{-99};
    ASSERT_TRUE(m_Record->Start([&](CDeviceObject& dev) { result = dev.ReadPortData(); }));
    void* threadResult = nullptr;
    ASSERT_TRUE(m_Record->JoinWithin(10, &threadResult));
    EXPECT_EQ(0, result.load());  // EAGAIN: nothing read, the thread goes on
    EXPECT_EQ(reinterpret_cast<void*>(1), threadResult);
    EXPECT_EQ(1, LoadThreadRunning(&d.m_bThreadRunning));
    EXPECT_EQ(0, bDeviceExistCheck.load());
}

// End of file on each kind of port: the thread ends with result 0, the
// manager is asked to check, and only a hidraw node is removed.
TEST_F(ReceiveLoopThreadTest, EndOfFileEndsThreadAndRemovesOnlyUsbNodes) {
    struct Case {
        uint8_t kind;
        const char* path;
        bool nodeRemoved;
    } cases[] = {
        {DEV_USB, "/dev/hidraw7", true},
        {DEV_RS232, "/dev/ttyS3", false},
        {DEV_PS2, "/dev/serio_raw1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fakeroot::WriteFile(c.path, "node");
        bDeviceExistCheck.store(0);
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv));
        CDeviceObject& d = Make(c.kind, c.path, sv[0], sv[1]);
        close(m_Far);  // the controller is gone
        m_Far = -1;
        ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
        void* threadResult = reinterpret_cast<void*>(7);
        ASSERT_TRUE(m_Record->JoinWithin(10, &threadResult));
        EXPECT_EQ(nullptr, threadResult);
        EXPECT_EQ(0, LoadThreadRunning(&d.m_bThreadRunning));
        EXPECT_TRUE(WaitFor([] { return bDeviceExistCheck.load() == 1; }));
        EXPECT_EQ(!c.nodeRemoved, fakeroot::Exists(c.path));
        m_Record.reset();
        close(m_Port);
        m_Port = -1;
    }
}

TEST_F(ReceiveLoopThreadTest, StopReachesLoopWaitingOnSilentSerialLine) {
    MakeSerial(DEV_RS232, "/dev/ttyS3");
    ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    ASSERT_TRUE(StopWithin());
}

// A silent RS-232 line asks for the removal check after 750 empty waits of
// 20 ms (about 15 s); this runs the real loop through them once.
TEST_F(ReceiveLoopThreadTest, SilentSerialLineRaisesRemovalCheck) {
    LogCapture log;
    MakeSerial(DEV_RS232, "/dev/ttyS3");
    ASSERT_TRUE(m_Record->Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
    EXPECT_TRUE(WaitFor([] { return bDeviceExistCheck.load() == 1; }, 60000));
    EXPECT_TRUE(LogCapture::Has("Timeout to check RS232 device exist or not."));
    ASSERT_TRUE(StopWithin());
}

TEST(SilentSerialWaits, CountingRules) {
    int32_t waits = 0;
    for (int i = 1; i < kSilentWaitsBeforeCheck; ++i)
        ASSERT_FALSE(CountSilentSerialWait(&waits, false, 0)) << i;
    EXPECT_TRUE(CountSilentSerialWait(&waits, false, 0));  // the 750th
    EXPECT_EQ(0, waits);                                   // counting starts again

    waits = kSilentWaitsBeforeCheck - 1;
    EXPECT_FALSE(CountSilentSerialWait(&waits, true, 0));  // a check is pending already
    waits = kSilentWaitsBeforeCheck - 1;
    EXPECT_FALSE(CountSilentSerialWait(&waits, false, 1));  // NoDeviceCheck
}

}  // namespace
