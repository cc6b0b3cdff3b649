// The manager with real device objects on simulated controllers: an object
// whose setup ended without a receive loop does not hold its slot for good.
// A failed setup is removed and its port tried again after a growing pause;
// an unrecognised controller is kept until its port goes away; and each
// controller is served by its own verdict, whatever was found before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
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

#include "SimCarrier.h"
#include "SimController.h"
#include "SimReports.h"
#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "ctl/QueryCommand.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "device/Watchdog.h"
#include "manager/Manager.h"
#include "manager/StatusFile.h"
#include "report/UinputDevice.h"

namespace {

const bool kRootMade = (fakeroot::Root(), true);

constexpr const char* kUinput = "/dev/input/uinput";

bool IsUsbPath(const std::string& path) {
    return path.rfind("/dev/hidraw", 0) == 0;
}

// A simulated controller served on its own thread over one descriptor.
class Served {
public:
    Served(sim::Carrier* carrier, int far) : m_Carrier(carrier), m_Far(far) {
        m_Thread = std::thread([this] {
            while (m_Run.load())
                if (m_Carrier->Pump(20) < 0)
                    break;
        });
    }
    ~Served() {
        m_Run = false;
        m_Thread.join();
        m_Carrier.reset();
        close(m_Far);
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;
    int Far() const { return m_Far; }

private:
    std::unique_ptr<sim::Carrier> m_Carrier;
    int m_Far;
    std::atomic<bool> m_Run{true};
    std::thread m_Thread;
};

// The machine as the seam shows it: controllers on hidraw, serial and PS/2
// paths, and a uinput node that exists only while its file does under the
// test root. A USB open of the device (non-blocking) gets a controller of
// its own on a socket pair; serial paths share one pty per plug.
class Bench {
public:
    static Bench& Get() {
        static Bench bench;
        return bench;
    }

    void Plug(const std::string& path, const sim::ControllerSpec& profile) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Port& port = m_Ports[path];
        port.profile = profile;
        if (!IsUsbPath(path)) {
            int master = -1, slave = -1;
            ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
            // A serio_raw node passes bytes as they are; a serial port is
            // made raw by the daemon itself.
            struct termios raw;
            ASSERT_EQ(0, tcgetattr(slave, &raw));
            cfmakeraw(&raw);
            ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &raw));
            port.slave = slave;
            port.served.emplace_back(new Served(new sim::SerialCarrier(profile, master), master));
        }
        fakeroot::WriteFile(path, "");
    }
    // The node goes and the controller with it: the ports open on it see
    // the end of their data.
    void Unplug(const std::string& path) {
        fakeroot::Remove(path);
        HangUp(path);
    }
    // The controller goes; the node stays.
    void HangUp(const std::string& path) {
        std::vector<std::unique_ptr<Served>> gone;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto found = m_Ports.find(path);
            if (found == m_Ports.end())
                return;
            gone.swap(found->second.served);
        }
        gone.clear();  // joins outside the lock: the seam stays answerable
    }

    // The controller end of the latest port opened on path, -1 when none.
    int DeviceFar(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Ports.find(path);
        if (found == m_Ports.end() || found->second.served.empty())
            return -1;
        return found->second.served.back()->Far();
    }

    int OpenCount(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Opens[path];
    }
    // The far ends of the uinput nodes opened so far, in order of opening.
    int UinputFar(size_t index) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return index < m_UinputFar.size() ? m_UinputFar[index] : -1;
    }

    void Reset() {
        std::map<std::string, Port> ports;
        std::vector<int> closing;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ports.swap(m_Ports);
            closing.swap(m_UinputFar);
            closing.insert(closing.end(), m_CheckFar.begin(), m_CheckFar.end());
            m_CheckFar.clear();
            m_Opens.clear();
            m_UsbFds.clear();
            m_UinputFds.clear();
            m_UinputOrdinal.clear();
        }
        for (auto& entry : ports) {
            entry.second.served.clear();
            if (entry.second.slave >= 0)
                close(entry.second.slave);
        }
        for (int fd : closing)
            close(fd);
    }

    static int OnOpen(const char* logical, int flags, mode_t, int* result) {
        return Get().Open(logical, flags, result);
    }
    static int OnIoctl(int fd, unsigned long request, void* arg, int* result) {
        return Get().Ioctl(fd, request, arg, result);
    }

