// The real MirvakD under a temporary root: options, exit statuses, the PID
// file, the log file and the single-instance rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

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
using daemontier::RunningDaemonsOf;
using daemontier::RunResult;
using daemontier::TempRoot;

// Upper bound, 20 seconds, for each wait these tests ask for. A wait returns as soon as its
// condition or exit is seen, so a larger value costs time only where the awaited thing does not
// happen.
constexpr int kWaitMs = 20000;

// Compared byte for byte with the whole standard output of -h, so the tabs, the line breaks and
// the closing blank line count. A change to the daemon's option text has to be made here too.
const char kUsage[] =
    "YRVE MirvakD Daemon\n\nUsage: MirvakD [option]\nOptions:\n-v\t Show version\n"
    "-f\t Re-execute daemon MirvakD\n-k\t Kill current running MirvakD process if it exists\n"
    "-n\t Stay in the foreground (for init or systemd); log also to standard error\n"
    "-s DIR\t Keep settings, PID file, logs, status and tool pipes in DIR (default /data)\n\n";
const char kVersion[] = "\n\t\tMirvak version: [2.5.6720.]\n\n";
// Matched literally, spelling included: an edit on one side alone fails the conflict rows.
const char kConflict[] = "\nError: The paramerers 'f' & 'k' can not be set at the same time!\n";

// Gives each test a private root and three ways to observe a daemon in it: the PID file, the log
// text and the exit status. Files belong to the root and vanish from view with it, but exits come
// from the one ChildWatcher shared by the whole program. That is why SetUp clears the watcher
// before it makes a root.
class DaemonTier : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves m_Root null and the test body unrun; TearDown then resets a null
        // pointer, which does nothing.
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        // Without this, a MirvakD that ended late in an earlier test could be returned by
        // NextDetachedExit as this test's answer.
        ChildWatcher::Get().ForgetEnded();
        m_Root.reset(new TempRoot());
    }
    // Every daemon started under the root is ended, also when a test failed.
    void TearDown() override { m_Root.reset(); }

    // Starts a daemon and waits until it scans; returns its PID or 0. What
    // the start printed goes to *printed when asked for.
    pid_t StartDaemon(const std::vector<std::string>& args = {"-p", "0"}, RunResult* printed = nullptr) {
        // With -f the PID file may still name the old daemon, and the log may already hold its
        // scan entry. Remembering the old PID keeps the wait below from accepting that daemon as
        // the new one.
        pid_t before = PidFromFile(*m_Root);
        RunResult run = RunDaemon(*m_Root, args);
        if (printed)
            *printed = run;
        // This is the status of the foreground part, which ends once it has detached. The daemon's
        // own PID has to come from the PID file.
        EXPECT_EQ(0, run.status) << run.err;
        pid_t pid = 0;
        bool up = m_Root->WaitFor(
            [&] {
                // Read afresh on each wake-up, so pid ends as the last value seen, even one that
                // failed the test below.
                pid = PidFromFile(*m_Root);
                return pid > 0 && pid != before && IsRunning(pid) &&
                       m_Root->LogText().find("Loop in endless scan") != std::string::npos;
            },
            kWaitMs);
        EXPECT_TRUE(up) << "log:\n" << m_Root->LogText();
        // On a time-out pid may hold a stale or dead process, so 0 is returned in its place.
        return up ? pid : 0;
    }

    // The next detached daemon to end that is not one of known (the commands
    // a killed daemon was running end on their own and are no daemon).
    int NextDetachedExit(const std::set<pid_t>& known) {
        pid_t pid = 0;
        // -3 stands for a time-out. It lies outside the exit statuses 0 to 255 and differs from
        // the watcher's -1 for a signal, so a failed expectation shows which of these happened.
        int status = -3;
        if (!ChildWatcher::Get().WaitOtherExit(known, kWaitMs, &pid, &status, "MirvakD"))
            return -3;
        return status;
    }

    // Null until SetUp has run. Tests that loop over cases put a new root here for each case,
    // which also ends the daemons of the case before.
    std::unique_ptr<TempRoot> m_Root;
};

struct ForegroundCase {
    std::vector<std::string> args;
    int status;
    const char* out;
};

