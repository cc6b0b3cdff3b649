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

const bool kRootMade = (fakeroot::Root(), true);

// What the pass needs of a manager: the settings, the count, the owned paths
// and the adding of a device (here only recorded).
struct RecordingManager {
    GlobalSettings* m_pSettings;
    int16_t m_DeviceCount = 0;
    std::vector<std::string> owned;
    std::vector<std::string> added;
    std::vector<uint8_t> unverifiedWhenAdded;

    int IsPortObjExisted(const char* path) {
        for (const std::string& own : owned)
            if (own == path)
                return 0;
        return -1;
    }
    int IsPortResting(const char*) { return 0; }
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
        m_Manager.m_pSettings = &m_Settings;
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
    }
    GlobalSettings m_Settings{};
    RecordingManager m_Manager;
    LogCapture m_Log;
    FakeHidraw m_Hidraw;
};

TEST_F(UsbDiscovery, PassWalksTheTenNodesAndSkipsGapsAndForeignVendors) {
    HidrawNode keyboard;
    keyboard.vendor = 0x046D;
    m_Hidraw.Add(1, keyboard);
    m_Hidraw.Add(3, HidrawNode{});
    m_Hidraw.Add(9, HidrawNode{});
    m_Hidraw.Add(10, HidrawNode{});

    for (int pass = 0; pass < 2; ++pass)
        UsbPass(m_Manager);

    EXPECT_EQ(m_Manager.added, (std::vector<std::string>{"/dev/hidraw3", "/dev/hidraw9"}));
    EXPECT_EQ(m_Settings.DefaultIAPType, IAP_FW);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw10"), 0);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw0"), 0);
    // Owned nodes are not opened again; the keyboard is examined on every pass.
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw3"), 1);
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw1"), 2);
    EXPECT_EQ(LogCapture::Count("Vendor ID 046D is not compatible"), 2);
    EXPECT_EQ(LogCapture::Count("Portpath [/dev/hidraw3] is already created"), 1);
}

TEST_F(UsbDiscovery, PassStopsWhenTheDeviceLimitIsReached) {
    for (int index : {2, 4, 6})
        m_Hidraw.Add(index, HidrawNode{});
    m_Settings.MaxDeviceNums = 2;
    UsbPass(m_Manager);
    EXPECT_EQ(m_Manager.added, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw4"}));
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw6"), 0);

    for (int8_t limit : {0, -1}) {
        RecordingManager empty;
        empty.m_pSettings = &m_Settings;
        m_Settings.MaxDeviceNums = limit;
        UsbPass(empty);
        EXPECT_TRUE(empty.added.empty());
    }
    EXPECT_EQ(m_Hidraw.OpenCount("/dev/hidraw2"), 1);
}

struct VerdictCase {
    const char* name;
    HidrawNode node;
    int kernelPatch;  // of 2.6.x; 0 means a 5.10 kernel
    int result;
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
    HidrawNode noName = Node(0x3C4D, 1, "x");
    noName.failName = true;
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
        m_Settings.bUnverifiedDevice = 1;  // left over from an earlier controller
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
    longName.name = std::string(60, 'x') + "KDX5";
    m_Hidraw.Add(0, longName);
    EXPECT_EQ(CheckUsbNode(m_Settings, "/dev/hidraw0"), 0);
    EXPECT_EQ(m_Settings.bUnverifiedDevice, 1);  // only 63 characters count

    longName.name = std::string(59, 'x') + "KDX5";
    m_Hidraw.Add(0, longName);
    EXPECT_EQ(CheckUsbNode(m_Settings, "/dev/hidraw0"), 0);
    EXPECT_EQ(m_Settings.bUnverifiedDevice, 0);
}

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
    EXPECT_FALSE(KernelSkipsProductName(3, 0, 0));
    EXPECT_FALSE(KernelSkipsProductName(2, 4, 20));
}

}  // namespace
