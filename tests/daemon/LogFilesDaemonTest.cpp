// The real MirvakD and the log files of earlier runs: only a start that goes
// on to run removes them; asking for the version or the usage, ending the
// running instance or yielding to it leaves them for whoever reads them. And
// what is not a regular file at the log file's name: it is never waited on,
// followed or written into; the daemon says so once and runs on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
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

// The log file's name for a start at time t.
std::string LogNameAt(time_t t) {
    struct tm when;
    localtime_r(&t, &when);
    return "/data/Mirvak_" + std::to_string(when.tm_year + 1900) + "." + std::to_string(when.tm_mon + 1) +
           "." + std::to_string(when.tm_mday) + "_" + std::to_string(when.tm_hour) + ".log";
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct LogNameCase {
    const char* name;
    // Plants it at one logical name; the test's descriptors go to *fds.
    std::function<void(const TempRoot&, const std::string&, std::vector<int>*)> plant;
    const char* kind;  // as the report names it
};

// Every kind of thing that is not a regular file; with the FIFO's reader
// there, an open for writing would succeed at once and feed it.
const LogNameCase kNotAFile[] = {
    {"a FIFO",
     [](const TempRoot& r, const std::string& n, std::vector<int>*) { mkfifo(r.Host(n).c_str(), 0644); },
     "a FIFO"},
    {"a FIFO with a reader",
     [](const TempRoot& r, const std::string& n, std::vector<int>* fds) {
         mkfifo(r.Host(n).c_str(), 0644);
         fds->push_back(open(r.Host(n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
     },
     "a FIFO"},
    {"a link",
     [](const TempRoot& r, const std::string& n, std::vector<int>*) {
         symlink(r.Host("/data/victim").c_str(), r.Host(n).c_str());
     },
     "a symbolic link"},
    {"a directory",
     [](const TempRoot& r, const std::string& n, std::vector<int>*) { mkdir(r.Host(n).c_str(), 0755); },
     "a directory"},
};

// Nothing came through the planted thing: the victim is untouched and the
// FIFO's reader got no byte.
void ExpectNothingWrittenThrough(const TempRoot& root, const std::vector<int>& fds) {
    EXPECT_EQ(kEvidence, root.Read("/data/victim"));
    for (int fd : fds) {
        char byte;
        EXPECT_GE(0, read(fd, &byte, 1)) << "the daemon wrote into the FIFO";
    }
}

TEST_F(LogFilesDaemon, WhatIsNoRegularFileAtTheLogNameIsReportedOnceAndTheStartGoesOn) {
    for (const LogNameCase& c : kNotAFile) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        m_Root->Write("/data/victim", kEvidence);
        std::vector<int> fds;
        // The name of the hour the start runs in (and of the next, should the
        // hour turn meanwhile).
        const time_t now = time(nullptr);
        std::set<std::string> names = {LogNameAt(now), LogNameAt(now + 120)};
        for (const std::string& name : names)
            c.plant(*m_Root, name, &fds);

        // Before detaching, entries of the file only (-p 0): the start returns.
        const RunResult run = RunDaemon(*m_Root, {"-p", "0", "-d", "fffff"});
        EXPECT_EQ(0, run.status) << run.err;
        pid_t pid = 0;
        ASSERT_TRUE(m_Root->WaitFor(
            [&] {
                pid = PidFromFile(*m_Root);
                return pid > 0 && IsRunning(pid);
            },
            kWaitMs));
        const std::string report =
            std::string("is ") + c.kind + ", not a regular file; its entries are dropped";
        EXPECT_EQ(1u, Count(run.err, report)) << run.err;
        ExpectNothingWrittenThrough(*m_Root, fds);

        // It serves on, and its main thread, which logs, is not stuck.
        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
        EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
        ExpectNothingWrittenThrough(*m_Root, fds);
        for (int fd : fds)
            close(fd);
    }
}

TEST_F(LogFilesDaemon, WhatIsNoRegularFileSwappedInForTheLogWhileItRunsStallsNoThread) {
    for (const LogNameCase& c : kNotAFile) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        m_Root->Write("/data/victim", kEvidence);
        // In the foreground every entry also goes to standard error, where the
        // report shows besides them; the scan category logs every turn.
        int err = -1;
        const pid_t pid = daemontier::SpawnDaemon(*m_Root, {"-n", "-p", "0", "-d", "fffff"}, &err);
        ASSERT_GT(pid, 0);
        std::string seen;
        ASSERT_TRUE(daemontier::ReadUntil(err, "Loop in endless scan", &seen, kWaitMs)) << seen;
        const std::vector<std::string> logs = m_Root->LogFiles();
        ASSERT_EQ(1u, logs.size());
        const std::string& name = logs[0];
        // Made aside and moved in: the daemon makes a new file at the free name
        // with its next entry, maybe between the two renames; then again.
        std::vector<int> fds;
        c.plant(*m_Root, "/data/planted", &fds);
        bool planted = false;
        for (int attempt = 0; attempt < 100 && !planted; ++attempt) {
            rename(m_Root->Host(name).c_str(), m_Root->Host("/data/moved.log").c_str());
            planted = rename(m_Root->Host("/data/planted").c_str(), m_Root->Host(name).c_str()) == 0;
        }
        ASSERT_TRUE(planted);

        const std::string report = "MirvakD: Log file " + name + " is " + c.kind;
        EXPECT_TRUE(daemontier::ReadUntil(err, report, &seen, kWaitMs)) << seen;
        // Entries go on (to standard error), and the report is not repeated.
        ASSERT_EQ(0, kill(pid, SIGHUP));
        EXPECT_TRUE(daemontier::ReadUntil(err, "Receive signal SIGHUP", &seen, kWaitMs)) << seen;
        const size_t scanTurns = Count(seen, "Scan turn");
        EXPECT_TRUE(
            daemontier::ReadUntil(err, "Scan turn " + std::to_string(scanTurns + 2) + "\n", &seen, kWaitMs))
            << seen;
        EXPECT_EQ(1u, Count(seen, report)) << seen;
        ExpectNothingWrittenThrough(*m_Root, fds);

        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
        EXPECT_TRUE(daemontier::ReadUntil(err, "MirvakD stopped in order on signal 15", &seen, kWaitMs))
            << seen;
        ExpectNothingWrittenThrough(*m_Root, fds);
        close(err);
        for (int fd : fds)
            close(fd);
    }
}

}  // namespace
