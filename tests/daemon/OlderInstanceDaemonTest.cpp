// The real MirvakD and the process its PID file names: -k, -f, -D and -E end
// only the instance that holds the lock, or, when nobody holds it, a process
// that runs this very program; a process of another program that is merely
// named MirvakD is left alone. -k never starts a daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::IsRunning;
using daemontier::PidFromFile;
using daemontier::RunDaemon;
using daemontier::RunResult;
using daemontier::TempRoot;

constexpr int kWaitMs = 20000;

std::string PidBytes(pid_t pid) {
    std::string digits = std::to_string(pid);
    return digits + " " + std::string(10 - digits.size() - 1, '\0');
}

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class OlderInstance : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        ChildWatcher::Get().ForgetEnded();
    }

    // A daemon that runs and scans; its PID, or 0.
    pid_t StartDaemon(const TempRoot& root) {
        RunResult run = RunDaemon(root, {"-p", "0"});
        EXPECT_EQ(0, run.status) << run.err;
        pid_t pid = 0;
        const bool up = root.WaitFor(
            [&] {
                pid = PidFromFile(root);
                return pid > 0 && IsRunning(pid) && Has(root.LogText(), "Loop in endless scan");
            },
            kWaitMs);
        EXPECT_TRUE(up) << root.LogText();
        return up ? pid : 0;
    }

    // Another program under the name MirvakD: a copy of sleep(1) called so.
    // It carries the root in its environment, so the root's teardown ends it.
    pid_t StartImpostor(const TempRoot& root) {
        const std::string copy = root.Host("/MirvakD");
        const std::string command = "cp /bin/sleep '" + copy + "'";
        if (system(command.c_str()) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            ChildWatcher::RestoreChildMask();
            setenv("MIRVAK_ROOT", root.Path().c_str(), 1);
            execl(copy.c_str(), "MirvakD", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0 && !root.WaitFor([&] { return daemontier::ProcessName(pid) == "MirvakD"; }, kWaitMs))
            return -1;
        return pid;
    }

    // The next detached start to end that is not one of known.
    static int NextDetachedExit(const std::set<pid_t>& known) {
        pid_t pid = 0;
        int status = -3;
        return ChildWatcher::Get().WaitOtherExit(known, kWaitMs, &pid, &status, "MirvakD") ? status : -3;
    }
};

// What the PID file names when the start comes.
enum Named {
    NAMES_IMPOSTOR_UNLOCKED,  // a MirvakD-named process of another program; nobody holds the lock
    NAMES_DAEMON_UNLOCKED,  // a real instance whose locked file was moved away (as a build without the lock)
    NAMES_IMPOSTOR_LOCKED,  // an instance holds the lock, but its file was made to name the impostor
};

struct KillCase {
    const char* name;
    Named named;
    std::vector<std::string> args;
    bool namedEnds;      // the process the file names is killed
    int detachedStatus;  // exit status of the start after detaching (for -f: it runs on instead)
    const char* said;    // on the start's standard error
};