private:
    struct Port {
        sim::ControllerSpec profile;
        int slave = -1;
        std::vector<std::unique_ptr<Served>> served;
    };

    int Open(const char* logical, int flags, int* result) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string path(logical);
        if (path == kUinput) {
            if (!fakeroot::Exists(kUinput))
                return 0;  // the real open finds nothing
            int ends[2];
            *result = -1;
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
                fcntl(ends[0], F_SETFL, O_NONBLOCK);
                Claim(ends[0], m_UinputFds);
                m_UinputOrdinal[ends[0]] = (int)m_UinputFar.size();
                m_UinputFar.push_back(ends[1]);
                *result = ends[0];
            }
            return 1;
        }
        auto found = m_Ports.find(path);
        if (found == m_Ports.end())
            return 0;
        ++m_Opens[path];
        *result = -1;
        if (!fakeroot::Exists(path))
            return 1;
        Port& port = found->second;
        if (!IsUsbPath(path)) {
            // Every open of a serial port here is non-blocking, as the
            // daemon's are; the duplicates share the flag.
            *result = dup(port.slave);
            if (*result >= 0 && (flags & O_NONBLOCK))
                fcntl(*result, F_SETFL, fcntl(*result, F_GETFL) | O_NONBLOCK);
            return 1;
        }
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return 1;
        if (flags & O_NONBLOCK) {
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
            port.served.emplace_back(new Served(new sim::PacketCarrier(port.profile, ends[1]), ends[1]));
        } else {
            m_CheckFar.push_back(ends[1]);  // the discovery's look at the node
        }
        Claim(ends[0], m_UsbFds);
        m_UsbProfiles[ends[0]] = port.profile;
        *result = ends[0];
        return 1;
    }

    // A descriptor number comes back once its owner closed it.
    void Claim(int fd, std::vector<int>& kind) {
        for (std::vector<int>* list : {&m_UsbFds, &m_UinputFds})
            list->erase(std::remove(list->begin(), list->end(), fd), list->end());
        kind.push_back(fd);
    }
    static bool Holds(const std::vector<int>& list, int fd) {
        return std::find(list.begin(), list.end(), fd) != list.end();
    }

    int Ioctl(int fd, unsigned long request, void* arg, int* result) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (Holds(m_UinputFds, fd)) {
            *result = 0;
            // The n-th uinput device opened is "inputn"; its event nodes are
            // what a test puts under /sys/devices/virtual/input/inputn.
            if (_IOC_TYPE(request) == UINPUT_IOCTL_BASE && _IOC_NR(request) == _IOC_NR(UI_GET_SYSNAME(0)))
                snprintf(static_cast<char*>(arg), _IOC_SIZE(request), "input%d", m_UinputOrdinal[fd]);
            else if (_IOC_DIR(request) == _IOC_READ)
                *result = -1;
            return 1;
        }
        if (!Holds(m_UsbFds, fd))
            return 0;
        const sim::ControllerSpec& profile = m_UsbProfiles[fd];
        *result = 0;
        if (request == HIDIOCGRAWINFO) {
            auto* info = static_cast<struct hidraw_devinfo*>(arg);
            info->bustype = 3;
            info->vendor = static_cast<__s16>(profile.vendor);
            info->product = static_cast<__s16>(profile.product);
        } else if (_IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x04 || _IOC_NR(request) == 0x05)) {
            const std::string& text = _IOC_NR(request) == 0x04 ? profile.usbName : profile.phys;
            snprintf(static_cast<char*>(arg), _IOC_SIZE(request), "%s", text.c_str());
        } else if (request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(arg) = (int)sim::BuildDescriptor(profile).size();
        } else if (request == HIDIOCGRDESC) {
            const std::vector<uint8_t> descriptor = sim::BuildDescriptor(profile);
            memcpy(static_cast<struct hidraw_report_descriptor*>(arg)->value, descriptor.data(),
                   descriptor.size());
        } else {
            *result = -1;  // reports go through read() and write()
        }
        return 1;
    }

    std::mutex m_Mutex;
    std::map<std::string, Port> m_Ports;
    std::map<std::string, int> m_Opens;
    std::vector<int> m_UsbFds, m_UinputFds;
    std::map<int, sim::ControllerSpec> m_UsbProfiles;
    std::vector<int> m_UinputFar, m_CheckFar;
    std::map<int, int> m_UinputOrdinal;
};

