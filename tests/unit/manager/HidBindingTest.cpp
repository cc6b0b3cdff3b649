// HID driver binding on a fake /proc and /sys tree: which new_id files get
// which line, in which order, and when nothing may be written.
#include "manager/HidBinding.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "config/GlobalSettings.h"
#include "manager/Manager.h"

namespace {

// Checks the binding calls by their traces: the open and shell handlers append to one list,
// g_Events, so writes and program starts can be compared in one sequence. The fixture gives a test
// a bare tree; the test adds driver directories, USB devices or list text, makes one call, and
// then compares the events, the new_id contents and the log. A return of 1 means the device was
// already served, 0 that the ID was written and -1 that a write failed. The plain tests near the
// end pass text straight to the list scanner and the ID check, and the last test goes through the
// manager's scan turns.
constexpr const char* kGenericDir = "/sys/bus/hid/drivers/hid-generic";
constexpr const char* kMultitouchDir = "/sys/bus/hid/drivers/hid-multitouch";
constexpr const char* kModuleDir = "/sys/module/hid_multitouch/drivers/hid:hid-multitouch";
const std::string kGenericNewId = std::string(kGenericDir) + "/new_id";
const std::string kMultitouchNewId = std::string(kMultitouchDir) + "/new_id";
const std::string kModuleNewId = std::string(kModuleDir) + "/new_id";

// Writes to new_id files and started programs, in the order they happened.
std::vector<std::string> g_Events;
// Lets a test change the tree at the moment a program is started, as the program itself would.
// Empty means that the command has no effect beyond being recorded.
std::function<void(const char*)> g_OnShell;

// Observes only. Because the real open still runs, the tests can read back what was written. The
// event is recorded before that open, so an attempt that then fails is in the list too.
int RecordOpen(const char* logical, int flags, mode_t, int*) {
    // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
    // compared. Write-only and read-write opens both count; reads of the /proc and /sys files do
    // not.
    if ((flags & O_ACCMODE) != O_RDONLY)
        g_Events.push_back(std::string("write ") + logical);
    return 0;  // the real open runs
}

int RecordShell(const char* command, int* result) {
    // Recorded ahead of the hook, so "run" stands before anything the hook brings about.
    g_Events.push_back(std::string("run ") + command);
    if (g_OnShell)
        g_OnShell(command);
    *result = 0;
    // Nonzero tells the seam that the call is answered: no program is started on the test machine.
    return 1;
}

// Builds one block of the kernel's input device list. Product follows Vendor directly, which the
// scanner insists on, and the blank line at the end lets blocks be joined with +.
std::string InputDevice(const char* vendor, const char* product) {
    return std::string("I: Bus=0003 Vendor=") + vendor + " Product=" + product +
           " Version=0110\nN: Name=\"Touch\"\nP: Phys=usb-0000:00:1d.0-1/input0\n\n";
}

class HidBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active()) << "the platform does not map paths under " << fakeroot::Root();
        // The tree outlives a single test. A driver directory left by an earlier one would count
        // as a present driver and change which files are written.
        fakeroot::Remove("/proc");
        fakeroot::Remove("/sys");
        fakeroot::WriteFile("/proc/bus/input/devices", "");
        // One unrelated module: the list is readable, yet names neither hid_multitouch nor
        // usbtouchscreen.
        fakeroot::WriteFile("/proc/modules", "snd 1000 0 - Live 0x0\n");
        g_Events.clear();
        g_OnShell = nullptr;
        // Several tests bind 3c4d:0001 in the same process, so the memory of IDs already written
        // has to be emptied or a later test could miss its write.
        ForgetWrittenIds();
        plat::SetOpenHandler(&RecordOpen);
        plat::SetShellHandler(&RecordShell);
    }
    void TearDown() override {
        // The handlers are global to the process; left in place they would go on recording for
        // tests that do not use this fixture.
        plat::SetOpenHandler(nullptr);
        plat::SetShellHandler(nullptr);
        g_OnShell = nullptr;
    }
    // A driver counts as present by its directory, but the ID can be written only if new_id is
    // there as well; MissingNewIdIsReportedAsFailure makes the directory without it.
    static void MakeDriver(const char* dir) {
        fakeroot::MakeDir(dir);
        fakeroot::WriteFile(std::string(dir) + "/new_id", "");
    }
    // The line ends are part of the fixture: sysfs attributes end in one, so the reader has to
    // strip it before comparing IDs.
    static void AddUsbDevice(const char* name, const char* vendor, const char* product) {
        std::string base = std::string("/sys/bus/usb/devices/") + name;
        fakeroot::WriteFile(base + "/idVendor", std::string(vendor) + "\n");
        fakeroot::WriteFile(base + "/idProduct", std::string(product) + "\n");
    }

    LogCapture m_Log;
};

