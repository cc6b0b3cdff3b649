// The real MirvakD while it waits for controllers: its scan loop starts no
// process, and it finds a serial controller (the simulator on a pty) at the
// controller's line rate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::Count;
using daemontier::IsRunning;
using daemontier::KillDaemonsOf;
using daemontier::PidFromFile;
using daemontier::ReadFile;
using daemontier::RunDaemon;
using daemontier::RunResult;
using daemontier::TempRoot;

constexpr int kWaitMs = 30000;
const std::vector<std::string> kVerboseArgs = {"-p", "0", "-d", "fffff"};
// The scan category marks every turn of the loop.
const char kTurnMarker[] = "<Scan> Scan turn ";

// strace following one running process and every process it starts.
class ProcessTrace {
public:
    ProcessTrace(pid_t pid, const std::string& output) : m_Target(pid), m_Output(output) {
        m_Pid = fork();
        if (m_Pid == 0) {
            ChildWatcher::RestoreChildMask();
            const std::string target = std::to_string(pid);
            execlp("strace", "strace", "-f", "-qq", "-e", "trace=process", "-o", output.c_str(), "-p",
                   target.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Stops tracing (strace detaches on SIGINT) and returns what it saw.
    std::string Finish() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGINT);
            if (ChildWatcher::Get().WaitExit(m_Pid, kDetachMs) == -2) {
                // strace cannot detach from a process caught between vfork
                // and exec, whose parent waits for it: end the traced
                // process and what it started, and strace ends with them.
                ChildWatcher& watcher = ChildWatcher::Get();
                kill(-m_Target, SIGKILL);
                kill(m_Target, SIGKILL);
                watcher.WaitExit(m_Pid, kWaitMs);
                watcher.WaitExit(m_Target, kWaitMs);
            }
            m_Pid = -1;
        }
        return ReadFile(m_Output);
    }
    ~ProcessTrace() { Finish(); }
    bool Started() const { return m_Pid > 0; }

private:
    static constexpr int kDetachMs = 5000;
    pid_t m_Pid = -1;
    pid_t m_Target;
    std::string m_Output;
};

// Lines of an strace log that start a process or run a program.
std::vector<std::string> ProcessStarts(const std::string& trace) {
    std::vector<std::string> starts;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        for (const char* call : {" clone(", " clone3(", " fork(", " vfork(", " execve("})
            if (line.find(call) != std::string::npos) {
                starts.push_back(line);
                break;
            }
    }
    return starts;
}

class ScanDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        if (system("strace -V >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace is not installed";
        ChildWatcher::Get();
        m_Root.reset(new TempRoot());
    }
    void TearDown() override { m_Root.reset(); }

    pid_t StartDaemon() {
        RunResult run = RunDaemon(*m_Root, kVerboseArgs);
        EXPECT_EQ(0, run.status) << run.err;
        pid_t pid = 0;
        bool up = m_Root->WaitFor(
            [&] {
                pid = PidFromFile(*m_Root);
                return pid > 0 && IsRunning(pid) && Count(m_Root->LogText(), kTurnMarker) > 0;
            },
            kWaitMs);
        EXPECT_TRUE(up) << "log:\n" << m_Root->LogText();
        return up ? pid : 0;
    }

    // Traces the daemon through `turns` more turns of its scan loop;
    // attached (when given) runs once the trace has seen the first turn.
    std::vector<std::string> StartsDuringTurns(pid_t pid, int turns,
                                               const std::function<void()>& attached = nullptr) {
        ProcessTrace trace(pid, m_Root->Host("/strace.txt"));
        EXPECT_TRUE(trace.Started());
        // strace prints nothing until attached; give it the first turn.
        const int before = Count(m_Root->LogText(), kTurnMarker);
        EXPECT_TRUE(
            m_Root->WaitFor([&] { return Count(m_Root->LogText(), kTurnMarker) >= before + 1; }, kWaitMs))
            << m_Root->LogText();
        if (attached)
            attached();
        EXPECT_TRUE(m_Root->WaitFor(
            [&] { return Count(m_Root->LogText(), kTurnMarker) >= before + turns + 1; }, kWaitMs))
            << m_Root->LogText();
        return ProcessStarts(trace.Finish());
    }

    std::unique_ptr<TempRoot> m_Root;
};

