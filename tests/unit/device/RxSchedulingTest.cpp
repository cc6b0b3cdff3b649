// The scheduling of the receive loop, on the whole device object: a simulated
// controller on a hidraw-like socket pair answers the setup, the virtual
// touch device is a socket whose far end the test reads, and the test looks
// at the policy of the thread that runs the loop as the kernel reports it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "SimReports.h"
#include "Watchdog.h"
#include "base/Platform.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/HidrawAnswers.h"
#include "common/LogCapture.h"
#include "common/MachineSettings.h"
#include "common/Wait.h"
#include "device/DeviceObject.h"
#include "device/RxPriority.h"

namespace {

constexpr const char* kPath = "/dev/hidraw4";
constexpr int kBoundMs = 20000;

// What the platform seam hands out: the controller's port, and the near end
// of the event socket for every uinput node.
struct Seam {
    std::mutex mutex;
    int port = -1;
    int events = -1;
    std::vector<uint8_t> descriptor;
    std::string phys;
    std::vector<int> usbFds;
    std::vector<int> uinputFds;
} g_Seam;

bool Holds(const std::vector<int>& fds, int fd) {
    return std::find(fds.begin(), fds.end(), fd) != fds.end();
}

int OpenHandler(const char* logical, int flags, mode_t, int* result) {
    std::lock_guard<std::mutex> lock(g_Seam.mutex);
    if (strcmp(logical, "/dev/input/uinput") == 0) {
        *result = dup(g_Seam.events);
        g_Seam.uinputFds.push_back(*result);
        return 1;
    }
    if (strcmp(logical, kPath) != 0)
        return 0;
    *result = dup(g_Seam.port);
    if (*result >= 0 && (flags & O_NONBLOCK))
        fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
    g_Seam.usbFds.push_back(*result);
    return 1;
}

int IoctlHandler(int fd, unsigned long request, void* arg, int* result) {
    std::lock_guard<std::mutex> lock(g_Seam.mutex);
    if (Holds(g_Seam.uinputFds, fd)) {
        *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;  // no UI_GET_SYSNAME
        return 1;
    }
    if (!Holds(g_Seam.usbFds, fd))
        return 0;
    *result = AnswerHidrawIoctl(request, arg, g_Seam.phys, g_Seam.descriptor);
    return 1;
}

bool WaitFor(const std::function<bool()>& done, int boundMs = kBoundMs) {
    return WaitUntilTrue(done, boundMs);
}

bool RealTimeAllowed() {
    bool allowed = false;
    std::thread probe([&] {
        struct sched_param param;
        memset(&param, 0, sizeof(param));
        param.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

int RefuseScheduler(pid_t, int, const struct sched_param*) {
    errno = EPERM;
    return -1;
}

int RefuseNice(pid_t, int) {
    errno = EACCES;
    return -1;
}

struct Scheduling {
    int policy;
    int priority;
    int nice;
};

Scheduling SchedulingOf(pid_t tid) {
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    sched_getparam(tid, &param);
    return {sched_getscheduler(tid), param.sched_priority, getpriority(PRIO_PROCESS, (id_t)tid)};
}

// The kernel's ids of the threads of this process.
std::vector<pid_t> ThreadsOfProcess() {
    std::vector<pid_t> tids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return tids;
    while (const struct dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            tids.push_back(static_cast<pid_t>(atoi(entry->d_name)));
    closedir(tasks);
    return tids;
}

class RxSchedulingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        PrepareMachine(m_Settings, 1);
        ResetRxPolicyForTests();
        plat::SetOpenHandler(OpenHandler);
        plat::SetIoctlHandler(IoctlHandler);
    }
    void TearDown() override {
        Unplug();
        SetRxPolicyCallsForTests(nullptr, nullptr);
        ResetRxPolicyForTests();
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
    }

    // Plugs the controller and waits until its thread is in the receive
    // loop; the loop's thread id, 0 when it did not get there.
    pid_t Plug(int priority) {
        const sim::ControllerSpec profile = sim::UsbMultiTouch();
        int port[2], events[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, port) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, events) != 0)
            return 0;
        {
            std::lock_guard<std::mutex> lock(g_Seam.mutex);
            g_Seam.port = port[0];
            g_Seam.events = events[0];
            g_Seam.descriptor = sim::BuildDescriptor(profile);
            g_Seam.phys = profile.phys;
        }
        m_Far = port[1];
        m_Events = events[1];
        m_Carrier.reset(new sim::PacketCarrier(profile, m_Far));
        m_Serving = true;
        m_Server = std::thread([this] {
            while (m_Serving.load())
                if (m_Carrier->Pump(20) < 0)
                    break;
        });
        m_Settings.RxThreadPriority = priority;
        m_Device = new CDeviceObject(kPath, m_Settings, 0);
        if (BringUp(*m_Device) != 0 || !WaitFor([&] { return m_Device->m_RxTid.load() != 0; }))
            return 0;
        return m_Device->m_RxTid.load();
    }
    void Unplug() {
        if (m_Device) {
            Watchdog guard(20, "~CDeviceObject");
            delete m_Device;
            m_Device = nullptr;
        }
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
        m_Carrier.reset();
        std::lock_guard<std::mutex> lock(g_Seam.mutex);
        for (int fd : {g_Seam.port, g_Seam.events, m_Far, m_Events})
            if (fd >= 0)
                close(fd);
        g_Seam.port = g_Seam.events = m_Far = m_Events = -1;
        g_Seam.usbFds.clear();
        g_Seam.uinputFds.clear();
    }
    // The loop still turns the controller's reports into touch events.
    bool ReportArrives(int x) {
        m_Carrier->Send(sim::WideFrame({{0, true, x, 1000}}, 4095)[0]);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (std::chrono::steady_clock::now() < until) {
            struct pollfd p = {m_Events, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            struct input_event ev[64];
            const ssize_t n = recv(m_Events, ev, sizeof(ev), MSG_DONTWAIT);
            for (ssize_t i = 0; n > 0 && n % ssize_t(sizeof(ev[0])) == 0 && i < n / ssize_t(sizeof(ev[0]));
                 ++i)
                if (ev[i].type == EV_ABS && ev[i].code == ABS_MT_POSITION_X && ev[i].value == x)
                    return true;
        }
        return false;
    }

    GlobalSettings m_Settings;
    CDeviceObject* m_Device = nullptr;
    std::unique_ptr<sim::PacketCarrier> m_Carrier;
    std::atomic<bool> m_Serving{false};
    std::thread m_Server;
    int m_Far = -1;
    int m_Events = -1;
};

struct SchedulingCase {
    const char* name;
    int priority;
    SetSchedulerCall setScheduler;  // nullptr: the real call
    SetNiceCall setNice;
    Scheduling want;
    const char* logged;  // nullptr: nothing to look for
};

const SchedulingCase kSchedulingCases[] = {
    {"the configured priority", 37, nullptr, nullptr, {SCHED_FIFO, 37, 0}, "runs at SCHED_FIFO priority 37"},
    {"0 keeps the normal policy", 0, nullptr, nullptr, {SCHED_OTHER, 0, 0}, nullptr},
    {"SCHED_FIFO refused: a negative nice value",
     50,
     RefuseScheduler,
     nullptr,
     {SCHED_OTHER, 0, -10},
     "SCHED_FIFO refused (Operation not permitted), runs at nice -10"},
    {"both refused: the default, logged",
     50,
     RefuseScheduler,
     RefuseNice,
     {SCHED_OTHER, 0, 0},
     "Receive threads run at the default policy: SCHED_FIFO refused (Operation not permitted), nice -10 "
     "refused (Permission denied)"},
};

TEST_F(RxSchedulingTest, ReceiveLoopRunsAtTheConfiguredPolicy) {
    if (!RealTimeAllowed()) {
        GTEST_SKIP() << "this machine refuses SCHED_FIFO";
    }
    int x = 100;
    for (const SchedulingCase& c : kSchedulingCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ResetRxPolicyForTests();
        SetRxPolicyCallsForTests(c.setScheduler, c.setNice);
        const pid_t tid = Plug(c.priority);
        ASSERT_NE(0, tid);
        EXPECT_NE(CurrentTid(), tid);
        const Scheduling got = SchedulingOf(tid);
        EXPECT_EQ(c.want.policy, got.policy);
        EXPECT_EQ(c.want.priority, got.priority);
        EXPECT_EQ(c.want.nice, got.nice);
        if (c.logged) {
            EXPECT_TRUE(log.Has(c.logged)) << c.logged;
        }
        // The tool relay beside the loop, like every other thread, keeps
        // the normal policy.
        EXPECT_TRUE(m_Device->RelayCreated());
        for (pid_t other : ThreadsOfProcess()) {
            if (other == tid)
                continue;
            const Scheduling normal = SchedulingOf(other);
            EXPECT_EQ(SCHED_OTHER, normal.policy) << "thread " << other;
            EXPECT_EQ(0, normal.nice) << "thread " << other;
        }
        EXPECT_TRUE(ReportArrives(x += 100));
        Unplug();
        // The thread that made the device keeps the normal policy.
        EXPECT_EQ(SCHED_OTHER, sched_getscheduler(0));
    }
}

// The refusal of both is logged once for the process, not for every device.
TEST_F(RxSchedulingTest, RefusalIsLoggedOnce) {
    SetRxPolicyCallsForTests(RefuseScheduler, RefuseNice);
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(0, Plug(50));
        Unplug();
    }
    const char* text = "Receive threads run at the default policy";
    const int first = log.IndexOf(text);
    ASSERT_GE(first, 0);
    EXPECT_LT(log.IndexOf(text, first + 1), 0);
}

// SIGXCPU, which the kernel sends when a real-time thread ran too long
// without a pause, puts the receive loop back at the normal policy; the main
// thread's turn logs it once, and later loops stay at the normal policy.
TEST_F(RxSchedulingTest, RunawaySignalDropsTheReceiveLoop) {
    if (!RealTimeAllowed()) {
        GTEST_SKIP() << "this machine refuses SCHED_FIFO";
    }
    LogCapture log;
    pid_t tid = Plug(50);
    ASSERT_NE(0, tid);
    ASSERT_EQ(SCHED_FIFO, SchedulingOf(tid).policy);
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_RTTIME, &limit));
    EXPECT_NE(RLIM_INFINITY, limit.rlim_cur);

    ASSERT_EQ(0, kill(getpid(), SIGXCPU));
    EXPECT_TRUE(WaitFor([&] { return SchedulingOf(tid).policy == SCHED_OTHER; }));
    const char* text = "the receive threads run at the normal policy from now on";
    EXPECT_FALSE(log.Has(text));  // not from inside the handler
    NoteRxPolicyDrop();
    NoteRxPolicyDrop();
    const int first = log.IndexOf(text);
    ASSERT_GE(first, 0);
    EXPECT_LT(log.IndexOf(text, first + 1), 0);
    EXPECT_TRUE(ReportArrives(700));
    Unplug();

    tid = Plug(50);
    ASSERT_NE(0, tid);
    EXPECT_EQ(SCHED_OTHER, SchedulingOf(tid).policy);
    EXPECT_TRUE(ReportArrives(800));
}

// The guard on the real kernel: a real-time thread that never blocks gets
// SIGXCPU from its limit and is dropped, instead of holding its CPU.
TEST_F(RxSchedulingTest, RunawayLoopIsStoppedByItsLimit) {
    if (!RealTimeAllowed()) {
        GTEST_SKIP() << "this machine refuses SCHED_FIFO";
    }
    std::atomic<int> raised{-1};
    std::atomic<bool> dropped{false};
    std::thread runaway([&] {
        raised.store(RaiseRxThread(1) == RxPolicy::RealTime ? 1 : 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sched_getscheduler(0) == SCHED_FIFO && std::chrono::steady_clock::now() < until) {
        }
        dropped.store(sched_getscheduler(0) == SCHED_OTHER);
    });
    runaway.join();
    ASSERT_EQ(1, raised.load());
    EXPECT_TRUE(dropped.load());
}

}  // namespace