TEST_F(HidBindingTest, DeviceAlreadyAnInputDeviceCausesNoWrite) {
    MakeDriver(kGenericDir);
    MakeDriver(kMultitouchDir);
    // Vendor and product both match, which settles the matter before the drivers are looked at,
    // although both could take the ID.
    fakeroot::WriteFile("/proc/bus/input/devices", InputDevice("3c4d", "0001"));

    EXPECT_EQ(1, AddPIDintoModuleRoutine("3c4d", "0001"));
    EXPECT_TRUE(g_Events.empty());
    EXPECT_TRUE(m_Log.Has("Under 'cat /proc/bus/input/devices', match device [0001]"));
}

TEST_F(HidBindingTest, BothDriversPresentWritesGenericThenMultitouch) {
    MakeDriver(kGenericDir);
    MakeDriver(kMultitouchDir);
    // Same product under another vendor: a comparison of the product alone would take this for our
    // device and write nothing.
    fakeroot::WriteFile("/proc/bus/input/devices", InputDevice("0eef", "0001"));

    EXPECT_EQ(0, AddPIDintoModuleRoutine("3c4d", "0001"));
    EXPECT_EQ((std::vector<std::string>{"write " + kGenericNewId, "write " + kMultitouchNewId}), g_Events);
    EXPECT_EQ("3 3c4d 0001 103\n", fakeroot::ReadFile(kGenericNewId));
    EXPECT_EQ("3 3c4d 0001 103\n", fakeroot::ReadFile(kMultitouchNewId));
    EXPECT_TRUE(m_Log.Has("Dismatch device [0001]. Didn't list under cat /proc/bus/input/devices"));
    EXPECT_TRUE(m_Log.Has("found inbuilt hid-generic driver in /sys/bus/hid/drivers/hid-generic"));
}

TEST_F(HidBindingTest, NoDriverDirectoriesLoadsTheModuleBeforeWritingItsNewId) {
    // modprobe brings the module's driver directory with it.
    g_OnShell = [](const char* command) {
        // The directory appears only while modprobe runs. A write tried before it would find no
        // new_id, and the call would return -1 instead of 0.
        if (strcmp(command, "modprobe hid-multitouch") == 0)
            MakeDriver(kModuleDir);
    };

    EXPECT_EQ(0, AddPIDintoModuleRoutine("3c4d", "00a1"));
    EXPECT_EQ((std::vector<std::string>{"run modprobe hid-multitouch", "write " + kModuleNewId}), g_Events);
    EXPECT_EQ("3 3c4d 00a1 103\n", fakeroot::ReadFile(kModuleNewId));
    EXPECT_TRUE(m_Log.Has("Do modprobe hid-multitouch success"));
}

TEST_F(HidBindingTest, FailedModprobeIsLoggedAndTheWriteFails) {
    // Replaces the fixture's handler for this test. It must stay without captures to convert to a
    // function pointer, which is why it records into a global.
    plat::SetShellHandler([](const char* command, int* result) {
        g_Events.push_back(std::string("run ") + command);
        *result = 1;
        return 1;
    });

    // The failed modprobe does not end the routine: the write is still tried, and it is the
    // missing new_id that yields -1.
    EXPECT_EQ(-1, AddPIDintoModuleRoutine("3c4d", "0001"));
    EXPECT_TRUE(m_Log.Has("Do modprobe hid-multitouch failed. The module hid-multitouch may not exist."));
    EXPECT_TRUE(m_Log.Has("Module hid-multitouch loaded may be failed."));
    EXPECT_TRUE(m_Log.Has("Add deviceID into hid-multitouch module failed"));
}

