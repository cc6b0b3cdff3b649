// The real MirvakD with USB discovery only and no controller: its scan loop
// sleeps until something can have changed. Idle, all its threads together
// wake at most a few times in ten seconds; a hidraw node that appears or
// goes, a removal request, a reload and a stop each end the sleep.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::Count;
using daemontier::IsRunning;
using daemontier::PidFromFile;
using daemontier::ReadFile;
using daemontier::RunDaemon;
using daemontier::RunResult;
using daemontier::TempRoot;

constexpr int kWaitMs = 30000;
constexpr int kIdleWindowSeconds = 10;
constexpr long long kMostIdleWakeUps = 3;

const char kUsbOnlySettings[] =
    "[MirvakA.ini]\nDebugEnableBits\t\tffffffff\nDeviceNums\t\t1\nBaudRate\t\t0\nScanInterface\t\t1\n"
    "[String]\nSerialPath\t\tdefault\n[EndOfFile]\n";

// The value of field (e.g. "voluntary_ctxt_switches:") in a status text.
long long Field(const std::string& status, const std::string& field) {
    const size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::stoll(status.substr(at + field.size()));
}

// Every switch of every thread of pid so far: each wake-up of a sleeping
// thread is one; a thread that is woken and preempted counts twice.
long long ContextSwitches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long sum = 0;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string status = ReadFile(tasks + "/" + entry->d_name + "/status");
        sum += Field(status, "\nvoluntary_ctxt_switches:") + Field(status, "\nnonvoluntary_ctxt_switches:");
    }
    closedir(dir);
    return sum;
}

// The state letter of pid's main thread ('S' while it sleeps).
char MainState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class WakeDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        ChildWatcher::Get();
        m_Root.reset(new TempRoot());
        m_Root->Write("/data/MirvakA.ini", kUsbOnlySettings);
    }
    void TearDown() override { m_Root.reset(); }

    // Starts the daemon and waits for the sleep after its first turn.
    pid_t StartAndSleep() {
        RunResult run = RunDaemon(*m_Root, {"-p", "0"});
        EXPECT_EQ(0, run.status) << run.err;
        pid_t pid = 0;
        const bool up = m_Root->WaitFor(
            [&] {
                pid = PidFromFile(*m_Root);
                return pid > 0 && IsRunning(pid) && Count(Log(), "<Scan> Scan turn 1\n") == 1;
            },
            kWaitMs);
        EXPECT_TRUE(up) << Log();
        EXPECT_NE(std::string::npos, Log().find("The USB scan waits for hidraw nodes in /dev")) << Log();
        return up && AsleepAfter(pid, 1) ? pid : 0;
    }
    // True once the daemon sleeps with `turns` turns logged and no more.
    bool AsleepAfter(pid_t pid, int turns) {
        const bool asleep = m_Root->WaitFor(
            [&] { return Turns() == turns && MainState(pid) == 'S' && Count(Log(), "Scan turn ") == turns; },
            kWaitMs);
        EXPECT_TRUE(asleep) << "turns " << Turns() << ", state " << MainState(pid) << "\n" << Log();
        return asleep;
    }
    std::string Log() const { return m_Root->LogText(); }
    int Turns() const { return Count(Log(), "<Scan> Scan turn "); }
    bool WaitForLog(const std::string& text, int count = 1) {
        const bool seen = m_Root->WaitFor([&] { return Count(Log(), text) >= count; }, kWaitMs);
        EXPECT_TRUE(seen) << "waiting for \"" << text << "\" x" << count << "\n" << Log();
        return seen;
    }

    std::unique_ptr<TempRoot> m_Root;
};

TEST_F(WakeDaemon, IdleWithoutAControllerItsThreadsBarelyWake) {
    const pid_t pid = StartAndSleep();
    ASSERT_GT(pid, 0);
    const long long before = ContextSwitches(pid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleWindowSeconds));
    const long long after = ContextSwitches(pid);
    EXPECT_LE(after - before, kMostIdleWakeUps)
        << "wake-ups in " << kIdleWindowSeconds << " s; turns logged " << Turns() << "\n"
        << Log();
    EXPECT_EQ(1, Turns()) << Log();
}

// Each step happens while the loop sleeps, and each ends the sleep: the turn
// it starts does what the step asks for, in the order a turn keeps.
TEST_F(WakeDaemon, ANodeThatComesOrGoesARemovalRequestAReloadAndAStopEndTheSleep) {
    const pid_t pid = StartAndSleep();
    ASSERT_GT(pid, 0);

    m_Root->Write("/dev/hidraw5", "");
    ASSERT_TRUE(WaitForLog("----  Scan USB port [/dev/hidraw5]  ----"));
    // A file is no hidraw node: the node is examined, nothing is added.
    EXPECT_NE(std::string::npos, Log().find("Failed to get HIDRAW Device Info at /dev/hidraw5")) << Log();
    ASSERT_TRUE(AsleepAfter(pid, 2));

    unlink(m_Root->Host("/dev/hidraw5").c_str());
    ASSERT_TRUE(WaitForLog("A hidraw node came or went", 2));
    ASSERT_TRUE(AsleepAfter(pid, 3));
    EXPECT_EQ(1, Count(Log(), "----  Scan USB port [/dev/hidraw5]  ----")) << Log();

    ASSERT_EQ(0, kill(pid, SIGUSR2));
    ASSERT_TRUE(WaitForLog("Receive signal SIGUSR2. Set bDeviceExistCheck true."));
    ASSERT_TRUE(WaitForLog("Entering DevicePnPCheck"));
    ASSERT_TRUE(AsleepAfter(pid, 4));

    // A reload is read within the turn the signal starts, not at a later one.
    ASSERT_EQ(0, kill(pid, SIGHUP));
    ASSERT_TRUE(WaitForLog("Receive signal SIGHUP. Read the device blocks of /data/MirvakA.ini again."));
    ASSERT_TRUE(AsleepAfter(pid, 5));

    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_TRUE(WaitForLog("MirvakD stopped in order on signal 15"));
    EXPECT_TRUE(m_Root->WaitFor([&] { return !IsRunning(pid); }, kWaitMs));
}

}  // namespace
