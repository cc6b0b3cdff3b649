// Only the event nodes of this daemon's own virtual devices get read and
// write access for everyone; other input devices keep their modes.
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "device/EventNodeAccess.h"

namespace {

// Not an open descriptor: the number just has to match in AnswerSysName, which leaves requests on
// other descriptors unanswered.
constexpr int kFakeUinputFd = 4711;

const char* g_SysName = nullptr;  // what UI_GET_SYSNAME answers; nullptr: unknown request

// Returns 1 when the request was answered here, with *result as the ioctl's return value and errno
// set on failure, and 0 to decline it.
int AnswerSysName(int fd, unsigned long request, void* arg, int* result) {
    if (fd != kFakeUinputFd)
        return 0;
    // Type and number are compared rather than the whole request, because the request also encodes
    // the caller's buffer size: UI_GET_SYSNAME(64) is not equal to UI_GET_SYSNAME(0).
    if (_IOC_TYPE(request) == _IOC_TYPE(UI_GET_SYSNAME(0)) &&
        _IOC_NR(request) == _IOC_NR(UI_GET_SYSNAME(0)) && g_SysName) {
        // The size encoded in the request is the caller's buffer length, so it bounds the copy.
        snprintf(static_cast<char*>(arg), _IOC_SIZE(request), "%s", g_SysName);
        *result = (int)strlen(g_SysName);
    } else {
        errno = EINVAL;
        *result = -1;
    }
    return 1;
}

// The keyboard's vendor differs, so event3 must stay out. The second block puts mouse1 before
// event9, and the last ends in a space with no blank line after it, so the parser has to cope with
// both.
const char kProcDevices[] =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "H: Handlers=sysrq kbd event3 leds\n"
    "\n"
    "I: Bus=0006 Vendor=3c4d Product=0020 Version=0001\n"
    "N: Name=\"OrvaneTouch_VirtualDevice\"\n"
    "H: Handlers=mouse1 event9\n"
    "\n"
    "I: Bus=0006 Vendor=3c4d Product=0030 Version=0001\n"
    "N: Name=\"OrvaneTouch_VirtualPen\"\n"
    "H: Handlers=event10 \n";

class EventNodeAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the removals below name system paths; a failed assertion leaves
        // SetUp before they run.
        ASSERT_TRUE(fakeroot::Active());
        fakeroot::Remove("/dev/input");
        fakeroot::Remove("/sys/devices/virtual/input");
        // A device list left by an earlier test could otherwise feed the fallback lookup.
        fakeroot::Remove("/proc/bus/input");
        fakeroot::MakeDir("/dev/input");
        plat::SetIoctlHandler(AnswerSysName);
    }
    void TearDown() override {
        plat::SetIoctlHandler(nullptr);
        g_SysName = nullptr;
    }

    // A character device node under the fake root (root may make them).
    bool MakeNode(const std::string& logical, mode_t mode) {
        const std::string host = fakeroot::Host(logical);
        if (mknod(host.c_str(), S_IFCHR | mode, makedev(1, 3)) != 0)
            return false;
        // mknod applies the umask, chmod does not: under umask 022 a requested 0666 would end up
        // as 0644.
        return chmod(host.c_str(), mode) == 0;
    }
    mode_t Mode(const std::string& logical) {
        struct stat64 st;
        if (lstat64(fakeroot::Host(logical).c_str(), &st) != 0)
            return 0;
        // Drops the file type bits. A missing node yields 0, which matches none of the modes the
        // tests expect.
        return st.st_mode & 07777;
    }
};

TEST(EventNodeNames, OnlyEventEntries) {
    EXPECT_EQ(9, EventNodeNumber("event9"));
    EXPECT_EQ(12, EventNodeNumber("event12"));
    EXPECT_EQ(-1, EventNodeNumber("event"));
    // Trailing characters reject the name instead of reading it as event1.
    EXPECT_EQ(-1, EventNodeNumber("event1x"));
    EXPECT_EQ(-1, EventNodeNumber("mouse1"));
    EXPECT_EQ(-1, EventNodeNumber("."));
}

