// Devices created with the legacy record get their resolutions on their
// event nodes: each device's own node (found through its system name, told
// apart by product and physical path), every axis but the slot count, read
// first and written back with its resolution; a kernel that refuses leaves
// the devices as they are, with one log entry for the controller.
#include "device/NodeResolutions.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "common/ReportRecord.h"
#include "device/DeviceObject.h"

namespace {

// What one event node reports about itself. SetUp fills the nodes by aggregate initialisation, so
// the member order matters; abs is keyed by axis code.
struct FakeNode {
    struct input_id id;
    std::string phys;
    std::map<int, struct input_absinfo> abs;
};

// Stands in for the kernel behind the open and ioctl hooks. A uinput descriptor yields a system
// name, the fake sysfs tree leads from that name to an event node, OnOpen ties a new descriptor to
// that node, and OnIoctl answers from the node's data or changes it.
struct Kernel {
    std::map<int, std::string> sysNames;    // uinput descriptor -> "inputN"
    std::map<std::string, FakeNode> nodes;  // "/dev/input/eventN"
    // Entries are not erased on close. A descriptor number that is reused simply gets its new
    // path, and an empty map means that no node was ever opened.
    std::map<int, std::string> open;        // descriptor -> node path (the daemon closes them)
    bool refuseSet = false;
    // Counts attempts to write an axis, refused ones included.
    int sets = 0;
    // The hooks are plain functions without a context argument, so they reach the running test's
    // kernel through this pointer.
    static Kernel* s_Active;

    static int OnOpen(const char* logical, int, mode_t, int* result) {
        Kernel& k = *s_Active;
        // Looked up with count, because operator[] would create a node for every path asked about.
        if (!k.nodes.count(logical))
            return 0;
        int pair[2];
        // A socket pair supplies a real descriptor number that the code under test can close like
        // any other. The peer is not needed, since nodes are only used through ioctl here.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
            return 0;
        close(pair[1]);
        k.open[pair[0]] = logical;
        *result = pair[0];
        return 1;
    }
    static int OnIoctl(int fd, unsigned long request, void* arg, int* result) {
        Kernel& k = *s_Active;
        *result = 0;
        // The buffer length is encoded in the request, so a comparison with the whole
        // UI_GET_SYSNAME(0) value would fail for a real buffer. Only type and number are compared,
        // and the length then bounds the copy.
        if (k.sysNames.count(fd) && _IOC_TYPE(request) == UINPUT_IOCTL_BASE &&
            _IOC_NR(request) == _IOC_NR(UI_GET_SYSNAME(0))) {
            snprintf(static_cast<char*>(arg), _IOC_SIZE(request), "%s", k.sysNames[fd].c_str());
            return 1;
        }
        if (!k.open.count(fd))
            return 0;
        FakeNode& node = k.nodes[k.open[fd]];
        if (request == EVIOCGID) {
            *static_cast<struct input_id*>(arg) = node.id;
        } else if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == _IOC_NR(EVIOCGPHYS(0))) {
            snprintf(static_cast<char*>(arg), _IOC_SIZE(request), "%s", node.phys.c_str());
        } else if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) >= 0x40 && _IOC_NR(request) < 0x80 &&
                   _IOC_DIR(request) == _IOC_READ) {
            *static_cast<struct input_absinfo*>(arg) = node.abs[_IOC_NR(request) - 0x40];
        } else if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) >= 0xc0 && _IOC_NR(request) < 0x100) {
            // Counted before the refusal is decided, so a count of zero proves that no write was
            // tried.
            ++k.sets;
            if (k.refuseSet) {
                errno = EINVAL;
                *result = -1;
            } else {
                node.abs[_IOC_NR(request) - 0xc0] = *static_cast<const struct input_absinfo*>(arg);
            }
        }
        return 1;
    }
};
Kernel* Kernel::s_Active = nullptr;

// Builds an axis table marked as created through the legacy record. Each entry is code, minimum,
// maximum and resolution.
VirtualAxisTable LegacyAxes(std::initializer_list<VirtualAxis> axes) {
    VirtualAxisTable table{};
    for (const VirtualAxis& a : axes)
        table.axes[table.count++] = a;
    table.path = AxisSetupPath::Legacy;
    return table;
}

class NodeResolutionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::s_Active = &m_Kernel;
        plat::SetOpenHandler(&Kernel::OnOpen);
        plat::SetIoctlHandler(&Kernel::OnIoctl);
        // Pass 0 links the touch descriptor to input30 and event40, pass 1 the pen descriptor to
        // input31 and event41.
        for (int i = 0; i < 2; ++i) {
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_Uinput[i]);
            m_Kernel.sysNames[m_Uinput[i][0]] = "input" + std::to_string(30 + i);
            fakeroot::MakeDir("/sys/devices/virtual/input/input" + std::to_string(30 + i) + "/event" +
                              std::to_string(40 + i));
        }
        CDeviceObject& d = m_Record.device();
        // The nodes below carry this address followed by /touch or /pen, which ties them to this
        // controller.
        snprintf(d.m_PhysicalAddress, sizeof(d.m_PhysicalAddress), "usb-0000:00:1d.0-1/input0");
        d.m_Report.Uinput.fdUinput = m_Uinput[0][0];
        d.m_Report.Uinput.fdUinputPen = m_Uinput[1][0];
        // The slot axis has resolution 0 and must therefore be skipped.
        d.m_Report.Uinput.TouchAxes = LegacyAxes({{ABS_MT_POSITION_X, 0, 4095, 16}, {ABS_MT_SLOT, 0, 20, 0}});
        d.m_Report.Uinput.PenAxes = LegacyAxes({{ABS_X, 0, 4095, 16}, {ABS_TILT_X, -6000, 6000, 5730}});
        // Each node answers with its device's identity; the pen's node
        // first, so that a mix-up would show.
        m_Kernel.nodes["/dev/input/event40"] = {{BUS_VIRTUAL, 0x3C4D, 0x0020, 1},
                                                "usb-0000:00:1d.0-1/input0/touch",
                                                {{ABS_MT_POSITION_X, {0, 0, 4095, 0, 0, 0}}}};
        // ABS_X starts with the value 7, so a write that failed to carry over what was read would
        // show.
        m_Kernel.nodes["/dev/input/event41"] = {
            {BUS_VIRTUAL, 0x3C4D, 0x0030, 1},
            "usb-0000:00:1d.0-1/input0/pen",
            {{ABS_X, {7, 0, 4095, 0, 0, 0}}, {ABS_TILT_X, {0, -6000, 6000, 0, 0, 0}}}};
    }
    void TearDown() override {
        // The hooks go before s_Active is cleared, because both dereference it.
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        Kernel::s_Active = nullptr;
        // The record outlives this method, so it must not keep descriptor numbers that are closed
        // below and may be reused.
        m_Record.device().m_Report.Uinput.fdUinput = m_Record.device().m_Report.Uinput.fdUinputPen = -1;
        for (auto& pair : m_Uinput) {
            close(pair[0]);
            close(pair[1]);
        }
        fakeroot::Remove("/sys");
    }
    ReportRecord m_Record;
    Kernel m_Kernel;
    int m_Uinput[2][2];
    LogCapture m_Log;
};

