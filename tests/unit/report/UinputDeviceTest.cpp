// The virtual touch and pen devices: what they declare, and their creation
// through uinput with the requests answered through the platform seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "common/ReportRecord.h"
#include "report/Pipeline.h"
#include "report/UinputDevice.h"

namespace {

using Request = std::pair<unsigned long, int>;

// Flattens the counted request array into pairs in declaration order, so that one comparison
// covers order, values and the absence of extra requests.
std::vector<Request> Requests(const UinputSpec& layout) {
    std::vector<Request> list;
    for (int i = 0; i < layout.requestCount; ++i)
        list.emplace_back(layout.requests[i].request, layout.requests[i].value);
    return list;
}

bool Declares(const UinputSpec& layout, unsigned long request, int value) {
    const auto list = Requests(layout);
    return std::find(list.begin(), list.end(), Request{request, value}) != list.end();
}

// EventType 2 is the one that EventProtocolFor turns into the slot protocol on releases such as 9;
// tests that need type A override it with 4.
DevParam Defaults() {
    DevParam param;
    ReportRecord::SetDefaultParams(param);
    param.EventType = 2;
    return param;
}

// Fixes the kernel at 5.10 and leaves the unverified flag false, so the release is the one thing a
// caller varies. The pen's tilt tests build their own environment because they depend on the
// kernel as well.
UinputEnvironment Android(int major) {
    return UinputEnvironment{major, 5, 10, false};
}

// The touch device of the protocol that setup decides for the parameters'
// event type under the environment's Android release.
void BuildTouch(UinputSpec& layout, const DevParam& param, const UinputEnvironment& env) {
    BuildTouchSpec(layout, param, EventProtocolFor(param.EventType, env.androidMajor), env);
}

TEST(TouchSpecTest, DeclaresItsCapabilitiesInOrder) {
    UinputSpec layout;
    BuildTouch(layout, Defaults(), Android(9));
    // The whole list is compared, so a capability added, dropped or moved in BuildTouchSpec fails
    // here even if the others are intact.
    EXPECT_EQ((std::vector<Request>{{UI_SET_EVBIT, EV_ABS},
                                    {UI_SET_ABSBIT, ABS_MT_POSITION_X},
                                    {UI_SET_ABSBIT, ABS_MT_POSITION_Y},
                                    {UI_SET_ABSBIT, ABS_MT_TOOL_TYPE},
                                    {UI_SET_ABSBIT, ABS_MT_SLOT},
                                    {UI_SET_ABSBIT, ABS_MT_TRACKING_ID},
                                    {UI_SET_PROPBIT, INPUT_PROP_DIRECT}}),
              Requests(layout));
    EXPECT_STREQ("OrvaneTouch_VirtualDevice", layout.record.name);
    EXPECT_EQ(BUS_VIRTUAL, layout.record.id.bustype);
    EXPECT_EQ(0x3C4D, layout.record.id.vendor);
    EXPECT_EQ(0x0020, layout.record.id.product);
    EXPECT_EQ(1, layout.record.id.version);
    EXPECT_EQ(4095, layout.record.absmax[ABS_MT_POSITION_X]);
    EXPECT_EQ(4095, layout.record.absmax[ABS_MT_POSITION_Y]);
    EXPECT_EQ(1, layout.record.absmax[ABS_MT_TOOL_TYPE]);
    // The maximum is inclusive: with a minimum of 0, a maximum of 20 allows 21 values.
    EXPECT_EQ(20, layout.record.absmax[ABS_MT_SLOT]);
    EXPECT_EQ(20, layout.record.absmax[ABS_MT_TRACKING_ID]) << "tracking IDs 0 to 20";
    EXPECT_EQ(0, layout.record.absmin[ABS_MT_TRACKING_ID]);
}

// One Android release and whether the touch device should declare ABS_MT_SLOT on it.
struct SlotCase {
    int android;
    bool slots;
};

class TouchSlotTest : public ::testing::TestWithParam<SlotCase> {};

// The slot axis goes with the slot emitter: every release but 1 to 3, the
// unknown release 0 included.
TEST_P(TouchSlotTest, SlotAxisFollowsTheEmitterChoice) {
    UinputSpec layout;
    BuildTouch(layout, Defaults(), Android(GetParam().android));
    EXPECT_EQ(GetParam().slots, Declares(layout, UI_SET_ABSBIT, ABS_MT_SLOT));
    // Releases without the slot axis still declare tracking IDs; it takes event type 4 to drop
    // both, as TypeADeclaresNoSlotsTrackingOrKeys shows.
    EXPECT_TRUE(Declares(layout, UI_SET_ABSBIT, ABS_MT_TRACKING_ID));
    // Ties the declaration to the protocol choice itself: events sent in slot form on a device
    // without the slot axis, or the reverse, would not match what the device announced.
    EXPECT_EQ(GetParam().slots, EventProtocolFor(2, GetParam().android) == EventProtocol::Slot);
}

// Releases 3 and 4 stand on either side of the change, so a border moved by one fails one of these
// cases.
INSTANTIATE_TEST_SUITE_P(Releases, TouchSlotTest,
                         ::testing::Values(SlotCase{0, true}, SlotCase{1, false}, SlotCase{2, false},
                                           SlotCase{3, false}, SlotCase{4, true}, SlotCase{9, true}));

TEST(TouchSpecTest, MappedKeysOnlyWithVKeyEnable) {
    DevParam param = Defaults();
    // Entries 3 and 5 are filled with gaps around them. The expected list below holds 158 and then
    // 102, so the key bits follow the table's order, not the key codes' order, and unused entries
    // add no request.
    param.VKeyTable[3] = 158;
    param.VKeyTable[5] = 102;
    UinputSpec layout;
    BuildTouch(layout, param, Android(9));
    // The table is already filled here, which shows that VKEYEnable decides and not the presence
    // of mapped keys.
    EXPECT_FALSE(Declares(layout, UI_SET_EVBIT, EV_KEY));

    param.VKEYEnable = 1;
    BuildTouch(layout, param, Android(9));
    auto list = Requests(layout);
    const auto key = std::find(list.begin(), list.end(), Request{UI_SET_EVBIT, EV_KEY});
    ASSERT_NE(list.end(), key);
    // Compares the tail from EV_KEY onward: the key requests come after the axes and before the
    // direct property, which stays last.
    EXPECT_EQ((std::vector<Request>{{UI_SET_EVBIT, EV_KEY},
                                    {UI_SET_KEYBIT, 158},
                                    {UI_SET_KEYBIT, 102},
                                    {UI_SET_PROPBIT, INPUT_PROP_DIRECT}}),
              std::vector<Request>(key, list.end()));
}

TEST(TouchSpecTest, TypeADeclaresNoSlotsTrackingOrKeys) {
    DevParam param = Defaults();
    // Event type 4 selects type A even on release 9, where type 2 would use slots. Virtual keys
    // are enabled and mapped on purpose, to show that this protocol leaves them out regardless.
    param.EventType = 4;
    param.VKEYEnable = 1;
    param.VKeyTable[0] = 158;
    UinputSpec layout;
    BuildTouch(layout, param, Android(9));
    EXPECT_EQ((std::vector<Request>{{UI_SET_EVBIT, EV_ABS},
                                    {UI_SET_ABSBIT, ABS_MT_POSITION_X},
                                    {UI_SET_ABSBIT, ABS_MT_POSITION_Y},
                                    {UI_SET_ABSBIT, ABS_MT_TOOL_TYPE},
                                    {UI_SET_PROPBIT, INPUT_PROP_DIRECT}}),
              Requests(layout));
}

TEST(TouchSpecTest, ResolutionSetsTheTouchAxesOnly) {
    DevParam param = Defaults();
    param.ResolX = 1920;
    param.ResolY = 1080;
    UinputSpec touch, pen;
    BuildTouch(touch, param, Android(9));
    // BuildPenSpec is given no parameters, so ResolX and ResolY cannot reach the pen: its axes
    // keep 4095 while the touch axes end at 1920 and 1080.
    BuildPenSpec(pen, Android(9));
    EXPECT_EQ(1920, touch.record.absmax[ABS_MT_POSITION_X]);
    EXPECT_EQ(1080, touch.record.absmax[ABS_MT_POSITION_Y]);
    EXPECT_EQ(4095, pen.record.absmax[ABS_X]);
    EXPECT_EQ(4095, pen.record.absmax[ABS_Y]);
}

TEST(PenSpecTest, DeclaresItsCapabilitiesInOrder) {
    UinputSpec layout;
    // Uses kernel 4.4 and not the 5.10 of Android(), because the tilt axes in this list depend on
    // the kernel version.
    BuildPenSpec(layout, UinputEnvironment{9, 4, 4, false});
    EXPECT_EQ((std::vector<Request>{{UI_SET_EVBIT, EV_ABS},
                                    {UI_SET_ABSBIT, ABS_X},
                                    {UI_SET_ABSBIT, ABS_Y},
                                    {UI_SET_ABSBIT, ABS_MT_TOOL_TYPE},
                                    {UI_SET_ABSBIT, ABS_TILT_X},
                                    {UI_SET_ABSBIT, ABS_TILT_Y},
                                    {UI_SET_ABSBIT, ABS_PRESSURE},
                                    {UI_SET_EVBIT, EV_KEY},
                                    {UI_SET_KEYBIT, BTN_TOOL_PEN},
                                    {UI_SET_KEYBIT, BTN_TOOL_RUBBER},
                                    {UI_SET_KEYBIT, BTN_STYLUS},
                                    {UI_SET_KEYBIT, BTN_TOUCH},
                                    {UI_SET_KEYBIT, BTN_0},
                                    {UI_SET_EVBIT, EV_MSC},
                                    {UI_SET_MSCBIT, MSC_SCAN},
                                    {UI_SET_PROPBIT, INPUT_PROP_DIRECT}}),
              Requests(layout));
    EXPECT_STREQ("OrvaneTouch_VirtualPen", layout.record.name);
    EXPECT_EQ(0x0030, layout.record.id.product);
    // Checks the minimum on one tilt axis and the maximum on the other; the range is symmetric,
    // -6000 to 6000.
    EXPECT_EQ(-6000, layout.record.absmin[ABS_TILT_X]);
    EXPECT_EQ(6000, layout.record.absmax[ABS_TILT_Y]);
    EXPECT_EQ(1023, layout.record.absmax[ABS_PRESSURE]);
}

// An Android release and a kernel version, with whether the pen should declare its two tilt axes
// under them.
struct TiltCase {
    int android, kernelMajor, kernelMinor;
    bool tilt;
};

class PenTiltTest : public ::testing::TestWithParam<TiltCase> {};

TEST_P(PenTiltTest, TiltAxesByKernelAndRelease) {
    const TiltCase& c = GetParam();
    UinputSpec layout;
    BuildPenSpec(layout, UinputEnvironment{c.android, c.kernelMajor, c.kernelMinor, false});
    // Both axes are checked against the same flag, since they are declared or left out together.
    EXPECT_EQ(c.tilt, Declares(layout, UI_SET_ABSBIT, ABS_TILT_X));
    EXPECT_EQ(c.tilt, Declares(layout, UI_SET_ABSBIT, ABS_TILT_Y));
}

// Newer does not simply mean tilt: on release 9, kernel 4.4 declares it but 5.0 does not, so a
// plain "at least this version" test would break these cases. The unknown release 0 declares tilt
// on 4.1, where release 9 does not.
INSTANTIATE_TEST_SUITE_P(Kernels, PenTiltTest,
                         ::testing::Values(TiltCase{9, 3, 2, true}, TiltCase{9, 4, 4, true},
                                           TiltCase{9, 4, 1, false}, TiltCase{9, 5, 0, false},
                                           TiltCase{9, 2, 6, false}, TiltCase{0, 4, 1, true}));

TEST(UnverifiedDeviceTest, BothDevicesTakeTheGenericName) {
    UinputSpec touch, pen;
    // The last field is the unverified flag. It replaces the name on both devices, whatever the
    // protocol or kernel.
    const UinputEnvironment env{9, 5, 10, true};
    BuildTouch(touch, Defaults(), env);
    BuildPenSpec(pen, env);
    EXPECT_STREQ("YRVE virtual device", touch.record.name);
    EXPECT_STREQ("YRVE virtual device", pen.record.name);
}

// ---- creation through the seam ----

// Answers the opens of the two uinput nodes with socket pairs and every
// ioctl on them; records what the daemon asked for.
struct FakeUinput {
    // The two flags decide whether an open of that node yields a descriptor or ENOENT;
    // createResult is what UI_DEV_CREATE returns, so -1 plays a kernel that refuses the device.
    bool defaultExists = true;
    bool fallbackExists = true;
    int createResult = 0;
    std::vector<std::string> opened;
    // Near ends handed to the daemon. OnIoctl uses this set to recognise its own descriptors, and
    // a number stays in it after the daemon closes it.
    std::set<int> fds;
    std::vector<std::pair<int, Request>> ioctls;
    // Far ends in the order the nodes were opened. The daemon does not see them, so the fixture's
    // TearDown has to close them.
    std::vector<int> readers;

