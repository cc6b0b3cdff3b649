// The environment probes: what they make of the commands' output, that a
// failing command is not run again, that the scratch file is gone after each
// probe, and the shell runner on a real shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Environment.h"
#include "daemon/EnvironmentProbe.h"
#include "daemon/Signals.h"
#include "platform/Platform.h"

namespace {

const bool kRootMade = (fakeroot::Root(), true);

TEST(EnvironmentParse, AndroidRelease) {
    const struct {
        const char* word;
        int32_t major, minor;
    } cases[] = {{"10", 10, 0}, {"4.4.2", 4, 4}, {"2.3", 2, 3}, {"", 0, 0}, {"R", 0, 0}, {"11.x", 11, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        int32_t major = -1, minor = -1;
        ParseAndroidRelease(c.word, major, minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(EnvironmentParse, KernelVersionAndCommandShift) {
    const struct {
        const char* text;
        int32_t major, minor, patch, shift;
    } cases[] = {
        {"Linux version 2.6.32.9-g1a2b3c (builder@host) (gcc version 4.4.3) #1 PREEMPT", 2, 6, 32, 1},
        {"Linux version 2.6.35 (builder@host) (gcc version 4.4.3) #1", 2, 6, 35, 0},
        {"Linux version 2.6.34-dirty", 2, 6, 34, 1},
        {"Linux version 2.6.0", 2, 6, 0, 1},
        {"Linux version 3.4.0-gabc (x@y)", 3, 4, 0, 0},
        {"Linux version 5.10.0-28-amd64 (debian-kernel@lists.debian.org)", 5, 10, 0, 0},
        {"Linux version 2.4.20", 2, 4, 20, 0},
        {"Linux version", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t major = -1, minor = -1, patch = -1;
        ParseKernelVersion(c.text, strlen(c.text), major, minor, patch);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
        EXPECT_EQ(CmdShiftFor(major, minor, patch), c.shift);
    }
}

// ---- the probes against a scripted shell ----

struct ScriptedCommand {
    std::string command;  // the command without its redirections
    int status;
    std::string output;
};
std::vector<ScriptedCommand> g_Script;
std::vector<std::string> g_Ran;

// Answers "<cmd> 1>/dev/null 2>/dev/null" with the status and
// "<cmd> 1><file> 2>&1" by writing the output into the file.
int ScriptedShell(const char* line, int* result) {
    g_Ran.emplace_back(line);
    std::string text(line);
    const std::string discard = " 1>/dev/null 2>/dev/null";
    bool capture = text.size() > discard.size() &&
                   text.compare(text.size() - discard.size(), discard.size(), discard) != 0;
    std::string command =
        capture ? text.substr(0, text.find(" 1>")) : text.substr(0, text.size() - discard.size());
    for (const ScriptedCommand& entry : g_Script) {
        if (entry.command != command)
            continue;
        if (capture && entry.status == 0) {
            size_t from = text.find(" 1>") + 3;
            std::string path = text.substr(from, text.find(' ', from) - from);
            FILE* file = fopen(path.c_str(), "w");
            if (file) {
                fputs(entry.output.c_str(), file);
                fclose(file);
            }
        }
        *result = entry.status;
        return 1;
    }
    *result = 127;
    return 1;
}

class EnvironmentProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        g_Script.clear();
        g_Ran.clear();
        AndroidVersionMajor = AndroidVersionMinor = 0;
        KernelVersionMajor = KernelVersionMinor = KernelVersionPatch = 0;
        plat::SetShellHandler(ScriptedShell);
    }
    void TearDown() override { plat::SetShellHandler(nullptr); }
    LogCapture m_Log;
};

TEST_F(EnvironmentProbe, ReadsTheVersionsAndRemovesTheScratchFile) {
    const std::string cat = "cat " + fakeroot::Host("/proc/version");
    g_Script = {
        {"getprop ro.build.version.release", 0, "4.4.2\n"},
        {cat, 0, "Linux version 2.6.32.9-perf (b@h) (gcc version 4.6) #1 SMP PREEMPT Mon Jan 1\n"},
    };
    GetAndroidVersion();
    EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));
    GetKernelVersion();
    EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));

    EXPECT_EQ(AndroidVersionMajor, 4);
    EXPECT_EQ(AndroidVersionMinor, 4);
    EXPECT_EQ(KernelVersionMajor, 2);
    EXPECT_EQ(KernelVersionMinor, 6);
    EXPECT_EQ(KernelVersionPatch, 32);
    EXPECT_TRUE(LogCapture::Has("Android Version: 4.4"));
    EXPECT_TRUE(LogCapture::Has("Kernel_Version = 2.6.32"));
    // Each command ran twice: its status first, then its capture.
    ASSERT_EQ(g_Ran.size(), 4u);
    EXPECT_EQ(g_Ran[0], "getprop ro.build.version.release 1>/dev/null 2>/dev/null");
    EXPECT_EQ(g_Ran[1].rfind("getprop ro.build.version.release 1>", 0), 0u);
    EXPECT_EQ(g_Ran[2], cat + " 1>/dev/null 2>/dev/null");
}