TEST_F(ScanDaemon, ScanLoopWithoutControllersStartsNoProcess) {
    pid_t pid = StartDaemon();
    ASSERT_GT(pid, 0);
    const std::vector<std::string> starts = StartsDuringTurns(pid, 10);
    EXPECT_TRUE(starts.empty()) << starts.size() << " processes, the first: " << starts.front();
}

// The start-up probes and the log clean-up read the system directly: from its
// start to its first scan turn the daemon starts no process (its own device
// threads aside).
TEST_F(ScanDaemon, FromStartToTheFirstTurnNoProcessIsStarted) {
    const std::string trace = m_Root->Host("/strace-start.txt");
    const pid_t strace = fork();
    if (strace == 0) {
        ChildWatcher::RestoreChildMask();
        setenv("MIRVAK_ROOT", m_Root->Path().c_str(), 1);
        // Under AddressSanitizer the leak check at exit starts a tracer
        // process of its own; it is no process of the daemon's.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("strace", "strace", "-f", "-qq", "-e", "trace=process", "-o", trace.c_str(), MIRVAKD_PATH,
               "-n", "-p", "0", "-d", "fffff", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(strace, 0);
    const bool turned = m_Root->WaitFor([&] { return Count(m_Root->LogText(), kTurnMarker) > 0; }, kWaitMs);
    const pid_t daemon = PidFromFile(*m_Root);
    if (daemon > 0)
        kill(daemon, SIGTERM);
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(strace, kWaitMs));
    ASSERT_TRUE(turned) << m_Root->LogText();

    std::vector<std::string> started;
    bool first = true;
    for (const std::string& line : ProcessStarts(ReadFile(trace))) {
        if (line.find(" execve(") != std::string::npos && first) {
            first = false;  // strace starting the daemon
            continue;
        }
        if (line.find("CLONE_THREAD") != std::string::npos)
            continue;  // a device thread
        started.push_back(line);
    }
    EXPECT_TRUE(started.empty()) << started.size() << " processes, the first: " << started.front();
}

TEST_F(ScanDaemon, TheCountSeesTheOneProgramBindingMayStartOnceARun) {
    // A maker's USB device that no driver serves comes while the trace runs,
    // on a system without hid-multitouch: the turn that meets it asks
    // modprobe (a stand-in that fails) to load the module, and the turns
    // after it do not ask again.
    std::filesystem::create_directories(m_Root->Host("/bin"));
    m_Root->Write("/bin/modprobe", "#!/bin/sh\nexit 1\n");
    chmod(m_Root->Host("/bin/modprobe").c_str(), 0755);
    const char* oldPath = getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (m_Root->Host("/bin") + ":" + savedPath).c_str(), 1);
    pid_t pid = StartDaemon();
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_GT(pid, 0);

    const std::vector<std::string> starts = StartsDuringTurns(pid, 10, [&] {
        std::filesystem::create_directories(m_Root->Host("/sys/bus/usb/devices/1-1"));
        m_Root->Write("/sys/bus/usb/devices/1-1/idProduct", "0001\n");
        m_Root->Write("/sys/bus/usb/devices/1-1/idVendor", "3c4d\n");
    });
    int modprobes = 0;
    for (const std::string& line : starts)
        if (line.find("execve(\"" + m_Root->Host("/bin/modprobe")) != std::string::npos)
            ++modprobes;
    EXPECT_EQ(1, modprobes) << m_Root->LogText();
    EXPECT_EQ(1, Count(m_Root->LogText(), "Do modprobe hid-multitouch failed.")) << m_Root->LogText();
}

// ---- serial discovery against the simulator ----

std::string SimulatorPath() {
    // The simulator is built beside the daemon, in the simulator's folder.
    std::string daemon = MIRVAKD_PATH;
    std::string dir = daemon.substr(0, daemon.rfind('/'));
    return dir + "/tests/sim/mirvak-sim-serial";
}

