// A real device object on a simulated controller, and what leaves it: the
// controller is served on its own thread over a socket pair (USB, one report
// per read) or a pty (RS-232, PS/2); each uinput node the daemon opens is a
// socket pair the test reads back, one string per write; the commands the
// controller received and the settings file under the test root are in
// reach too. The object is made in CreateDevice() alone.
//
// The test's main thread keeps SIGUSR1 blocked, as the daemon's main thread
// does. For test programs that link the simulator (tests/sim).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "SimReports.h"
#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "common/BringUp.h"
#include "common/ControllerProfiles.h"
#include "common/EventCheck.h"
#include "common/EventStream.h"
#include "common/FakeRoot.h"
#include "common/HidrawAnswers.h"
#include "common/LogCapture.h"
#include "common/MachineSettings.h"
#include "config/GlobalSettings.h"
#include "device/DeviceObject.h"
#include "device/ThreadStop.h"
#include "device/Watchdog.h"

namespace whole {

constexpr int kBoundMs = 20000;
constexpr int kEventBoundMs = 10000;
constexpr int kSetupBoundMs = 60000;
constexpr const char* kUinput = "/dev/input/uinput";

inline bool WaitUntil(const std::function<bool()>& condition, int boundMs = kBoundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The logical port of a link, as the manager would find it.
inline const char* PortOf(sim::Link link) {
    switch (link) {
        case sim::Link::Usb:
            return "/dev/hidraw5";
        case sim::Link::Rs232:
            return "/dev/ttyS4";
        case sim::Link::Ps2:
            return "/dev/serio_raw0";
    }
    return "";
}

// What the platform seam hands out: the port of the one device under test
// (each open a dup of the daemon's end) and, for each open of the uinput
// node, one end of a fresh socket pair whose other end the test reads.
struct Seam {
    std::mutex mutex;
    std::string portPath;
    bool usb = false;
    int portFd = -1;
    std::vector<uint8_t> descriptor;
    std::string phys;
    std::map<int, bool> usbFds, uinputFds;
    std::vector<int> readers;
    // By node (the index into readers): what the daemon declared on it.
    std::map<int, size_t> nodeOf;
    std::vector<eventcheck::Declared> declared;
};

inline Seam& TheSeam() {
    static Seam seam;
    return seam;
}

inline int OpenHandler(const char* logical, int flags, mode_t, int* result) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (strcmp(logical, kUinput) == 0) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            *result = -1;
            return 1;
        }
        fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        *result = pair[0];
        s.usbFds.erase(pair[0]);
        s.uinputFds[pair[0]] = true;
        s.nodeOf[pair[0]] = s.readers.size();
        s.readers.push_back(pair[1]);
        s.declared.emplace_back();
        return 1;
    }
    if (s.portFd < 0 || s.portPath != logical)
        return 0;
    *result = dup(s.portFd);
    if (*result >= 0 && (flags & O_NONBLOCK))
        fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
    if (*result >= 0) {
        s.uinputFds.erase(*result);
        if (s.usb)
            s.usbFds[*result] = true;
    }
    return 1;
}

inline int IoctlHandler(int fd, unsigned long request, void* arg, int* result) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.uinputFds.count(fd)) {
        // The bits travel as the argument's value.
        s.declared[s.nodeOf[fd]].Request(request, int(reinterpret_cast<intptr_t>(arg)));
        *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;  // no UI_GET_SYSNAME
        return 1;
    }
    if (!s.usbFds.count(fd))
        return 0;
    *result = AnswerHidrawIoctl(request, arg, s.phys, s.descriptor);
    return 1;
}

// A command packet as the controller received it, in hex; the random
// challenge of the check-device command (and the variant it picks) as "?".
inline std::string FormatCommand(const sim::Bytes& packet) {
    const bool challenge = packet.size() > 2 && (packet[2] == 0x31 || packet[2] == 0x32);
    std::string text;
    char hex[4];
    for (size_t i = 0; i < packet.size(); ++i) {
        if (challenge && i >= 2) {
            text += i == 2 ? " 3?" : (i == 3 ? " .." : "");
            continue;
        }
        snprintf(hex, sizeof(hex), "%s%02X", i ? " " : "", packet[i]);
        text += hex;
    }
    return text;
}

class WholeDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        PrepareMachine(m_Settings, 1);
        m_Saved = {AndroidVersionMajor, KernelVersionMajor, KernelVersionMinor, KernelVersionPatch};
        AndroidVersionMajor = 9;
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
        ASSERT_EQ(0, BlockStopSignal(&m_SavedMask));
        plat::SetOpenHandler(OpenHandler);
        plat::SetIoctlHandler(IoctlHandler);
    }
    void TearDown() override {
        Detach();
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        AndroidVersionMajor = m_Saved[0];
        KernelVersionMajor = m_Saved[1];
        KernelVersionMinor = m_Saved[2];
        KernelVersionPatch = m_Saved[3];
        fakeroot::Remove("/data");
        // A SIGUSR1 that a test left pending is taken here by the handler,
        // which only records it.
        pthread_sigmask(SIG_SETMASK, &m_SavedMask, nullptr);
    }

    void Attach(const sim::ControllerSpec& controller) { Attach(Plain(controller)); }

    // A profile of just this controller, the host set as usual.
    static profiles::Profile Plain(const sim::ControllerSpec& controller) {
        profiles::Profile profile;
        profile.name = controller.name;
        profile.controller = controller;
        profile.baudRate = controller.baudRate ? controller.baudRate : 9600;
        return profile;
    }

    // Attaches the controller of profile, with the host set as the profile
    // says, and creates its device object.
    void Attach(const profiles::Profile& profile) {
        m_Profile = profile;
        m_Settings.SkipFirstByte = profile.skipFirstByte;
        if (profile.controller.link != sim::Link::Usb)
            m_Settings.DeviceBaudRate = profile.baudRate;
        ASSERT_NO_FATAL_FAILURE(Plug(profile.controller));
        ASSERT_NO_FATAL_FAILURE(CreateDevice(PortOf(profile.controller.link), 0));
    }

    // The controller on its link, served from now on.
    void Plug(const sim::ControllerSpec& controller) {
        Seam& s = TheSeam();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.portPath = PortOf(controller.link);
        s.usb = controller.link == sim::Link::Usb;
        if (s.usb) {
            int sv[2];
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv));
            s.portFd = sv[0];
            m_Far = sv[1];
            s.descriptor = sim::BuildDescriptor(controller);
            s.phys = controller.phys;
            m_Carrier.reset(new sim::PacketCarrier(controller, m_Far));
        } else {
            int master = -1, slave = -1;
            ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
            if (controller.link == sim::Link::Ps2) {
                // A serio node is no tty and the daemon sets no line on it:
                // a raw line stands in for it.
                struct termios raw;
                tcgetattr(slave, &raw);
                cfmakeraw(&raw);
                tcsetattr(slave, TCSANOW, &raw);
            }
            s.portFd = slave;
            m_Far = master;
            m_Carrier.reset(new sim::SerialCarrier(controller, m_Far));
        }
        m_Serving = true;
        m_Server = std::thread([this] { Serve(); });
    }

    // The controller's thread. It waits for the host without the carrier's
    // lock and takes the lock only to answer: a wait under the lock, retaken
    // at once, left a test's Send waiting for it without end on a busy
    // machine (a released mutex goes to whoever asks first, and the thread
    // that just let go of it is already running).
    void Serve() {
        const int far = m_Far;
        while (m_Serving.load()) {
            int waitMs;
            {
                std::lock_guard<std::mutex> lock(m_CarrierMutex);
                waitMs = m_Carrier->WaitMs(20);
            }
            struct pollfd p = {far, POLLIN, 0};
            poll(&p, 1, waitMs);
            std::lock_guard<std::mutex> lock(m_CarrierMutex);
            if (m_Carrier->Pump(0) < 0)
                break;
        }
    }

    // The one place that makes the device object and brings it into service
    // as the manager does (port, settings block, thread): everything a test
    // learns about it comes from what leaves it.
    void CreateDevice(const char* port, uint8_t unverified) {
        m_Device.reset(new CDeviceObject(port, m_Settings, unverified));
        ASSERT_EQ(0, BringUp(*m_Device));
    }

    // Deletes the object on the main thread, as the manager does, bounded.
    void DeleteDevice() {
        if (!m_Device)
            return;
        Watchdog guard(kBoundMs / 1000, "~CDeviceObject");
        m_Device.reset();
    }

    // Ends the controller's thread; it answers nothing from now on.
    void StopServing() {
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
    }

    // The controller goes: it answers nothing more and its end of the link
    // closes, so the daemon's reads see the end of the data.
    void Unplug() {
        StopServing();
        std::lock_guard<std::mutex> lock(TheSeam().mutex);
        if (m_Far >= 0)
            close(m_Far);
        m_Far = -1;
    }

    // Deletes the object, ends the controller and closes what both used.
    void Detach() {
        DeleteDevice();
        StopServing();
        m_Carrier.reset();
        Seam& s = TheSeam();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (int fd : s.readers)
            close(fd);
        for (int fd : {s.portFd, m_Far})
            if (fd >= 0)
                close(fd);
        s.readers.clear();
        s.portFd = m_Far = -1;
        s.usbFds.clear();
        s.uinputFds.clear();
        s.nodeOf.clear();
        s.declared.clear();
    }

    // Setup ended (the thread goes on or stops after it).
    bool SetupDone() { return WaitForLog("Setup Done", kSetupBoundMs); }
    // Setup ended and the receive loop serves the controller; what setup
    // wrote to the virtual devices is passed over.
    bool Served() {
        if (!WaitForLog("Entering DevRxLoop", kSetupBoundMs))
            return false;
        for (size_t node = 0; node < Nodes(); ++node)
            while (!NextWrite(node, 0).empty()) {
            }
        return true;
    }

    static bool WaitForLog(const std::string& text, int boundMs = kBoundMs) {
        return WaitUntil([&] { return LogCapture::Has(text); }, boundMs);
    }

    // One report (USB) or packet (serial) as the controller sends it.
    void Send(const sim::Bytes& bytes) {
        std::lock_guard<std::mutex> lock(m_CarrierMutex);
        ASSERT_GE(m_Carrier->Send(bytes), 0);
    }
    void Send(const std::vector<sim::Bytes>& reports) {
        for (const sim::Bytes& report : reports)
            Send(report);
    }

    // The commands the controller received so far, "|" between packets.
    std::string Commands() {
        std::lock_guard<std::mutex> lock(m_CarrierMutex);
        std::string text;
        for (const sim::Bytes& packet : m_Carrier->Protocol().Commands())
            text += (text.empty() ? "" : "|") + FormatCommand(packet);
        return text;
    }

    // What the controller has seen so far (a copy: it goes on serving).
    sim::SimProtocol Controller() {
        std::lock_guard<std::mutex> lock(m_CarrierMutex);
        return m_Carrier->Protocol();
    }

    size_t Nodes() {
        std::lock_guard<std::mutex> lock(TheSeam().mutex);
        return TheSeam().readers.size();
    }

    // The next write to virtual device node (0 the touch device, opened
    // first), within timeoutMs; "" when none came. A device record written
    // at setup is no write of events and is passed over.
    std::string NextWrite(size_t node = 0, int timeoutMs = kEventBoundMs) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(TheSeam().mutex);
            if (node < TheSeam().readers.size())
                fd = TheSeam().readers[node];
        }
        if (fd < 0)
            return "";
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left.count() > 0 ? int(left.count()) : 0) <= 0)
                return "";
            alignas(struct input_event) uint8_t message[sizeof(struct uinput_user_dev) + 4096];
            const ssize_t got = recv(fd, message, sizeof(message), MSG_DONTWAIT);
            if (got <= 0 || size_t(got) == sizeof(struct uinput_user_dev))
                continue;
            EXPECT_EQ(0u, size_t(got) % sizeof(struct input_event)) << "a write that is not whole events";
            std::vector<struct input_event> events(size_t(got) / sizeof(struct input_event));
            memcpy(events.data(), message, events.size() * sizeof(struct input_event));
            return FormatEvents(events.data(), int(events.size()));
        }
    }

    // Sends each step's reports and expects the one write per step that the
    // recorded stream holds, and nothing after the last.
    void ExpectStream(const std::vector<std::vector<sim::Bytes>>& steps, const std::string& file) {
        const std::vector<std::string> stream = LoadStream(file);
        ASSERT_EQ(steps.size(), stream.size()) << file;
        for (size_t k = 0; k < steps.size(); ++k) {
            ASSERT_NO_FATAL_FAILURE(Send(steps[k]));
            const std::string write = NextWrite();
            EXPECT_EQ(stream[k], write) << file << ", frame " << k;
            if (write.empty())
                return;  // the later frames would only wait out their bounds too
        }
        EXPECT_EQ("", NextWrite(0, 200)) << "a write after the last frame";
    }

    // Sends every step's reports, then expects the writes the recorded
    // stream holds, and nothing after them: for streams where a step may
    // write nothing (a filtered move).
    void ExpectWrites(const std::vector<std::vector<sim::Bytes>>& steps, const std::string& file) {
        const std::vector<std::string> stream = LoadStream(file);
        for (const std::vector<sim::Bytes>& step : steps)
            ASSERT_NO_FATAL_FAILURE(Send(step));
        for (size_t k = 0; k < stream.size(); ++k) {
            const std::string write = NextWrite();
            EXPECT_EQ(stream[k], write) << file << ", frame " << k;
            if (write.empty())
                return;
        }
        EXPECT_EQ("", NextWrite(0, 200)) << "a write after the last frame";
    }

    // Puts a settings file in place before the device object reads it.
    static void StoreSettingsFile(const std::string& text) {
        std::ofstream(fakeroot::Host(kIniFilePath)) << text;
    }

    // The settings file as it stands under the test root.
    static std::string SettingsFile() {
        std::ifstream in(fakeroot::Host(kIniFilePath));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared first so that it outlives the device thread.
    LogCapture m_Log;
    sigset_t m_SavedMask;
    GlobalSettings m_Settings;
    std::vector<int32_t> m_Saved;
    profiles::Profile m_Profile;
    std::unique_ptr<CDeviceObject> m_Device;
    std::mutex m_CarrierMutex;
    std::unique_ptr<sim::Carrier> m_Carrier;
    std::thread m_Server;
    std::atomic<bool> m_Serving{false};
    int m_Far = -1;
};

// The same, run once per controller profile.
class ProfileTest : public WholeDeviceTest, public ::testing::WithParamInterface<profiles::Profile> {};

}  // namespace whole
