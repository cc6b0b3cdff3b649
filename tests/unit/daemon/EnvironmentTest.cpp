// The environment probes: what they make of /proc/version, the USB device
// list and the release, read directly under a test root, with no program
// started and no scratch file made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Environment.h"
#include "daemon/EnvironmentProbe.h"
#include "daemon/Signals.h"

namespace {

// The comma operator runs fakeroot::Root() while the globals are initialised, so the root exists
// before a test body asks for a path under it.
const bool kRootMade = (fakeroot::Root(), true);

TEST(EnvironmentParse, AndroidRelease) {
    const struct {
        const char* word;
        int32_t major, minor;
    } cases[] = {{"10", 10, 0}, {"4.4.2", 4, 4}, {"2.3", 2, 3}, {"", 0, 0}, {"R", 0, 0}, {"11.x", 11, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Both start at -1, which no case expects, so the zeros for "" and "R" must have been
        // written by the parser. "4.4.2" gives 4 and 4 and drops the third number; "11.x" keeps 11
        // and takes 0 as its minor.
        int32_t major = -1, minor = -1;
        ParseAndroidRelease(c.word, major, minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(EnvironmentParse, KernelVersionAndCommandShift) {
    const struct {
        const char* text;
        // In this table the shift is 1 for 2.6 kernels up to patch 34 and 0 from patch 35: 2.6.34
        // gives 1, while 2.6.35, 3.4.0 and 2.4.20 give 0. Text without a number parses to 0.0.0,
        // which also yields 0.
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

// ---- the probes on a test root, with every program start recorded ----

std::vector<std::string> g_Ran;

// Takes the place of the shell while a fixture test runs: the command line is kept in g_Ran and a
// nonzero result is reported. TearDown expects g_Ran to be empty, so a started program fails the
// test even if its probe copes with the result.
int RecordProgram(const char* line, int* result) {
    g_Ran.emplace_back(line);
    *result = 127;
    return 1;
}

class EnvironmentProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion returns from SetUp at once, so the folders below are removed only
        // when the root is active.
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        for (const char* folder : {"/data", "/proc", "/sys"})
            fakeroot::Remove(folder);
        fakeroot::MakeDir("/data");
        fakeroot::MakeDir("/proc");
        g_Ran.clear();
        // The probes deliver their results in globals, which outlive a test. Zeroing them keeps
        // one test's version from satisfying the next test's checks.
        AndroidVersionMajor = AndroidVersionMinor = 0;
        KernelVersionMajor = KernelVersionMinor = KernelVersionPatch = 0;
        plat::SetShellHandler(RecordProgram);
    }
    void TearDown() override {
        plat::SetShellHandler(nullptr);
        for (const char* folder : {"/proc", "/sys"})
            fakeroot::Remove(folder);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(g_Ran.empty()) << "a probe started " << g_Ran.front();
        // Nothing is captured through a file any more; a name planted there
        // is never touched.
        EXPECT_FALSE(fakeroot::Exists("/data/tmpDrvLog"));
    }
    // The IDs are written just as given: the caller supplies the newline and chooses the letter
    // case, which the device list test relies on.
    static void UsbDevice(const std::string& name, const char* vendor, const char* product) {
        fakeroot::MakeDir("/sys/bus/usb/devices/" + name);
        fakeroot::WriteFile("/sys/bus/usb/devices/" + name + "/idVendor", vendor);
        fakeroot::WriteFile("/sys/bus/usb/devices/" + name + "/idProduct", product);
    }
    LogCapture m_Log;
};

TEST_F(EnvironmentProbe, ReadsTheKernelVersionFromProc) {
    fakeroot::WriteFile("/proc/version",
                        "Linux version 2.6.32.9-perf (b@h) (gcc version 4.6) #1 SMP PREEMPT Mon Jan 1\n");
    GetKernelVersion();
    EXPECT_EQ(KernelVersionMajor, 2);
    EXPECT_EQ(KernelVersionMinor, 6);
    EXPECT_EQ(KernelVersionPatch, 32);
    EXPECT_TRUE(LogCapture::Has("Kernel_Version = 2.6.32"));

    fakeroot::Remove("/proc/version");
    // Without this reset the 2 from the first read would still be there, and the check below could
    // not tell what the failed read left behind.
    KernelVersionMajor = 0;
    GetKernelVersion();
    EXPECT_EQ(KernelVersionMajor, 0);
    EXPECT_TRUE(LogCapture::Has("Get Kernel Version failed"));
}

// A test system has no Android properties: under a root the release can
// be given as a file, read before the system is asked.
TEST_F(EnvironmentProbe, ReleaseFileUnderTheRootComesBeforeTheSystem) {
    struct Case {
        const char* file;
        int major, minor;
    } cases[] = {{"2.3\n", 2, 3}, {"10", 10, 0}, {"4.4.2 extra words\n", 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fakeroot::MakeDir("/data/property");
        fakeroot::WriteFile("/data/property/ro.build.version.release", c.file);
        GetAndroidVersion();
        EXPECT_EQ(c.major, AndroidVersionMajor);
        EXPECT_EQ(c.minor, AndroidVersionMinor);
    }
    // Without the file, a system without Android properties has no release.
    fakeroot::Remove("/data/property");
    AndroidVersionMajor = AndroidVersionMinor = 0;
    GetAndroidVersion();
    EXPECT_EQ(0, AndroidVersionMajor);
    EXPECT_TRUE(LogCapture::Has("Get Android Version failed"));
}

TEST_F(EnvironmentProbe, ListsTheMakersDevicesAndNamesTheProcessor) {
    // The vendor ID is matched without regard to case: "3c4d" and "3C4D" are both listed, "046d"
    // is not. Three devices and one interface folder therefore give a count of 2.
    UsbDevice("1-1", "3c4d\n", "0001\n");
    UsbDevice("1-2", "046d\n", "c31c\n");
    UsbDevice("2-1", "3C4D\n", "00a1\n");
    fakeroot::MakeDir("/sys/bus/usb/devices/1-1:1.0");  // an interface: no IDs
    ListYRVEUsbDevice();
    GetCPUinfo();
    EXPECT_EQ(2, m_Log.Count("All avaialbe connected USB Device #"));
    EXPECT_TRUE(LogCapture::Has("PID: 0001"));
    EXPECT_TRUE(LogCapture::Has("PID: 00a1"));
    EXPECT_FALSE(LogCapture::Has("c31c"));
    // The processor name comes from the running machine and not from the test root, so the
    // expected text is built from the same system call.
    struct utsname name;
    ASSERT_EQ(0, uname(&name));
    EXPECT_TRUE(LogCapture::Has(std::string("CPU = ") + name.machine));

    // Without a USB device list the start goes on.
    fakeroot::Remove("/sys");
    ListYRVEUsbDevice();
    EXPECT_TRUE(LogCapture::Has("List YRVE USB Device failed"));
}

TEST_F(EnvironmentProbe, StartProbeSetsTheShiftAndTakesSignalUSR2) {
    if (getuid() != 0)
        GTEST_SKIP() << "the start probe ends a process that is not root";
    fakeroot::MakeDir("/data/property");
    fakeroot::WriteFile("/data/property/ro.build.version.release", "2.3.7\n");
    fakeroot::WriteFile("/proc/version", "Linux version 2.6.32.9 (b@h)\n");
    UsbDevice("1-1", "3c4d\n", "0001\n");
    CmdShiftLength = 0;
    bDeviceExistCheck.store(0);
    // The planted files lead to both results: release 2.3.7 gives major 2, and kernel 2.6.32 lies
    // below 2.6.35, so the shift becomes 1.
    GetEnvironment();
    EXPECT_EQ(AndroidVersionMajor, 2);
    EXPECT_EQ(CmdShiftLength, 1);
    // The handler stays installed: two signals, two requests.
    for (int round = 0; round < 2; ++round) {
        raise(SIGUSR2);
        // The exchange reads the flag and clears it, so the second round passes only if the second
        // signal set it again. Had the handler been dropped after one delivery, the default action
        // of SIGUSR2 would end the test program.
        EXPECT_EQ(bDeviceExistCheck.exchange(0), 1);
    }
    // The disposition and the shift belong to the whole process, so both are put back for the
    // tests that follow.
    signal(SIGUSR2, SIG_DFL);
    CmdShiftLength = 0;
}

}  // namespace
