// USB discovery against hidraw nodes answered through the seam: which nodes a
// pass opens and adds, and what a node's identity does to the verdict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHidraw.h"
#include "base/EnvironmentValues.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "manager/UsbDiscovery.h"

namespace {

// The comma expression calls fakeroot::Root() while statics are initialised, before the first test
// body runs.
const bool kRootMade = (fakeroot::Root(), true);

// What the pass needs of a manager: the settings, the count, the owned paths
// and the adding of a device (here only recorded).
struct RecordingManager {
    // Has no initialiser, so it must be pointed at settings before the first pass.
    GlobalSettings* m_pSettings;
    int16_t m_DeviceCount = 0;
    std::vector<std::string> owned;
    std::vector<std::string> added;
    // Runs parallel to added: entry i is the verdict handed over with path i.
    std::vector<uint8_t> unverifiedWhenAdded;

    // Answers 0 when the path is owned and -1 when it is not, so the result must not be read as a
    // boolean.
    int IsPortObjExisted(const char* path) {
        for (const std::string& own : owned)
            if (own == path)
                return 0;
        return -1;
    }
    // With 0 for every path no port is ever held back, so repeated passes depend on ownership and
    // the device limit alone.
    int IsPortResting(const char*) { return 0; }
    // Owning the path makes the next pass skip the node, and raising the count lets the limit stop
    // a pass midway; without these two steps a second pass would add the same node again.
    void AddandInitDevice(const char* path, uint8_t unverified) {
        added.emplace_back(path);
        unverifiedWhenAdded.push_back(unverified);
        owned.emplace_back(path);
        ++m_DeviceCount;
    }
};

class UsbDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        fakeroot::Remove("/dev");
        fakeroot::MakeDir("/dev");
        m_Settings = GlobalSettings{};
        m_Settings.MaxDeviceNums = 10;
        // The manager holds a pointer, so a limit that a test sets later in m_Settings applies to
        // its next pass.
        m_Manager.m_pSettings = &m_Settings;
        // The version is global and one test changes it; 5.10 is a kernel on which the product
        // name is asked.
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
    }
    GlobalSettings m_Settings{};
    RecordingManager m_Manager;
    LogCapture m_Log;
    FakeHidraw m_Hidraw;
};

TEST_F(UsbDiscovery, PassWalksEveryNodeInNumberOrderAndSkipsGapsAndForeignVendors) {
    // A keyboard, a webcam and a few gadgets push panels to hidraw10 and on.
    HidrawNode keyboard;
    keyboard.vendor = 0x046D;
    m_Hidraw.Add(1, keyboard);
    for (int index : {100, 10, 3, 9, 12})
        m_Hidraw.Add(index, HidrawNode{});
    // Entries that are no hidraw node, or name one a second way.
    for (const char* other : {"/dev/hidraw", "/dev/hidraw011", "/dev/hidraw1x", "/dev/hidraw1234567890",
                              "/dev/hidrawx", "/dev/uhid", "/dev/hidraw_12"})
        m_Hidraw.AddPath(other, HidrawNode{});

    for (int pass = 0; pass < 2; ++pass)
        UsbPass(m_Manager);

    EXPECT_EQ(m_Manager.added, (std::vector<std::string>{"/dev/hidraw3", "/dev/hidraw9", "/dev/hidraw10",
                                                         "/dev/hidraw12", "/dev/hidraw100"}));
    EXPECT_EQ(m_Settings.DefaultIAPType, IAP_FW);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw0"), 0);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw011"), 0);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw1234567890"), 0);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw_12"), 0);
    // Owned nodes are not opened again; the keyboard is examined on every pass.
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw3"), 1);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw100"), 1);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw1"), 2);
    EXPECT_EQ(LogCapture::Count("Vendor ID 046D is not compatible"), 2);
    EXPECT_EQ(LogCapture::Count("Portpath [/dev/hidraw3] is already created"), 1);
    EXPECT_EQ(LogCapture::Count("Portpath [/dev/hidraw12] is already created"), 1);
}