TEST_F(DaemonTier, OptionsThatEndBeforeDetaching) {
    // The rows fix which option wins: -h prints the usage even next to -k and -f, while -k with -f
    // reports the conflict even when -v is given. -D and -E have to conflict with -k just as -f
    // does.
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
        // No PID file shows that the process ended before it acted as an instance.
        EXPECT_FALSE(m_Root->Exists("/data/TouchPID")) << name;
    }
}

TEST_F(DaemonTier, AStartWritesTheDatedLogAndTheTenBytePidFile) {
    // The log's name carries the hour. Taking the time on both sides of the start allows for a
    // start that runs across the change of an hour, when either name is right.
    time_t before = time(nullptr);
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    time_t after = time(nullptr);

    std::string bytes = m_Root->Read("/data/TouchPID");
    ASSERT_EQ(10u, bytes.size());
    std::string digits = std::to_string(pid);
    // The file has a fixed size: digits, one space, then NUL bytes up to ten. For PID 4321 that is
    // 4 digits, the space and 10 - 4 - 1 = 5 NULs.
    EXPECT_EQ(digits + " " + std::string(10 - digits.size() - 1, '\0'), bytes);
    EXPECT_EQ("MirvakD", ProcessName(pid));

    std::vector<std::string> logs = m_Root->LogFiles();
    ASSERT_EQ(1u, logs.size());
    std::set<std::string> names;
    // Both times usually give the same name, which the set then holds once. tm_year counts from
    // 1900 and tm_mon from 0, and nothing is padded: tm_mon 2, day 5 and hour 9 end the name in
    // ".3.5_9.log".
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

// Adds the StopCase parameter to the same fixture, so SetUp, TearDown and StartDaemon work here
// unchanged.
class DaemonStop : public DaemonTier, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DaemonStop, EndsInOrderWithStatusZeroAndNoPidFile) {
    const StopCase c = GetParam();
    pid_t pid = 0;
    // Stays -1 for a detached daemon, which has no descriptor to read; the end of the test uses
    // that to tell the two kinds apart.
    int err = -1;
    std::string seen;
    if (c.foreground) {
        // -n: the process started is the daemon itself, its entries also on
        // standard error, and its PID in the PID file.
        pid = daemontier::SpawnDaemon(*m_Root, {"-n", "-p", "0"}, &err);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(daemontier::ReadUntil(err, "Loop in endless scan", &seen, kWaitMs)) << seen;
        EXPECT_NE(std::string::npos, seen.find("<Main> Run process in the foreground")) << seen;
        // The file must name the very process that was spawned, which shows that -n did not fork a
        // daemon behind it.
        EXPECT_TRUE(m_Root->WaitFor([&] { return PidFromFile(*m_Root) == pid; }, kWaitMs));
    } else {
        pid = StartDaemon();
        ASSERT_GT(pid, 0);
    }
    ASSERT_EQ(0, kill(pid, c.signal));
    // This wait must come before the checks below: only when the process has ended are the removal
    // of the PID file and the closing entry complete.
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
    EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
    // The entry carries the signal's number, so SIGTERM is looked for as "signal 15" and SIGINT as
    // "signal 2".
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
                             // Builds the readable end of the test's name, such as
                             // ForegroundSigterm. GoogleTest requires these names to be unique and
                             // free of spaces, so a new signal needs a branch of its own here.
                             return std::string(info.param.foreground ? "Foreground" : "Detached") +
                                    (info.param.signal == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(DaemonTier, AForegroundStartStillYieldsToARunningInstance) {
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    int err = -1;
    // With -n nothing detaches, so the PID returned here is the one whose exit is awaited, and no
    // search for a detached process is needed.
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
    // Two processes answer for the second start: the foreground part returns 0 after detaching,
    // and the detached one finds the first daemon and also ends with 0. Passing first as known
    // keeps its exit, should it die wrongly, from being taken for the second's.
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
    // StartDaemon waits for a PID other than the one on file, so its return already means that the
    // replacement has taken over the PID file.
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
    // The -k process detaches too, and its own exit must be 0. The killed daemon is listed as
    // known so that its -1 is not read here.
    EXPECT_EQ(0, NextDetachedExit({first}));
    EXPECT_NE(std::string::npos,
              m_Root->LogText().find("Daemon pid(" + std::to_string(first) + ") was killed."));
}

TEST_F(DaemonTier, APidFileNamingAnotherProgramLeavesItAlone) {
    pid_t other = fork();
    if (other == 0) {
        // A blocked signal mask survives exec, so without this the sleep would run with SIGCHLD
        // blocked.
        ChildWatcher::RestoreChildMask();
        setenv("MIRVAK_ROOT", m_Root->Path().c_str(), 1);  // so that the root's teardown ends it
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves at once, without running the test program's
        // exit handlers a second time in the child.
        _exit(127);
    }
    ASSERT_GT(other, 0);
    // Until exec has happened the child still bears the test program's name. The PID file should
    // name a process that is plainly a different program, so the test waits for the new name.
    ASSERT_TRUE(m_Root->WaitFor([&] { return ProcessName(other) == "sleep"; }, kWaitMs));
    std::string digits = std::to_string(other);
    m_Root->Write("/data/TouchPID", digits + " " + std::string(10 - digits.size() - 1, '\0'));

    // -k finds no instance of ours: it ends with 0 and kills nothing.
    RunResult kill = RunDaemon(*m_Root, {"-k", "-p", "0"});
    EXPECT_EQ(0, kill.status);
    // The sleep is a child of this program as well, so it is excluded; what remains is the
    // detached -k process.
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
    // User 65534 has to pass through the root directory and create files in /data, or the refusal
    // could not reach the log that is checked below.
    ASSERT_EQ(0, chmod(m_Root->Path().c_str(), 0755));
    ASSERT_EQ(0, chmod(m_Root->Host("/data").c_str(), 0777));
    RunResult run = RunDaemon(*m_Root, {"-p", "0", "-d", "3"}, 65534);
    EXPECT_EQ(0, run.status) << run.err;  // the foreground part detached
    // No daemon was started before in this root, so there is no PID to exclude.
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
    // StartDaemon can't be used here: it waits for a log entry, and with -d 0 none is to be
    // written. The PID file alone has to show that the daemon is up.
    ASSERT_TRUE(m_Root->WaitFor(
        [&] {
            pid = PidFromFile(*m_Root);
            return pid > 0 && IsRunning(pid);
        },
        kWaitMs));
    EXPECT_TRUE(m_Root->LogFiles().empty()) << m_Root->LogText();
}

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The detached process of a start that yielded, as its notice names it.
pid_t YieldedPid(const std::string& err) {
    const std::string notice = "another instance holds the lock on /data/TouchPID; this start (pid ";
    size_t at = err.find(notice);
    // atoi stops at the first character that is no digit, so whatever follows the number does no
    // harm. A missing notice gives 0, which callers treat as "did not yield".
    return at == std::string::npos ? 0 : static_cast<pid_t>(atoi(err.c_str() + at + notice.size()));
}

// Builds the ten bytes a daemon writes for its PID: 812 becomes "812", a space and six NULs. The
// PID may have at most nine digits, since a longer one would make the unsigned count of NULs wrap
// around.
std::string PidBytes(pid_t pid) {
    std::string digits = std::to_string(pid);
    return digits + " " + std::string(10 - digits.size() - 1, '\0');
}

// ---- what the daemon finds at the settings file's name ----

struct RefusedSettingsCase {
    const char* name;
    // Called on a fresh root before the daemon starts, to put the unwanted object at the settings
    // file's name.
    std::function<void(const TempRoot&)> plant;
    const char* entry;      // the error entry that names the refusal
    const char* forbidden;  // what must not show in the log
};

TEST_F(DaemonTier, ASettingsFileItMustNotReadIsRefusedWithAClearEntryAndTheStartGoesOn) {
    // The 1100000 newlines alone exceed the limit of 1048576 bytes. The valid settings stand in
    // front of them, so a reader that merely stopped at the limit would still take /dev/big, and
    // the forbidden text would show it.
    const std::string big = "[MirvakA.ini]\nDebugEnableBits fffff\n[String]\nUinputPath /dev/big\n" +
                            std::string(1100000, '\n') + "[EndOfFile]";
    const RefusedSettingsCase cases[] = {
        {"a FIFO", [](const TempRoot& r) { mkfifo(r.Host("/data/MirvakA.ini").c_str(), 0644); },
         "Refused: it is not a regular file", "File: read - "},
        {"a link",
         [](const TempRoot& r) {
             // The target starts with a word found nowhere else, so its appearance in the log
             // would prove that the link was followed.
             r.Write("/data/target", "TargetsFirstWord DebugEnableBits 3\n");
             symlink(r.Host("/data/target").c_str(), r.Host("/data/MirvakA.ini").c_str());
         },
         "Refused: it is a symbolic link, which is not followed", "TargetsFirstWord"},
        {"a file over the limit", [&big](const TempRoot& r) { r.Write("/data/MirvakA.ini", big); },
         "Refused: it is larger than the limit of 1048576 bytes", "UinputPath = /dev/big"},
    };
    for (const RefusedSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The new root is built before the old one is destroyed. Each case thus starts with no PID
        // file, log or daemon of the case before.
        m_Root.reset(new TempRoot());
        c.plant(*m_Root);
        RunResult run;
        // The -d value replaces the default arguments because the checks below need the settings
        // printed in the log. That the start returns at all for the FIFO shows it did not wait for
        // a writer.
        pid_t pid = StartDaemon({"-p", "0", "-d", "fffff"}, &run);
        EXPECT_GT(pid, 0);
        // The file is read before -p applies: its entries go to the start's
        // standard error (and the system log); the settings print to the file.
        const std::string log = run.err + m_Root->LogText();
        EXPECT_TRUE(
            Has(log, std::string("<Main> [E] Failed to open the file: /data/MirvakA.ini, set parameter to "
                                 "default. ") +
                         c.entry))
            << log;
        EXPECT_FALSE(Has(log, c.forbidden)) << log;
        // The entry names its own reason, never an error left over from elsewhere.
        const size_t at = log.find(c.entry);
        // Cuts out the text from the entry to the end of its line. Without a newline, find gives
        // npos and substr stops at the end of the log; without the entry, the line is empty and
        // only the check above fails.
        const std::string entryLine = at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
        EXPECT_FALSE(Has(entryLine, "No such file or directory")) << entryLine;
        // The default path in the log shows that the refusal led to default settings and not to an
        // aborted start.
        EXPECT_TRUE(Has(log, "UinputPath = /dev/input/uinput")) << log;
    }
}

struct MissingValueCase {
    const char* name;
    const char* file;
    // Each of these must appear: the complaint about the key without a value, and the settings
    // around it that must still be read correctly.
    std::vector<std::string> entries;
};

TEST_F(DaemonTier, AMissingValueNeverTakesAMarkerAndTheSectionsStayApart) {
    // A key without a value is followed directly by a header. Were "[String]" taken as the value
    // of BaudRate, the section would lose its start and both paths with it. In the second case
    // UinputPath has nothing before "[Device_No.0]", so it keeps its default while SerialPath
    // above it still counts.
    const MissingValueCase cases[] = {
        {"before [String]",
         "[MirvakA.ini]\nDebugEnableBits 1\nBaudRate\n[String]\nSerialPath /dev/ttyUSB4\n"
         "UinputPath /dev/uinput9\n[EndOfFile]",
         {"Key BaudRate in /data/MirvakA.ini has no value", "CustomSerialPath[0] = /dev/ttyUSB4",
          "UinputPath = /dev/uinput9"}},
        {"before a block header",
         "[MirvakA.ini]\nDebugEnableBits 1\n[String]\nSerialPath /dev/ttyUSB4\nUinputPath\n"
         "[Device_No.0]\nPhysical_Address\nSupportPoints 3\n[EndOfDevice]\n[EndOfFile]",
         {"Key UinputPath in /data/MirvakA.ini has no value", "CustomSerialPath[0] = /dev/ttyUSB4",
          "UinputPath = /dev/input/uinput"}},
    };
    for (const MissingValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        m_Root->Write("/data/MirvakA.ini", c.file);
        RunResult run;
        pid_t pid = StartDaemon({"-p", "0", "-d", "fffff"}, &run);
        EXPECT_GT(pid, 0);
        const std::string log = run.err + m_Root->LogText();
        for (const std::string& entry : c.entries)
            EXPECT_TRUE(Has(log, entry)) << entry << "\n" << log;
        EXPECT_FALSE(Has(log, "[Device_No.0]")) << log;  // a header is never a value
    }
}

// ---- the PID file and the single-instance rule ----

struct PidNameCase {
    const char* name;
    std::function<void(const TempRoot&)> plant;
};

TEST_F(DaemonTier, WhatIsNoPidFileAtItsNameIsReplacedWithoutWaitingOrFollowingIt) {
    const PidNameCase cases[] = {
        {"a FIFO", [](const TempRoot& r) { mkfifo(r.Host("/data/TouchPID").c_str(), 0644); }},
        {"a link",
         [](const TempRoot& r) {
             r.Write("/data/victim", "precious\n");
             symlink(r.Host("/data/victim").c_str(), r.Host("/data/TouchPID").c_str());
         }},
    };
    for (const PidNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        c.plant(*m_Root);
        pid_t pid = StartDaemon();
        ASSERT_GT(pid, 0);
        struct stat info;
        // lstat looks at the name itself. stat would follow a link left in place and report the
        // regular file behind it, hiding a failure to replace it.
        ASSERT_EQ(0, lstat(m_Root->Host("/data/TouchPID").c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(PidBytes(pid), m_Root->Read("/data/TouchPID"));
        EXPECT_TRUE(Has(m_Root->LogText(), "/data/TouchPID is not a regular file; it is replaced"));
        // Only the link case plants this file; its unchanged bytes show that the PID was not
        // written through the link.
        if (m_Root->Exists("/data/victim")) {
            EXPECT_EQ("precious\n", m_Root->Read("/data/victim"));
        }
    }
}

TEST_F(DaemonTier, APidFileThatCannotBeHadRefusesTheStartOnStandardError) {
    // A directory at this name can't be opened for writing even by root, whom permission bits
    // would not stop.
    ASSERT_EQ(0, mkdir(m_Root->Host("/data/TouchPID").c_str(), 0755));
    RunResult run = RunDaemon(*m_Root, {"-p", "0"});
    // The foreground part still returns 0; the refusal shows in the detached process's status 1
    // and in the message on standard error.
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(1, NextDetachedExit({}));
    EXPECT_TRUE(Has(run.err, "Cannot open or lock /data/TouchPID")) << run.err;
    EXPECT_TRUE(Has(run.err, "not starting")) << run.err;
    EXPECT_TRUE(Has(m_Root->LogText(), "[E] Cannot open or lock /data/TouchPID")) << m_Root->LogText();
    EXPECT_TRUE(RunningDaemonsOf(*m_Root).empty());
}

// A zombie named like the daemon: its parent, a copy of this program, never
// reaps it. Ending the parent hands it to this program, which reaps it.
class ZombieDaemon {
public:
    // Two pipes tie the processes together: report brings the zombie's PID back to the test, and
    // hold keeps the parent alive for as long as the test has its write end open. If a pipe can't
    // be made, the members stay -1 and the destructor has nothing to wait for.
    ZombieDaemon() {
        int report[2], hold[2];
        // Close-on-exec: a daemon started meanwhile must not hold the parent open.
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
            return;
        m_Parent = fork();
        if (m_Parent == 0) {
            ChildWatcher::RestoreChildMask();
            close(report[0]);
            // The child must drop its own copy of the write end, or its read below would never see
            // the end of the pipe.
            close(hold[1]);
            pid_t zombie = fork();
            if (zombie == 0) {
                // The name is set before the exit because a zombie keeps the name it had when it
                // ended.
                prctl(PR_SET_NAME, "MirvakD", 0, 0, 0);
                _exit(0);
            }
            if (write(report[1], &zombie, sizeof(zombie)) != sizeof(zombie))
                _exit(2);
            char c;
            // No byte is ever sent: read blocks until the test closes its end and then returns 0.
            // A negative result, as from an interrupting signal, is simply tried again.
            while (read(hold[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        // With the test's copy closed, a parent that dies early makes the read below end short
        // instead of blocking.
        close(report[1]);
        close(hold[0]);
        m_Hold = hold[1];
        if (read(report[0], &m_Zombie, sizeof(m_Zombie)) != sizeof(m_Zombie))
            m_Zombie = -1;
        close(report[0]);
    }
    // The order matters. Closing the pipe lets the parent exit, its exit hands the zombie to this
    // program as subreaper, and only then can the zombie be reaped.
    ~ZombieDaemon() {
        if (m_Hold >= 0)
            close(m_Hold);
        if (m_Parent > 0)
            ChildWatcher::Get().WaitExit(m_Parent, kWaitMs);
        if (m_Zombie > 0)
            ChildWatcher::Get().WaitExit(m_Zombie, kWaitMs);
    }
    // Is -1 when the set-up failed, so it has to be checked before use.
    pid_t Pid() const { return m_Zombie; }

private:
    pid_t m_Parent = -1;
    pid_t m_Zombie = -1;
    int m_Hold = -1;
};

TEST_F(DaemonTier, AZombieNamedLikeTheDaemonIsNoRunningInstance) {
    ZombieDaemon zombie;
    ASSERT_GT(zombie.Pid(), 0);
    // The PID is reported as soon as the fork returns, possibly before the child has set its name
    // or ended. Both must be true before the daemon is started.
    ASSERT_TRUE(m_Root->WaitFor(
        [&] { return ProcessName(zombie.Pid()) == "MirvakD" && !IsRunning(zombie.Pid()); }, kWaitMs));
    m_Root->Write("/data/TouchPID", PidBytes(zombie.Pid()));
    pid_t pid = StartDaemon();
    EXPECT_GT(pid, 0);
    EXPECT_NE(zombie.Pid(), pid);
    EXPECT_FALSE(Has(m_Root->LogText(), "is under processing")) << m_Root->LogText();
}

TEST_F(DaemonTier, TheLockOnThePidFileKeepsASecondInstanceOutWhateverTheFileSays) {
    pid_t first = StartDaemon();
    ASSERT_GT(first, 0);
    // The running instance holds the lock for its life.
    int probe = open(m_Root->Host("/data/TouchPID").c_str(), O_RDONLY | O_CLOEXEC);
    // A separate open gives the probe its own open file description, so its flock competes with
    // the daemon's. Read-only access is enough for flock.
    ASSERT_GE(probe, 0);
    EXPECT_NE(0, flock(probe, LOCK_EX | LOCK_NB));
    // Its number lost, the lock still keeps a second start out.
    m_Root->Write("/data/TouchPID", "lost");
    RunResult second = RunDaemon(*m_Root, {"-p", "0"});
    EXPECT_EQ(0, second.status);
    // The PID file no longer holds a number, so the yielding process is identified by its own
    // notice.
    pid_t yielded = YieldedPid(second.err);
    ASSERT_GT(yielded, 0) << second.err;
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(yielded, kWaitMs));
    EXPECT_TRUE(IsRunning(first));
    EXPECT_EQ(std::vector<pid_t>{first}, RunningDaemonsOf(*m_Root));
    // Once the instance is gone, so is its lock.
    ::kill(first, SIGKILL);
    // The kernel drops the lock when the process's descriptors are closed, so the exit is awaited
    // before the lock is tried again.
    EXPECT_EQ(-1, ChildWatcher::Get().WaitExit(first, kWaitMs));
    EXPECT_EQ(0, flock(probe, LOCK_EX | LOCK_NB));
    close(probe);
}

// Makes the PID file or all of /data unwritable for root, and undoes it.
class Unwritable {
public:
    enum Kind { IMMUTABLE_FILE, READ_ONLY_DATA };
    // Leaves Done() false when the machine refuses the change, so that the caller can skip the
    // case. The object keeps a reference to root and must be destroyed before it.
    Unwritable(const TempRoot& root, Kind kind) : m_Root(root), m_Kind(kind) {
        const std::string data = root.Host("/data");
        if (kind == IMMUTABLE_FILE) {
            // Root ignores permission bits, but not the immutable attribute. File systems without
            // that attribute make chattr fail.
            const std::string command = "chattr +i '" + root.Host("/data/TouchPID") + "' 2>/dev/null";
            m_Done = system(command.c_str()) == 0;
        } else {
            // Two steps are needed, as the kernel ignores MS_RDONLY on the first bind. The remount
            // then makes only this mount read-only, not the file system beneath it.
            m_Done = mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                     mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        }
    }
    ~Unwritable() {
        // The daemons go first, so that none is still running when the path becomes writable
        // again.
        daemontier::KillDaemonsOf(m_Root);
        if (m_Kind == IMMUTABLE_FILE) {
            const std::string command = "chattr -i '" + m_Root.Host("/data/TouchPID") + "' 2>/dev/null";
            if (system(command.c_str()) != 0)
                fprintf(stderr, "chattr -i failed\n");
        } else {
            // MNT_DETACH removes the mount from the tree even while something still has it in use.
            // It also clears a bind whose read-only remount failed.
            umount2(m_Root.Host("/data").c_str(), MNT_DETACH);
        }
    }
    bool Done() const { return m_Done; }

private:
    const TempRoot& m_Root;
    Kind m_Kind;
    bool m_Done = false;
};

struct UnwritableCase {
    const char* name;
    Unwritable::Kind kind;
    bool withFile;
    const char* message;  // on standard error of every start
};

TEST_F(DaemonTier, AnUnwritablePidFileIsReportedAndStillKeepsASecondInstanceOut) {
    const UnwritableCase cases[] = {
        {"immutable PID file", Unwritable::IMMUTABLE_FILE, true, "Cannot write /data/TouchPID"},
        {"read-only /data with a PID file", Unwritable::READ_ONLY_DATA, true, "Cannot write /data/TouchPID"},
        {"read-only /data without one", Unwritable::READ_ONLY_DATA, false, "Cannot create /data/TouchPID"},
    };
    // Collects the cases this machine can't set up. The others still run in full, and the test is
    // marked as skipped only at the end.
    std::string skipped;
    for (const UnwritableCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        // The file has to exist before the guard makes it or its directory unwritable.
        if (c.withFile)
            m_Root->Write("/data/TouchPID", "stale");
        // Declared inside the loop, so it undoes its change at the end of each pass, before the
        // next pass replaces the root it refers to.
        Unwritable guard(*m_Root, c.kind);
        if (!guard.Done()) {
            skipped += std::string(c.name) + "; ";
            continue;
        }
        pid_t first = 0;
        // Start 0 becomes the instance; starts 1 and 2 must yield to it. All three have to report
        // the unwritable file.
        for (int start = 0; start < 3; ++start) {
            RunResult run = RunDaemon(*m_Root, {"-p", "0"});
            EXPECT_EQ(0, run.status) << "start " << start;
            EXPECT_TRUE(Has(run.err, c.message)) << "start " << start << ": " << run.err;
            if (start == 0) {
                // The first instance has its lock once its start has spoken.
                ASSERT_TRUE(m_Root->WaitFor([&] { return RunningDaemonsOf(*m_Root).size() == 1; }, kWaitMs));
                // Taken from the process list, since the PID file can't be written and so doesn't
                // tell.
                first = RunningDaemonsOf(*m_Root)[0];
            } else {
                pid_t yielded = YieldedPid(run.err);
                EXPECT_GT(yielded, 0) << "start " << start << ": " << run.err;
                EXPECT_EQ(0, ChildWatcher::Get().WaitExit(yielded, kWaitMs)) << "start " << start;
            }
        }
        EXPECT_EQ(std::vector<pid_t>{first}, RunningDaemonsOf(*m_Root));
    }
    if (!skipped.empty())
        GTEST_SKIP() << "this machine cannot make these unwritable for root: " << skipped;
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
            // Three senders make 60000 signals in all. Equal pending signals merge, so the daemon
            // may see far fewer, but they arrive at arbitrary points of its work.
            for (int n = 0; n < 20000; ++n)
                kill(pid, SIGUSR1);
            _exit(0);
        }
        ASSERT_GT(sender, 0);
        senders.push_back(sender);
    }
    // When each sender has been reaped, the whole flood has been sent, so the checks below look at
    // the daemon after it.
    for (pid_t sender : senders)
        EXPECT_EQ(0, ChildWatcher::Get().WaitExit(sender, kWaitMs));
    EXPECT_TRUE(IsRunning(pid));
    EXPECT_EQ(pid, PidFromFile(*m_Root));
    // An orderly end with status 0 shows that the scan loop still reacts, which a mere look at the
    // running process could not prove.
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
    EXPECT_NE(std::string::npos, m_Root->LogText().find("MirvakD stopped in order on signal 15"))
        << m_Root->LogText();
}

}  // namespace