int64_t g_NowMs = 0;
int64_t FakeNow() {
    return g_NowMs;
}

int NoShell(const char*, int* result) {
    *result = 1;
    return 1;
}

// What a virtual device received: its creation record, then event frames.
class UinputStream {
public:
    explicit UinputStream(int far) : m_Far(far) {}
    // The name it was created with, "" when none arrived within boundMs.
    std::string Name(int boundMs = 10000) {
        if (!ReadUntil([&] { return m_HaveRecord; }, boundMs))
            return "";
        return m_Record.name;
    }
    bool WaitForAbs(uint16_t code, int boundMs = 10000) {
        return ReadUntil(
            [&] {
                for (const input_event& e : m_Events)
                    if (e.type == EV_ABS && e.code == code)
                        return true;
                return false;
            },
            boundMs);
    }

    // Reads until the last event of type and code carries value.
    bool WaitForLast(uint16_t type, uint16_t code, int value, int boundMs = 10000) {
        return ReadUntil(
            [&] {
                for (auto e = m_Events.rbegin(); e != m_Events.rend(); ++e)
                    if (e->type == type && e->code == code)
                        return e->value == value;
                return false;
            },
            boundMs);
    }

    // Reads until the daemon closed the device (its end of the node gone),
    // within boundMs; false when it stayed open.
    bool ReadToClose(int boundMs = 20000) {
        ReadUntil([] { return false; }, boundMs);
        return m_Closed;
    }
    const std::vector<input_event>& Events() const { return m_Events; }

private:
    bool ReadUntil(const std::function<bool()>& done, int boundMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (m_Far < 0 || left.count() <= 0)
                return false;
            struct pollfd p = {m_Far, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) != 1)
                continue;
            uint8_t buffer[4096];
            const ssize_t n = recv(m_Far, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0) {
                m_Closed = n == 0;
                return false;
            }
            if (!m_HaveRecord && n == (ssize_t)sizeof(m_Record)) {
                memcpy(&m_Record, buffer, sizeof(m_Record));
                m_HaveRecord = true;
                continue;
            }
            for (ssize_t at = 0; at + (ssize_t)sizeof(input_event) <= n; at += sizeof(input_event)) {
                input_event e;
                memcpy(&e, buffer + at, sizeof(e));
                m_Events.push_back(e);
            }
        }
        return true;
    }

    int m_Far;
    bool m_Closed = false;
    bool m_HaveRecord = false;
    struct uinput_user_dev m_Record = {};
    std::vector<input_event> m_Events;
};

