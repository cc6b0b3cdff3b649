// The real MirvakD under a temporary root: options, exit statuses, the PID
// file, the log file and the single-instance rule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::IsRunning;
using daemontier::PidFromFile;
using daemontier::ProcessName;
using daemontier::RunDaemon;
using daemontier::RunResult;
using daemontier::TempRoot;

constexpr int kWaitMs = 20000;

const char kUsage[] =
    "YRVE MirvakD Daemon\n\nUsage: MirvakD [option]\nOptions:\n-v\t Show version\n"
    "-f\t Re-execute daemon MirvakD\n-k\t Kill current running MirvakD process if it exists\n"
    "-n\t Stay in the foreground (for init or systemd); log also to standard error\n\n";
const char kVersion[] = "\n\t\tMirvak version: [2.5.6720.]\n\n";
const char kConflict[] = "\nError: The paramerers 'f' & 'k' can not be set at the same time!\n";

class DaemonTier : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        ChildWatcher::Get();
        m_Root.reset(new TempRoot());
    }
    // Every daemon started under the root is ended, also when a test failed.
    void TearDown() override { m_Root.reset(); }

    // Starts a daemon and waits until it scans; returns its PID or 0.
    pid_t StartDaemon(const std::vector<std::string>& args = {"-p", "0"}) {
        pid_t before = PidFromFile(*m_Root);
        RunResult run = RunDaemon(*m_Root, args);
        EXPECT_EQ(0, run.status) << run.err;
        pid_t pid = 0;
        bool up = m_Root->WaitFor(
            [&] {
                pid = PidFromFile(*m_Root);
                return pid > 0 && pid != before && IsRunning(pid) &&
                       m_Root->LogText().find("Loop in endless scan") != std::string::npos;
            },
            kWaitMs);
        EXPECT_TRUE(up) << "log:\n" << m_Root->LogText();
        return up ? pid : 0;
    }

    // The next detached process to end that is not one of known.
    int NextDetachedExit(const std::set<pid_t>& known) {
        pid_t pid = 0;
        int status = -3;
        if (!ChildWatcher::Get().WaitOtherExit(known, kWaitMs, &pid, &status))
            return -3;
        return status;
    }

    std::unique_ptr<TempRoot> m_Root;
};

struct ForegroundCase {
    std::vector<std::string> args;
    int status;
    const char* out;
};

TEST_F(DaemonTier, OptionsThatEndBeforeDetaching) {
    const ForegroundCase cases[] = {
        {{"-h"}, 0, kUsage},
        {{"-k", "-v", "-h", "-f", "-d", "ff"}, 0, kUsage},
        {{"-v"}, 0, kVersion},
        {{"-V"}, 0, kVersion},
        {{"-k", "-D"}, 1, kConflict},
        {{"-E", "-k"}, 1, kConflict},
        {{"-f", "-k", "-v"}, 1, kConflict},
    };
    for (const ForegroundCase& c : cases) {
        std::string name;
        for (const auto& a : c.args)
            name += a + " ";
        RunResult run = RunDaemon(*m_Root, c.args);
        EXPECT_EQ(c.status, run.status) << name;
        EXPECT_EQ(c.out, run.out) << name;
        EXPECT_FALSE(m_Root->Exists("/data/TouchPID")) << name;
    }
}

TEST_F(DaemonTier, AStartWritesTheDatedLogAndTheTenBytePidFile) {
    time_t before = time(nullptr);
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    time_t after = time(nullptr);

    std::string bytes = m_Root->Read("/data/TouchPID");
    ASSERT_EQ(10u, bytes.size());
    std::string digits = std::to_string(pid);
    EXPECT_EQ(digits + " " + std::string(10 - digits.size() - 1, '\0'), bytes);
    EXPECT_EQ("MirvakD", ProcessName(pid));

    std::vector<std::string> logs = m_Root->LogFiles();
    ASSERT_EQ(1u, logs.size());
    std::set<std::string> names;
    for (time_t t : {before, after}) {
        struct tm when;
        localtime_r(&t, &when);
        names.insert("/data/Mirvak_" + std::to_string(when.tm_year + 1900) + "." +
                     std::to_string(when.tm_mon + 1) + "." + std::to_string(when.tm_mday) + "_" +
                     std::to_string(when.tm_hour) + ".log");
    }
    EXPECT_TRUE(names.count(logs[0])) << logs[0];
    std::string log = m_Root->LogText();
    EXPECT_NE(std::string::npos, log.find("<Main> Run process as a background daemon")) << log;
}