    // The handlers are static functions without a context argument, so they find the current fake
    // through this pointer. It must be set for as long as they are installed.
    static FakeUinput* s_Active;

    // Answers an open of either uinput node and returns 1 with the outcome in result; for another
    // path it returns 0 and touches nothing.
    static int OnOpen(const char* logical, int, mode_t, int* result) {
        FakeUinput& f = *s_Active;
        const std::string path = logical;
        if (path != kDefaultUinputPath && path != kFallbackUinputPath)
            return 0;
        // Recorded before the node's existence is checked, so failed attempts show up as well. The
        // fallback tests count on seeing the refused default path first.
        f.opened.push_back(path);
        const bool exists = path == kDefaultUinputPath ? f.defaultExists : f.fallbackExists;
        if (!exists) {
            // A real open reports a missing node through errno together with -1, so the fake sets
            // both.
            errno = ENOENT;
            *result = -1;
            return 1;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
            *result = -1;
            return 1;
        }
        // The near end acts as the uinput descriptor. What the daemon writes to it waits at the
        // far end, one message per write, until a test reads it.
        f.fds.insert(pair[0]);
        f.readers.push_back(pair[1]);
        f.readerOf[pair[0]] = pair[1];
        *result = pair[0];
        return 1;
    }

    std::map<int, int> readerOf;  // the far end of the node opened as a descriptor
    // A kernel before 4.5 knows neither UI_DEV_SETUP nor UI_ABS_SETUP.
    bool knowsSetup = true;
    // Both maps hold copies, because the structures belong to the caller and may be gone when the
    // test looks at them.
    std::map<int, struct uinput_setup> setups;                     // by descriptor
    std::map<int, std::map<int, struct input_absinfo>> absSetups;  // by descriptor, then axis