class SetupRetry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kRootMade && fakeroot::Active());
        fakeroot::Remove("/dev");
        fakeroot::Remove("/data");
        fakeroot::MakeDir("/dev/input");
        fakeroot::MakeDir("/data");
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = PnPSignalHandler;
        sigaction(SIGUSR2, &action, &m_SavedUsr2);
        plat::SetOpenHandler(&Bench::OnOpen);
        plat::SetIoctlHandler(&Bench::OnIoctl);
        plat::SetShellHandler(NoShell);
        m_Settings = GlobalSettings{};
        snprintf(m_Settings.UinputPath, sizeof(m_Settings.UinputPath), "%s", kUinput);
        for (auto& path : m_Settings.CustomSerialPath)
            snprintf(path, sizeof(path), "%s", "default");
        for (auto& pid : m_Settings.DevPID)
            snprintf(pid, sizeof(pid), "%s", "NULL");
        m_Settings.MaxDeviceNums = 1;
        m_Settings.DefaultIAPType = IAP_FW;
        KernelVersionMajor = 5;
        KernelVersionMinor = 10;
        KernelVersionPatch = 0;
        bDeviceExistCheck.store(0);
        g_NowMs = 1000000;
        m_Manager.reset(new CManager(m_Settings));
        m_Manager->m_pNowMs = FakeNow;
    }
    void TearDown() override {
        {
            Watchdog guard(30, "removing the devices");
            while (m_Manager->m_pDeviceHead)
                m_Manager->RemoveDevice(&m_Manager->m_pDeviceHead);
        }
        m_Manager.reset();
        Bench::Get().Reset();
        plat::SetOpenHandler(nullptr);
        plat::SetIoctlHandler(nullptr);
        plat::SetShellHandler(nullptr);
        sigaction(SIGUSR2, &m_SavedUsr2, nullptr);
        bDeviceExistCheck.store(0);
        fakeroot::Remove("/dev");
    }

    // Runs the manager's turns (as its loop does, with a short pause) until
    // done() holds or boundMs passed.
    bool TurnUntil(const std::function<bool()>& done, int boundMs = 30000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            m_Manager->ScanTurn();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<std::string> List() {
        std::vector<std::string> paths;
        for (CDeviceObject* d = m_Manager->m_pDeviceHead; d; d = d->m_pNext)
            paths.emplace_back(d->m_DevicePath);
        EXPECT_EQ(static_cast<int>(paths.size()), m_Manager->m_DeviceCount);
        return paths;
    }
    CDeviceObject* Device(const std::string& path) {
        for (CDeviceObject* d = m_Manager->m_pDeviceHead; d; d = d->m_pNext)
            if (path == d->m_DevicePath)
                return d;
        return nullptr;
    }
    bool Parked(const std::string& path) {
        CDeviceObject* d = Device(path);
        return d && d->m_SetupEnd.load() == SETUP_PARKED;
    }
    // A finger on a USB controller, in its multi-touch report.
    void Touch(const std::string& path, int x, int y) {
        const sim::Bytes report =
            sim::TwoContactReport({{0, true, x, y}}, sim::LogicalMax(sim::UsbMultiTouch(), 4));
        const int far = Bench::Get().DeviceFar(path);
        ASSERT_GE(far, 0);
        ASSERT_EQ((ssize_t)report.size(), write(far, report.data(), report.size()));
    }

    // A USB controller at /dev/hidraw0, served through the turns, with a
    // finger down on it; the stream of its touch device in *touch.
    void ServeFingerDown(std::unique_ptr<UinputStream>* touch) {
        fakeroot::MakeDir("/dev/input");
        fakeroot::WriteFile(kUinput, "");
        Bench::Get().Plug("/dev/hidraw0", sim::UsbMultiTouch());
        ASSERT_TRUE(TurnUntil([] { return LogCapture::Has("Prepare to receive Points & Data"); }));
        touch->reset(new UinputStream(Bench::Get().UinputFar(0)));
        ASSERT_EQ(kTouchDeviceName, (*touch)->Name());
        Touch("/dev/hidraw0", 1000, 2000);
        ASSERT_TRUE((*touch)->WaitForAbs(ABS_MT_POSITION_X));
    }

    static sim::ControllerSpec Unrecognised() {
        sim::ControllerSpec profile = sim::UsbMultiTouch();
        profile.usbName = "Acme Corp Touch Panel";
        return profile;
    }

    LogCapture m_Log;  // first: outlives the device threads that log
    GlobalSettings m_Settings{};
    std::unique_ptr<CManager> m_Manager;
    struct sigaction m_SavedUsr2;
};

// With the uinput module not loaded yet, the first setup fails; the object
// goes at once, the port rests, and once uinput exists the next attempt
// serves the controller under its product name.
TEST_F(SetupRetry, ControllerIsServedOnceUinputAppears) {
    m_Settings.ScanInterface = 1;
    Bench::Get().Plug("/dev/hidraw0", sim::UsbMultiTouch());
    ASSERT_TRUE(TurnUntil([] { return LogCapture::Has("Port [/dev/hidraw0] is examined again in 2000 ms"); }))
        << "a failed setup must not hold the only slot";
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(LogCapture::Has("DevSetup failed with return -1"));
    EXPECT_TRUE(LogCapture::Has("Setup of device [/dev/hidraw0] failed. Remove it"));
    EXPECT_TRUE(LogCapture::Has("Device [/dev/hidraw0] was removed, existed device amount = 0"));

    // While it rests the port is not examined, however many turns run.
    const int opens = Bench::Get().OpenCount("/dev/hidraw0");
    g_NowMs += 1999;
    for (int turn = 0; turn < 5; ++turn)
        m_Manager->ScanTurn();
    EXPECT_EQ(opens, Bench::Get().OpenCount("/dev/hidraw0"));

    fakeroot::WriteFile(kUinput, "");  // the module is loaded
    g_NowMs += 1;
    ASSERT_TRUE(TurnUntil([] { return LogCapture::Has("Prepare to receive Points & Data"); }));
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw0"}));
    UinputStream touch(Bench::Get().UinputFar(0));
    EXPECT_EQ(kTouchDeviceName, touch.Name());
    EXPECT_EQ(opens + 2, Bench::Get().OpenCount("/dev/hidraw0"));  // one check, one device
    Touch("/dev/hidraw0", 1000, 2000);
    EXPECT_TRUE(touch.WaitForAbs(ABS_MT_POSITION_X));
}

