// The whole device object on ports the test owns: what the constructor sets
// up, the setup sequence up to where it stops, and a teardown that stops the
// thread wherever it is and leaves nothing behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Watchdog.h"
#include "base/Platform.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/HidrawAnswers.h"
#include "common/LogCapture.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "manager/Manager.h"

namespace {

constexpr const char* kPhys = "usb-0000:00:14.0-2/input0";

// Ports handed out by path; the object gets its own duplicate of the fd.
std::mutex g_PortsMutex;
std::map<std::string, int> g_Ports;
// The object's descriptors of USB ports, which the ioctl handler answers.
std::map<int, bool> g_UsbFds;

int OpenUinput(const char* logical, int flags, int* result);

int OpenPort(const char* logical, int flags, mode_t, int* result) {
    std::lock_guard<std::mutex> lock(g_PortsMutex);
    if (OpenUinput(logical, flags, result))
        return 1;
    auto it = g_Ports.find(logical);
    if (it == g_Ports.end())
        return 0;
    *result = it->second < 0 ? -1 : dup(it->second);
    // The open's file flags apply to the port as they would on a real node.
    if (*result >= 0 && (flags & O_NONBLOCK))
        fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
    if (*result >= 0 && strncmp(logical, "/dev/hidraw", 11) == 0)
        g_UsbFds[*result] = true;
    return 1;
}

// Descriptors the test hands out for the uinput node; their requests are
// answered, and the events written to them go to /dev/null.
std::map<int, bool> g_UinputFds;
bool g_UinputAvailable = false;

int OpenUinput(const char* logical, int flags, int* result) {
    if (!g_UinputAvailable || strcmp(logical, "/dev/input/uinput") != 0)
        return 0;
    *result = open("/dev/null", flags & (O_WRONLY | O_NONBLOCK));
    if (*result >= 0)
        g_UinputFds[*result] = true;
    return 1;
}

// Multi-touch report at 32767, no vendor report: setup goes straight on to
// the virtual devices.
const uint8_t kDescriptor[] = {0x85, 0x04, 0x05, 0x01, 0x26, 0xFF, 0x7F};

int AnswerHidraw(int fd, unsigned long request, void* arg, int* result) {
    {
        std::lock_guard<std::mutex> lock(g_PortsMutex);
        if (g_UinputFds.count(fd)) {
            *result = request == UI_DEV_CREATE || request == UI_DEV_DESTROY ||
                              _IOC_TYPE(request) == UINPUT_IOCTL_BASE
                          ? 0
                          : -1;
            if (_IOC_DIR(request) == _IOC_READ)
                *result = -1;  // UI_GET_SYSNAME: an old kernel
            return 1;
        }
        if (!g_UsbFds.count(fd))
            return 0;
    }
    *result = AnswerHidrawIoctl(request, arg, kPhys, kDescriptor, sizeof(kDescriptor));
    return 1;
}

int CountEntries(const char* dir) {
    int count = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir64(d))
            ++count;
        closedir(d);
    }
    return count;
}

// A joined thread's entry may linger in /proc/self/task for a moment (under
// qemu-user the host thread ends after the guest's join returns), so the
// count is awaited, bounded; a thread left behind keeps it high.
bool WaitForEntriesAtMost(const char* dir, int most, int boundMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (CountEntries(dir) > most) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

bool WaitForLog(const std::string& text, int boundMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!LogCapture::Has(text)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

// Deletes the object on the main thread, as the manager does; a destructor
// that never returns ends the program.
bool DeleteWithin(CDeviceObject* device, int boundMs = 10000) {
    Watchdog guard(boundMs / 1000, "~CDeviceObject");
    delete device;
    return true;
}

class DeviceObjectThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        fakeroot::Remove("/dev/input");
        memset(&m_Settings, 0, sizeof(m_Settings));
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "/dev/input/uinput");
        m_Settings.MaxDeviceNums = 1;
        m_Settings.DeviceBaudRate = 9600;
        m_Settings.DefaultIAPType = 1;
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, m_Usb));
        plat::SetOpenHandler(OpenPort);
        plat::SetIoctlHandler(AnswerHidraw);
        std::lock_guard<std::mutex> lock(g_PortsMutex);
        g_Ports = {{"/dev/hidraw3", m_Usb[0]}, {"/dev/custom0", m_Usb[0]}, {"/dev/hidraw9", -1}};
        g_UsbFds.clear();
        g_UinputFds.clear();
        g_UinputAvailable = false;
    }
    void TearDown() override {
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        for (int fd : m_Usb)
            if (fd >= 0)
                close(fd);
    }

    GlobalSettings m_Settings;
    int m_Usb[2];
};

