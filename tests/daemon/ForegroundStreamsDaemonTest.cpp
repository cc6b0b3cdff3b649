// The real MirvakD in the foreground (-n) when its standard error goes away:
// the reader of its pipe ends, or its terminal hangs up. Neither SIGPIPE nor
// SIGHUP ends it; it logs them, goes on serving and still stops in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::ExecDaemon;
using daemontier::IsRunning;
using daemontier::PidFromFile;
using daemontier::TempRoot;

constexpr int kWaitMs = 20000;
constexpr const char* kGone = "Standard error is gone; entries go on to their other destinations only";
constexpr const char* kHangup = "Receive signal SIGHUP";

// Starts MirvakD -n as the leader of a session of its own, whose controlling
// terminal is the slave of a pty and its standard error. The master is kept in
// *master; closing it hangs the terminal up (the kernel sends SIGHUP).
pid_t SpawnOnTerminal(const TempRoot& root, const std::vector<std::string>& args, int* master) {
    int slave = -1;
    if (openpty(master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        ChildWatcher::RestoreChildMask();
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        ExecDaemon(root, args);
    }
    close(slave);
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    return pid;
}

size_t Count(const std::string& text, const char* what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct StreamCase {
    const char* name;
    // Starts the daemon; returns its PID and the test's end of its standard
    // error (a pipe's read end or a pty's master).
    std::function<pid_t(const TempRoot&, int*)> start;
    // After the stream went away: what else reaches the daemon.
    bool sendHangup;
};

class ForegroundStreams : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        ChildWatcher::Get().ForgetEnded();
    }
};

TEST_F(ForegroundStreams, StandardErrorGoingAwayEndsOnlyItsCopyAndSighupNeverEndsTheDaemon) {
    const std::vector<std::string> args = {"-n", "-p", "0"};
    const StreamCase cases[] = {
        // As `MirvakD -n 2>&1 | head`: the reader ends; the next entry meets
        // a closed pipe (SIGPIPE, EPIPE). A SIGHUP follows.
        {"the reader of the pipe ends",
         [&args](const TempRoot& root, int* end) { return daemontier::SpawnDaemon(root, args, end); }, true},
        // A closed terminal: the kernel sends SIGHUP; writes then fail (EIO).
        {"the terminal hangs up",
         [&args](const TempRoot& root, int* end) { return SpawnOnTerminal(root, args, end); }, false},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        int end = -1;
        const pid_t pid = c.start(root, &end);
        ASSERT_GT(pid, 0);
        std::string seen;
        EXPECT_TRUE(daemontier::ReadUntil(end, "Loop in endless scan", &seen, kWaitMs)) << seen;
        ASSERT_TRUE(root.WaitFor([&] { return PidFromFile(root) == pid; }, kWaitMs));

        close(end);
        if (c.sendHangup) {
            ASSERT_EQ(0, kill(pid, SIGHUP));
        }
        // The hang-up is logged, and the entry that found standard error gone
        // says so in the log file.
        EXPECT_TRUE(root.WaitFor(
            [&] {
                const std::string log = root.LogText();
                return log.find(kHangup) != std::string::npos && log.find(kGone) != std::string::npos;
            },
            kWaitMs))
            << root.LogText();
        EXPECT_TRUE(IsRunning(pid));
        EXPECT_FALSE(ChildWatcher::Get().HasEnded(pid));

        // A second SIGHUP, now that nothing reads standard error, is logged too.
        const size_t hangups = Count(root.LogText(), kHangup);
        ASSERT_EQ(0, kill(pid, SIGHUP));
        EXPECT_TRUE(root.WaitFor([&] { return Count(root.LogText(), kHangup) > hangups; }, kWaitMs))
            << root.LogText();
        EXPECT_EQ(1u, Count(root.LogText(), kGone)) << root.LogText();

        // Still the daemon in order: it stops on SIGTERM as ever.
        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
        EXPECT_FALSE(root.Exists("/data/TouchPID"));
        EXPECT_NE(std::string::npos, root.LogText().find("MirvakD stopped in order on signal 15"))
            << root.LogText();
    }
}

}  // namespace