TEST_F(NodeResolutionsTest, EachDeviceGetsItsResolutionsOnItsOwnNode) {
    CDeviceObject& d = m_Record.device();
    EXPECT_EQ(0, SetLegacyNodeResolutions(d.m_Report.Uinput, d.m_PhysicalAddress, d.m_DevicePath));
    EXPECT_EQ(16, m_Kernel.nodes["/dev/input/event40"].abs[ABS_MT_POSITION_X].resolution);
    EXPECT_EQ(4095, m_Kernel.nodes["/dev/input/event40"].abs[ABS_MT_POSITION_X].maximum);
    // Count is used because operator[] would itself create the entry. Zero means the slot axis was
    // neither written nor read.
    EXPECT_EQ(0u, m_Kernel.nodes["/dev/input/event40"].abs.count(ABS_MT_SLOT))
        << "an axis without a resolution is left alone";
    EXPECT_EQ(16, m_Kernel.nodes["/dev/input/event41"].abs[ABS_X].resolution);
    EXPECT_EQ(7, m_Kernel.nodes["/dev/input/event41"].abs[ABS_X].value) << "only the resolution changes";
    EXPECT_EQ(5730, m_Kernel.nodes["/dev/input/event41"].abs[ABS_TILT_X].resolution);
    EXPECT_TRUE(d.m_Report.Uinput.TouchAxes.resolutionsSet);
    EXPECT_TRUE(d.m_Report.Uinput.PenAxes.resolutionsSet);
    const int sets = m_Kernel.sets;
    // The second call succeeds without another write, now that both tables are marked as set.
    EXPECT_EQ(0, SetLegacyNodeResolutions(d.m_Report.Uinput, d.m_PhysicalAddress, d.m_DevicePath));
    EXPECT_EQ(sets, m_Kernel.sets) << "set once";
    EXPECT_EQ(0, LogCapture::Count("have no resolution"));
}

TEST_F(NodeResolutionsTest, ARefusingKernelLeavesTheDevicesWithOneLogEntry) {
    struct Case {
        const char* what;
        bool refuseSet;
        const char* touchPhys;  // the node's physical path
    } cases[] = {
        {"EVIOCSABS refused", true, "usb-0000:00:1d.0-1/input0/touch"},
        {"no node of the device (another controller's)", false, "usb-0000:00:1d.0-2/input0/touch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        CDeviceObject& d = m_Record.device();
        // Both cases share one fixture, so the marks are cleared to make each start from unset
        // tables.
        d.m_Report.Uinput.TouchAxes.resolutionsSet = d.m_Report.Uinput.PenAxes.resolutionsSet = false;
        m_Kernel.refuseSet = c.refuseSet;
        // Only the touch node changes. In the second case its path names port 1-2 instead of 1-1,
        // while the pen's node still matches.
        m_Kernel.nodes["/dev/input/event40"].phys = c.touchPhys;
        // One failed device is enough for -1, even when the other took its resolutions.
        EXPECT_EQ(-1, SetLegacyNodeResolutions(d.m_Report.Uinput, d.m_PhysicalAddress, d.m_DevicePath));
        EXPECT_FALSE(d.m_Report.Uinput.TouchAxes.resolutionsSet);
        // The pen fails only when the kernel refuses writes; a missing touch node must not hold it
        // back.
        EXPECT_EQ(c.refuseSet ? false : true, d.m_Report.Uinput.PenAxes.resolutionsSet);
        // In the first case both devices fail, yet they share a single entry.
        EXPECT_EQ(1, LogCapture::Count("have no resolution"));
    }
}

TEST_F(NodeResolutionsTest, DevicesThatTookTheirResolutionsAtCreationAreLeftAlone) {
    CDeviceObject& d = m_Record.device();
    // With the Setup path the call has nothing to do and must succeed without touching a node.
    d.m_Report.Uinput.TouchAxes.path = d.m_Report.Uinput.PenAxes.path = AxisSetupPath::Setup;
    EXPECT_EQ(0, SetLegacyNodeResolutions(d.m_Report.Uinput, d.m_PhysicalAddress, d.m_DevicePath));
    EXPECT_EQ(0, m_Kernel.sets);
    EXPECT_TRUE(m_Kernel.open.empty()) << "no node opened";
}

}  // namespace