class SerialDaemon : public ScanDaemon {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        if (access(SimulatorPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "no simulator at " << SimulatorPath();
        ChildWatcher::Get();
        m_Root.reset(new TempRoot());
    }
    void TearDown() override {
        StopSimulator();
        m_Root.reset();
    }
    void StopSimulator() {
        if (m_Slave >= 0)
            close(m_Slave);
        m_Slave = -1;
        if (m_Sim > 0) {
            kill(m_Sim, SIGTERM);
            ChildWatcher::Get().WaitExit(m_Sim, kWaitMs);
        }
        m_Sim = -1;
    }
    // A fresh root without simulator, for the next case of a table.
    void ResetRoot() {
        StopSimulator();
        m_Root.reset(new TempRoot());
    }
    bool WaitForLog(const std::string& entry) {
        return m_Root->WaitFor([&] { return m_Root->LogText().find(entry) != std::string::npos; }, kWaitMs);
    }
    // Starts the simulator on a pty linked at logical and holds the line
    // open, so that it stays up while the daemon closes and reopens it.
    // extra options follow (and override) the standard ones. A PS/2
    // controller gets a raw line, as a serio node has no line discipline and
    // the daemon sets none on it.
    bool StartSimulator(const std::string& logical, int rate, const std::vector<std::string>& extra = {}) {
        mkdir(m_Root->Host("/dev").c_str(), 0755);
        std::vector<std::string> args = {"mirvak-sim-serial",
                                         "--pty",
                                         m_Root->Host(logical),
                                         "--rate",
                                         std::to_string(rate),
                                         "--type",
                                         "HKT2600",
                                         "--model",
                                         "HKT2600",
                                         "--fw",
                                         "1.05"};
        args.insert(args.end(), extra.begin(), extra.end());
        bool ps2 = false;
        for (size_t i = 0; i + 1 < args.size(); ++i)
            ps2 = ps2 || (args[i] == "--link" && args[i + 1] == "ps2");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        m_Sim = fork();
        if (m_Sim == 0) {
            ChildWatcher::RestoreChildMask();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execv(SimulatorPath().c_str(), argv.data());
            _exit(127);
        }
        struct stat st;
        if (!m_Root->WaitFor([&] { return stat(m_Root->Host(logical).c_str(), &st) == 0; }, kWaitMs))
            return false;
        m_Slave = open(m_Root->Host(logical).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_Slave < 0)
            return false;
        struct termios raw;
        if (ps2 && tcgetattr(m_Slave, &raw) == 0) {
            cfmakeraw(&raw);
            return tcsetattr(m_Slave, TCSANOW, &raw) == 0;
        }
        return !ps2;
    }

    pid_t m_Sim = -1;
    int m_Slave = -1;
};

TEST_F(SerialDaemon, FindsTheControllerOnTtyS3AtItsRate) {
    ASSERT_TRUE(StartSimulator("/dev/ttyS3", 57600));
    RunResult run = RunDaemon(*m_Root, kVerboseArgs);
    ASSERT_EQ(0, run.status) << run.err;

    // "Add device" is logged before the object opens its port at the found
    // rate; wait for both.
    const bool added = m_Root->WaitFor(
        [&] {
            const std::string text = m_Root->LogText();
            return text.find("Add device [/dev/ttyS3], current device amount = 1") != std::string::npos &&
                   text.find("Set Device [/dev/ttyS3] BaudRate") != std::string::npos;
        },
        kWaitMs);
    const std::string log = m_Root->LogText();
    ASSERT_TRUE(added) << log;
    EXPECT_NE(std::string::npos, log.find("----  Scan RS232 Path [/dev/ttyS3]  ----"));
    EXPECT_NE(std::string::npos, log.find("Baudrate [19200]"));
    EXPECT_NE(std::string::npos, log.find("Found a RS232 device at port [/dev/ttyS3]"));
    EXPECT_NE(std::string::npos, log.find("Set Device [/dev/ttyS3] BaudRate 57600"));
    EXPECT_EQ(std::string::npos, log.find("Baudrate [115200]"));

    // Its parameter block: with one device allowed, the generated file's
    // block 0 serves it.
    EXPECT_TRUE(m_Root->WaitFor(
        [&] { return m_Root->LogText().find("Read device.[0] parameters") != std::string::npos; }, kWaitMs))
        << m_Root->LogText();
    EXPECT_NE(std::string::npos, m_Root->Read("/data/MirvakA.ini").find("[Device_No.0]"));

    // Setup goes on as far as this host allows; without uinput under the
    // root it stops at the virtual device, which the log names.
    EXPECT_TRUE(m_Root->WaitFor(
        [&] {
            const std::string text = m_Root->LogText();
            return text.find("Type:HKT2600") != std::string::npos &&
                   text.find("DevSetup failed") != std::string::npos;
        },
        kWaitMs))
        << m_Root->LogText();
}

// Without a settings file the daemon writes one for the controller it finds,
// with every default in it, and lists the defaults it then runs with. Both
// are spelled out here apart from the daemon's key table, so that a changed
// default shows.
TEST_F(SerialDaemon, ANewSettingsFileCarriesEveryDefault) {
    ASSERT_TRUE(StartSimulator("/dev/ttyS3", 57600));
    RunResult run = RunDaemon(*m_Root, kVerboseArgs);
    ASSERT_EQ(0, run.status) << run.err;
    ASSERT_TRUE(WaitForLog("Done with Device Parameter List")) << m_Root->LogText();

    EXPECT_EQ(m_Root->Read("/data/MirvakA.ini"),
              "[MirvakA.ini]\n"
              "DebugEnableBits\t\tfffff\n"
              "ShowDebugPosition\t0\n"
              "DeviceNums\t\t1\n"
              "BaudRate\t\t57600\n"
              "[String]\n"
              "SerialPath\t\tdefault\n"
              "\n"
              "\n[Device_No.0]\n"
              "Physical_Address\n"
              "SupportPoints\t\t\t10\n"
              "SendRawPoints\t\t\t0\n"
              "Direction\t\t\t0\n"
              "Orientation\t\t\t0\n"
              "EdgeCompensate\t\t\t0\n"
              "\tEdgeLeft\t\t\t100\n"
              "\tEdgeRight\t\t\t100\n"
              "\tEdgeTop\t\t\t\t100\n"
              "\tEdgeBottom\t\t\t100\n"
              "HoldFilterEnable\t\t0\n"
              "\tHoldRange\t\t\t20\n"
              "SplitRectMode\t\t\t0\n"
              "\tCustomRectLeft\t\t\t0\n"
              "\tCustomRectRight\t\t\t4095\n"
              "\tCustomRectTop\t\t\t0\n"
              "\tCustomRectBottom\t\t4095\n"
              "NoDeviceCheck              0\n"
              "VKEYEnable\t\t0\n"
              "\tVKEYReportMod\t\t1\n"
              "\tVKEY_0\t\t\t0\n"
              "[EndOfDevice]\n"
              "[EndOfFile]");

    // The keys a new block leaves out keep their defaults too.
    const std::string log = m_Root->LogText();
    for (const char* listed : {
             "EventType[0], BtnType[0]",
             "ReportMode[1], DetectRotation[0]",
             "Direction[0], Orientation[0]",
             "ResolX[-1], ResolY[-1]",
             "RightClick[1], RightClickDuration[1500], RightClickRange[20]",
             "EdgeCompensate[0], Left[100] Right[100] Top[100] Bottom[100]",
             "HoldFilter[0], HoldRange[20]",
             "SplitRect Mode= 0",
         })
        EXPECT_NE(std::string::npos, log.find(listed)) << listed << "\n" << log;
}

TEST_F(SerialDaemon, AnOrderlyStopPutsTheLineSettingsBack) {
    ASSERT_TRUE(StartSimulator("/dev/ttyS3", 57600));
    struct termios before;
    ASSERT_EQ(0, tcgetattr(m_Slave, &before));
    RunResult run = RunDaemon(*m_Root, kVerboseArgs);
    ASSERT_EQ(0, run.status) << run.err;
    ASSERT_TRUE(m_Root->WaitFor(
        [&] { return m_Root->LogText().find("Set Device [/dev/ttyS3] BaudRate 57600") != std::string::npos; },
        kWaitMs))
        << m_Root->LogText();
    const pid_t pid = daemontier::PidFromFile(*m_Root);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, ChildWatcher::Get().WaitExit(pid, kWaitMs));