    // Claims requests on descriptors that OnOpen gave out and returns 0 for others. Successful
    // setup requests are also decoded into setups and absSetups.
    static int OnIoctl(int fd, unsigned long request, void* arg, int* result) {
        FakeUinput& f = *s_Active;
        if (!f.fds.count(fd))
            return 0;
        // Logged before the outcome is decided, so refused requests appear too. The argument is
        // kept as an int, which is the value itself for the UI_SET_ requests; for the setup
        // requests it is a pointer, and the number means nothing.
        f.ioctls.push_back({fd, {request, int(reinterpret_cast<long>(arg))}});
        *result = request == UI_DEV_CREATE ? f.createResult : 0;
        if (request == UI_DEV_SETUP || request == UI_ABS_SETUP) {
            // Refusing with EINVAL and storing nothing lets a test tell the fallback from a setup
            // that was accepted: the maps stay empty.
            if (!f.knowsSetup) {
                errno = EINVAL;
                *result = -1;
            } else if (request == UI_DEV_SETUP) {
                f.setups[fd] = *static_cast<const struct uinput_setup*>(arg);
            } else {
                const auto* abs = static_cast<const struct uinput_abs_setup*>(arg);
                f.absSetups[fd][abs->code] = abs->absinfo;
            }
        }
        return 1;
    }
};

FakeUinput* FakeUinput::s_Active = nullptr;

// Runs the real creation and close methods of the device record against FakeUinput. Each test gets
// its own record and fake, while the handlers and the version variables are process-wide and have
// to be put back afterwards.
class UinputCreateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the handlers are installed, since they dereference it on their first call;
        // TearDown removes the handlers first for the same reason.
        FakeUinput::s_Active = &m_Fake;
        plat::SetOpenHandler(&FakeUinput::OnOpen);
        plat::SetIoctlHandler(&FakeUinput::OnIoctl);
        m_Saved = {AndroidVersionMajor, KernelVersionMajor, KernelVersionMinor};
        // Release 9 on kernel 4.4 gives the slot protocol and a pen with tilt axes, which the
        // resolution test below reads.
        AndroidVersionMajor = 9;
        KernelVersionMajor = 4;
        KernelVersionMinor = 4;
    }
    void TearDown() override {
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        FakeUinput::s_Active = nullptr;
        AndroidVersionMajor = m_Saved[0];
        KernelVersionMajor = m_Saved[1];
        KernelVersionMinor = m_Saved[2];
        // DevCloseUinput and failed opens leave -1, which is skipped; other tests leave their
        // devices open and rely on this loop.
        for (int fd : {dev().m_Report.Uinput.fdUinput, dev().m_Report.Uinput.fdUinputPen})
            if (fd >= 0)
                close(fd);
        for (int fd : m_Fake.readers)
            close(fd);
    }
    CDeviceObject& dev() { return m_Record.device(); }
    GlobalSettings& settings() { return m_Record.settings(); }

    // The setup record the daemon wrote to the last opened node.
    struct uinput_user_dev writtenRecord() {
        // Takes one message from the newest node, so with two devices it has to be called after
        // each creation, before the next one opens. The size check proves the record was written
        // whole in one write, and MSG_DONTWAIT turns a missing record into a failure instead of a
        // hang.
        struct uinput_user_dev record;
        std::memset(&record, 0, sizeof(record));
        EXPECT_EQ(ssize_t(sizeof(record)),
                  recv(m_Fake.readers.back(), &record, sizeof(record), MSG_DONTWAIT));
        return record;
    }

    // The setup record written to the node opened as fd.
    struct uinput_user_dev writtenRecordOf(int fd) {
        // Serves tests that have both devices open at once. When a descriptor number is used
        // again, OnOpen replaces its entry in readerOf, so this reads from the latest node with
        // that number.
        struct uinput_user_dev record;
        std::memset(&record, 0, sizeof(record));
        EXPECT_EQ(ssize_t(sizeof(record)), recv(m_Fake.readerOf[fd], &record, sizeof(record), MSG_DONTWAIT));
        return record;
    }

    // Picks one descriptor's request codes out of the shared log, keeping call order, so that
    // back() is the last thing asked of that device.
    std::vector<unsigned long> requestsOn(int fd) {
        std::vector<unsigned long> list;
        for (const auto& call : m_Fake.ioctls)
            if (call.first == fd)
                list.push_back(call.second.first);
        return list;
    }

    ReportRecord m_Record;
    FakeUinput m_Fake;
    // Android major, kernel major and kernel minor, in that order; TearDown restores them by
    // index.
    std::vector<int> m_Saved;
};

