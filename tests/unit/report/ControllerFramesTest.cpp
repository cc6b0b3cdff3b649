// Frames of contacts as the system receives them from a whole device object:
// a simulated controller on a socket pair goes through setup into the
// receive loop, and the events written to the virtual touch device are read
// back, one string per write, and held against the recorded streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReportFixture.h"
#include "SimCarrier.h"
#include "SimController.h"
#include "SimReports.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "daemon/Environment.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"
#include "platform/Platform.h"

namespace {

constexpr int kBoundMs = 10000;
constexpr const char* kPort = "/dev/hidraw5";

// What the platform seam hands out: the controller's port, and for each open
// of the uinput node one end of a fresh socket pair whose other end the test
// reads (the touch device is opened first, the pen device second).
struct Seam {
    std::mutex mutex;
    int portFd = -1;
    std::vector<uint8_t> descriptor;
    std::string phys;
    std::map<int, bool> usbFds;
    std::map<int, bool> uinputFds;
    std::vector<int> readers;
} g_Seam;

int OpenHandler(const char* logical, int flags, mode_t, int* result) {
    std::lock_guard<std::mutex> lock(g_Seam.mutex);
    if (strcmp(logical, "/dev/input/uinput") == 0) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
            *result = -1;
            return 1;
        }
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        *result = pair[0];
        g_Seam.usbFds.erase(pair[0]);
        g_Seam.uinputFds[pair[0]] = true;
        g_Seam.readers.push_back(pair[1]);
        return 1;
    }
    if (strcmp(logical, kPort) != 0)
        return 0;
    *result = dup(g_Seam.portFd);
    if (*result >= 0 && (flags & O_NONBLOCK))
        fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
    if (*result >= 0) {
        g_Seam.uinputFds.erase(*result);
        g_Seam.usbFds[*result] = true;
    }
    return 1;
}

int IoctlHandler(int fd, unsigned long request, void* arg, int* result) {
    std::lock_guard<std::mutex> lock(g_Seam.mutex);
    if (g_Seam.uinputFds.count(fd)) {
        *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;  // no UI_GET_SYSNAME
        return 1;
    }
    if (!g_Seam.usbFds.count(fd))
        return 0;
    *result = 0;
    if (request == HIDIOCGRAWPHYS(64)) {
        snprintf(static_cast<char*>(arg), 64, "%s", g_Seam.phys.c_str());
    } else if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(arg) = (int)g_Seam.descriptor.size();
    } else if (request == HIDIOCGRDESC) {
        auto* record = static_cast<struct hidraw_report_descriptor*>(arg);
        memcpy(record->value, g_Seam.descriptor.data(), g_Seam.descriptor.size());
    } else {
        *result = -1;
    }
    return 1;
}