TEST_F(DeviceObjectThreadTest, UsbDeviceSetsUpUntilItsVirtualDeviceFails) {
    LogCapture log;
    // Data that waited in the port before setup is discarded by it.
    const uint8_t stale[] = {0x04, 0x01, 0x02};
    ASSERT_EQ(3, write(m_Usb[1], stale, sizeof(stale)));

    auto* device = new CDeviceObject("/dev/hidraw3", m_Settings, 0);
    ASSERT_EQ(0, BringUp(*device));
    EXPECT_EQ(DEV_USB, device->m_Port.DevInterface);
    EXPECT_EQ(0x03, device->m_Port.Merge.CmdHeader);
    EXPECT_STREQ(kPhys, device->m_PhysicalAddress);
    EXPECT_STREQ("UNREACHABLE", device->m_Identity.FWVersion);
    EXPECT_EQ(1, device->m_Identity.IAPType);
    EXPECT_TRUE(fakeroot::Exists("/data/MirvakA.ini"));  // its block was made

    // No uinput node under the test root: setup stops at the touch device.
    ASSERT_TRUE(WaitForLog("DevSetup failed with return -1"));
    EXPECT_EQ(3, device->m_Report.ResolShifts.MTouchResolShift);
    EXPECT_EQ(0, device->m_bVendorReport);
    EXPECT_EQ(YRVE_Multi, device->DevParam.EventType);
    EXPECT_FALSE(log.Has("Setup Done"));
    EXPECT_LT(log.IndexOf("Entering DevCleanPortData"), log.IndexOf("Entering DevGetDescriptorInfo"));
    int pending = -1;
    ASSERT_EQ(0, ioctl(m_Usb[0], FIONREAD, &pending));
    EXPECT_EQ(0, pending);

    ASSERT_TRUE(DeleteWithin(device));
    EXPECT_TRUE(log.Has(" Desconstructor ~CDeviceObject() is called."));
}

// With its virtual devices created, a controller of unknown series gets the
// format command (whose three waits run out: nobody answers), and the
// thread enters the receive loop, which then routes the controller's data.
TEST_F(DeviceObjectThreadTest, SetupRunsInOrderIntoTheReceiveLoop) {
    LogCapture log;
    g_UinputAvailable = true;
    auto* device = new CDeviceObject("/dev/hidraw3", m_Settings, 0);
    ASSERT_EQ(0, BringUp(*device));
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop. Prepare to receive Points & Data", 30000));
    const char* order[] = {
        "Set up SIGUSR1 handler to do thread kill.",
        "Entering DevCleanPortData",
        "Entering DevGetDescriptorInfo",
        "Single point device, EventType = YRVE_Multi protocol",
        "Enter in SetFormat",
        "----------------- Device[/dev/hidraw3] Setup Done -----------------",
        "Entering DevRxLoop",
    };
    int at = 0;
    for (const char* text : order) {
        const int found = log.IndexOf(text, at);
        ASSERT_GE(found, 0) << text;
        at = found;
    }
    EXPECT_FALSE(log.Has("Enter in SetRawFormat"));  // SendRawPoints is 0
    EXPECT_NE(-1, device->m_Report.Uinput.fdUinput);
    EXPECT_NE(-1, device->m_Report.Uinput.fdUinputPen);

    const uint8_t report[] = {0x04, 0x00, 0x10, 0x00, 0x10, 0x00};
    LogCapture::Clear();
    ASSERT_EQ((ssize_t)sizeof(report), write(m_Usb[1], report, sizeof(report)));
    EXPECT_TRUE(WaitForLog("Entering ParsePointPacket"));
    ASSERT_TRUE(DeleteWithin(device));
    EXPECT_TRUE(log.Has("StopThreadHandler with SIGUSR1"));
}

// Unplugging: the port reaches end of file, the thread removes the hidraw
// node, asks for the check and ends; the manager's next check then finds the
// node gone and destroys the object.
TEST_F(DeviceObjectThreadTest, UnpluggedUsbControllerIsRemovedAtTheNextCheck) {
    LogCapture log;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = PnPSignalHandler;
    ASSERT_EQ(0, sigaction(SIGUSR2, &action, nullptr));
    bDeviceExistCheck.store(0);
    fakeroot::WriteFile("/dev/hidraw3", "");
    g_UinputAvailable = true;

    CManager manager(m_Settings);
    manager.AddandInitDevice("/dev/hidraw3", 0);
    ASSERT_EQ(1, manager.m_DeviceCount);
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop", 30000));
    close(m_Usb[1]);  // the controller goes away
    m_Usb[1] = -1;
    ASSERT_TRUE(WaitForLog("Detect no data in port. Send SIGUSR2 to mainthread do check PNP"));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bDeviceExistCheck.load() == 0 && std::chrono::steady_clock::now() < until)
        sched_yield();
    ASSERT_EQ(1, bDeviceExistCheck.load());
    EXPECT_FALSE(fakeroot::Exists("/dev/hidraw3"));

    manager.DevicePnPCheck();
    EXPECT_EQ(0, manager.m_DeviceCount);
    EXPECT_EQ(nullptr, manager.m_pDeviceHead);
    bDeviceExistCheck.store(0);
}