// A port whose setup keeps failing is tried less and less often: each pause
// doubles from 2 s up to 30 s, and no attempt is made before it ran out.
TEST_F(SetupRetry, PortThatKeepsFailingRestsLongerEachTime) {
    m_Settings.ScanInterface = 1;
    Bench::Get().Plug("/dev/hidraw0", sim::UsbMultiTouch());
    for (int pause : {2000, 4000, 8000, 16000, 30000, 30000}) {
        SCOPED_TRACE(pause);
        const std::string notice =
            "Port [/dev/hidraw0] is examined again in " + std::to_string(pause) + " ms";
        ASSERT_TRUE(TurnUntil([&] { return LogCapture::Has(notice); }));
        EXPECT_EQ(1, LogCapture::Count("DevSetup failed with return -1"));
        const int opens = Bench::Get().OpenCount("/dev/hidraw0");
        g_NowMs += pause - 1;
        m_Manager->ScanTurn();
        EXPECT_EQ(opens, Bench::Get().OpenCount("/dev/hidraw0"));
        g_NowMs += 1;
        LogCapture::Clear();
    }
}

// An unrecognised controller is set up under the generic name and not
// served or retried; unplugged, it frees the only slot, and the recognised
// controller plugged next is served.
TEST_F(SetupRetry, UnrecognisedControllerUnpluggedMakesRoomForTheNext) {
    m_Settings.ScanInterface = 1;
    fakeroot::WriteFile(kUinput, "");
    Bench::Get().Plug("/dev/hidraw0", Unrecognised());
    ASSERT_TRUE(TurnUntil([&] { return Parked("/dev/hidraw0"); }));
    UinputStream generic(Bench::Get().UinputFar(0));
    EXPECT_EQ(kUnverifiedDeviceName, generic.Name());
    const int opens = Bench::Get().OpenCount("/dev/hidraw0");
    g_NowMs += 60000;
    for (int turn = 0; turn < 5; ++turn)
        m_Manager->ScanTurn();
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw0"})) << "parked, not retried";
    EXPECT_EQ(opens, Bench::Get().OpenCount("/dev/hidraw0"));

    Bench::Get().Unplug("/dev/hidraw0");
    Bench::Get().Plug("/dev/hidraw1", sim::UsbMultiTouch());
    ASSERT_TRUE(TurnUntil([] { return LogCapture::Has("Prepare to receive Points & Data"); }))
        << "the unplugged controller kept the slot";
    EXPECT_TRUE(LogCapture::Has("USB Device [/dev/hidraw0] is removed"));
    EXPECT_FALSE(LogCapture::Has("is examined again"));
    EXPECT_EQ(List(), (std::vector<std::string>{"/dev/hidraw1"}));
    UinputStream touch(Bench::Get().UinputFar(2));
    EXPECT_EQ(kTouchDeviceName, touch.Name());
    Touch("/dev/hidraw1", 1000, 2000);
    EXPECT_TRUE(touch.WaitForAbs(ABS_MT_POSITION_X));
}

