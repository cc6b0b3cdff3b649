// The touch device and the emitters speak one event protocol. A real device
// object sets up on a simulated controller, with its event type from the
// settings file and the Android release of the system; the capabilities it
// requests of uinput are recorded, and every report form of the controller
// is played through it. Each event written must be one its device declared,
// the protocol's own axes (slots, touch size, tracking IDs) are written
// exactly when declared, and the status file names the protocol the events
// show.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "SimDevice.h"
#include "base/EnvironmentValues.h"

namespace {

using simdevice::SimDeviceTest;
using simdevice::TheSeam;

// The uinput requests per descriptor, and the descriptors in the order the
// device opened them (touch first, then pen).
std::mutex g_RequestsMutex;
std::map<int, std::set<std::pair<unsigned long, long>>> g_Requests;
std::vector<int> g_UinputOrder;

int RecordingOpen(const char* logical, int flags, mode_t mode, int* result) {
    const int handled = simdevice::OpenHandler(logical, flags, mode, result);
    if (handled && strcmp(logical, "/dev/input/uinput") == 0 && *result >= 0) {
        std::lock_guard<std::mutex> lock(g_RequestsMutex);
        g_UinputOrder.push_back(*result);
    }
    return handled;
}

int RecordingIoctl(int fd, unsigned long request, void* arg, int* result) {
    {
        std::lock_guard<std::mutex> lock(g_RequestsMutex);
        if (std::find(g_UinputOrder.begin(), g_UinputOrder.end(), fd) != g_UinputOrder.end())
            g_Requests[fd].insert({request, reinterpret_cast<long>(arg)});
    }
    return simdevice::IoctlHandler(fd, request, arg, result);
}

struct ProtocolCase {
    const char* name;
    sim::ControllerSpec (*profile)();
    int eventType;  // in the settings file
    int android;    // major release; 0 off Android
    const char* protocol;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
    *os << c.name;
}

const ProtocolCase kCases[] = {
    {"MultiTouchSlots", sim::UsbMultiTouch, 2, 9, "slot"},
    {"MultiTouchSlotsOffAndroid", sim::UsbMultiTouch, 1, 0, "slot"},
    {"MultiTouchMultiSyncOnAndroid2", sim::UsbMultiTouch, 2, 2, "android-multi-sync"},
    {"MultiTouchTypeA", sim::UsbMultiTouch, 4, 9, "type-a"},
    {"MultiTouchTypeAOnAndroid3", sim::UsbMultiTouch, 4, 3, "type-a"},
    {"Pcap6000Slots", sim::UsbPcap6000, 0, 9, "slot"},
    {"Pcap6000MultiSyncOnAndroid3", sim::UsbPcap6000, 2, 3, "android-multi-sync"},
    {"Pcap6000TypeA", sim::UsbPcap6000, 4, 0, "type-a"},
    {"PenSlots", sim::UsbPen, 2, 9, "slot"},
    {"PenMultiSyncOnAndroid1", sim::UsbPen, 2, 1, "android-multi-sync"},
    {"PenTypeA", sim::UsbPen, 4, 9, "type-a"},
};

class EventProtocolTest : public SimDeviceTest, public ::testing::WithParamInterface<ProtocolCase> {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_RequestsMutex);
            g_Requests.clear();
            g_UinputOrder.clear();
        }
        plat::SetOpenHandler(RecordingOpen);
        plat::SetIoctlHandler(RecordingIoctl);
        m_Saved = {AndroidVersionMajor, KernelVersionMajor, KernelVersionMinor};
        AndroidVersionMajor = GetParam().android;
        // A kernel on which the pen device declares its tilt axes.
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        fakeroot::WriteFile("/data/MirvakA.ini",
                            "[MirvakA.ini]\nDeviceNums\t\t1\n\n[Device_No.0]\n"
                            "Physical_Address\nSupportPoints\t\t\t10\nEventType\t\t" +
                                std::to_string(GetParam().eventType) + "\n[EndOfDevice]\n\n[EndOfFile]");
    }
    void TearDown() override {
        SimDeviceTest::TearDown();
        AndroidVersionMajor = m_Saved[0];
        KernelVersionMajor = m_Saved[1];
        KernelVersionMinor = m_Saved[2];
    }

    uint16_t Max(uint8_t id) {
        const uint16_t max = sim::LogicalMax(m_Carrier->Protocol().Profile(), id);
        return max ? max : 4095;
    }

    // Every report form the family sends, each contact down, moved and lifted.
    void PlayEveryForm() {
        m_Carrier->Send(sim::TwoContactReport({{0, true, 500, 600}}, Max(0x04)));
        m_Carrier->Send(sim::TwoContactReport({{0, true, 520, 620}, {1, true, 900, 800}}, Max(0x04)));
        m_Carrier->Send(sim::TwoContactReport({{0, false, 520, 620}, {1, false, 900, 800}}, Max(0x04)));
        for (auto frame : {sim::ParallelFrame, sim::WideFrame}) {
            const uint16_t max = Max(frame == sim::ParallelFrame ? 0x06 : 0x17);
            std::vector<sim::Contact> contacts;
            for (int id = 0; id < 6; ++id)
                contacts.push_back({id, true, 300 + 100 * id, 400 + 50 * id});
            for (const auto& packet : frame(contacts, max))
                m_Carrier->Send(packet);
            for (auto& c : contacts)
                c.down = false;
            for (const auto& packet : frame(contacts, max))
                m_Carrier->Send(packet);
        }
        m_Carrier->Send(sim::MouseReport(0x01, {0, true, 1500, 1600}, Max(0x01)));
        m_Carrier->Send(sim::MouseReport(0x01, {0, false, 1500, 1600}, Max(0x01)));
        sim::PenSample pen;
        pen.x = 2500;
        pen.y = 2600;
        m_Carrier->Send(sim::PenReport(pen));
        pen.tip = true;
        pen.pressure = 300;
        m_Carrier->Send(sim::PenReport(pen));
        pen.tip = false;
        pen.eraser = true;
        m_Carrier->Send(sim::PenReport(pen));
        pen.eraser = false;
        pen.inRange = false;
        pen.pressure = 0;
        m_Carrier->Send(sim::PenReport(pen));
    }

    // Reads both devices until a touch at the sentinel height came out: the
    // device handles reports in order, so everything before it is in.
    bool CollectUntilSentinel() {
        constexpr int kSentinelY = 3900;
        int x = 100;
        return simdevice::WaitUntil([&] {
            x = x >= 4000 ? 100 : x + 37;
            m_Carrier->Send(sim::MouseReport(0x01, {0, true, x, kSentinelY}, Max(0x01)));
            struct pollfd p = {Reader(0), POLLIN, 0};
            poll(&p, 1, 50);
            bool sentinel = false;
            for (int which = 0; which < 2; ++which)
                for (const auto& e : Drain(Reader(which))) {
                    m_Events[which].push_back(e);
                    sentinel |= which == 0 && e.type == EV_ABS &&
                                (e.code == ABS_MT_POSITION_Y || e.code == ABS_Y) &&
                                std::abs(e.value - kSentinelY) <= 2;
                }
            return sentinel;
        });
    }

    static int Reader(int which) {
        auto& s = TheSeam();
        std::lock_guard<std::mutex> lock(s.mutex);
        return int(s.readers.size()) > which ? s.readers[size_t(which)] : -1;
    }

    // The events of every write since the last call; the device's setup
    // record, which is no whole number of events, is passed over.
    static std::vector<struct input_event> Drain(int fd) {
        std::vector<struct input_event> all;
        struct input_event events[256];
        ssize_t got;
        while (fd >= 0 && (got = recv(fd, events, sizeof(events), MSG_DONTWAIT)) > 0)
            if (size_t(got) % sizeof(events[0]) == 0)
                all.insert(all.end(), events, events + size_t(got) / sizeof(events[0]));
        return all;
    }

    static bool Declared(int device, unsigned long request, int value) {
        std::lock_guard<std::mutex> lock(g_RequestsMutex);
        if (int(g_UinputOrder.size()) <= device)
            return false;
        return g_Requests[g_UinputOrder[size_t(device)]].count({request, long(value)}) != 0;
    }

    // The written events of a device that it did not declare.
    std::string Undeclared(int device) {
        std::set<std::string> missing;
        for (const auto& e : m_Events[device]) {
            bool ok = e.type == EV_SYN;
            if (e.type == EV_ABS)
                ok = Declared(device, UI_SET_EVBIT, EV_ABS) && Declared(device, UI_SET_ABSBIT, e.code);
            if (e.type == EV_KEY)
                ok = Declared(device, UI_SET_EVBIT, EV_KEY) && Declared(device, UI_SET_KEYBIT, e.code);
            if (!ok)
                missing.insert(std::to_string(e.type) + ":" + std::to_string(e.code));
        }
        std::string text;
        for (const auto& m : missing)
            text += m + " ";
        return text;
    }

    bool Written(int device, uint16_t type, uint16_t code) {
        for (const auto& e : m_Events[device])
            if (e.type == type && e.code == code)
                return true;
        return false;
    }

    std::vector<struct input_event> m_Events[2];
    std::vector<int> m_Saved;
};