    struct termios after;
    ASSERT_EQ(0, tcgetattr(m_Slave, &after));
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
}

// A PS/2 controller answers every byte with 0xFA before its answer: the pass
// takes it, and the setup verifies it again (a series 3 controller from
// firmware 1.12 on runs the challenge).
TEST_F(SerialDaemon, FindsAnAcknowledgingPs2Controller) {
    ASSERT_TRUE(
        StartSimulator("/dev/serio_raw0", 0,
                       {"--link", "ps2", "--type", "TW-Serial", "--model", "HKT2600 A", "--fw", "1.20"}));
    RunResult run = RunDaemon(*m_Root, {"-p", "0", "-d", "ffffffff"});  // with the verification lines
    ASSERT_EQ(0, run.status) << run.err;

    const bool added = m_Root->WaitFor(
        [&] {
            return m_Root->LogText().find("Add device [/dev/serio_raw0], current device amount = 1") !=
                   std::string::npos;
        },
        kWaitMs);
    ASSERT_TRUE(added) << m_Root->LogText();
    EXPECT_NE(std::string::npos, m_Root->LogText().find("Found a PS2 device at port [/dev/serio_raw0]"));
    EXPECT_TRUE(m_Root->WaitFor(
        [&] { return Count(m_Root->LogText(), "SecurityCheck: Security Pass. Check success.") >= 2; },
        kWaitMs))
        << m_Root->LogText();
    EXPECT_EQ(std::string::npos, m_Root->LogText().find("This is not YRVE device."));
}