// SIGTERM and SIGINT end the daemon in order, detached or in the foreground:
// status 0, no PID file, a closing entry.
struct StopCase {
    bool foreground;
    int signal;
};

class DaemonStop : public DaemonTier, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DaemonStop, EndsInOrderWithStatusZeroAndNoPidFile) {
    const StopCase c = GetParam();
    pid_t pid = 0;
    int err = -1;
    std::string seen;
    if (c.foreground) {
        // -n: the process started is the daemon itself, its entries also on
        // standard error, and its PID in the PID file.
        pid = daemontier::SpawnDaemon(*m_Root, {"-n", "-p", "0"}, &err);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(daemontier::ReadUntil(err, "Loop in endless scan", &seen, kWaitMs)) << seen;
        EXPECT_NE(std::string::npos, seen.find("<Main> Run process in the foreground")) << seen;
        EXPECT_TRUE(m_Root->WaitFor([&] { return PidFromFile(*m_Root) == pid; }, kWaitMs));
    } else {
        pid = StartDaemon();
        ASSERT_GT(pid, 0);
    }
    ASSERT_EQ(0, kill(pid, c.signal));
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
    EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
    const std::string closing = "MirvakD stopped in order on signal " + std::to_string(c.signal);
    EXPECT_NE(std::string::npos, m_Root->LogText().find(closing)) << m_Root->LogText();
    if (err >= 0) {
        EXPECT_TRUE(daemontier::ReadUntil(err, closing, &seen, kWaitMs)) << seen;
        close(err);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonStop,
                         ::testing::Values(StopCase{true, SIGTERM}, StopCase{true, SIGINT},
                                           StopCase{false, SIGTERM}, StopCase{false, SIGINT}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.foreground ? "Foreground" : "Detached") +
                                    (info.param.signal == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(DaemonTier, AForegroundStartStillYieldsToARunningInstance) {
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    int err = -1;
    pid_t second = daemontier::SpawnDaemon(*m_Root, {"-n", "-p", "0"}, &err);
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(second, kWaitMs));
    close(err);
    EXPECT_TRUE(IsRunning(first));
    EXPECT_EQ(first, PidFromFile(*m_Root));
}

TEST_F(DaemonTier, ASecondStartYieldsToTheFirst) {
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    RunResult second = RunDaemon(*m_Root, {"-p", "0"});
    EXPECT_EQ(0, second.status);
    EXPECT_EQ(0, NextDetachedExit({first}));
    EXPECT_TRUE(IsRunning(first));
    EXPECT_EQ(first, PidFromFile(*m_Root));
    std::string notice = "Another daemon pid(" + std::to_string(first) + ") is running";
    EXPECT_NE(std::string::npos, m_Root->LogText().find(notice)) << m_Root->LogText();
    EXPECT_NE(std::string::npos, m_Root->LogText().find("\n\t Mirvak is under processing. \n\n"));
    EXPECT_NE(std::string::npos, m_Root->LogText().find("Current PID = "));
}

TEST_F(DaemonTier, ForceReplacesTheRunningDaemon) {
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    pid_t second = StartDaemon({"-f", "-p", "0"});
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(-1, ChildWatcher::Get().WaitExit(first, kWaitMs));  // ended by SIGKILL
    EXPECT_EQ(10u, m_Root->Read("/data/TouchPID").size());
    EXPECT_EQ("MirvakD", ProcessName(second));
}

TEST_F(DaemonTier, KillEndsTheRunningDaemonAndExits) {
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    RunResult kill = RunDaemon(*m_Root, {"-k", "-p", "0"});
    EXPECT_EQ(0, kill.status);
    EXPECT_EQ(-1, ChildWatcher::Get().WaitExit(first, kWaitMs));
    EXPECT_EQ(0, NextDetachedExit({first}));
    EXPECT_NE(std::string::npos,
              m_Root->LogText().find("Daemon pid(" + std::to_string(first) + ") was killed."));
}

TEST_F(DaemonTier, APidFileNamingAnotherProgramLeavesItAlone) {
    pid_t other = fork();
    if (other == 0) {
        ChildWatcher::RestoreChildMask();
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    ASSERT_TRUE(m_Root->WaitFor([&] { return ProcessName(other) == "sleep"; }, kWaitMs));
    std::string digits = std::to_string(other);
    m_Root->Write("/data/TouchPID", digits + " " + std::string(10 - digits.size() - 1, '\0'));

    // -k finds no instance of ours: it ends with 0 and kills nothing.
    RunResult kill = RunDaemon(*m_Root, {"-k", "-p", "0"});
    EXPECT_EQ(0, kill.status);
    EXPECT_EQ(0, NextDetachedExit({other}));
    EXPECT_TRUE(IsRunning(other));

    // A plain start doesn't yield to it either.
    pid_t daemon = StartDaemon();
    EXPECT_GT(daemon, 0);
    EXPECT_NE(other, daemon);
    EXPECT_TRUE(IsRunning(other));

    ::kill(other, SIGKILL);
    ChildWatcher::Get().WaitExit(other, kWaitMs);
}

TEST_F(DaemonTier, AnUnprivilegedStartEndsWith255AfterDetaching) {
    ASSERT_EQ(0, chmod(m_Root->Path().c_str(), 0755));
    ASSERT_EQ(0, chmod(m_Root->Host("/data").c_str(), 0777));
    RunResult run = RunDaemon(*m_Root, {"-p", "0", "-d", "3"}, 65534);
    EXPECT_EQ(0, run.status) << run.err;  // the foreground part detached
    EXPECT_EQ(255, NextDetachedExit({}));
    EXPECT_NE(std::string::npos,
              m_Root->LogText().find(
                  "<Init> Errot: Permission is not root. Please execute driver with root permission!"))
        << m_Root->LogText();
    EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
}

TEST_F(DaemonTier, NoCategoriesWriteNoEntry) {
    RunResult run = RunDaemon(*m_Root, {"-d", "0", "-p", "0"});
    EXPECT_EQ(0, run.status);
    pid_t pid = 0;
    ASSERT_TRUE(m_Root->WaitFor(
        [&] {
            pid = PidFromFile(*m_Root);
            return pid > 0 && IsRunning(pid);
        },
        kWaitMs));
    EXPECT_TRUE(m_Root->LogFiles().empty()) << m_Root->LogText();
}

// SIGUSR1 is how the daemon wakes a device thread for its stop; sent from
// outside it is no request. A flood of it from several processes neither
// ends the daemon nor stalls its scan loop, which still ends in order on
// SIGTERM afterwards.
TEST_F(DaemonTier, AFloodOfSigusr1LeavesTheDaemonScanning) {
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    std::vector<pid_t> senders;
    for (int i = 0; i < 3; ++i) {
        const pid_t sender = fork();
        if (sender == 0) {
            for (int n = 0; n < 20000; ++n)
                kill(pid, SIGUSR1);
            _exit(0);
        }
        ASSERT_GT(sender, 0);
        senders.push_back(sender);
    }
    for (pid_t sender : senders)
        EXPECT_EQ(0, ChildWatcher::Get().WaitExit(sender, kWaitMs));
    EXPECT_TRUE(IsRunning(pid));
    EXPECT_EQ(pid, PidFromFile(*m_Root));
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
    EXPECT_NE(std::string::npos, m_Root->LogText().find("MirvakD stopped in order on signal 15"))
        << m_Root->LogText();
}

}  // namespace