bool WaitForLog(const std::string& text, int boundMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!LogCapture::Has(text)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

// A controller whose series sends the two-contact form on report 0x04.
sim::ControllerSpec TwoContactController() {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.name = "usb-krt2900";
    profile.typeName = "KRT";
    profile.modelName = "KRT290D";
    profile.series = SERIES_KRT_2900_B62NX;
    // Its two-contact form shifts by one less than the mouse form of report 4
    // does: a 12-bit range arrives as 0..4095.
    for (sim::ReportForm& report : profile.reports)
        if (report.id == 0x04)
            report.logicalMax = 4095;
    return profile;
}

enum class Form { Parallel, Wide, TwoContact };

const char* FormName(Form form) {
    switch (form) {
        case Form::Parallel:
            return "Parallel";
        case Form::Wide:
            return "Wide";
        case Form::TwoContact:
            return "TwoContact";
    }
    return "?";
}

// The reports a controller sends for one frame of contacts in a form.
std::vector<sim::Bytes> FrameReports(Form form, const sim::ControllerSpec& profile,
                                     const std::vector<sim::Contact>& contacts) {
    switch (form) {
        case Form::Parallel:
            return sim::ParallelFrame(contacts, sim::LogicalMax(profile, 0x06));
        case Form::Wide:
            return sim::WideFrame(contacts, sim::LogicalMax(profile, 0x17));
        case Form::TwoContact:
            return {sim::TwoContactReport(contacts, sim::LogicalMax(profile, 0x04))};
    }
    return {};
}

// Fingers 0 to count - 1, finger i at (100 + 300 i + dx, 200 + 300 i + dx).
std::vector<sim::Contact> Fingers(int count, int dx, bool down = true) {
    std::vector<sim::Contact> contacts;
    for (int i = 0; i < count; ++i)
        contacts.push_back({i, down, 100 + 300 * i + dx, 200 + 300 * i + dx});
    return contacts;
}

class ControllerFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        memset(&m_Settings, 0, sizeof(m_Settings));
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "/dev/input/uinput");
        m_Settings.CustomPathFlags = 0x02;  // no fallback node
        m_Settings.MaxDeviceNums = 1;
        m_Settings.DeviceBaudRate = 9600;
        m_Settings.DefaultIAPType = 1;
        m_SavedAndroid = AndroidVersionMajor;
        AndroidVersionMajor = 9;
        plat::SetOpenHandler(OpenHandler);
        plat::SetIoctlHandler(IoctlHandler);
    }
    void TearDown() override {
        if (m_Device) {
            Watchdog guard(20, "~CDeviceObject");
            delete m_Device;
            m_Device = nullptr;
        }
        StopServing();
        m_Carrier.reset();
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        AndroidVersionMajor = m_SavedAndroid;
        std::lock_guard<std::mutex> lock(g_Seam.mutex);
        for (int fd : g_Seam.readers)
            close(fd);
        for (int fd : {g_Seam.portFd, m_Far})
            if (fd >= 0)
                close(fd);
        g_Seam.readers.clear();
        g_Seam.portFd = -1;
        g_Seam.usbFds.clear();
        g_Seam.uinputFds.clear();
        fakeroot::Remove("/data");
    }

    // Attaches the controller, lets its device object set it up and waits
    // until the receive loop serves it; then the test is the controller.
    void Attach(const sim::ControllerSpec& profile) {
        {
            std::lock_guard<std::mutex> lock(g_Seam.mutex);
            int sv[2];
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv));
            g_Seam.portFd = sv[0];
            m_Far = sv[1];
            g_Seam.descriptor = sim::BuildDescriptor(profile);
            g_Seam.phys = profile.phys;
            m_Carrier.reset(new sim::PacketCarrier(profile, m_Far));
        }
        m_Serving = true;
        m_Server = std::thread([this] {
            while (m_Serving.load())
                if (m_Carrier->Pump(20) < 0)
                    break;
        });
        m_Device = new CDeviceObject(kPort, m_Settings, 0);  // a recognised controller
        ASSERT_EQ(0, BringUp(*m_Device));
        ASSERT_TRUE(WaitForLog("Entering DevRxLoop", 60000));
        ASSERT_EQ(profile.series, m_Device->m_Series);
        StopServing();
        std::lock_guard<std::mutex> lock(g_Seam.mutex);
        ASSERT_EQ(2u, g_Seam.readers.size()) << "touch and pen device";
        m_Touch = g_Seam.readers[0];
        // What setup wrote to the node (the device record) is no event.
        char discard[4096];
        while (recv(m_Touch, discard, sizeof(discard), MSG_DONTWAIT) > 0) {
        }
    }

    void StopServing() {
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
    }

    void Send(const std::vector<sim::Bytes>& reports) {
        for (const sim::Bytes& report : reports)
            ASSERT_GE(m_Carrier->Send(report), 0);
    }

    // The next write to the touch device, within the bound ("" when none).
    std::string NextWrite() {
        struct pollfd p = {m_Touch, POLLIN, 0};
        if (poll(&p, 1, kBoundMs) <= 0)
            return "";
        struct input_event events[256];
        const ssize_t got = recv(m_Touch, events, sizeof(events), 0);
        if (got <= 0)
            return "";
        EXPECT_EQ(0u, size_t(got) % sizeof(events[0])) << "a write that is not whole events";
        return FormatEvents(events, int(size_t(got) / sizeof(events[0])));
    }

    // Frame k of the stream is the one write that report k brings; whatever
    // comes later would show as a mismatch of the next frame.
    void ExpectFramePerReport(const std::vector<std::vector<sim::Bytes>>& reports, const std::string& file) {
        const std::vector<std::string> stream = LoadStream(file);
        ASSERT_EQ(reports.size(), stream.size()) << file;
        for (size_t k = 0; k < reports.size(); ++k) {
            Send(reports[k]);
            EXPECT_EQ(stream[k], NextWrite()) << file << ", frame " << k;
        }
        struct input_event rest[64];
        EXPECT_LT(recv(m_Touch, rest, sizeof(rest), MSG_DONTWAIT), 0) << "a write after the last frame";
    }

    // Declared first so that it outlives the device thread.
    LogCapture m_Log;
    GlobalSettings m_Settings;
    CDeviceObject* m_Device = nullptr;
    std::unique_ptr<sim::Carrier> m_Carrier;
    std::thread m_Server;
    std::atomic<bool> m_Serving{false};
    int m_Far = -1;
    int m_Touch = -1;
    int m_SavedAndroid = 0;
};