TEST_F(SerialDaemon, AMissingValueBeforeTheStringSectionKeepsTheCustomSerialPath) {
    // A console at a standard port: it must never be probed.
    mkdir(m_Root->Host("/dev").c_str(), 0755);
    m_Root->Write("/dev/ttyS0", "");
    m_Root->Write("/data/MirvakA.ini",
                  "[MirvakA.ini]\nDebugEnableBits\t\t1\nBaudRate\n[String]\nSerialPath\t\t/dev/ttyUSB4\n"
                  "UinputPath\t\t/dev/uinput9\n[EndOfFile]");
    ASSERT_TRUE(StartSimulator("/dev/ttyUSB4", 57600));
    RunResult run = RunDaemon(*m_Root, kVerboseArgs);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(WaitForLog("Add device [/dev/ttyUSB4], current device amount = 1")) << m_Root->LogText();
    const std::string log = m_Root->LogText();
    EXPECT_NE(std::string::npos, log.find("UinputPath = /dev/uinput9")) << log;
    EXPECT_EQ(std::string::npos, log.find("Scan RS232 Path [/dev/ttyS0]")) << log;
    EXPECT_EQ("", m_Root->Read("/dev/ttyS0"));
}

// Stable serial names run to 100 characters and more. Given in the settings
// file or with -r, such a path is scanned, set up, logged and stored whole:
// in the device's block (with two devices allowed the block carries the
// address) and in the status file.
TEST_F(SerialDaemon, ServesAPortByItsWholeStableName) {
    const std::string parent = "/dev/serial/by-path";
    const std::string head = parent + "/pci-0000:00:14.0-usb-0:1.4.3:1.0-port0-";
    const std::string path = head + std::string(120 - head.size(), 'q');
    const std::string settings = "[MirvakA.ini]\nDebugEnableBits\t\t1\nDeviceNums\t\t2\n[String]\n";
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> options;
    } cases[] = {
        {"SerialPath", settings + "SerialPath\t\t" + path + "\n[EndOfFile]", {}},
        {"-r", settings + "[EndOfFile]", {"-r", path}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRoot();
        std::filesystem::create_directories(m_Root->Host(parent));
        m_Root->Write("/data/MirvakA.ini", c.file);
        ASSERT_TRUE(StartSimulator(path, 57600));
        std::vector<std::string> args = kVerboseArgs;
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = RunDaemon(*m_Root, args);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(WaitForLog("Type:HKT2600")) << m_Root->LogText();
        const std::string log = m_Root->LogText();
        for (const std::string& entry :
             {"----  Scan RS232 Path [" + path + "]  ----", "Found a RS232 device at port [" + path + "]",
              "Set Device [" + path + "] BaudRate 57600",
              "Generate device parameter block, device figure[0] ,address[" + path + "]"})
            EXPECT_NE(std::string::npos, log.find(entry)) << entry << "\n" << log;
        EXPECT_NE(std::string::npos,
                  m_Root->Read("/data/MirvakA.ini").find("Physical_Address\t\t" + path + "\n"))
            << m_Root->Read("/data/MirvakA.ini");
        EXPECT_TRUE(m_Root->WaitFor(
            [&] { return m_Root->Read("/data/MirvakStatus").find("=" + path + "\n") != std::string::npos; },
            kWaitMs))
            << m_Root->Read("/data/MirvakStatus");
        KillDaemonsOf(*m_Root);
    }
}