TEST(EventNodeNames, ProcListNamesOnlyOurVendor) {
    int numbers[8];
    ASSERT_EQ(2, FindVendorEventNodes(kProcDevices, 0x3C4D, numbers, 8));
    EXPECT_EQ(9, numbers[0]);
    EXPECT_EQ(10, numbers[1]);
    EXPECT_EQ(1, FindVendorEventNodes(kProcDevices, 0x3C4D, numbers, 1));  // bounded
    EXPECT_EQ(0, FindVendorEventNodes("", 0x3C4D, numbers, 8));
}

TEST_F(EventNodeAccessTest, GrantsOwnNodeFoundThroughSysName) {
    if (!MakeNode("/dev/input/event9", 0600) || !MakeNode("/dev/input/event3", 0600))
        GTEST_SKIP() << "cannot make device nodes here";
    fakeroot::MakeDir("/sys/devices/virtual/input/input7/event9");
    g_SysName = "input7";
    // The result counts the nodes granted; a group of -1 means no access group, hence 0666.
    EXPECT_EQ(1, GrantEventNodeAccess(kFakeUinputFd, -1));
    EXPECT_EQ(0666u, Mode("/dev/input/event9"));
    EXPECT_EQ(0600u, Mode("/dev/input/event3"));  // the keyboard keeps its mode
}

TEST_F(EventNodeAccessTest, AnAccessGroupGetsTheNodesAndOthersNothing) {
    if (!MakeNode("/dev/input/event9", 0600))
        GTEST_SKIP() << "cannot make device nodes here";
    fakeroot::MakeDir("/sys/devices/virtual/input/input7/event9");
    g_SysName = "input7";
    EXPECT_EQ(1, GrantEventNodeAccess(kFakeUinputFd, 4321));
    EXPECT_EQ(0660u, Mode("/dev/input/event9"));
    struct stat64 st;
    ASSERT_EQ(0, lstat64(fakeroot::Host("/dev/input/event9").c_str(), &st));
    // MakeNode sets no group, so this one comes from the grant.
    EXPECT_EQ(4321u, st.st_gid);
}

TEST_F(EventNodeAccessTest, FallsBackToProcListWithoutSysName) {
    if (!MakeNode("/dev/input/event9", 0600) || !MakeNode("/dev/input/event10", 0600) ||
        !MakeNode("/dev/input/event3", 0600))
        GTEST_SKIP() << "cannot make device nodes here";
    fakeroot::WriteFile("/proc/bus/input/devices", kProcDevices);
    // g_SysName is still null, so the sysfs name request fails with EINVAL and the vendor's two
    // nodes come from the list.
    EXPECT_EQ(2, GrantEventNodeAccess(kFakeUinputFd, -1));
    EXPECT_EQ(0666u, Mode("/dev/input/event9"));
    EXPECT_EQ(0666u, Mode("/dev/input/event10"));
    EXPECT_EQ(0600u, Mode("/dev/input/event3"));
}

TEST_F(EventNodeAccessTest, LeavesWhatIsNotACharacterDeviceAlone) {
    fakeroot::WriteFile("/dev/input/event9", "not a node");
    chmod(fakeroot::Host("/dev/input/event9").c_str(), 0600);
    fakeroot::MakeDir("/sys/devices/virtual/input/input7/event9");
    g_SysName = "input7";
    // The lookup succeeds, so the result is 0 granted rather than -1; the file type alone keeps
    // event9 out.
    EXPECT_EQ(0, GrantEventNodeAccess(kFakeUinputFd, -1));
    EXPECT_EQ(0600u, Mode("/dev/input/event9"));
}

TEST_F(EventNodeAccessTest, SysNameThatLeavesTheFolderIsRefused) {
    if (!MakeNode("/dev/input/event9", 0600))
        GTEST_SKIP() << "cannot make device nodes here";
    // The folder that "../event9" would reach does exist, so the refusal cannot come from a
    // missing path.
    fakeroot::MakeDir("/sys/devices/virtual/event9");
    g_SysName = "../event9";  // not a plain name: nothing is looked up through it
    EXPECT_EQ(-1, GrantEventNodeAccess(kFakeUinputFd, -1));
    EXPECT_EQ(0600u, Mode("/dev/input/event9"));
    EXPECT_EQ(-1, GrantEventNodeAccess(-1, -1));
}

}  // namespace