// A test system has no Android properties: under a root the release can
// be given as a file, read before the system is asked, so the release seam
// does not depend on how the system would be asked.
TEST_F(EnvironmentProbe, ReleaseFileUnderTheRootComesBeforeTheSystem) {
    struct Case {
        const char* file;
        int major, minor;
    } cases[] = {{"2.3\n", 2, 3}, {"10", 10, 0}, {"4.4.2 extra words\n", 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fakeroot::MakeDir("/data/property");
        fakeroot::WriteFile("/data/property/ro.build.version.release", c.file);
        g_Script = {{"getprop ro.build.version.release", 0, "9\n"}};
        g_Ran.clear();
        GetAndroidVersion();
        EXPECT_EQ(c.major, AndroidVersionMajor);
        EXPECT_EQ(c.minor, AndroidVersionMinor);
        EXPECT_TRUE(g_Ran.empty()) << "no command runs: " << (g_Ran.empty() ? "" : g_Ran[0]);
        EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));
    }
    // Without the file the system is asked as before.
    fakeroot::Remove("/data/property");
    GetAndroidVersion();
    EXPECT_EQ(9, AndroidVersionMajor);
    EXPECT_EQ(2u, g_Ran.size());
}

TEST_F(EnvironmentProbe, FailingCommandRunsOnceAndLeavesZeros) {
    g_Script = {{"getprop ro.build.version.release", 1, "9\n"}};
    GetAndroidVersion();
    EXPECT_EQ(g_Ran.size(), 1u);
    EXPECT_EQ(AndroidVersionMajor, 0);
    EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));
    EXPECT_TRUE(LogCapture::Has("Command getprop ro.build.version.release output to /dev/null failed."));
    EXPECT_TRUE(LogCapture::Has("Get Android Version failed"));

    // Without busybox the listing gives up and the start goes on.
    ListYRVEUsbDevice();
    EXPECT_TRUE(LogCapture::Has("List YRVE USB Device failed"));
}

TEST_F(EnvironmentProbe, ListsTheMakersDevicesAndJoinsTheProcessorWords) {
    g_Script = {
        {"busybox lsusb", 0,
         "Bus 001 Device 002: ID 3c4d:0001\nBus 001 Device 003: ID 046d:c31c\nBus 002 Device 004: ID "
         "3c4d:00a1\n"},
        {"uname -m", 0, "armv7l extra\n"},
    };
    ListYRVEUsbDevice();
    GetCPUinfo();
    EXPECT_TRUE(LogCapture::Has("All avaialbe connected USB Device #1. PID: 0001"));
    EXPECT_TRUE(LogCapture::Has("All avaialbe connected USB Device #2. PID: 00a1"));
    EXPECT_FALSE(LogCapture::Has("c31c"));
    EXPECT_TRUE(LogCapture::Has("CPU = armv7lextra"));
    EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));
}

TEST_F(EnvironmentProbe, StartProbeSetsTheShiftAndTakesSignalUSR2) {
    if (getuid() != 0)
        GTEST_SKIP() << "the start probe ends a process that is not root";
    g_Script = {
        {"getprop ro.build.version.release", 0, "2.3.7\n"},
        {"cat " + fakeroot::Host("/proc/version"), 0, "Linux version 2.6.32.9 (b@h)\n"},
        {"uname -m", 0, "armv5tel\n"},
        {"busybox lsusb", 0, "Bus 001 Device 002: ID 3c4d:0001\n"},
    };
    CmdShiftLength = 0;
    bDeviceExistCheck.store(0);
    GetEnvironment();
    EXPECT_EQ(AndroidVersionMajor, 2);
    EXPECT_EQ(CmdShiftLength, 1);
    EXPECT_EQ(g_Ran.size(), 8u);
    EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));
    // The handler stays installed: two signals, two requests.
    for (int round = 0; round < 2; ++round) {
        raise(SIGUSR2);
        EXPECT_EQ(bDeviceExistCheck.exchange(0), 1);
    }
    signal(SIGUSR2, SIG_DFL);
    CmdShiftLength = 0;
}

// ---- the runner on the system's shell ----

class ShellRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        plat::SetShellHandler(nullptr);
    }
    static std::string ReadAndClose(FILE* output) {
        std::string text;
        char chunk[256];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), output)) > 0)
            text.append(chunk, got);
        fclose(output);
        return text;
    }
};

TEST_F(ShellRunner, CapturesStandardOutputAndErrorWithoutOverwriting) {
    FILE* output = RunShellCommand("(echo out; echo err >&2)", kScratchFilePath);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(ReadAndClose(output), "out\nerr\n");
}

TEST_F(ShellRunner, FailingCommandGivesNothing) {
    EXPECT_EQ(RunShellCommand("(echo printed; exit 3)", kScratchFilePath), nullptr);
}

TEST_F(ShellRunner, ScratchLinkIsNotFollowed) {
    fakeroot::WriteFile("/data/victim", "precious\n");
    ASSERT_EQ(symlink(fakeroot::Host("/data/victim").c_str(), fakeroot::Host("/data/tmpDrvLog").c_str()), 0);
    FILE* output = RunShellCommand("echo captured", kScratchFilePath);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(ReadAndClose(output), "captured\n");
    EXPECT_EQ(fakeroot::ReadFile("/data/victim"), "precious\n");
}

}  // namespace