TEST_F(HidBindingTest, LoadedModuleIsNotProbedAgain) {
    MakeDriver(kModuleDir);
    // This directory is what makes the module count as loaded here, since /proc/modules does not
    // name it.
    fakeroot::MakeDir("/sys/module/hid_multitouch");

    EXPECT_EQ(0, AddPIDintoModuleRoutine("3c4d", "0001"));
    EXPECT_EQ((std::vector<std::string>{"write " + kModuleNewId}), g_Events);
    EXPECT_FALSE(m_Log.Has("Module hid-multitouch loaded may be failed."));
}

TEST_F(HidBindingTest, DriverDirectoryNamesTheDeviceRegardlessOfCase) {
    MakeDriver(kGenericDir);
    MakeDriver(kMultitouchDir);
    // The kernel names a bound device bus:vendor:product.instance with capital hex digits, while
    // the caller passes "000a" in small ones.
    fakeroot::MakeDir(std::string(kMultitouchDir) + "/0003:3C4D:000A.0001");

    EXPECT_EQ(1, AddPIDintoModuleRoutine("3c4d", "000a"));
    // hid-generic does not name it, so it still gets the ID; hid-multitouch
    // already serves the device and is left alone.
    EXPECT_EQ((std::vector<std::string>{"write " + kGenericNewId}), g_Events);
}

TEST_F(HidBindingTest, ModuleDirectoryIsSearchedForThePidAlone) {
    MakeDriver(kModuleDir);
    fakeroot::MakeDir(std::string(kModuleDir) + "/0003:3C4D:00B2.0004");

    // Only the product is passed, so the entry 0003:3C4D:00B2.0004 is matched on its third field,
    // again across upper and lower case.
    EXPECT_EQ(1, IsPidInModuleMultitouch("00b2"));
    EXPECT_EQ(0, IsPidInModuleMultitouch("00b3"));
    EXPECT_EQ(0, IsPidInSysMultitouch("00b2"));  // directory missing
}

TEST_F(HidBindingTest, SettingsSlotsThatAreNotProductIdsCauseNothing) {
    MakeDriver(kGenericDir);
    MakeDriver(kMultitouchDir);
    GlobalSettings settings{};
    // Only the seventh slot, 00c3, is a product ID: 12G4 and 0x1 hold a character that is no hex
    // digit, one slot is empty and the rest spell NULL. One accepted slot and two drivers make the
    // two writes expected below.
    const char* slots[kDevPidSlots] = {"NULL", "null", "12G4", "",     "0x1",
                                       "NULL", "00c3", "NULL", "NULL", "NULL"};
    for (int i = 0; i < kDevPidSlots; ++i)
        snprintf(settings.DevPID[i], sizeof(settings.DevPID[i]), "%s", slots[i]);

    BindSettingsPids(settings);
    EXPECT_EQ((std::vector<std::string>{"write " + kGenericNewId, "write " + kMultitouchNewId}), g_Events);
    EXPECT_EQ("3 3c4d 00c3 103\n", fakeroot::ReadFile(kMultitouchNewId));
    // Rejected slots are passed over without this message, so it counts the accepted ones.
    EXPECT_EQ(1, m_Log.Count("CheckIniDevPID Get PID"));
}

TEST_F(HidBindingTest, SettingsSlotWithoutTerminatorIsReadWithinItsSlot) {
    GlobalSettings settings{};
    for (int i = 0; i < kDevPidSlots; ++i)
        snprintf(settings.DevPID[i], sizeof(settings.DevPID[i]), "NULL");
    // Overwrites the terminator that snprintf left, so a reader that trusts the string would run
    // on into the next slot's "NULL".
    memcpy(settings.DevPID[0], "ABCDE", 5);  // five characters, no terminator

    BindSettingsPids(settings);
    // Five hex digits are refused as a product ID, so the slot is accepted only because reading
    // stops after four: ABCDE becomes ABCD.
    EXPECT_EQ(1, m_Log.Count("CheckIniDevPID Get PID ABCD"));
}