TEST_F(OlderInstance, OnlyTheLockHolderOrAProcessOfThisProgramIsEnded) {
    const KillCase cases[] = {
        {"-k, impostor",
         NAMES_IMPOSTOR_UNLOCKED,
         {"-k", "-p", "0"},
         false,
         0,
         "no MirvakD instance runs (/data/TouchPID names a process of another program); nothing was ended"},
        {"-f, impostor", NAMES_IMPOSTOR_UNLOCKED, {"-f", "-p", "0"}, false, -1, nullptr},
        {"-D, impostor", NAMES_IMPOSTOR_UNLOCKED, {"-D"}, false, -1, nullptr},
        {"-E, impostor", NAMES_IMPOSTOR_UNLOCKED, {"-E"}, false, -1, nullptr},
        {"-k, unlocked daemon",
         NAMES_DAEMON_UNLOCKED,
         {"-k", "-p", "0"},
         true,
         0,
         "with SIGKILL: it runs this program and keeps no lock on /data/TouchPID"},
        {"-f, unlocked daemon",
         NAMES_DAEMON_UNLOCKED,
         {"-f", "-p", "0"},
         true,
         -1,
         "with SIGKILL: it runs this program and keeps no lock on /data/TouchPID"},
        {"-D, unlocked daemon",
         NAMES_DAEMON_UNLOCKED,
         {"-D"},
         true,
         -1,
         "with SIGKILL: it runs this program and keeps no lock on /data/TouchPID"},
        {"-E, unlocked daemon",
         NAMES_DAEMON_UNLOCKED,
         {"-E"},
         true,
         -1,
         "with SIGKILL: it runs this program and keeps no lock on /data/TouchPID"},
        {"-k, locked file naming the impostor",
         NAMES_IMPOSTOR_LOCKED,
         {"-k", "-p", "0"},
         false,
         1,
         "is not the one that holds it; nothing was ended"},
        {"-f, locked file naming the impostor",
         NAMES_IMPOSTOR_LOCKED,
         {"-f", "-p", "0"},
         false,
         1,
         "is not the one that holds it; nothing was ended"},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        pid_t daemon = 0;
        pid_t named = 0;
        if (c.named == NAMES_IMPOSTOR_UNLOCKED || c.named == NAMES_IMPOSTOR_LOCKED) {
            named = StartImpostor(root);
            ASSERT_GT(named, 0);
        }
        if (c.named == NAMES_DAEMON_UNLOCKED || c.named == NAMES_IMPOSTOR_LOCKED) {
            daemon = StartDaemon(root);
            ASSERT_GT(daemon, 0);
        }
        if (c.named == NAMES_DAEMON_UNLOCKED) {
            // The daemon keeps its lock on the file under another name; the
            // file at the name is a new one that nobody locks.
            ASSERT_EQ(0,
                      rename(root.Host("/data/TouchPID").c_str(), root.Host("/data/TouchPID.held").c_str()));
            named = daemon;
        }
        if (c.named == NAMES_IMPOSTOR_LOCKED) {
            // Rewritten in place: still the locked file.
            const int fd = open(root.Host("/data/TouchPID").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string bytes = PidBytes(named);
            ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), 0));
            close(fd);
        } else {
            root.Write("/data/TouchPID", PidBytes(named));
        }

        const RunResult run = RunDaemon(root, c.args);
        EXPECT_EQ(0, run.status) << run.err;
        if (c.said) {
            EXPECT_TRUE(Has(run.err, c.said)) << run.err;
        }
        if (c.namedEnds) {
            EXPECT_TRUE(Has(run.err, "ending pid " + std::to_string(named) + " with SIGKILL")) << run.err;
            EXPECT_EQ(-1, ChildWatcher::Get().WaitExit(named, kWaitMs));  // by SIGKILL
        } else {
            EXPECT_FALSE(Has(run.err, "SIGKILL")) << run.err;
        }
        if (c.detachedStatus >= 0) {
            EXPECT_EQ(c.detachedStatus, NextDetachedExit({named, daemon}));
        } else {
            // -f and its kin go on to run as the one instance.
            pid_t fresh = 0;
            EXPECT_TRUE(root.WaitFor(
                [&] {
                    fresh = PidFromFile(root);
                    return fresh > 0 && fresh != named && fresh != daemon && IsRunning(fresh);
                },
                kWaitMs))
                << run.err;
        }
        if (!c.namedEnds) {
            EXPECT_TRUE(IsRunning(named));
        }
        if (daemon > 0 && daemon != named) {
            EXPECT_TRUE(IsRunning(daemon));  // the lock holder, which the file no longer names
        }
    }
}

// -k ends a running instance or says that none runs, and never starts one:
// not when there is no PID file (an orderly stop removes it), nor when the
// file names nothing that runs.
struct NothingCase {
    const char* name;
    std::function<void(const TempRoot&)> plant;
    const char* said;
};

TEST_F(OlderInstance, KillWithoutARunningInstanceSaysSoAndStartsNothing) {
    const NothingCase cases[] = {
        {"no PID file", [](const TempRoot&) {}, "no MirvakD instance runs (there is no /data/TouchPID)"},
        {"a PID file naming no process",
         [](const TempRoot& r) { r.Write("/data/TouchPID", PidBytes(999999999)); },
         "no MirvakD instance runs (/data/TouchPID names no running process)"},
        {"an empty PID file", [](const TempRoot& r) { r.Write("/data/TouchPID", ""); },
         "no MirvakD instance runs (/data/TouchPID names no running process)"},
    };
    for (const NothingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        c.plant(root);
        const bool hadFile = root.Exists("/data/TouchPID");
        const RunResult run = RunDaemon(root, {"-k", "-p", "0"});
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(Has(run.err, c.said)) << run.err;
        EXPECT_EQ(0, NextDetachedExit({}));
        EXPECT_TRUE(daemontier::RunningDaemonsOf(root).empty());
        EXPECT_FALSE(Has(root.LogText(), "Loop in endless scan")) << root.LogText();
        // -k leaves the file as it found it: none stays where there was none.
        EXPECT_EQ(hadFile, root.Exists("/data/TouchPID"));
    }
}

}  // namespace