// A path longer than 255 characters, in the settings file or with -r, is
// refused whole with an entry that says so; the daemon runs on and, with no
// other custom path, finds the controller on a standard port.
TEST_F(SerialDaemon, RefusesAPathOver255CharactersAndGoesOn) {
    const std::string path = "/dev/serial/by-id/" + std::string(300 - 18, 'z');
    // The file is read before the command line: its entries reach the log
    // file when the file says so.
    const std::string settings = "[MirvakA.ini]\nDebugEnableBits\t\t1\nShowDebugPosition\t0\n[String]\n";
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> options;
        std::string refusal;
    } cases[] = {
        {"SerialPath",
         settings + "SerialPath\t\t" + path + "\n[EndOfFile]",
         {},
         "SerialPath value " + path.substr(0, 48) +
             "... in /data/MirvakA.ini is longer than 255 characters; it is not used"},
        {"-r",
         settings + "[EndOfFile]",
         {"-r", path},
         "Option -r path " + path.substr(0, 48) + "... is longer than 255 characters; it is not used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRoot();
        m_Root->Write("/data/MirvakA.ini", c.file);
        ASSERT_TRUE(StartSimulator("/dev/ttyS3", 57600));
        std::vector<std::string> args = kVerboseArgs;
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = RunDaemon(*m_Root, args);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(WaitForLog("Found a RS232 device at port [/dev/ttyS3]")) << m_Root->LogText();
        const std::string log = m_Root->LogText();
        EXPECT_NE(std::string::npos, log.find("[E] " + c.refusal)) << log;
        EXPECT_EQ(std::string::npos, log.find(path.substr(0, 63) + "]")) << log;
        KillDaemonsOf(*m_Root);
    }
}

// SIGTERM while the RS-232 pass probes the first of many silent lines, with
// a controller on the last one: the pass stops at once instead of probing
// on. Reaching the controller would take the pass over 16 s of answer waits
// alone (nine silent lines, four rates each, two 200 ms waits and a 50 ms
// pause a rate), so a daemon that ends within the bound below stopped the
// pass, and it must not have set up the controller.
TEST_F(SerialDaemon, SigtermDuringTheSerialPassEndsItAndSetsUpNothingFoundAfter) {
    mkdir(m_Root->Host("/dev").c_str(), 0755);
    std::vector<int> silent;
    for (int n = 0; n < 9; ++n) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        silent.push_back(master);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        const char* slave = ptsname(master);
        ASSERT_NE(nullptr, slave);
        // Held open, so the line stays up while the daemon closes it.
        const int held = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(held, 0);
        silent.push_back(held);
        const std::string logical = "/dev/ttyS" + std::to_string(n);
        ASSERT_EQ(0, symlink(slave, m_Root->Host(logical).c_str()));
    }
    ASSERT_TRUE(StartSimulator("/dev/ttyS9", 9600));
    RunResult run = RunDaemon(*m_Root, kVerboseArgs);
    ASSERT_EQ(0, run.status) << run.err;
    ASSERT_TRUE(WaitForLog("----  Scan RS232 Path [/dev/ttyS0]  ----")) << m_Root->LogText();
    const pid_t pid = daemontier::PidFromFile(*m_Root);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGTERM));

    const int status = ChildWatcher::Get().WaitExit(pid, 15000);
    const std::string log = m_Root->LogText();
    for (int fd : silent)
        close(fd);
    EXPECT_EQ(0, status) << "the daemon did not end before the pass could have" << log;
    EXPECT_NE(std::string::npos, log.find("MirvakD stopped in order on signal 15")) << log;
    EXPECT_EQ(std::string::npos, log.find("Scan RS232 Path [/dev/ttyS9]")) << log;
    EXPECT_EQ(std::string::npos, log.find("Add device")) << log;
    EXPECT_FALSE(m_Root->Exists("/data/TouchPID"));
    KillDaemonsOf(*m_Root);  // one that did not end
}

struct RefusedAtDeviceCase {
    const char* name;
    std::string file;  // the settings file; empty: a link to a valid one
    const char* refusal;
};