TEST_F(UinputCreateTest, TouchDeviceIsDescribedThenCreated) {
    ASSERT_EQ(0, dev().DevCreateUinputTouch());
    ASSERT_GE(dev().m_Report.Uinput.fdUinput, 0);
    // One open in the list: when the default node answers, the fallback is not tried.
    EXPECT_EQ((std::vector<std::string>{"/dev/input/uinput"}), m_Fake.opened);
    const auto record = writtenRecord();
    EXPECT_STREQ("OrvaneTouch_VirtualDevice", record.name);
    EXPECT_EQ(20, record.absmax[ABS_MT_TRACKING_ID]);
    const auto requests = requestsOn(dev().m_Report.Uinput.fdUinput);
    ASSERT_FALSE(requests.empty());
    // uinput takes capabilities until the device is created, so a request after UI_DEV_CREATE
    // would come too late to be part of it.
    EXPECT_EQ(UI_DEV_CREATE, requests.back()) << "created after its capabilities";
    EXPECT_EQ(1, std::count(requests.begin(), requests.end(), UI_DEV_CREATE));
}

TEST_F(UinputCreateTest, UnverifiedControllerGetsTheGenericNames) {
    // The device's own flag and the shared one are set to disagree, so the generic name can come
    // from m_bUnverified alone.
    dev().m_bUnverified = 1;
    settings().bUnverifiedDevice = 0;  // another controller's verdict since
    ASSERT_EQ(0, dev().DevCreateUinputTouch());
    EXPECT_STREQ("YRVE virtual device", writtenRecord().name);
    ASSERT_EQ(0, dev().DevCreateUinputPen());
    EXPECT_STREQ("YRVE virtual device", writtenRecord().name);
}

