// The real MirvakD publishing what it serves in /data/MirvakStatus, and the
// real mirvakctl reading it: a serial controller (the simulator on a pty)
// whose setup stops at uinput, the file written at start, a link planted at
// the temporary name, stale files, and the file gone after an orderly stop.
#ifdef MIRVAKCTL_PATH
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CheckCases.h"
#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::PidFromFile;
using daemontier::RunDaemon;
using daemontier::RunProgram;
using daemontier::RunResult;
using daemontier::TempRoot;

constexpr int kWaitMs = 30000;
constexpr const char* kStatus = "/data/MirvakStatus";
const std::vector<std::string> kArgs = {"-p", "0", "-d", "fffff"};

std::string SimulatorPath() {
    std::string daemon = MIRVAKD_PATH;
    return daemon.substr(0, daemon.rfind('/')) + "/tests/sim/mirvak-sim-serial";
}

RunResult Ctl(const TempRoot& root, const std::vector<std::string>& args) {
    return RunProgram(MIRVAKCTL_PATH, "mirvakctl", root, args);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class StatusDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        ChildWatcher::Get();
        m_Root.reset(new TempRoot());
    }
    void TearDown() override {
        if (m_Root)
            daemontier::KillDaemonsOf(*m_Root);
        if (m_Sim > 0) {
            kill(m_Sim, SIGTERM);
            ChildWatcher::Get().WaitExit(m_Sim, kWaitMs);
        }
        if (m_Line >= 0)
            close(m_Line);
        m_Root.reset();
    }
    // The simulator on a pty linked at logical, the line held open so that
    // it stays up while the daemon closes and reopens it.
    bool StartSimulator(const std::string& logical) {
        mkdir(m_Root->Host("/dev").c_str(), 0755);
        const std::string link = m_Root->Host(logical);
        m_Sim = fork();
        if (m_Sim == 0) {
            ChildWatcher::RestoreChildMask();
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl(SimulatorPath().c_str(), "mirvak-sim-serial", "--pty", link.c_str(), "--rate", "57600",
                  "--type", "HKT2600", "--model", "HKT2600 B", "--fw", "1.05", static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        if (!m_Root->WaitFor([&] { return stat(link.c_str(), &st) == 0; }, kWaitMs))
            return false;
        m_Line = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_Line >= 0;
    }
    // Starts the daemon and returns its PID once the status file names it.
    pid_t StartDaemon() {
        RunResult run = RunDaemon(*m_Root, kArgs);
        EXPECT_EQ(0, run.status) << run.err;
        // The daemon writes its PID file after it detached.
        EXPECT_TRUE(m_Root->WaitFor([&] { return PidFromFile(*m_Root) > 0; }, kWaitMs)) << m_Root->LogText();
        const pid_t pid = PidFromFile(*m_Root);
        const std::string line = "pid=" + std::to_string(pid) + "\n";
        EXPECT_TRUE(m_Root->WaitFor([&] { return m_Root->Read(kStatus).rfind(line, 0) == 0; }, kWaitMs))
            << m_Root->Read(kStatus) << m_Root->LogText();
        return pid;
    }
    void Stop(pid_t pid) {
        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));
    }

    std::unique_ptr<TempRoot> m_Root;
    pid_t m_Sim = -1;
    int m_Line = -1;
};