TEST_F(SerialDaemon, TheBlockReaderRefusesWhatTheGlobalReaderRefusesAndSaysWhy) {
    const std::string valid =
        "[MirvakA.ini]\nDebugEnableBits 1\n[String]\n\n[Device_No.0]\nPhysical_Address\nSupportPoints 3\n"
        "[EndOfDevice]\n[EndOfFile]";
    const RefusedAtDeviceCase cases[] = {
        {"a link", "", "Refused: it is a symbolic link, which is not followed"},
        {"a file over the limit",
         "[MirvakA.ini]\nDebugEnableBits 1\n[String]\n" + std::string(1100000, '\n') +
             "[Device_No.0]\nPhysical_Address\nSupportPoints 3\n[EndOfDevice]\n[EndOfFile]",
         "Refused: it is larger than the limit of 1048576 bytes"},
    };
    for (const RefusedAtDeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRoot();
        if (c.file.empty()) {
            m_Root->Write("/data/target", valid);
            ASSERT_EQ(
                0, symlink(m_Root->Host("/data/target").c_str(), m_Root->Host("/data/MirvakA.ini").c_str()));
        } else {
            m_Root->Write("/data/MirvakA.ini", c.file);
        }
        ASSERT_TRUE(StartSimulator("/dev/ttyS3", 57600));
        RunResult run = RunDaemon(*m_Root, kVerboseArgs);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(m_Root->WaitFor(
            [&] {
                const std::string text = m_Root->LogText();
                return text.find("Leave DevIniRoutine") != std::string::npos ||
                       text.find("Failed to open parameter file") != std::string::npos;
            },
            kWaitMs))
            << m_Root->LogText();
        const std::string log = m_Root->LogText();
        EXPECT_NE(std::string::npos,
                  log.find(std::string("Failed to open parameter file: /data/MirvakA.ini. ") + c.refusal))
            << log;
        EXPECT_EQ(std::string::npos, log.find("Failed to read parameter file")) << log;
        EXPECT_EQ(std::string::npos, log.find("Read device.[0] parameters")) << log;
        // Neither the file nor the link's target was rewritten.
        EXPECT_EQ(c.file.empty() ? valid : c.file,
                  m_Root->Read(c.file.empty() ? "/data/target" : "/data/MirvakA.ini"));
        KillDaemonsOf(*m_Root);
    }
}

// ---- the start-up probes, seen from outside ----

TEST_F(ScanDaemon, TheStartRunsNoShellAndNamesNoScratchFileInData) {
    m_Root->Write("/proc/version", "Linux version 2.6.32.9 (builder@host) #1\n");
    const std::string trace = m_Root->Host("/execve.txt");
    pid_t tracer = fork();
    if (tracer == 0) {
        ChildWatcher::RestoreChildMask();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("MIRVAK_ROOT", m_Root->Path().c_str(), 1);
        execlp("strace", "strace", "-f", "-qq", "-s", "1024", "-e", "trace=execve,open,openat,creat", "-o",
               trace.c_str(), MIRVAKD_PATH, "-p", "0", "-d", "fffff", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(tracer, 0);
    const bool scanning = m_Root->WaitFor(
        [&] { return m_Root->LogText().find("Loop in endless scan") != std::string::npos; }, kWaitMs);
    // With its last tracee gone strace writes out what it saw and ends.
    for (pid_t daemon : daemontier::RunningDaemonsOf(*m_Root))
        kill(daemon, SIGKILL);
    EXPECT_NE(-2, ChildWatcher::Get().WaitExit(tracer, kWaitMs));
    ASSERT_TRUE(scanning) << m_Root->LogText();

    // Whatever the probes learn, they learn it without a shell and without a
    // file in /data that someone could swap for a link.
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(std::string::npos, line.find("tmpDrvLog")) << line;
        if (line.find("execve(") != std::string::npos) {
            EXPECT_EQ(std::string::npos, line.find("\"-c\"")) << line;
        }
    }
    // What the probes read still arrived.
    EXPECT_NE(std::string::npos, m_Root->LogText().find("Kernel_Version = 2.6.32")) << m_Root->LogText();
    EXPECT_FALSE(m_Root->Exists("/data/tmpDrvLog"));
}

}  // namespace