TEST_F(UinputCreateTest, PenDeviceGetsItsOwnNode) {
    ASSERT_EQ(0, dev().DevCreateUinputTouch());
    ASSERT_EQ(0, dev().DevCreateUinputPen());
    // The touch device is still open here, so the pen has to have opened a node of its own instead
    // of reusing that descriptor.
    EXPECT_NE(dev().m_Report.Uinput.fdUinput, dev().m_Report.Uinput.fdUinputPen);
    EXPECT_STREQ("OrvaneTouch_VirtualPen", writtenRecord().name);
}

TEST_F(UinputCreateTest, MissingDefaultNodeFallsBackAndTheFallbackStays) {
    m_Fake.defaultExists = false;
    ASSERT_EQ(0, dev().DevCreateUinputTouch());
    EXPECT_EQ((std::vector<std::string>{"/dev/input/uinput", "/dev/uinput"}), m_Fake.opened);
    // The fallback is written back to the shared settings, which is how the pen's creation below
    // learns of it.
    EXPECT_STREQ("/dev/uinput", settings().UinputPath);
    ASSERT_EQ(0, dev().DevCreateUinputPen());
    EXPECT_EQ("/dev/uinput", m_Fake.opened.back());
    // Three opens in total: the default and the fallback for the touch device, then the fallback
    // alone for the pen.
    EXPECT_EQ(3u, m_Fake.opened.size()) << "later devices open the fallback first";
}

TEST_F(UinputCreateTest, AssignedPathThatCannotBeOpenedFailsWithoutFallback) {
    m_Fake.defaultExists = false;
    // With this flag the path counts as chosen, so a failed open is final: the fallback exists in
    // this test, yet it is not tried and the path is left as it was.
    settings().CustomPathFlags = kUinputPathAssigned;
    EXPECT_EQ(-1, dev().DevCreateUinputTouch());
    EXPECT_EQ((std::vector<std::string>{"/dev/input/uinput"}), m_Fake.opened);
    EXPECT_STREQ("/dev/input/uinput", settings().UinputPath);
    EXPECT_EQ(-1, dev().m_Report.Uinput.fdUinput);
}

TEST_F(UinputCreateTest, NoNodeAtAllFails) {
    m_Fake.defaultExists = false;
    m_Fake.fallbackExists = false;
    EXPECT_EQ(-1, dev().DevCreateUinputTouch());
    // The field has to read -1 after a failure, since TearDown, like other code that checks it,
    // takes 0 and above for an open descriptor.
    EXPECT_EQ(-1, dev().m_Report.Uinput.fdUinput);
}

TEST_F(UinputCreateTest, RefusedCreationFailsAndKeepsTheDescriptor) {
    // The open and the capability requests succeed and just the final request is refused, so a
    // live descriptor is left to be closed.
    m_Fake.createResult = -1;
    EXPECT_EQ(-1, dev().DevCreateUinputTouch());
    EXPECT_GE(dev().m_Report.Uinput.fdUinput, 0) << "closed later by DevCloseUinput";
}

