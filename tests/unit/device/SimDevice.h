// A real device object on a simulated controller, served on its own thread,
// whose virtual input devices are socket pairs the test reads back: what the
// controller received and the events the daemon wrote are both in reach.
// The test's main thread keeps SIGUSR1 blocked, as the daemon's main thread
// does, so a process-directed SIGUSR1 goes where the daemon would send it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimCarrier.h"
#include "SimController.h"
#include "SimReports.h"
#include "Watchdog.h"
#include "common/BringUp.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "device/DeviceObject.h"
#include "device/ThreadStop.h"
#include "platform/Platform.h"

namespace simdevice {

constexpr int kBoundMs = 20000;

inline bool WaitUntil(const std::function<bool()>& condition, int boundMs = kBoundMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sched_yield();
    }
    return true;
}

// What the platform seam hands out: the port of the one device under test
// and a socket pair for each of its uinput nodes (touch first, then pen).
struct Seam {
    std::mutex mutex;
    std::string portPath;
    int portFd = -1;
    std::map<int, bool> usbFds, uinputFds;
    std::vector<int> readers;
    std::vector<uint8_t> descriptor;
    std::string phys;
};

inline Seam& TheSeam() {
    static Seam seam;
    return seam;
}

inline int OpenHandler(const char* logical, int flags, mode_t, int* result) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (strcmp(logical, "/dev/input/uinput") == 0) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
            *result = -1;
            return 1;
        }
        *result = sv[0];
        s.uinputFds[sv[0]] = true;
        s.readers.push_back(sv[1]);
        return 1;
    }
    if (s.portPath != logical)
        return 0;
    *result = dup(s.portFd);
    if (*result >= 0 && (flags & O_NONBLOCK))
        fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
    if (*result >= 0)
        s.usbFds[*result] = true;
    return 1;
}

inline int IoctlHandler(int fd, unsigned long request, void* arg, int* result) {
    Seam& s = TheSeam();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.uinputFds.count(fd)) {
        *result = _IOC_DIR(request) == _IOC_READ ? -1 : 0;  // no UI_GET_SYSNAME
        return 1;
    }
    if (!s.usbFds.count(fd))
        return 0;
    *result = 0;
    if (request == HIDIOCGRAWPHYS(64)) {
        snprintf(static_cast<char*>(arg), 64, "%s", s.phys.c_str());
    } else if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(arg) = (int)s.descriptor.size();
    } else if (request == HIDIOCGRDESC) {
        auto* record = static_cast<struct hidraw_report_descriptor*>(arg);
        memcpy(record->value, s.descriptor.data(), s.descriptor.size());
    } else {
        *result = -1;
    }
    return 1;
}

class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakeroot::Active());
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/data");
        memset(&m_Settings, 0, sizeof(m_Settings));
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "/dev/input/uinput");
        m_Settings.CustomPathFlags = 0x02;
        m_Settings.MaxDeviceNums = 1;
        m_Settings.DeviceBaudRate = 9600;
        m_Settings.DefaultIAPType = 1;
        // The lines these tests look for; a flood of reports and signals
        // with every category on would only make them slow.
        DebugEnableBits = DBG_MAIN | DBG_INIT | DBG_THREAD;
        ASSERT_EQ(0, BlockStopSignal(&m_SavedMask));
        plat::SetOpenHandler(OpenHandler);
        plat::SetIoctlHandler(IoctlHandler);
    }
    void TearDown() override {
        Detach();
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        // A SIGUSR1 that a test left pending is taken here by the handler,
        // which only records it.
        pthread_sigmask(SIG_SETMASK, &m_SavedMask, nullptr);
    }

    // Attaches a USB controller, creates its device object and brings it
    // into service as the manager does.
    void Attach(const sim::ControllerSpec& profile) {
        Plug(profile);
        if (HasFatalFailure())
            return;
        m_Device = new CDeviceObject(TheSeam().portPath.c_str(), m_Settings, 0);
        ASSERT_EQ(0, BringUp(*m_Device));
    }

    // Attaches a USB controller and serves it; no device object yet.
    void Plug(const sim::ControllerSpec& profile) {
        {
            Seam& s = TheSeam();
            std::lock_guard<std::mutex> lock(s.mutex);
            int sv[2];
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv));
            s.portPath = "/dev/hidraw5";
            s.portFd = sv[0];
            m_Far = sv[1];
            s.descriptor = sim::BuildDescriptor(profile);
            s.phys = profile.phys;
            m_Carrier.reset(new sim::PacketCarrier(profile, m_Far));
        }
        m_Serving = true;
        m_Server = std::thread([this] {
            while (m_Serving.load())
                if (m_Carrier->Pump(20) < 0)
                    break;
        });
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
    }

    void StopServing() {
        m_Serving = false;
        if (m_Server.joinable())
            m_Server.join();
    }

    // Deletes the object on the main thread, as the manager does, bounded.
    void DeleteDevice() {
        if (!m_Device)
            return;
        Watchdog guard(kBoundMs / 1000, "~CDeviceObject");
        delete m_Device;
        m_Device = nullptr;
    }

    // One touch report of the multi-touch form the controller declares.
    sim::Bytes Touch(int x, int y, bool down = true) {
        const uint16_t max = sim::LogicalMax(m_Carrier->Protocol().Profile(), 0x04);
        return sim::TwoContactReport({{0, down, x, y}}, max);
    }

    // Writes to the virtual touch device read since the last call that carry
    // a contact position; every other write (setup records, pen) is skipped.
    int DrainTouchFrames() {
        int fd = -1;
        {
            Seam& s = TheSeam();
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.readers.empty())
                return 0;
            fd = s.readers[0];
        }
        int frames = 0;
        struct input_event events[128];
        for (;;) {
            const ssize_t got = recv(fd, events, sizeof(events), MSG_DONTWAIT);
            if (got <= 0)
                break;
            if (size_t(got) % sizeof(events[0]) != 0)
                continue;
            const size_t count = size_t(got) / sizeof(events[0]);
            bool position = false;
            for (size_t i = 0; i < count; ++i)
                position |= events[i].type == EV_ABS &&
                            (events[i].code == ABS_MT_POSITION_X || events[i].code == ABS_X);
            if (position && events[count - 1].type == EV_SYN)
                ++frames;
        }
        return frames;
    }

    // Sends touches until at least want frames came out, bounded.
    bool TouchesComeThrough(int want, int boundMs = kBoundMs) {
        int frames = 0;
        int x = 100;
        return WaitUntil(
            [&] {
                x = x >= 4000 ? 100 : x + 37;
                m_Carrier->Send(Touch(x, 2000));
                struct pollfd p = {ReaderFd(), POLLIN, 0};
                poll(&p, 1, 50);
                frames += DrainTouchFrames();
                return frames >= want;
            },
            boundMs);
    }

    static bool WaitForLog(const std::string& text, int boundMs = kBoundMs) {
        return WaitUntil([&] { return LogCapture::Has(text); }, boundMs);
    }

    int ReaderFd() {
        Seam& s = TheSeam();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.readers.empty() ? -1 : s.readers[0];
    }

    // Declared first so that it outlives the device thread.
    LogCapture m_Log;
    sigset_t m_SavedMask;
    GlobalSettings m_Settings;
    CDeviceObject* m_Device = nullptr;
    std::unique_ptr<sim::Carrier> m_Carrier;
    std::thread m_Server;
    std::atomic<bool> m_Serving{false};
    int m_Far = -1;
};

}  // namespace simdevice
