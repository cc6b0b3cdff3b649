// The device manager: the list rules on plain records, the scan turn's choice
// of interfaces, and real device objects on hidraw nodes answered through the
// seam being added, kept unique, and removed in order when they vanish.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeHidraw.h"
#include "base/EnvironmentValues.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "manager/DeviceList.h"
#include "manager/Manager.h"

namespace {

// Tests the manager from the bottom up: list functions on bare records, then the scan turn's
// choice of passes on ports that yield no device, then real device objects on FakeHidraw nodes.
// One fixture serves the last two groups under alias names. A test sets m_Settings and the nodes,
// runs ScanTurn, and compares the list, the open counts and the log. Removal takes two steps: the
// node goes, and bDeviceExistCheck is set as the SIGUSR2 request does; the next turn first checks
// the existing devices and then scans.
const bool kRootMade = (fakeroot::Root(), true);

// Has just the two members through which the list functions reach an object, under the names
// CDeviceObject uses, so the rules can be tested without ports or threads.
struct Node {
    char m_DevicePath[64];
    Node* m_pNext;
};

// Walks the links and not the array, so a lost or crossed link shows as a missing or misplaced
// path.
std::vector<std::string> Paths(const Node* head) {
    std::vector<std::string> paths;
    for (; head; head = head->m_pNext)
        paths.emplace_back(head->m_DevicePath);
    return paths;
}

// The victims are the head, a middle node and the tail, the three places where unlinking could go
// wrong differently.
TEST(DeviceList, RemovingAnyObjectKeepsTheOthersInOrder) {
    const struct {
        int victim;
        std::vector<std::string> left;
    } cases[] = {
        {0, {"b", "c", "d"}},
        {2, {"a", "b", "d"}},
        {3, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.victim);
        Node nodes[4] = {{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"d", nullptr}};
        Node* head = nullptr;
        for (Node& node : nodes)
            DeviceListAppend(head, &node);
        ASSERT_EQ(Paths(head), (std::vector<std::string>{"a", "b", "c", "d"}));
        // Points at the pointer that leads to the victim, not at the victim. For victim 2 two
        // steps end at the address of b's m_pNext; for victim 0 it stays the address of head, so
        // removing the first needs no case of its own.
        Node** link = &head;
        for (int i = 0; i < c.victim; ++i)
            link = &(*link)->m_pNext;
        // The unlinked node is handed back, not freed: these nodes live on the stack.
        EXPECT_EQ(DeviceListUnlink(link), &nodes[c.victim]);
        EXPECT_EQ(Paths(head), c.left);
        EXPECT_EQ(DeviceListLength(head), 3);
    }
}

TEST(DeviceList, FindsOnlyTheExactPath) {
    Node nodes[2] = {{"/dev/hidraw10", nullptr}, {"/dev/ttyS1", nullptr}};
    Node* head = nullptr;
    for (Node& node : nodes)
        DeviceListAppend(head, &node);
    // "/dev/hidraw1" is the beginning of a listed path, so a comparison by prefix would wrongly
    // find hidraw10.
    EXPECT_EQ(DeviceListFind(head, "/dev/hidraw1"), nullptr);
    EXPECT_EQ(DeviceListFind(head, "/dev/hidraw10"), &nodes[0]);
    EXPECT_EQ(DeviceListFind(head, "/dev/ttyS1"), &nodes[1]);
    // A bare nullptr has no node type for the template to deduce, hence the cast.
    EXPECT_EQ(DeviceListFind(static_cast<Node*>(nullptr), "/dev/ttyS1"), nullptr);
}

std::vector<std::string> g_Shell;
int RecordShell(const char* command, int* result) {
    g_Shell.emplace_back(command);
    *result = 1;  // no command succeeds: nothing to bind
    return 1;
}

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // kRootMade is set by an initializer that calls Root(), so the root is asked for during
        // static initialization, ahead of the tests.
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        // Nodes and the parameter file of an earlier test would otherwise be found again, and the
        // figures expected from 0 upward would not hold.
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/dev");
        fakeroot::MakeDir("/data");
        g_Shell.clear();
        plat::SetShellHandler(RecordShell);
        m_Settings = GlobalSettings{};
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "%s", "/dev/input/uinput");
        for (auto& path : m_Settings.CustomSerialPath)
            snprintf(path, sizeof(path), "%s", "default");
        // Not a hex product ID, so the settings cause no binding of their own.
        for (auto& pid : m_Settings.DevPID)
            snprintf(pid, sizeof(pid), "%s", "NULL");
        m_Settings.MaxDeviceNums = 1;
        // The devices' setups get past their virtual devices and stay.
        m_Ports.ServeUinput(true);
        // Fixed, so that the outcome does not hang on the kernel of the machine running the tests.
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
        // A request left over from another test would start a removal check in this one's first
        // turn.
        bDeviceExistCheck.store(0);
    }
    void TearDown() override {
        // The manager is never destroyed in the daemon; here its objects go.
        if (m_Manager) {
            // RemoveDevice takes the address of the link, so each call moves the head on to the
            // next object until it is null. This has to happen here, while m_Ports is still alive:
            // device threads send their ioctls through it.
            while (m_Manager->m_pDeviceHead)
                m_Manager->RemoveDevice(&m_Manager->m_pDeviceHead);
            delete m_Manager;
        }
        plat::SetShellHandler(nullptr);
    }
    // Made on first use, so a test can fill m_Settings beforehand. Later changes to m_Settings
    // count too; the table of scan choices relies on that with a single manager.
    CManager& Manager() {
        if (!m_Manager)
            m_Manager = new CManager(m_Settings);
        return *m_Manager;
    }
    std::vector<std::string> List() {
        std::vector<std::string> paths;
        for (CDeviceObject* d = Manager().m_pDeviceHead; d; d = d->m_pNext)
            paths.emplace_back(d->m_DevicePath);
        // Each look at the list also holds the manager's separate count against the number of
        // objects linked.
        EXPECT_EQ(static_cast<int>(paths.size()), Manager().m_DeviceCount);
        return paths;
    }
    // The maker's default IDs with a physical address that differs per n; that address is what
    // tells the parameter blocks apart.
    HidrawNode Controller(int n) {
        HidrawNode node;
        node.phys = "usb-0000:00:14.0-" + std::to_string(n) + "/input0";
        return node;
    }

    GlobalSettings m_Settings{};
    CManager* m_Manager = nullptr;
    LogCapture m_Log;
    FakeHidraw m_Ports;
};