TEST_F(UinputCreateTest, CloseDestroysBothDevicesOnce) {
    ASSERT_EQ(0, dev().DevCreateUinputTouch());
    ASSERT_EQ(0, dev().DevCreateUinputPen());
    // The numbers are saved first because closing resets both fields to -1, and the log is looked
    // up by descriptor.
    const int touch = dev().m_Report.Uinput.fdUinput;
    const int pen = dev().m_Report.Uinput.fdUinputPen;
    dev().DevCloseUinput();
    EXPECT_EQ(-1, dev().m_Report.Uinput.fdUinput);
    EXPECT_EQ(-1, dev().m_Report.Uinput.fdUinputPen);
    EXPECT_EQ(UI_DEV_DESTROY, requestsOn(touch).back());
    EXPECT_EQ(UI_DEV_DESTROY, requestsOn(pen).back());
    // F_GETFD fails on a closed descriptor. Nothing has been opened since the close, so the number
    // cannot have been given out again.
    EXPECT_EQ(-1, fcntl(touch, F_GETFD)) << "descriptor closed";
    const size_t calls = m_Fake.ioctls.size();
    dev().DevCloseUinput();
    EXPECT_EQ(calls, m_Fake.ioctls.size()) << "nothing open, nothing destroyed";
}

// ---- resolutions ----