// A parked controller goes as soon as its port does, whether its node
// vanished or only its descriptor hung up; no scan is needed for it.
TEST_F(SetupRetry, ParkedControllerGoesWithItsPort) {
    const struct {
        const char* what;
        bool nodeGoes;
        const char* notice;
    } cases[] = {
        {"node gone", true, "USB Device [/dev/hidraw0] is removed"},
        {"descriptor hung up", false, "Port of device [/dev/hidraw0] hung up"},
    };
    m_Settings.ScanInterface = 4;  // no scan: only the manager's checks run
    fakeroot::WriteFile(kUinput, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        Bench::Get().Plug("/dev/hidraw0", Unrecognised());
        m_Manager->AddandInitDevice("/dev/hidraw0", 1);
        ASSERT_TRUE(TurnUntil([&] { return Parked("/dev/hidraw0"); }));
        m_Manager->ScanTurn();
        ASSERT_EQ(List(), (std::vector<std::string>{"/dev/hidraw0"}));
        if (c.nodeGoes)
            Bench::Get().Unplug("/dev/hidraw0");
        else
            Bench::Get().HangUp("/dev/hidraw0");
        EXPECT_TRUE(TurnUntil([&] { return List().empty(); }, 10000));
        EXPECT_TRUE(LogCapture::Has(c.notice));
        EXPECT_TRUE(LogCapture::Has("Device [/dev/hidraw0] was removed, existed device amount = 0"));
        Bench::Get().Unplug("/dev/hidraw0");
    }
}

// Serial and PS/2 controllers are accepted only after answering the
// challenge: each is served by that verdict, whatever the controller found
// before it left behind (an unrecognised USB controller, or one that failed
// the verification of its own setup).
TEST_F(SetupRetry, EachControllerIsServedByItsOwnVerdict) {
    // A recognised USB controller of a series that its setup verifies, and
    // that fails the verification there.
    sim::ControllerSpec failing = sim::UsbMultiTouch();
    const sim::ControllerSpec serialKind = sim::Rs232Controller(0);
    failing.typeName = serialKind.typeName;
    failing.modelName = serialKind.modelName;
    failing.fwVersion = serialKind.fwVersion;
    failing.series = serialKind.series;
    failing.verify = sim::VerifyMode::WrongBytes;
    sim::ControllerSpec serial = sim::Rs232Controller(0);
    serial.fwVersion = "1.05";  // not verified in its setup: discovery's verdict stands
    sim::ControllerSpec ps2 = sim::Ps2Controller();
    ps2.fwVersion = "1.05";
    const struct {
        const char* what;
        const char* firstPath;
        sim::ControllerSpec first;
        const char* secondPath;
        sim::ControllerSpec second;
    } cases[] = {
        {"unrecognised USB, then RS-232", "/dev/hidraw0", Unrecognised(), "/dev/ttyS0", serial},
        {"unrecognised USB, then PS/2", "/dev/hidraw0", Unrecognised(), "/dev/serio_raw0", ps2},
        {"USB failing its setup's verification, then PS/2", "/dev/hidraw0", failing, "/dev/serio_raw0", ps2},
        {"USB failing its setup's verification, then RS-232", "/dev/hidraw0", failing, "/dev/ttyS0", serial},
    };
    m_Settings.ScanInterface = 0;
    m_Settings.MaxDeviceNums = 2;
    fakeroot::WriteFile(kUinput, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        Bench::Get().Plug(c.firstPath, c.first);
        ASSERT_TRUE(TurnUntil([&] { return Parked(c.firstPath); }));
        ASSERT_EQ(kUnverifiedDeviceName, UinputStream(Bench::Get().UinputFar(0)).Name());

        Bench::Get().Plug(c.secondPath, c.second);
        ASSERT_TRUE(TurnUntil([] { return LogCapture::Has("Prepare to receive Points & Data"); }))
            << "the second controller was not served";
        EXPECT_EQ(List(), (std::vector<std::string>{c.firstPath, c.secondPath}));
        EXPECT_EQ(0, Device(c.secondPath)->m_bUnverified);
        EXPECT_EQ(kTouchDeviceName, UinputStream(Bench::Get().UinputFar(2)).Name());

        while (m_Manager->m_pDeviceHead)
            m_Manager->RemoveDevice(&m_Manager->m_pDeviceHead);
        Bench::Get().Reset();
        fakeroot::Remove("/dev");
        fakeroot::MakeDir("/dev/input");
        fakeroot::WriteFile(kUinput, "");
    }
}