TEST_P(EventProtocolTest, EmittersWriteWhatTheTouchDeviceDeclares) {
    const ProtocolCase& c = GetParam();
    Attach(c.profile());
    ASSERT_TRUE(simdevice::WaitUntil([&] { return m_Device->m_bStatusReady.load() != 0; }))
        << "setup did not end";
    ASSERT_STREQ("served", m_Device->m_Status.state);
    ASSERT_EQ(2u, g_UinputOrder.size()) << "touch and pen device";

    PlayEveryForm();
    ASSERT_TRUE(CollectUntilSentinel()) << "the reports did not come through";

    EXPECT_EQ("", Undeclared(0)) << "written to the touch device, not declared";
    EXPECT_EQ("", Undeclared(1)) << "written to the pen device, not declared";
    for (int axis : {ABS_MT_SLOT, ABS_MT_TOUCH_MAJOR, ABS_MT_WIDTH_MAJOR, ABS_MT_TRACKING_ID})
        EXPECT_EQ(Declared(0, UI_SET_ABSBIT, axis), Written(0, EV_ABS, uint16_t(axis)))
            << "axis " << axis << ": declared by the touch device exactly when its emitter writes it";
    EXPECT_TRUE(Written(0, EV_ABS, ABS_MT_POSITION_X));

    const char* shown = Written(0, EV_ABS, ABS_MT_SLOT)          ? "slot"
                        : Written(0, EV_ABS, ABS_MT_TOUCH_MAJOR) ? "android-multi-sync"
                                                                 : "type-a";
    EXPECT_STREQ(c.protocol, shown) << "the protocol of the events";
    EXPECT_STREQ(c.protocol, m_Device->m_Status.protocol) << "the status file names another protocol";
}

INSTANTIATE_TEST_SUITE_P(Profiles, EventProtocolTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