// The controller is found and identified; its setup stops at uinput (none
// under the root), so it is listed as a failed port with its reason, in the
// file, in the text and in the JSON. After SIGTERM the file is gone.
TEST_F(StatusDaemon, FailedSerialControllerIsListedWithItsIdentityAndReason) {
    if (access(SimulatorPath().c_str(), X_OK) != 0)
        GTEST_SKIP() << "no simulator at " << SimulatorPath();
    ASSERT_TRUE(StartSimulator("/dev/ttyS3"));
    const pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(m_Root->WaitFor([&] { return Has(m_Root->Read(kStatus), "failed=/dev/ttyS3\n"); }, kWaitMs))
        << m_Root->Read(kStatus) << m_Root->LogText();

    const std::string file = m_Root->Read(kStatus);
    for (const char* line :
         {"\ninterface=RS-232\n", "\nstate=failed\n", "\ntype=HKT2600\n", "\nmodel=HKT2600 B\n",
          "\nfirmware=1.05\n", "\nblock=0\n",
          "\nreason=the touch device could not be created through uinput\n", "\nfailures=1\n"})
        EXPECT_TRUE(Has(file, line)) << line << file;
    EXPECT_FALSE(Has(file, "controller=")) << file;
    EXPECT_FALSE(m_Root->Exists("/data/MirvakStatus.tmp"));

    RunResult text = Ctl(*m_Root, {"status"});
    EXPECT_EQ(0, text.status) << text.out << text.err;
    for (const std::string& line :
         {"MirvakD runs: PID " + std::to_string(pid) + ", started 20",
          std::string("\nControllers: 0\nFailed ports: 1\n"),
          std::string("\n  /dev/ttyS3 (RS-232): the touch device could not be created "
                      "through uinput\n"),
          std::string("\n    identity: type HKT2600, model HKT2600 B, firmware 1.05,"),
          std::string("\n    parameter block: 0,"), std::string("\n    failures: 1, ")})
        EXPECT_TRUE(Has(text.out, line)) << line << text.out;

    RunResult json = Ctl(*m_Root, {"status", "--json"});
    EXPECT_EQ(0, json.status) << json.out << json.err;
    for (const std::string& part :
         {"{\"running\":true,\"pid\":" + std::to_string(pid) + ",",
          std::string("\"controllers\":[],\"failed\":[{"),
          std::string(
              "\"port\":\"/dev/ttyS3\",\"interface\":\"RS-232\",\"state\":\"failed\",\"type\":\"HKT2600\","
              "\"model\":\"HKT2600 B\",\"firmware\":\"1.05\","),
          std::string("\"reason\":\"the touch device could not be created through uinput\",\"failures\":1,")})
        EXPECT_TRUE(Has(json.out, part)) << part << json.out;
    EXPECT_EQ('\n', json.out.empty() ? 0 : json.out.back());

    Stop(pid);
    EXPECT_FALSE(m_Root->Exists(kStatus));
    RunResult after = Ctl(*m_Root, {"status"});
    EXPECT_EQ(1, after.status);
    EXPECT_EQ("No daemon runs: no status file /data/MirvakStatus\n", after.out);
    RunResult afterJson = Ctl(*m_Root, {"status", "--json"});
    EXPECT_EQ(1, afterJson.status);
    EXPECT_EQ("{\"running\":false,\"reason\":\"no status file /data/MirvakStatus\"}\n", afterJson.out);
}