// A stop while the setup waits for the format command's answer ends the
// thread in that wait: had the wait run out instead, the setup would have
// gone on to its "Setup Done" line before the receive loop saw the stop.
TEST_F(DeviceObjectThreadTest, StopReachesTheSetupsCommandWait) {
    LogCapture log;
    g_UinputAvailable = true;
    auto* device = new CDeviceObject("/dev/hidraw3", m_Settings, 0);
    ASSERT_EQ(0, BringUp(*device));
    ASSERT_TRUE(WaitForLog("Enter in SetFormat"));
    ASSERT_TRUE(DeleteWithin(device));
    EXPECT_TRUE(log.Has("StopThreadHandler with SIGUSR1"));
    EXPECT_FALSE(log.Has("Setup Done"));
}

TEST_F(DeviceObjectThreadTest, PortThatCannotBeOpenedStartsNothing) {
    LogCapture log;
    const int threads = CountEntries("/proc/self/task");
    auto* device = new CDeviceObject("/dev/hidraw9", m_Settings, 0);
    EXPECT_EQ(-1, BringUp(*device));
    EXPECT_TRUE(log.Has("Open file [/dev/hidraw9] failed"));
    EXPECT_EQ(threads, CountEntries("/proc/self/task"));
    ASSERT_TRUE(DeleteWithin(device));
    EXPECT_FALSE(log.Has("Desconstructor"));
}

TEST_F(DeviceObjectThreadTest, PathOfNoKnownKind) {
    auto* device = new CDeviceObject("/dev/custom0", m_Settings, 0);
    ASSERT_EQ(0, BringUp(*device));
    EXPECT_EQ(DEV_UNKNOWN, device->m_Port.DevInterface);
    EXPECT_STREQ("NULL", device->m_PhysicalAddress);
    ASSERT_TRUE(DeleteWithin(device));
}

// Objects destroyed at once, while their threads are anywhere in setup:
// every thread is joined and every descriptor closed.
TEST_F(DeviceObjectThreadTest, CreateDestroyCyclesLeaveNothingBehind) {
    // One cycle first: a runtime's helper threads (ThreadSanitizer's) start
    // with the program's first thread, which in a program of this one test
    // is the first device's.
    auto* first = new CDeviceObject("/dev/hidraw3", m_Settings, 0);
    ASSERT_EQ(0, BringUp(*first));
    ASSERT_TRUE(DeleteWithin(first));
    const int fds = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto* device = new CDeviceObject("/dev/hidraw3", m_Settings, 0);
        ASSERT_EQ(0, BringUp(*device)) << cycle;
        ASSERT_TRUE(DeleteWithin(device)) << cycle;
    }
    EXPECT_EQ(fds, CountEntries("/proc/self/fd"));
    // At most as many as before: an emulator (qemu-user) may end threads of
    // its own meanwhile; a thread left behind would make one more.
    EXPECT_TRUE(WaitForEntriesAtMost("/proc/self/task", threads))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
}

// An RS-232 port runs at the configured rate and gets its old line settings
// back when the object goes, also when the thread was stopped in the middle
// of its first command exchange.
TEST_F(DeviceObjectThreadTest, SerialPortLineSettingsAreRestored) {
    LogCapture log;
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    struct termios before;
    ASSERT_EQ(0, tcgetattr(slave, &before));
    {
        std::lock_guard<std::mutex> lock(g_PortsMutex);
        g_Ports["/dev/ttyS2"] = slave;
    }
    auto* device = new CDeviceObject("/dev/ttyS2", m_Settings, 0);
    ASSERT_EQ(0, BringUp(*device));
    EXPECT_EQ(DEV_RS232, device->m_Port.DevInterface);
    EXPECT_EQ(0x0A, device->m_Port.Merge.CmdHeader);
    EXPECT_EQ(9600, device->m_Port.BaudRate);
    EXPECT_STREQ("/dev/ttyS2", device->m_PhysicalAddress);
    EXPECT_TRUE(log.Has("Set Device [/dev/ttyS2] BaudRate 9600"));
    struct termios during;
    ASSERT_EQ(0, tcgetattr(slave, &during));
    EXPECT_EQ(B9600, cfgetospeed(&during));

    // The controller never answers; the thread is in its command waits.
    uint8_t command[64];
    struct pollfd p = {master, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000));
    ASSERT_GT(read(master, command, sizeof(command)), 0);
    ASSERT_TRUE(DeleteWithin(device));
    EXPECT_TRUE(log.Has("StopThreadHandler with SIGUSR1"));

    struct termios after;
    ASSERT_EQ(0, tcgetattr(slave, &after));
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    close(master);
    close(slave);
}

}  // namespace