// The value of the last event of type and code up to the end of the stream
// (-2 when none came).
int LastValue(const std::vector<input_event>& events, uint16_t type, uint16_t code) {
    int value = -2;
    for (const input_event& e : events)
        if (e.type == type && e.code == code)
            value = e.value;
    return value;
}

// A finger still down when the manager takes its controller away is lifted
// on the touch device before that device goes, however the controller goes:
// unplugged (found by the check the receive loop asks for) or with the
// daemon's end. Without it the system would keep a finger down for good.
TEST_F(SetupRetry, FingerStillDownIsLiftedWhenTheManagerRemovesTheController) {
    const struct {
        const char* what;
        std::function<void(CManager&)> remove;
    } cases[] = {
        {"unplugged",
         [](CManager& manager) {
             Bench::Get().Unplug("/dev/hidraw0");
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             while (manager.m_pDeviceHead && std::chrono::steady_clock::now() < until) {
                 manager.ScanTurn();
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         }},
        {"the daemon ends", [](CManager& manager) { manager.RemoveAllDevices(); }},
    };
    m_Settings.ScanInterface = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        std::unique_ptr<UinputStream> served;
        ASSERT_NO_FATAL_FAILURE(ServeFingerDown(&served));
        UinputStream& touch = *served;

        c.remove(*m_Manager);
        EXPECT_EQ(nullptr, m_Manager->m_pDeviceHead);
        ASSERT_TRUE(touch.ReadToClose()) << "the touch device stayed open";
        const std::vector<input_event>& events = touch.Events();
        EXPECT_EQ(-1, LastValue(events, EV_ABS, ABS_MT_TRACKING_ID)) << "the finger was not lifted";
        for (const input_event& e : events) {
            if (e.type == EV_KEY) {
                EXPECT_EQ(0, LastValue(events, EV_KEY, e.code)) << "key " << e.code << " stays down";
            }
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(EV_SYN, events.back().type) << "the lift's frame was not closed";
        EXPECT_EQ(SYN_REPORT, events.back().code);

        Bench::Get().Reset();
        fakeroot::Remove("/dev");
    }
}

// The boot clock's lead on the monotonic clock: what the system slept.
std::atomic<int32_t> g_SleptMs{0};  // 32 bits: ARMv5 has no 64-bit atomics

int BootClockAhead(clockid_t clock, struct timespec* now, int* result) {
    if (clock != CLOCK_BOOTTIME)
        return 0;
    *result = clock_gettime(CLOCK_MONOTONIC, now);
    const int64_t ns = int64_t(now->tv_nsec) + int64_t(g_SleptMs.load() % 1000) * 1000000;
    now->tv_sec += time_t(g_SleptMs.load() / 1000 + ns / 1000000000);
    now->tv_nsec = long(ns % 1000000000);
    return 1;
}

// A turn after a sleep of five seconds or more is a resume: it is logged and
// the finger that was down when the system slept is lifted, though the
// controller never said so. A shorter nap is no resume.
TEST_F(SetupRetry, TurnAfterASleepOfFiveSecondsLiftsTheHeldFinger) {
    g_SleptMs.store(0);
    plat::SetClockHandler(BootClockAhead);
    m_Settings.ScanInterface = 1;
    std::unique_ptr<UinputStream> served;
    ASSERT_NO_FATAL_FAILURE(ServeFingerDown(&served));
    UinputStream& touch = *served;

    g_SleptMs.store(4999);  // the threshold is five seconds (README)
    m_Manager->ScanTurn();
    EXPECT_FALSE(LogCapture::Has("resumed after")) << "a nap was taken for a resume";

    g_SleptMs.store(g_SleptMs.load() + 7000);
    m_Manager->ScanTurn();
    EXPECT_TRUE(LogCapture::Has("resumed after 7 s"));
    EXPECT_TRUE(touch.WaitForLast(EV_ABS, ABS_MT_TRACKING_ID, -1)) << "the finger was not lifted";
    EXPECT_TRUE(
        TurnUntil([] { return LogCapture::Has("Device[/dev/hidraw0] set up again after the resume"); }));
    plat::SetClockHandler(nullptr);
}

}  // namespace