struct FrameCase {
    Form form;
    int fingers;
    const char* stream;
};

void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << FormName(c.form) << " form, " << c.fingers << " fingers";
}

void PrintTo(Form form, std::ostream* out) {
    *out << FormName(form) << " form";
}

class CountedFrameTest : public ControllerFramesTest, public ::testing::WithParamInterface<FrameCase> {};

// Fingers go down, move and lift, one frame a step: every contact of a
// frame is in the one frame that the system gets right after the frame's
// last report, never one report late.
TEST_P(CountedFrameTest, AllContactsOfAFrameInOneFrameRightAfterIt) {
    const FrameCase& c = GetParam();
    const sim::ControllerSpec profile =
        c.form == Form::TwoContact ? TwoContactController() : sim::UsbMultiTouch();
    Attach(profile);
    if (HasFatalFailure())
        return;
    ExpectFramePerReport({FrameReports(c.form, profile, Fingers(c.fingers, 0)),
                          FrameReports(c.form, profile, Fingers(c.fingers, 10)),
                          FrameReports(c.form, profile, Fingers(c.fingers, 20)),
                          FrameReports(c.form, profile, Fingers(c.fingers, 20, false))},
                         c.stream);
}

INSTANTIATE_TEST_SUITE_P(Forms, CountedFrameTest,
                         ::testing::Values(FrameCase{Form::Parallel, 2, "two_fingers_frames.events"},
                                           FrameCase{Form::Wide, 2, "two_fingers_frames.events"},
                                           FrameCase{Form::TwoContact, 2, "two_fingers_frames.events"},
                                           FrameCase{Form::Parallel, 5, "five_fingers_frames.events"},
                                           FrameCase{Form::Wide, 5, "five_fingers_frames.events"}),
                         [](const auto& info) {
                             return std::string(FormName(info.param.form)) +
                                    std::to_string(info.param.fingers) + "Fingers";
                         });

class LoneContinuationTest : public ControllerFramesTest, public ::testing::WithParamInterface<Form> {};

// A continuation packet whose frame's first packet was lost belongs to no
// frame: finger 0, resting on the glass, must neither lift nor press anew.
TEST_P(LoneContinuationTest, LeavesTheFingerDownAndIsLoggedOnce) {
    const Form form = GetParam();
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    Attach(profile);
    if (HasFatalFailure())
        return;
    // The continuation of a frame of six (or more) contacts without its first
    // packet: contact 5 and empty slots.
    const std::vector<sim::Contact> six = {{0, true, 100, 200},   {1, true, 400, 500},
                                           {2, true, 700, 800},   {3, true, 1000, 1100},
                                           {4, true, 1300, 1400}, {5, true, 1600, 1700}};
    const std::vector<sim::Bytes> frame = FrameReports(form, profile, six);
    ASSERT_EQ(2u, frame.size());
    // It writes nothing: the next write is the move that follows it.
    std::vector<sim::Bytes> loneThenMove = {frame[1]};
    for (const sim::Bytes& report : FrameReports(form, profile, {{0, true, 110, 210}}))
        loneThenMove.push_back(report);
    LogCapture::Clear();
    ExpectFramePerReport({FrameReports(form, profile, {{0, true, 100, 200}}), loneThenMove,
                          FrameReports(form, profile, {{0, false, 110, 210}})},
                         "lone_continuation.events");
    EXPECT_EQ(1, LogCapture::Count("Continuation packet without a frame in progress"));
}

INSTANTIATE_TEST_SUITE_P(Forms, LoneContinuationTest, ::testing::Values(Form::Parallel, Form::Wide),
                         [](const auto& info) { return std::string(FormName(info.param)); });

// A frame whose last packet is lost stays open; its contacts are real, so
// they go out when the next frame begins, before that frame's own.
TEST_F(ControllerFramesTest, FrameThatLostItsLastPacketIsSentWhenTheNextBegins) {
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    Attach(profile);
    if (HasFatalFailure())
        return;
    const auto wide = [&](const std::vector<sim::Contact>& contacts) {
        return sim::WideFrame(contacts, sim::LogicalMax(profile, 0x17));
    };
    const std::vector<sim::Bytes> cut = wide(Fingers(6, 0));
    const std::vector<sim::Bytes> next = wide(Fingers(6, 10));
    ASSERT_EQ(2u, cut.size());
    ASSERT_EQ(2u, next.size());
    ExpectFramePerReport({{cut[0], next[0]}, {next[1]}, wide(Fingers(6, 10, false))}, "cut_frame.events");
}

}  // namespace