// The setup requests go after the record and before the creation; each
// position axis gets the resolution of the panel's area (the block's keys,
// else the descriptor's extents, else the nominal area) over its output
// range, the tilt axes units per radian, the others none.
TEST_F(UinputCreateTest, SetupRequestsCarryTheResolutionsOfThePanel) {
    // Resolutions are output units per millimetre, rounded to the nearest integer. For 200 by 150
    // mm, touch gets 1920/200 = 9.6, so 10, and 1080/150 = 7.2, so 7; the pen gets 4095/200 =
    // 20.5, so 20, and 4095/150 = 27.3, so 27. A quarter turn swaps the sides: 1920/150 = 12.8, so
    // 13. The extents 3100 and 1740 in hundredths of a centimetre are 310 and 174 mm, which gives
    // 1080/174 = 6.2, so 6, and 4095/174 = 23.5, so 24.
    struct Case {
        const char* what;
        int32_t widthMM, heightMM;
        DescriptorExtent x, y;
        int32_t orientation;
        int32_t touchX, touchY, penX, penY;
    } cases[] = {
        {"the block's keys over ResolX/ResolY", 200, 150, {}, {}, 0, 10, 7, 20, 27},
        {"the block's keys, a quarter turn", 200, 150, {}, {}, 1, 13, 5, 27, 20},
        {"the descriptor's extents",
         0,
         0,
         {true, 0, 4095, 0, 3100, kHidUnitCentimetre, -2},
         {true, 0, 4095, 0, 1740, kHidUnitCentimetre, -2},
         0,
         6,
         6,
         13,
         24},
        {"the nominal area", 0, 0, {}, {}, 0, 8, 7, 16, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Descriptor numbers can return once the previous case has closed its devices, and old
        // entries under the same number would then pass for new ones.
        m_Fake.absSetups.clear();
        m_Fake.setups.clear();
        DevParam& param = dev().DevParam;
        param.ResolX = 1920;
        param.ResolY = 1080;
        // Zero for both sides means that no size is configured, which lets the extents decide, or
        // the nominal area when those are empty too.
        param.PanelWidthMM = c.widthMM;
        param.PanelHeightMM = c.heightMM;
        param.Orientation = c.orientation;
        // Assigned in every case, the empty ones included, so the extents of the third case do not
        // carry over into the fourth.
        dev().m_Report.PanelExtentX = c.x;
        dev().m_Report.PanelExtentY = c.y;
        ASSERT_EQ(0, dev().DevCreateUinputTouch());
        ASSERT_EQ(0, dev().DevCreateUinputPen());
        const int touch = dev().m_Report.Uinput.fdUinput, pen = dev().m_Report.Uinput.fdUinputPen;
        // Each write is one message, so the first recv shows what was written first. The name
        // reaches the kernel twice, in this record and again in UI_DEV_SETUP.
        EXPECT_STREQ("OrvaneTouch_VirtualDevice", writtenRecordOf(touch).name) << "the record first";
        EXPECT_STREQ("OrvaneTouch_VirtualDevice", m_Fake.setups[touch].name);
        EXPECT_EQ(0x0020, m_Fake.setups[touch].id.product);
        EXPECT_STREQ("OrvaneTouch_VirtualPen", m_Fake.setups[pen].name);
        const auto requests = requestsOn(touch);
        const auto setup = std::find(requests.begin(), requests.end(), (unsigned long)UI_DEV_SETUP);
        const auto firstAbs = std::find(requests.begin(), requests.end(), (unsigned long)UI_ABS_SETUP);
        const auto create = std::find(requests.begin(), requests.end(), (unsigned long)UI_DEV_CREATE);
        EXPECT_TRUE(setup < firstAbs && firstAbs < create) << "UI_DEV_SETUP, UI_ABS_SETUP, UI_DEV_CREATE";
        auto& t = m_Fake.absSetups[touch];
        auto& p = m_Fake.absSetups[pen];
        EXPECT_EQ(c.touchX, t[ABS_MT_POSITION_X].resolution);
        EXPECT_EQ(c.touchY, t[ABS_MT_POSITION_Y].resolution);
        // The output range stays 1920 in the quarter-turn case too: orientation changes the
        // millimetres divided by, not the range.
        EXPECT_EQ(1920, t[ABS_MT_POSITION_X].maximum);
        EXPECT_EQ(20, t[ABS_MT_SLOT].maximum);
        EXPECT_EQ(0, t[ABS_MT_SLOT].resolution);
        EXPECT_EQ(0, t[ABS_MT_TRACKING_ID].resolution);
        EXPECT_EQ(c.penX, p[ABS_X].resolution);
        EXPECT_EQ(c.penY, p[ABS_Y].resolution);
        // Tilt runs from -6000 to 6000 in hundredths of a degree. A radian is 57.296 degrees, so
        // 5729.6 units, rounded to 5730; the panel's size plays no part.
        EXPECT_EQ(5730, p[ABS_TILT_X].resolution);
        EXPECT_EQ(-6000, p[ABS_TILT_X].minimum);
        EXPECT_EQ(5730, p[ABS_TILT_Y].resolution);
        EXPECT_EQ(0, p[ABS_PRESSURE].resolution);
        EXPECT_EQ(1023, p[ABS_PRESSURE].maximum);
        const VirtualAxisTable& axes = dev().m_Report.Uinput.TouchAxes;
        EXPECT_EQ(int(AxisSetupPath::Setup), int(axes.path));
        EXPECT_TRUE(axes.resolutionsSet);
        // The five are position X and Y, tool type, slot and tracking ID.
        EXPECT_EQ(5, axes.count) << "every absolute axis of the slot protocol";
        // Closing here lets the next case open fresh nodes, and it resets the fields to -1 so that
        // TearDown has nothing left to close.
        dev().DevCloseUinput();
    }
}

// A kernel without the setup requests (or the environment's choice) keeps
// the record alone: the resolutions wait for the event node.
TEST_F(UinputCreateTest, WithoutTheSetupRequestsTheRecordAloneMakesTheDevice) {
    // The two cases reach the same result from different causes. In the second the fake would
    // accept the setup requests, so the environment variable alone has to keep them from being
    // used.
    struct Case {
        const char* what;
        bool knowsSetup;
        bool forced;
    } cases[] = {{"a kernel before 4.5", false, false}, {"MIRVAK_UINPUT_SETUP=legacy", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Fake.knowsSetup = c.knowsSetup;
        m_Fake.absSetups.clear();
        if (c.forced)
            setenv("MIRVAK_UINPUT_SETUP", "legacy", 1);
        const int result = dev().DevCreateUinputPen();
        // Removed before the result is asserted: a failed ASSERT leaves the test at once, and the
        // variable would otherwise stay set for later tests in the process.
        unsetenv("MIRVAK_UINPUT_SETUP");
        ASSERT_EQ(0, result);
        const int pen = dev().m_Report.Uinput.fdUinputPen;
        EXPECT_STREQ("OrvaneTouch_VirtualPen", writtenRecordOf(pen).name);
        EXPECT_EQ(UI_DEV_CREATE, requestsOn(pen).back());
        EXPECT_TRUE(m_Fake.absSetups[pen].empty());
        const VirtualAxisTable& axes = dev().m_Report.Uinput.PenAxes;
        EXPECT_EQ(int(AxisSetupPath::Legacy), int(axes.path));
        EXPECT_FALSE(axes.resolutionsSet);
        // An assertion and not an expectation, because the entries are indexed right below.
        ASSERT_GE(axes.count, 2);
        EXPECT_EQ(ABS_X, axes.axes[0].code);
        // No panel size is set in this test, so this is the pen's X value for the nominal area,
        // the same 16 as in the last case of the test above.
        EXPECT_EQ(16, axes.axes[0].resolution) << "kept for the event node";
        dev().DevCloseUinput();
    }
}

// ---- the shared uinput path, set up by two device threads at once ----

// Refuses the default node and answers the fallback with a socket pair; safe
// to call from several threads.
struct SharedUinput {
    // Guards the three containers below, which both device threads change through the handlers.
    std::mutex lock;
    std::vector<std::string> opened;
    std::set<int> fds;
    std::vector<int> created;  // descriptors that got UI_DEV_CREATE

    static SharedUinput* s_Active;

    static int OnOpen(const char* logical, int, mode_t, int* result) {
        SharedUinput& f = *s_Active;
        const std::string path = logical;
        if (path != kDefaultUinputPath && path != kFallbackUinputPath)
            return 0;
        std::lock_guard<std::mutex> guard(f.lock);
        f.opened.push_back(path);
        int pair[2];
        // The default node is refused every time, which forces the fallback; a socket pair that
        // cannot be made is reported in the same way.
        if (path == kDefaultUinputPath || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
            errno = ENOENT;
            *result = -1;
            return 1;
        }
        // Both ends go into the set, unlike in FakeUinput, so that one loop at the end of the
        // round can close them together.
        f.fds.insert(pair[0]);
        f.fds.insert(pair[1]);
        *result = pair[0];
        return 1;
    }

    // Accepts every request on a known descriptor, the setup requests included, and notes just the
    // creations.
    static int OnIoctl(int fd, unsigned long request, void*, int* result) {
        SharedUinput& f = *s_Active;
        std::lock_guard<std::mutex> guard(f.lock);
        if (!f.fds.count(fd))
            return 0;
        if (request == UI_DEV_CREATE)
            f.created.push_back(fd);
        *result = 0;
        return 1;
    }
};

SharedUinput* SharedUinput::s_Active = nullptr;

TEST(UinputPathThreadTest, TwoDevicesFallBackAtOnceAndAgreeOnThePath) {
    std::vector<int> saved = {AndroidVersionMajor, KernelVersionMajor, KernelVersionMinor};
    AndroidVersionMajor = 9;
    KernelVersionMajor = 4;
    KernelVersionMinor = 4;
    // How the two threads interleave differs from run to run, so the race is repeated 20 times to
    // give a wrong order more chances to show.
    for (int round = 0; round < 20; ++round) {
        SharedUinput fake;
        SharedUinput::s_Active = &fake;
        plat::SetOpenHandler(&SharedUinput::OnOpen);
        plat::SetIoctlHandler(&SharedUinput::OnIoctl);
        ReportRecord first, second;
        GlobalSettings& settings = first.settings();
        // Without this the second record would use its own settings and path, and the two threads
        // would have nothing to compete for.
        second.device().m_pSettings = &settings;  // one settings record per process
        std::atomic<int> ready{0};
        // DevCreateUinputTouch reports 0 or -1 in these tests, so a -2 left here would mean that a
        // thread stored no result.
        int results[2] = {-2, -2};
        // Each thread counts itself in and then spins until both have arrived, so that the two
        // creations start as close together as possible.
        auto create = [&](CDeviceObject& d, int& result) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            result = d.DevCreateUinputTouch();
        };
        std::thread a(create, std::ref(first.device()), std::ref(results[0]));
        std::thread b(create, std::ref(second.device()), std::ref(results[1]));
        a.join();
        b.join();
        // The handlers come out after both joins and before the round ends, because they point to
        // a fake that lives on this round's stack.
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        SharedUinput::s_Active = nullptr;

        EXPECT_EQ(0, results[0]) << "round " << round;
        EXPECT_EQ(0, results[1]) << "round " << round;
        EXPECT_STREQ("/dev/uinput", settings.UinputPath) << "round " << round;
        const int touchA = first.device().m_Report.Uinput.fdUinput;
        const int touchB = second.device().m_Report.Uinput.fdUinput;
        EXPECT_GE(touchA, 0);
        EXPECT_GE(touchB, 0);
        EXPECT_NE(touchA, touchB);
        // Comparing as sets ignores which thread finished first, but still requires that both
        // devices were created, each on its own descriptor.
        EXPECT_EQ((std::set<int>{touchA, touchB}), std::set<int>(fake.created.begin(), fake.created.end()))
            << "round " << round;
        // The path is read and replaced under one lock: only the first device
        // tries the default node; the second reads the fallback already in place.
        EXPECT_EQ(1, std::count(fake.opened.begin(), fake.opened.end(), std::string(kDefaultUinputPath)))
            << "round " << round;
        // One of these opens is the first device's retry after the refused default; the other is
        // the second device going straight to the fallback.
        EXPECT_EQ(2, std::count(fake.opened.begin(), fake.opened.end(), std::string(kFallbackUinputPath)))
            << "round " << round;
        // Closes the devices' near ends along with the readers, without going through
        // DevCloseUinput, since the handlers are already gone.
        for (int fd : fake.fds)
            close(fd);
        // The numbers were closed just above and may be given out again in the next round, so the
        // records must not go on holding them.
        first.device().m_Report.Uinput.fdUinput = second.device().m_Report.Uinput.fdUinput = -1;
    }
    // These are process-wide variables that other tests read, so the values from before the first
    // round are put back.
    AndroidVersionMajor = saved[0];
    KernelVersionMajor = saved[1];
    KernelVersionMinor = saved[2];
}

}  // namespace