// What mirvakctl status shows comes from the status file the scan loop keeps:
// a served controller is listed with the identity its setup learned, the
// protocol its fingers go out in, its parameter block, its physical address
// and the event nodes of its touch and pen devices; once it is unplugged it
// is listed no more.
TEST_F(SetupRetry, StatusFileListsTheServedControllerUntilItGoes) {
    m_Settings.ScanInterface = 1;
    fakeroot::WriteFile(kUinput, "");
    fakeroot::MakeDir("/sys/devices/virtual/input/input0/event7");
    fakeroot::MakeDir("/sys/devices/virtual/input/input1/event8");
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    Bench::Get().Plug("/dev/hidraw0", profile);
    ASSERT_TRUE(TurnUntil([] {
        return fakeroot::ReadFile("/data/MirvakStatus").find("state=served") != std::string::npos;
    })) << fakeroot::ReadFile("/data/MirvakStatus");
    const std::string file = fakeroot::ReadFile("/data/MirvakStatus");
    DaemonStatus status;
    ASSERT_EQ(0, ParseDaemonStatus(file.data(), file.size(), &status)) << file;
    EXPECT_EQ(getpid(), status.pid);
    ASSERT_EQ(1, status.controllerCount) << file;
    EXPECT_EQ(0, status.failedCount) << file;
    const ControllerStatus& c = status.controllers[0];
    EXPECT_STREQ("/dev/hidraw0", c.port);
    EXPECT_STREQ("USB", c.interface);
    EXPECT_STREQ(profile.typeName.c_str(), c.type);
    EXPECT_STREQ(profile.modelName.c_str(), c.model);
    EXPECT_STREQ(profile.fwVersion.c_str(), c.firmware);
    EXPECT_EQ(profile.series, c.series);
    EXPECT_EQ(IAP_FW, c.iapType);
    EXPECT_EQ(1, c.verified);
    EXPECT_STREQ("slot", c.protocol);
    EXPECT_EQ(0, c.block);
    EXPECT_STREQ(profile.phys.c_str(), c.phys);
    EXPECT_STREQ("/data/OrvanePipe_in", c.pipeIn);
    EXPECT_STREQ("/data/OrvanePipe_out", c.pipeOut);
    // mirvakctl query --device finds the shared pair of block 0 through it.
    EXPECT_TRUE(StatusGivesSharedPairTo(file.data(), file.size(), 0)) << file;
    EXPECT_EQ(7, c.touchEvent);
    EXPECT_EQ(8, c.penEvent);
    // The axes with minimum, maximum and resolution: the nominal panel (no
    // keys, no extents in the descriptor), tilt in units per radian.
    const auto axis = [](const VirtualAxisTable& table, int code) {
        for (int i = 0; i < table.count; ++i)
            if (table.axes[i].code == code)
                return std::to_string(table.axes[i].minimum) + ".." + std::to_string(table.axes[i].maximum) +
                       " res " + std::to_string(table.axes[i].resolution);
        return std::string("none");
    };
    EXPECT_EQ("0..4095 res 16", axis(c.touchAxes, ABS_MT_POSITION_X)) << file;
    EXPECT_EQ("0..4095 res 26", axis(c.touchAxes, ABS_MT_POSITION_Y)) << file;
    EXPECT_EQ("0..20 res 0", axis(c.touchAxes, ABS_MT_SLOT)) << file;
    EXPECT_EQ("0..4095 res 16", axis(c.penAxes, ABS_X)) << file;
    EXPECT_EQ("0..4095 res 26", axis(c.penAxes, ABS_Y)) << file;
    EXPECT_EQ("0..1023 res 0", axis(c.penAxes, ABS_PRESSURE)) << file;
    EXPECT_EQ("-6000..6000 res 5730", axis(c.penAxes, ABS_TILT_X)) << file;
    EXPECT_FALSE(fakeroot::Exists("/data/MirvakStatus.tmp"));

    Bench::Get().Unplug("/dev/hidraw0");
    ASSERT_TRUE(TurnUntil([] {
        return fakeroot::ReadFile("/data/MirvakStatus").find("controller=") == std::string::npos;
    })) << fakeroot::ReadFile("/data/MirvakStatus");
    EXPECT_TRUE(List().empty());
    fakeroot::Remove("/sys");
}