using ScanTurnChoice = ManagerFixture;

TEST_F(ScanTurnChoice, ScanInterfaceAndDeviceLimitChooseThePasses) {
    HidrawNode keyboard;
    // Another maker's vendor ID: the USB pass opens and asks the node but adds no device, so the
    // list stays empty and the limit is never used up.
    keyboard.vendor = 0x046D;
    m_Ports.Add(0, keyboard);
    // Refused opens are still recorded, which makes a pass visible without a device coming of it.
    m_Ports.Refuse("/dev/ttyS0");
    m_Ports.Refuse("/dev/serio_raw0");
    const struct {
        int scanInterface;
        int maxDevices;
        bool usb, rs232, ps2;
    } cases[] = {
        {0, 1, true, true, true},    {1, 1, true, false, false},   {2, 1, false, true, false},
        {3, 1, false, false, true},  {4, 1, false, false, false},  {255, 1, false, false, false},
        {0, 0, false, false, false}, {0, -2, false, false, false},
    };
    // 0 runs all three passes, 1 to 3 pick one each, and other values run none. A limit of 0 or
    // below stops them all, whatever the interface.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ScanInterface " << c.scanInterface << " max " << c.maxDevices);
        m_Settings.ScanInterface = static_cast<uint8_t>(c.scanInterface);
        m_Settings.MaxDeviceNums = static_cast<int8_t>(c.maxDevices);
        // The counts grow over the whole test, so a pass is recognised by the increase during its
        // own turn.
        int usb = m_Ports.OpenCountPrefix("/dev/hidraw");
        int rs232 = m_Ports.OpenCountPrefix("/dev/ttyS");
        int ps2 = m_Ports.OpenCountPrefix("/dev/serio_raw");
        size_t shell = g_Shell.size();
        Manager().ScanTurn();
        EXPECT_EQ(m_Ports.OpenCountPrefix("/dev/hidraw") > usb, c.usb);
        EXPECT_EQ(m_Ports.OpenCountPrefix("/dev/ttyS") > rs232, c.rs232);
        EXPECT_EQ(m_Ports.OpenCountPrefix("/dev/serio_raw") > ps2, c.ps2);
        // A turn without passes must not start programs for driver binding either.
        if (!c.usb && !c.rs232 && !c.ps2) {
            EXPECT_EQ(g_Shell.size(), shell);
        }
        EXPECT_TRUE(List().empty());
    }
}

TEST_F(ScanTurnChoice, RemovalRequestIsTakenAndCleared) {
    // Chooses no pass, which leaves the removal check as the turn's only work.
    m_Settings.ScanInterface = 4;
    bDeviceExistCheck.store(1);
    Manager().ScanTurn();
    // Cleared by the turn that served it; otherwise the check would run again on each following
    // turn.
    EXPECT_EQ(bDeviceExistCheck.load(), 0);
    EXPECT_TRUE(LogCapture::Has("Receive signal SIGUSR2. Set bDeviceExistCheck true."));
    EXPECT_TRUE(LogCapture::Has("Entering DevicePnPCheck"));
}

using ManagerDeviceThreads = ManagerFixture;