TEST(UsbDecisions, OnlyPlainHidrawNamesGiveAnIndex) {
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"hidraw0", 0},
        {"hidraw9", 9},
        {"hidraw10", 10},
        {"hidraw255", 255},
        {"hidraw999999999", 999999999},
        {"hidraw1000000000", -1},
        {"hidraw", -1},
        {"hidraw01", -1},
        {"hidraw00", -1},
        {"hidraw-1", -1},
        {"hidraw1a", -1},
        {"hidraw 1", -1},
        {"Hidraw1", -1},
        {"uhid", -1},
        {"", -1},
        {"hidraw4294967296", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.index, HidrawIndexOfName(c.name)) << c.name;
}

TEST_F(UsbDiscovery, MoreNodesThanAPassHoldsKeepsTheLowestNumbers) {
    // Created from the top down, so the listing meets the high ones first.
    for (int index = kHidrawNodeMax + 9; index >= 0; --index)
        fakeroot::WriteFile("/dev/hidraw" + std::to_string(index), "");
    int indexes[kHidrawNodeMax];
    ASSERT_EQ(kHidrawNodeMax, ListHidrawIndexes(indexes, kHidrawNodeMax));
    for (int i = 0; i < kHidrawNodeMax; ++i)
        ASSERT_EQ(i, indexes[i]);
}

TEST_F(UsbDiscovery, PassStopsWhenTheDeviceLimitIsReached) {
    for (int index : {2, 4, 6})
        m_Hidraw.Add(index, HidrawNode{});
    // Nodes 2 and 4 bring the count to 2, which ends the pass before node 6 is opened.
    m_Settings.MaxDeviceNums = 2;
    UsbPass(m_Manager);
    EXPECT_EQ(m_Manager.added, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw4"}));
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw6"), 0);

    for (int8_t limit : {0, -1}) {
        // A fresh manager starts at count 0, so the limit alone keeps it from adding; m_Manager
        // already holds two devices.
        RecordingManager empty;
        empty.m_pSettings = &m_Settings;
        m_Settings.MaxDeviceNums = limit;
        UsbPass(empty);
        EXPECT_TRUE(empty.added.empty());
    }
    // Still the single open from the first pass: with a limit of 0 or -1 no node is even looked
    // at.
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw2"), 1);
}

struct VerdictCase {
    const char* name;
    HidrawNode node;
    int kernelPatch;  // of 2.6.x; 0 means a 5.10 kernel
    // Expected return of CheckUsbNode: 0 accepts the node, -1 refuses it. An unverified controller
    // is still accepted.
    int result;
    // Expected bUnverifiedDevice after the call, compared for refused nodes too.
    uint8_t unverified;
};

HidrawNode Node(uint16_t vendor, uint16_t product, const char* name) {
    HidrawNode node;
    node.vendor = vendor;
    node.product = product;
    node.name = name;
    return node;
}

TEST_F(UsbDiscovery, VendorDecidesAndNameAndPartnerWindowMarkUnverified) {
    HidrawNode noInfo;
    noInfo.failInfo = true;
    // The vendor is a supported one, so the check gets as far as the name query and fails there.
    HidrawNode noName = Node(0x3C4D, 1, "x");
    noName.failName = true;
    // The four partner rows share one name, so only the product ID decides: 0x0060 to 0x006F
    // inclusive is verified, 0x005F and 0x0070 are not.
    const VerdictCase cases[] = {
        {"maker, known name", Node(0x3C4D, 0x0001, "Orvane Inc. USB TouchController"), 0, 0, 0},
        {"name fragment inside a longer code", Node(0x3C4D, 0x0001, "ABC KDX5123 rev2"), 0, 0, 0},
        {"maker, unknown name is still added", Node(0x3C4D, 0x0001, "Generic Touch"), 0, 0, 1},
        {"partner, first of the window", Node(0x6A1D, 0x0060, "BRELLUM DisplaySystems"), 0, 0, 0},
        {"partner, last of the window", Node(0x6A1D, 0x006F, "BRELLUM DisplaySystems"), 0, 0, 0},
        {"partner, below the window", Node(0x6A1D, 0x005F, "BRELLUM DisplaySystems"), 0, 0, 1},
        {"partner, above the window", Node(0x6A1D, 0x0070, "BRELLUM DisplaySystems"), 0, 0, 1},
        {"kernel 2.6.28 never asks the name", Node(0x3C4D, 0x0001, "Generic Touch"), 28, 0, 0},
        {"kernel 2.6.29 asks it", Node(0x3C4D, 0x0001, "Generic Touch"), 29, 0, 1},
        {"another vendor", Node(0x046D, 0xC31C, "Orvane Inc."), 0, -1, 1},
        {"no device information", noInfo, 0, -1, 1},
        {"no name", noName, 0, -1, 0},
    };
    // Each case gets its own node, 0 to 11. Going past 9 does no harm because CheckUsbNode is
    // given the path directly, without a pass.
    int index = 0;
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kernelPatch) {
            KernelVersionMajor = 2;
            KernelVersionMinor = 6;
            KernelVersionPatch = c.kernelPatch;
        } else {
            KernelVersionMajor = 5;
            KernelVersionMinor = 10;
            KernelVersionPatch = 0;
        }
        m_Hidraw.Add(index, c.node);
        // Starting from 1, an expected 0 shows that the call itself cleared the flag, as in the
        // case without a name, which still returns -1.
        m_Settings.bUnverifiedDevice = 1;  // left over from an earlier controller
        // The counter runs on across cases, so only its change during this call tells whether the
        // name was asked.
        int queriesBefore = m_Hidraw.NameQueries();
        EXPECT_EQ(CheckUsbNode(m_Settings, FakeHidraw::Path(index).c_str()), c.result);
        EXPECT_EQ(m_Settings.bUnverifiedDevice, c.unverified);
        if (c.kernelPatch == 28) {
            EXPECT_EQ(m_Hidraw.NameQueries(), queriesBefore);
        }
        ++index;
    }
}