TEST_F(HidBindingTest, UsbTouchscreenLoadedWarnsOnEveryMatchAndBindsAnyway) {
    MakeDriver(kGenericDir);
    MakeDriver(kMultitouchDir);
    fakeroot::WriteFile("/proc/modules", "usbtouchscreen 20480 0 - Live 0x0\n");
    AddUsbDevice("1-1", "3c4d", "0001");
    AddUsbDevice("1-2", "3c4d", "0002");
    // Another vendor's device; it must neither be reported nor bound.
    AddUsbDevice("1-3", "046d", "c52b");
    fakeroot::MakeDir("/sys/bus/usb/devices/1-1:1.0");  // an interface, no IDs

    CheckVIDinlsusb("3c4d");
    EXPECT_TRUE(m_Log.Has("In lsusb: Get device [3c4d]:[0001]."));
    EXPECT_TRUE(m_Log.Has("In lsusb: Get device [3c4d]:[0002]."));
    EXPECT_FALSE(m_Log.Has("[046d]"));
    EXPECT_EQ(2, m_Log.Count("A non-HID compliant module [usbtoucscreen] is loaded in system. "
                             "Please REMOVE it from system! "));
    EXPECT_EQ(2, m_Log.Count("Found a non-HID compliant module [usbtouchscreen] in lsmod"));
    // Two matching devices times two drivers. The warning about the other module does not hold
    // back the binding.
    EXPECT_EQ(4u, g_Events.size());
    // The file holds the second device's line alone: in this tree a later write replaces the
    // earlier one, and 1-2 is bound after 1-1.
    EXPECT_EQ("3 3c4d 0002 103\n", fakeroot::ReadFile(kMultitouchNewId));
}

// SetUp removed /sys, so there is no USB device directory to list. That must end quietly, without
// a modprobe.
TEST_F(HidBindingTest, NoUsbDeviceListStartsNothing) {
    CheckVIDinlsusb("3c4d");
    EXPECT_TRUE(g_Events.empty());
}

TEST_F(HidBindingTest, ModuleLoadedByListOrBuiltIn) {
    fakeroot::WriteFile("/proc/modules", "hid_multitouch 1 0 - Live 0x0\nusbtouchscreen 2 0 - Live 0x0\n");
    // Returns 0 when the module is found and -1 when it is not. The first name is looked up in the
    // list, the second under /sys/module.
    EXPECT_EQ(0, CheckModuleLoaded("usbtouchscreen", "usbtouchscreen"));
    // The list names modules with underscores, so hid-multitouch is found
    // only through its /sys/module directory.
    EXPECT_EQ(-1, CheckModuleLoaded("hid-multitouch", "hid_multitouch"));
    fakeroot::MakeDir("/sys/module/hid_multitouch");
    EXPECT_EQ(0, CheckModuleLoaded("hid-multitouch", "hid_multitouch"));
    EXPECT_TRUE(
        m_Log.Has("Module hid-multitouch is build-in kernel. Path [/sys/module/hid_multitouch] is "
                  "existed in system."));

    fakeroot::WriteFile("/proc/modules", "");
    EXPECT_EQ(-1, CheckModuleLoaded("usbtouchscreen", "usbtouchscreen"));
    EXPECT_TRUE(
        m_Log.Has("No non-HID compliant module [usbtouchscreen] found both in kernel or module "
                  "list. There's no path [/sys/module/usbtouchscreen]"));
    // The question alone has no side effects: it neither loads a module nor writes an ID.
    EXPECT_TRUE(g_Events.empty());
}

TEST_F(HidBindingTest, MissingNewIdIsReportedAsFailure) {
    fakeroot::MakeDir(kGenericDir);
    fakeroot::MakeDir(kMultitouchDir);
    EXPECT_EQ(-1, AddPIDintoModuleRoutine("3c4d", "0001"));
    EXPECT_TRUE(m_Log.Has("Add deviceID into hid-generic module failed"));
    EXPECT_TRUE(m_Log.Has("Add deviceID into hid-multitouch module failed"));
    // The open must not create the file. A new_id made by the daemon itself would turn a missing
    // kernel interface into an apparent success.
    EXPECT_FALSE(fakeroot::Exists(kGenericNewId));
}

// ---- the scanner of /proc/bus/input/devices, on text ----