// Written at start with no controller, and not through a link planted at its
// temporary name: the link goes, the file it pointed to keeps its bytes.
TEST_F(StatusDaemon, WrittenAtStartAndNeverThroughALink) {
    mkdir(m_Root->Host("/data").c_str(), 0755);
    m_Root->Write("/data/elsewhere", "kept\n");
    ASSERT_EQ(
        0, symlink(m_Root->Host("/data/elsewhere").c_str(), m_Root->Host("/data/MirvakStatus.tmp").c_str()));
    const pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    EXPECT_EQ("kept\n", m_Root->Read("/data/elsewhere"));
    struct stat st;
    EXPECT_NE(0, lstat(m_Root->Host("/data/MirvakStatus.tmp").c_str(), &st));
    EXPECT_EQ(0, lstat(m_Root->Host(kStatus).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    RunResult text = Ctl(*m_Root, {"status"});
    EXPECT_EQ(0, text.status) << text.out << text.err;
    EXPECT_TRUE(Has(text.out, "MirvakD runs: PID " + std::to_string(pid) + ", started ")) << text.out;
    EXPECT_TRUE(Has(text.out, "\nControllers: 0\n")) << text.out;
    EXPECT_FALSE(Has(text.out, "Failed ports")) << text.out;

    const std::string started = m_Root->Read(kStatus);
    Stop(pid);
    EXPECT_FALSE(m_Root->Exists(kStatus));

    // A file left behind by a daemon that did not stop in order, or whose PID
    // now belongs to another program, names no running daemon.
    struct Case {
        std::string file;
        std::string message;
    };
    const std::string self = std::to_string(getpid());
    const std::vector<Case> cases = {
        {started, "No daemon runs: the status file is stale: PID " + std::to_string(pid) + " is gone\n"},
        {"pid=" + self + "\nstarted=1\n",
         "No daemon runs: the status file is stale: PID " + self + " is daemon_tests, not MirvakD\n"},
        {"started=1\ncontroller=/dev/ttyS0\n",
         "No daemon runs: the status file /data/MirvakStatus names no process\n"},
        {"", "No daemon runs: the status file /data/MirvakStatus names no process\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_Root->Write(kStatus, c.file);
        RunResult run = Ctl(*m_Root, {"status"});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.message, run.out);
        EXPECT_EQ("", run.err);
    }
}

// With -s every file the daemon keeps (settings, PID file, log, status) is in
// that directory and none in /data; mirvakctl finds the directory from the
// running daemon by itself, and -s on its own command line overrides that.
TEST_F(StatusDaemon, KeepsItsFilesInTheStateDirectoryItIsGiven) {
    const std::string dir = "/var/lib/mirvakd";
    ASSERT_EQ(0, system(("mkdir -p " + m_Root->Host(dir) + " " + m_Root->Host("/data")).c_str()));
    m_Root->Write(dir + "/MirvakA.ini", checkcases::Head("RxThreadPriority\t7\n") + checkcases::kEnd);
    std::vector<std::string> args = kArgs;
    args.insert(args.end(), {"-s", dir});
    RunResult run = RunDaemon(*m_Root, args);
    ASSERT_EQ(0, run.status) << run.err;
    pid_t pid = 0;
    ASSERT_TRUE(m_Root->WaitFor(
        [&] {
            const std::string status = m_Root->Read(dir + "/MirvakStatus");
            pid = status.rfind("pid=", 0) == 0 ? static_cast<pid_t>(atoi(status.c_str() + 4)) : 0;
            return pid > 0;
        },
        kWaitMs))
        << m_Root->Read(dir + "/MirvakStatus");
    EXPECT_EQ(std::to_string(pid), std::to_string(atoi(m_Root->Read(dir + "/TouchPID").c_str())));
    EXPECT_TRUE(m_Root->LogFiles().empty());
    EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
    EXPECT_FALSE(m_Root->Exists("/data/MirvakStatus"));
    EXPECT_FALSE(m_Root->Exists("/data/MirvakA.ini"));
    std::string log;
    ASSERT_EQ(0,
              system(("cat " + m_Root->Host(dir) + "/Mirvak_*.log > " + m_Root->Host("/data/seen")).c_str()));
    log = m_Root->Read("/data/seen");
    EXPECT_TRUE(Has(log, "RxThreadPriority[7]")) << log;

    RunResult found = Ctl(*m_Root, {"status"});
    EXPECT_EQ(0, found.status) << found.out << found.err;
    EXPECT_TRUE(Has(found.out, "MirvakD runs: PID " + std::to_string(pid))) << found.out;
    RunResult given = Ctl(*m_Root, {"--state-dir", "/data", "status"});
    EXPECT_EQ(1, given.status) << given.out;
    given = Ctl(*m_Root, {"-s", dir, "status"});
    EXPECT_EQ(0, given.status) << given.out;
    Stop(pid);
    EXPECT_FALSE(m_Root->Exists(dir + "/TouchPID"));
}

// A state directory that is not absolute, has dot parts or does not exist
// as a directory stops the start with its reason and leaves no file.
TEST_F(StatusDaemon, RefusesAStateDirectoryThatIsNone) {
    m_Root->Write("/data/plain", "x");
    for (const char* dir : {"var/lib/mirvakd", "/nowhere", "/data/plain", "/data/../data"}) {
        SCOPED_TRACE(dir);
        std::vector<std::string> args = kArgs;
        args.insert(args.end(), {"-s", dir});
        RunResult run = RunDaemon(*m_Root, args);
        EXPECT_EQ(1, run.status);
        EXPECT_TRUE(Has(run.err, std::string("MirvakD: -s ") + dir + ": ")) << run.err;
        EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
        EXPECT_TRUE(m_Root->LogFiles().empty());
        EXPECT_TRUE(daemontier::RunningDaemonsOf(*m_Root).empty());
    }
}

TEST_F(StatusDaemon, UnknownArgumentsAreUsageErrors) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "--jsn"},
                                                 std::vector<std::string>{"status", "--json", "extra"}}) {
        RunResult run = Ctl(*m_Root, args);
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_TRUE(Has(run.err, "mirvakctl status: unknown argument")) << run.err;
    }
}

}  // namespace
#endif