TEST_F(UsbDiscovery, NameFillingTheWholeBufferStaysTerminated) {
    // 64 characters, the last four a known fragment cut off by the buffer.
    HidrawNode longName = Node(0x3C4D, 1, "");
    // 60 + 4 = 64 characters; with one byte kept for the terminator the name ends in "KDX", which
    // no longer matches.
    longName.name = std::string(60, 'x') + "KDX5";
    m_Hidraw.Add(0, longName);
    EXPECT_EQ(CheckUsbNode(m_Settings, "/dev/hidraw0"), 0);
    EXPECT_EQ(m_Settings.bUnverifiedDevice, 1);  // only 63 characters count

    // 59 + 4 = 63 characters fit beside the terminator, so the whole fragment survives and
    // matches.
    longName.name = std::string(59, 'x') + "KDX5";
    m_Hidraw.Add(0, longName);
    EXPECT_EQ(CheckUsbNode(m_Settings, "/dev/hidraw0"), 0);
    EXPECT_EQ(m_Settings.bUnverifiedDevice, 0);
}

// The unverified node comes first, so the 0 recorded for the second shows that the earlier verdict
// did not carry over within the pass.
TEST_F(UsbDiscovery, EachAddedControllerCarriesItsOwnVerdict) {
    m_Hidraw.Add(0, Node(0x3C4D, 1, "Generic Touch"));
    m_Hidraw.Add(1, Node(0x3C4D, 1, "OrvaneTouch KDX"));
    UsbPass(m_Manager);
    EXPECT_EQ(m_Manager.unverifiedWhenAdded, (std::vector<uint8_t>{1, 0}));
}

TEST(UsbDecisions, VendorAndKernelRules) {
    EXPECT_TRUE(IsSupportedUsbVendor(0x3C4D));
    EXPECT_TRUE(IsSupportedUsbVendor(0x6A1D));
    EXPECT_FALSE(IsSupportedUsbVendor(0x3C4E));
    EXPECT_TRUE(KernelSkipsProductName(2, 6, 28));
    EXPECT_FALSE(KernelSkipsProductName(2, 6, 29));
    // The patch number counts only within 2.6: 3.0.0 and 2.4.20 both have one below 28, yet
    // neither skips the name.
    EXPECT_FALSE(KernelSkipsProductName(3, 0, 0));
    EXPECT_FALSE(KernelSkipsProductName(2, 4, 20));
}

}  // namespace
