// The real MirvakD and the log files of earlier runs: only a start that goes
// on to run removes them; asking for the version or the usage, ending the
// running instance or yielding to it leaves them for whoever reads them.
#include <gtest/gtest.h>
#include <unistd.h>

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
constexpr const char* kOldLog = "/data/Mirvak_2000.1.1_0.log";
const char kEvidence[] = "[23:59:59:999]-: <Main> what the support engineer came for\n";

class LogFilesDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        ChildWatcher::Get().ForgetEnded();
        m_Root.reset(new TempRoot());
    }
    void TearDown() override { m_Root.reset(); }

    // Starts a daemon that goes on to run and waits until it scans.
    pid_t StartDaemon(const std::vector<std::string>& args) {
        const pid_t before = PidFromFile(*m_Root);
        RunResult run = RunDaemon(*m_Root, args);
        EXPECT_EQ(0, run.status) << run.err;
        ExpectNoStaleErrorText(run.err);
        pid_t pid = 0;
        const bool up = m_Root->WaitFor(
            [&] {
                pid = PidFromFile(*m_Root);
                return pid > 0 && pid != before && IsRunning(pid) &&
                       m_Root->LogText().find("Loop in endless scan") != std::string::npos;
            },
            kWaitMs);
        EXPECT_TRUE(up) << m_Root->LogText();
        return up ? pid : 0;
    }
    // The next detached daemon to end that is not one of known.
    int NextDetachedExit(const std::set<pid_t>& known) {
        pid_t pid = 0;
        int status = -3;
        return ChildWatcher::Get().WaitOtherExit(known, kWaitMs, &pid, &status, "MirvakD") ? status : -3;
    }
    // Error entries name the error of the call that failed, or none.
    static void ExpectNoStaleErrorText(const std::string& text) {
        EXPECT_EQ(std::string::npos, text.find(": Success")) << text;
        EXPECT_EQ(std::string::npos, text.find("Remove all old debug log failed")) << text;
        EXPECT_EQ(std::string::npos, text.find("Resource temporarily unavailable")) << text;
    }
    void ExpectEvidenceKept(const std::string& what) { EXPECT_EQ(kEvidence, m_Root->Read(kOldLog)) << what; }

    std::unique_ptr<TempRoot> m_Root;
};

TEST_F(LogFilesDaemon, OptionsThatEndInTheForegroundKeepOldLogs) {
    const std::vector<std::vector<std::string>> cases = {
        {"-v"}, {"-V"}, {"-h"}, {"-k", "-D"}, {"-f", "-k", "-p", "0"},
    };
    m_Root->Write(kOldLog, kEvidence);
    for (const auto& args : cases) {
        std::string name;
        for (const auto& a : args)
            name += a + " ";
        RunResult run = RunDaemon(*m_Root, args);
        EXPECT_NE(-1, run.status) << name;
        ExpectNoStaleErrorText(run.err);
        ExpectEvidenceKept(name);
    }
}

TEST_F(LogFilesDaemon, OnlyAStartThatGoesOnRemovesOldLogs) {
    m_Root->Write(kOldLog, kEvidence);
    const pid_t first = StartDaemon({"-p", "0"});
    ASSERT_GT(first, 0);
    EXPECT_FALSE(m_Root->Exists(kOldLog));
    EXPECT_NE(std::string::npos, m_Root->LogText().find("<Main> All old debug logs are removed."));

    // A second start yields to the first: the first's log and the old one stay.
    m_Root->Write(kOldLog, kEvidence);
    RunResult second = RunDaemon(*m_Root, {"-p", "0"});
    EXPECT_EQ(0, second.status);
    ExpectNoStaleErrorText(second.err);
    EXPECT_EQ(0, NextDetachedExit({first}));
    ExpectEvidenceKept("yield");
    EXPECT_NE(std::string::npos, m_Root->LogText().find("Loop in endless scan"));
    EXPECT_NE(std::string::npos, m_Root->LogText().find("Another daemon pid(" + std::to_string(first)));

    // -k ends the running daemon and leaves every log behind.
    RunResult kill = RunDaemon(*m_Root, {"-k", "-p", "0"});
    EXPECT_EQ(0, kill.status);
    ExpectNoStaleErrorText(kill.err);
    EXPECT_EQ(-1, ChildWatcher::Get().WaitExit(first, kWaitMs));
    EXPECT_EQ(0, NextDetachedExit({first}));
    ExpectEvidenceKept("-k");
    EXPECT_NE(std::string::npos,
              m_Root->LogText().find("Daemon pid(" + std::to_string(first) + ") was killed."));

    // The next start runs: now the old logs go.
    const pid_t third = StartDaemon({"-p", "0"});
    ASSERT_GT(third, 0);
    EXPECT_FALSE(m_Root->Exists(kOldLog));
    ExpectNoStaleErrorText(m_Root->LogText());
}

TEST_F(LogFilesDaemon, AReplacingStartKeepsItsOwnEntriesOnly) {
    const pid_t first = StartDaemon({"-p", "0"});
    ASSERT_GT(first, 0);
    // What the first run wrote, in whichever file it wrote it.
    const std::vector<std::string> logs = m_Root->LogFiles();
    ASSERT_EQ(1u, logs.size());
    const std::string marker = "[00:00:00:000]-: <Main> written by the first run\n";
    m_Root->Write(logs[0], m_Root->Read(logs[0]) + marker);

    const pid_t second = StartDaemon({"-f", "-p", "0"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(-1, ChildWatcher::Get().WaitExit(first, kWaitMs));
    const std::string log = m_Root->LogText();
    EXPECT_EQ(1u, m_Root->LogFiles().size());
    EXPECT_EQ(std::string::npos, log.find(marker)) << log;
    // The replacing start's own entries from before the removal are kept.
    EXPECT_NE(std::string::npos, log.find("Another daemon pid(" + std::to_string(first) + ") is running"))
        << log;
    EXPECT_NE(std::string::npos, log.find("Daemon Version")) << log;
    ExpectNoStaleErrorText(log);
}

}  // namespace