struct InputDevicesCase {
    const char* name;
    std::string text;
    const char* pid;
    int expected;
};

// The vendor and product words must be neighbours on the line. A vendor at the very end of the
// text has no next word, and the scanner must stop there.
TEST(InputDevicesListPid, FindsTheMakersProductOnly) {
    const std::string first = InputDevice("3c4d", "0001");
    const std::string second = InputDevice("3c4d", "0002");
    const InputDevicesCase cases[] = {
        {"first of two", first + second, "0001", 1},
        {"second of two", first + second, "0002", 1},
        {"not listed", first + second, "0003", 0},
        {"other vendor", InputDevice("0eef", "0002"), "0002", 0},
        {"other vendor before ours", InputDevice("0eef", "0001") + second, "0002", 1},
        {"product not right after vendor", "I: Bus=0003 Vendor=3c4d Version=1 Product=0001\n", "0001", 0},
        {"vendor is the last word", "I: Bus=0003 Vendor=3c4d", "0001", 0},
        {"empty", "", "0001", 0},
        {"tabs and no line end", "Vendor=3c4d\tProduct=00a0", "00a0", 1},
    };
    // The text goes in with its length, so the scanner has to keep to that bound and not look for
    // a terminator.
    for (const InputDevicesCase& c : cases)
        EXPECT_EQ(c.expected, InputDevicesListPid(c.text.data(), c.text.size(), c.pid)) << c.name;
}

// A word longer than the scanner's room keeps its beginning. In the first text that is all x, so
// the Product at its far end is lost; in the second the kept part starts with Product=0001 and
// matches.
TEST(InputDevicesListPid, OverlongWordIsCutNotOverrun) {
    std::string text = "Vendor=3c4d " + std::string(500, 'x') + "Product=0001";
    EXPECT_EQ(0, InputDevicesListPid(text.data(), text.size(), "0001"));
    std::string kept = "Vendor=3c4d Product=0001" + std::string(500, 'x');
    EXPECT_EQ(1, InputDevicesListPid(kept.data(), kept.size(), "0001"));
}

// Stricter than strtoul in base 16, which would accept the prefix in "0x1" and the leading blank
// in " 001".
TEST(IsHexProductId, AcceptsOneToFourHexDigits) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"0001", 1}, {"a", 1},    {"00aF", 1}, {"", 0},     {"12345", 0},
                 {"12G4", 0}, {"NULL", 0}, {"0x1", 0},  {" 001", 0}, {"00-1", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, IsHexProductId(c.text)) << c.text;
}

}  // namespace

// A maker's USB device that no driver takes, on a kernel without
// hid-multitouch: turn after turn of the scan loop starts modprobe once, and
// says once, at the default log bits, that it failed.
TEST_F(HidBindingTest, AMissingModuleIsAskedForOnceARunAndItsFailureToldOnce) {
    AddUsbDevice("1-1", "3c4d", "0001");
    fakeroot::MakeDir("/dev");
    plat::SetShellHandler([](const char* command, int* result) {
        g_Events.push_back(std::string("run ") + command);
        *result = 1;
        return 1;
    });
    DebugEnableBits = DBG_MAIN;  // what a daemon without settings logs
    GlobalSettings settings{};
    // With a limit of 0 the scan turn would make no pass at all, and the test would hold without
    // testing anything.
    settings.MaxDeviceNums = 1;
    settings.ScanInterface = 1;
    CManager manager(settings);
    for (int turn = 0; turn < 20; ++turn)
        manager.ScanTurn();

    int starts = 0;
    // A comparison adds 1 when true; find gives 0 only for events that begin with "run ".
    for (const std::string& event : g_Events)
        starts += event.find("run ") == 0;
    // Together with the next check this shows that modprobe was the only program started in the
    // twenty turns, not just that it was started once.
    EXPECT_EQ(1, starts);
    EXPECT_EQ(1, std::count(g_Events.begin(), g_Events.end(), "run modprobe hid-multitouch"));
    EXPECT_EQ(1, m_Log.Count("Do modprobe hid-multitouch failed. The module hid-multitouch may not exist."));
    EXPECT_EQ(1, m_Log.Count("Please rebuild kernel to make hid-multitouch as a module in system."));
}