TEST_F(ManagerDeviceThreads, ControllersAreAddedOnceAndRemovedInOrder) {
    m_Settings.ScanInterface = 1;
    m_Settings.MaxDeviceNums = 5;
    for (int n : {1, 2, 4})
        m_Ports.Add(n, Controller(n));

    Manager().ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw4"}));
    Manager().ScanTurn();  // room left, but every node has its object
    EXPECT_EQ(List().size(), 3u);
    for (int n : {1, 2, 4})
        EXPECT_EQ(m_Ports.OpenCount(FakeHidraw::Path(n)), 2);  // the check and the object's own open
    // 0 means that the port has its object, -1 that it has none.
    EXPECT_EQ(Manager().IsPortObjExisted("/dev/hidraw2"), 0);
    EXPECT_EQ(Manager().IsPortObjExisted("/dev/hidraw3"), -1);

    // A middle one vanishes.
    m_Ports.Unplug(2);
    // The vanished node alone changes nothing in the list; the check runs on request.
    bDeviceExistCheck.store(1);
    Manager().ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw4"}));
    EXPECT_TRUE(LogCapture::Has("USB Device [/dev/hidraw2] is removed"));
    EXPECT_TRUE(LogCapture::Has("Device [/dev/hidraw2] was removed, existed device amount = 2"));

    // It comes back and goes to the end; then the first and the last vanish.
    m_Ports.Replug(2);
    Manager().ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw4", "/dev/hidraw2"}));
    // Head and tail go in one check, so the walk has to carry on correctly after unlinking the
    // first object.
    m_Ports.Unplug(1);
    m_Ports.Unplug(2);
    bDeviceExistCheck.store(1);
    Manager().ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw4"}));
}

TEST_F(ManagerDeviceThreads, DeviceLimitStopsTheScanUntilADeviceGoes) {
    m_Settings.ScanInterface = 1;
    m_Settings.MaxDeviceNums = 1;
    m_Ports.Add(0, Controller(0));
    m_Ports.Add(1, Controller(1));
    Manager().ScanTurn();
    Manager().ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw0"}));
    // Not even the checking open took place: the limit is applied before a node is touched.
    EXPECT_EQ(m_Ports.OpenCount("/dev/hidraw1"), 0);

    m_Ports.Unplug(0);
    bDeviceExistCheck.store(1);
    Manager().ScanTurn();  // check and scan in one turn
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw1"}));
}

TEST_F(ManagerDeviceThreads, PortThatDoesNotOpenLeavesListAndCount) {
    m_Settings.ScanInterface = 1;
    m_Settings.MaxDeviceNums = 2;
    HidrawNode stubborn = Controller(3);
    // Fails only the non-blocking open. The check's own open succeeds, so the node passes as a
    // controller and the failure comes when the object opens it.
    stubborn.failDeviceOpen = true;
    m_Ports.Add(3, stubborn);
    Manager().ScanTurn();
    EXPECT_TRUE(List().empty());
    // The count goes up before the port is opened and is taken back on failure, hence 1 in this
    // message and 0 in the next.
    EXPECT_TRUE(LogCapture::Has("Add device [/dev/hidraw3], current device amount = 1"));
    EXPECT_TRUE(LogCapture::Has("Device [/dev/hidraw3] was not added, current device amount = 0"));
    Manager().ScanTurn();  // tried again on the next turn
    // Two turns with two opens each, the check's and the object's.
    EXPECT_EQ(m_Ports.OpenCount("/dev/hidraw3"), 4);
}

TEST_F(ManagerDeviceThreads, EachControllerGetsItsOwnParameterBlock) {
    m_Settings.ScanInterface = 1;
    m_Settings.MaxDeviceNums = 3;
    for (int n : {0, 1, 2})
        m_Ports.Add(n, Controller(n));
    Manager().ScanTurn();
    std::vector<int> figures;
    for (CDeviceObject* d = Manager().m_pDeviceHead; d; d = d->m_pNext)
        figures.push_back(d->m_DeviceFigure);
    // The figures follow the order of adding; two controllers with the same figure would share one
    // parameter block.
    EXPECT_EQ(figures, (std::vector<int>{0, 1, 2}));
    std::string file = fakeroot::ReadFile("/data/MirvakA.ini");
    for (int n : {0, 1, 2})
        EXPECT_NE(file.find("Physical_Address\t\tusb-0000:00:14.0-" + std::to_string(n) + "/input0\n"),
                  std::string::npos);
}

TEST_F(ManagerDeviceThreads, PortsOfOtherKindsStayWhileTheirDescriptorIsValid) {
    m_Settings.ScanInterface = 4;  // no scan: only the removal check runs
    m_Settings.MaxDeviceNums = 3;
    for (const char* path : {"/dev/serio_raw0", "/dev/custom0"}) {
        m_Ports.AddPath(path, HidrawNode{});
        // Added directly, since with this setting no scan would pick the ports up.
        Manager().AddandInitDevice(path, 0);
    }
    ASSERT_EQ(List(), (std::vector<std::string>{"/dev/serio_raw0", "/dev/custom0"}));
    // Removes only the file. The object's descriptor, one end of a socket pair, stays valid, and
    // for these ports that decides; a hidraw port in the same state is removed.
    m_Ports.Unplug("/dev/serio_raw0");
    m_Ports.Unplug("/dev/custom0");
    bDeviceExistCheck.store(1);
    Manager().ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/serio_raw0", "/dev/custom0"}));
}

}  // namespace
