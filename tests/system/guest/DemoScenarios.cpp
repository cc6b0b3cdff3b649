// Programs for people rather than for pass/fail: the demo (a controller
// plugged, a few strokes drawn, the events printed as event tools print
// them) and the latency benchmark (report to event, through the daemon,
// through the kernel's own multi-touch driver and through a trivial relay
// process, in one run).
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {

namespace {

void PrintEvents(const char* device, const EventReader& r) {
    printf("----- events of %s -----\n", device);
    for (const Event& e : r.Events())
        printf("%s\n", FormatEvent(e).c_str());
    fflush(stdout);
}

void RunDemo(Result& r) {
    UsbRig rig(sim::UsbPen());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    printf("The daemon serves the simulated controller; drawing.\n");
    fflush(stdout);
    // One finger draws a line from left to right.
    for (int i = 0; i <= 6; ++i) {
        for (const sim::Bytes& p : sim::WideFrame({{0, i < 6, 500 + 500 * i, 2000}}, 4095))
            rig.Send(p);
        rig.Serve(30);
    }
    // Two fingers pinch together.
    for (int i = 0; i <= 4; ++i) {
        bool down = i < 4;
        for (const sim::Bytes& p : sim::WideFrame(
                 {{0, down, 1000 + 200 * i, 1000 + 200 * i}, {1, down, 3000 - 200 * i, 3000 - 200 * i}},
                 4095))
            rig.Send(p);
        rig.Serve(30);
    }
    // The pen writes a short stroke with rising pressure and some tilt.
    sim::PenSample s;
    for (int i = 0; i <= 4; ++i) {
        s.x = 1500 + 250 * i;
        s.y = 3000 - 100 * i;
        s.tip = i > 0 && i < 4;
        s.pressure = s.tip ? 200 * i : 0;
        s.tiltX = 10 * i;
        s.tiltY = -5 * i;
        s.inRange = i < 4;
        rig.Send(sim::PenReport(s));
        rig.Serve(30);
    }
    bool done = rig.WaitTouch([](const MtTracker& t) { return t.Frames().size() >= 8 && t.Now().empty(); }) &&
                rig.WaitPen([](const PenTracker& t) {
                    return !t.Frames().empty() && t.Frames().back().toolPen == 0;
                });
    rig.Serve(200);
    printf("----- daemon log -----\n%s\n----- end of daemon log -----\n", DaemonLog().c_str());
    PrintEvents(kTouchName, rig.TouchDev());
    PrintEvents(kPenName, rig.PenDev());
    r.Check(done, "the strokes reached both virtual devices");
}

// The kernel's own path: a touch screen with the standard multi-touch
// descriptor, which hid-multitouch binds.
sim::ControllerSpec KernelTouchScreen() {
    sim::ControllerSpec s;
    s.name = "kernel-mt";
    s.vendor = 0x1D6B;  // not the maker's: the daemon leaves it alone
    s.product = 0x0104;
    s.usbName = "Latency Reference TouchScreen";
    s.phys = "usb-0000:00:1d.0-9/input0";
    return s;
}

const uint8_t kStandardMtDescriptor[] = {
    0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01,              // Digitizer, Touch Screen, Application
    0x85, 0x01, 0x09, 0x22, 0xA1, 0x02,              // report 1, Finger, Logical
    0x09, 0x42, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,  // Tip Switch, 1 bit
    0x95, 0x01, 0x81, 0x02, 0x95, 0x07, 0x81, 0x03,  //   + 7 bits padding
    0x09, 0x51, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01,  // Contact Identifier, 8 bits
    0x81, 0x02, 0x05, 0x01, 0x26, 0xFF, 0x0F, 0x75,  // Generic Desktop, 0..4095, 16 bits
    0x10, 0x09, 0x30, 0x81, 0x02, 0x09, 0x31, 0x81,  //   X, Y
    0x02, 0xC0, 0x05, 0x0D, 0x09, 0x54, 0x25, 0x0A,  // Contact Count, 8 bits
    0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0,
};

// Creates the reference device on its own uhid descriptor.
int CreateKernelDevice(const sim::ControllerSpec& s) {
    int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_CREATE2;
    snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", s.usbName.c_str());
    snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "%s", s.phys.c_str());
    ev.u.create2.rd_size = sizeof kStandardMtDescriptor;
    memcpy(ev.u.create2.rd_data, kStandardMtDescriptor, sizeof kStandardMtDescriptor);
    ev.u.create2.bus = 0x03;
    ev.u.create2.vendor = s.vendor;
    ev.u.create2.product = s.product;
    if (write(fd, &ev, sizeof ev) != ssize_t(sizeof ev)) {
        close(fd);
        return -1;
    }
    return fd;
}

int SendKernelReport(int fd, bool down, int x, int y) {
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_INPUT2;
    uint8_t rep[8] = {0x01,
                      uint8_t(down ? 1 : 0),
                      0,
                      uint8_t(x & 0xFF),
                      uint8_t(x >> 8),
                      uint8_t(y & 0xFF),
                      uint8_t(y >> 8),
                      1};
    ev.u.input2.size = sizeof rep;
    memcpy(ev.u.input2.data, rep, sizeof rep);
    size_t len = offsetof(struct uhid_event, u.input2.data) + sizeof rep;
    return write(fd, &ev, len) == ssize_t(len) ? 0 : -1;
}

// Opens the input device whose name begins with prefix.
int OpenByPrefix(const std::string& prefix) {
    for (int i = 0; i < 32; ++i) {
        std::string path = "/dev/input/event" + std::to_string(i);
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char name[128] = {0};
        if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0 &&
            strncmp(name, prefix.c_str(), prefix.size()) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

int64_t NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Waits until an ABS_MT_POSITION_X of value x arrives on fd; the time of
// its arrival in microseconds, or -1 after timeoutMs.
int64_t WaitForX(int fd, int x, int timeoutMs) {
    int64_t end = NowUs() + int64_t(timeoutMs) * 1000;
    while (NowUs() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        struct input_event ev[32];
        ssize_t n = read(fd, ev, sizeof ev);
        int64_t t = NowUs();
        for (ssize_t i = 0; n > 0 && i < n / ssize_t(sizeof ev[0]); ++i)
            if (ev[i].type == EV_ABS && ev[i].code == ABS_MT_POSITION_X && ev[i].value == x)
                return t;
    }
    return -1;
}

void Summary(const char* what, std::vector<int64_t>& v, double* median, double* p99) {
    std::sort(v.begin(), v.end());
    *median = v.empty() ? 0 : double(v[v.size() / 2]);
    *p99 = v.empty() ? 0 : double(v[std::min(v.size() - 1, size_t(std::ceil(v.size() * 0.99)) - 1)]);
    printf("LATENCY %s: %zu samples, median %.0f us, p99 %.0f us\n", what, v.size(), *median, *p99);
}

// The measuring side runs real-time above everything it measures, so that
// only the path under test ever waits: the time is taken when the event
// reaches its reader, not when the reader's turn comes.
constexpr int kSenderPriority = 70;
constexpr int kReaderPriority = 60;
constexpr int kRelayPriority = 50;

void RunRealTime(int priority) {
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = priority;
    sched_setscheduler(0, SCHED_FIFO, &sp);
}

struct Arrival {
    int32_t x;
    int64_t us;
};

// A reader process: blocks in read(2) on the input device named prefix and
// hands every ABS_MT_POSITION_X with its arrival time to out. A first
// record with x -1 says it is ready.
pid_t StartReader(const std::string& prefix, int out) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    RunRealTime(kReaderPriority);
    int fd = OpenByPrefix(prefix);
    if (fd < 0)
        _exit(1);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Arrival a{-1, 0};
    if (write(out, &a, sizeof a) != ssize_t(sizeof a))
        _exit(1);
    for (;;) {
        struct input_event ev[32];
        ssize_t n = read(fd, ev, sizeof ev);
        int64_t t = NowUs();
        if (n <= 0)
            _exit(0);
        for (ssize_t i = 0; i < n / ssize_t(sizeof ev[0]); ++i) {
            if (ev[i].type != EV_ABS || ev[i].code != ABS_MT_POSITION_X)
                continue;
            a = {ev[i].value, t};
            if (write(out, &a, sizeof a) != ssize_t(sizeof a))
                _exit(0);
        }
    }
}

// The arrival time of x from a reader's pipe, or -1 after timeoutMs.
int64_t AwaitArrival(int in, int x, int timeoutMs) {
    int64_t end = NowUs() + int64_t(timeoutMs) * 1000;
    while (NowUs() < end) {
        struct pollfd p = {in, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        Arrival a;
        if (read(in, &a, sizeof a) != ssize_t(sizeof a))
            return -1;
        if (a.x == x)
            return a.us;
    }
    return -1;
}

const char* const kRelayName = "Latency Relay TouchScreen";

int SetUpRelayDevice() {
    int fd = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ioctl(fd, UI_SET_EVBIT, EV_SYN);
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_EVBIT, EV_ABS);
    ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH);
    ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
    struct uinput_user_dev dev;
    memset(&dev, 0, sizeof dev);
    snprintf(dev.name, sizeof dev.name, "%s", kRelayName);
    dev.id.bustype = BUS_VIRTUAL;
    // The axes of the daemon's touch device, so that the kernel does the
    // same work for both.
    const int axes[] = {ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_TOOL_TYPE, ABS_MT_POSITION_X,
                        ABS_MT_POSITION_Y};
    for (int axis : axes) {
        ioctl(fd, UI_SET_ABSBIT, axis);
        dev.absmax[axis] = 4095;
    }
    dev.absmax[ABS_MT_SLOT] = 20;
    dev.absmax[ABS_MT_TRACKING_ID] = 20;
    dev.absmax[ABS_MT_TOOL_TYPE] = 1;
    if (write(fd, &dev, sizeof dev) != ssize_t(sizeof dev) || ioctl(fd, UI_DEV_CREATE) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void PutEvent(struct input_event* ev, int* n, int type, int code, int value) {
    memset(&ev[*n], 0, sizeof ev[0]);
    ev[*n].type = uint16_t(type);
    ev[*n].code = uint16_t(code);
    ev[*n].value = value;
    ++*n;
}

// The least a user-space driver can do: block in read(2) on the hidraw node,
// turn the first contact of a wide frame into the events the daemon writes
// for it (slot, tracking ID, tool, position; a lift as the tracking ID -1)
// and hand them to uinput in one write(2).
pid_t StartRelay(const std::string& hidraw, int priority) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // At the daemon's own policy for its receive loops, so that the two
    // differ only in what they do per report.
    RunRealTime(priority);
    int hid = open(hidraw.c_str(), O_RDWR | O_CLOEXEC);
    int ui = SetUpRelayDevice();
    if (hid < 0 || ui < 0)
        _exit(1);
    for (;;) {
        uint8_t b[64];
        ssize_t n = read(hid, b, sizeof b);
        if (n <= 0)
            _exit(0);
        if (n < 10 || b[0] != 0x17)
            continue;
        bool down = b[2] & 1;
        int x = b[4] | b[5] << 8;
        int y = b[8] | b[9] << 8;
        struct input_event ev[6];
        int k = 0;
        PutEvent(ev, &k, EV_ABS, ABS_MT_SLOT, 0);
        if (down) {
            PutEvent(ev, &k, EV_ABS, ABS_MT_TRACKING_ID, 0);
            PutEvent(ev, &k, EV_ABS, ABS_MT_TOOL_TYPE, MT_TOOL_FINGER);
            PutEvent(ev, &k, EV_ABS, ABS_MT_POSITION_X, x);
            PutEvent(ev, &k, EV_ABS, ABS_MT_POSITION_Y, y);
        } else {
            PutEvent(ev, &k, EV_ABS, ABS_MT_TRACKING_ID, -1);
        }
        PutEvent(ev, &k, EV_SYN, SYN_REPORT, 0);
        if (write(ui, ev, sizeof ev[0] * size_t(k)) < 0)
            _exit(0);
    }
}

// The hidraw node of the uhid device named name, "" when there is none yet.
std::string HidrawOf(const std::string& name) {
    for (int i = 0; i < 16; ++i) {
        std::string uevent = "/sys/class/hidraw/hidraw" + std::to_string(i) + "/device/uevent";
        FILE* f = fopen(uevent.c_str(), "r");
        if (!f)
            continue;
        char line[256];
        bool match = false;
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "HID_NAME=", 9) == 0 && strncmp(line + 9, name.c_str(), name.size()) == 0)
                match = true;
        fclose(f);
        if (match)
            return "/dev/hidraw" + std::to_string(i);
    }
    return "";
}

// A process that only burns the CPU, at nice -10, above the default
// policy's share of every other process.
pid_t StartBusyProcess() {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Not the sender's real-time policy, which it inherits.
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sched_setscheduler(0, SCHED_OTHER, &sp);
    setpriority(PRIO_PROCESS, 0, -10);
    for (volatile uint32_t spin = 0;; spin = spin + 1) {
    }
}

// A competing real-time load: SCHED_FIFO below the receive loops (and the
// relay) and above every normal process, busy 2 ms of every 4 ms.
constexpr int kRealTimeLoadPriority = 40;

pid_t StartRealTimeLoad() {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    RunRealTime(kRealTimeLoadPriority);
    for (;;) {
        const int64_t end = NowUs() + 2000;
        while (NowUs() < end) {
        }
        const struct timespec rest = {0, 2000000};
        nanosleep(&rest, nullptr);
    }
}

void StopProcess(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Drain(int fd) {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

void RunLatency(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    // No log categories: the hot path formats no text unless asked to.
    if (!rig.StartDaemon(r, UsbSettings(), "-d 0 -p 0") || !rig.Plug(r))
        return;
    sim::ControllerSpec ks = KernelTouchScreen();
    int kdev = CreateKernelDevice(ks);
    int kfd = -1;
    WaitFor([&] { return (kfd = OpenByPrefix(ks.usbName)) >= 0; }, 20000);
    if (!r.Check(kdev >= 0 && kfd >= 0, "hid-multitouch binds the reference touch screen"))
        return;
    // The relay's controller is the daemon's own kind, under an identity the
    // daemon leaves alone, so both see the same reports through hidraw.
    sim::ControllerSpec rs = sim::UsbMultiTouch();
    rs.vendor = 0x1D6B;
    rs.product = 0x0105;
    rs.usbName = "Latency Relay Controller";
    rs.phys = "usb-0000:00:1d.0-10/input0";
    sim::UhidCarrier relayDev(rs);
    std::string hidraw;
    if (!r.Check(relayDev.Create() == 0 &&
                     WaitFor([&] { return !(hidraw = HidrawOf(rs.usbName)).empty(); }, 20000, &relayDev),
                 "the relay's controller has a hidraw node"))
        return;
    pid_t relay = StartRelay(hidraw, kRelayPriority);
    int rfd = -1;
    WaitFor([&] { return (rfd = OpenByPrefix(kRelayName)) >= 0; }, 20000, &relayDev);
    if (!r.Check(rfd >= 0, "the relay process created its virtual device"))
        return;
    // Kept open, like the sender's own readers of the kernel's and the
    // daemon's devices: every open reader costs the writer a copy of each
    // frame, so all three devices carry two.

    enum Reader { kKernel, kRelay, kDaemon, kReaders };
    const std::string names[kReaders] = {ks.usbName, kRelayName, kTouchName};
    int pipes[kReaders][2];
    pid_t readers[kReaders];
    for (int k = 0; k < kReaders; ++k) {
        if (pipe2(pipes[k], O_CLOEXEC) != 0)
            return;
        readers[k] = StartReader(names[k], pipes[k][1]);
        if (!r.Check(AwaitArrival(pipes[k][0], -1, 20000) >= 0, "the reader of " + names[k] + " is ready"))
            return;
    }
    RunRealTime(kSenderPriority);

    int dfd = rig.TouchDev().Fd();
    enum Path { kKernelSame, kDaemonSame, kKernelReader, kRelayReader, kDaemonReader, kPaths };
    static const char* const kPathNames[kPaths] = {
        "kernel hid-multitouch, read by the sender", "daemon, read by the sender",
        "kernel hid-multitouch, separate reader", "relay process", "daemon"};
    int x = 100;
    // One report through one path; -1 when it never arrived.
    auto measure = [&](Path path) -> int64_t {
        x = x >= 3900 ? 100 + x % 7 : x + 13;  // a new position every report
        sim::Bytes frame = sim::WideFrame({{0, true, x, 1000}}, 4095)[0];
        int64_t t0 = NowUs();
        switch (path) {
            case kKernelSame:
                SendKernelReport(kdev, true, x, 1000);
                return WaitForX(kfd, x, 5000) - t0;
            case kKernelReader:
                SendKernelReport(kdev, true, x, 1000);
                return AwaitArrival(pipes[kKernel][0], x, 5000) - t0;
            case kRelayReader:
                relayDev.Send(frame);
                return AwaitArrival(pipes[kRelay][0], x, 5000) - t0;
            case kDaemonSame:
                rig.Dev().Send(frame);
                return WaitForX(dfd, x, 5000) - t0;
            default:
                rig.Dev().Send(frame);
                return AwaitArrival(pipes[kDaemon][0], x, 5000) - t0;
        }
    };
    auto tidy = [&] {
        // Drain what the other readers left and the uhid queues (no
        // commands now).
        Drain(kfd);
        Drain(dfd);
        Drain(rfd);
        rig.Dev().Pump(0);
        relayDev.Pump(0);
        struct uhid_event drop;
        while (read(kdev, &drop, sizeof drop) > 0) {
        }
    };
    // Reports spaced as a controller sends them (one every 7 ms), or back to
    // back (0): the paths in interleaved blocks whose order alternates, so
    // that each path sees the same conditions and none always runs inside
    // the tail of the same other one.
    constexpr int kBlock = 50;
    constexpr int kSpacingUs = 7000;
    using Samples = std::vector<int64_t>;
    auto run = [&](const std::vector<Path>& paths, int samples, int spacingUs, const char* phase) {
        std::vector<Samples> took(paths.size());
        int64_t next = NowUs();
        for (int round = 0; round * kBlock < samples && r.Ok(); ++round) {
            for (size_t k = 0; k < paths.size() && r.Ok(); ++k) {
                const size_t at = round % 2 == 0 ? k : paths.size() - 1 - k;
                for (int i = 0; i < kBlock && r.Ok(); ++i) {
                    if (spacingUs > 0) {
                        next += spacingUs;
                        const int64_t wait = next - NowUs();
                        if (wait > 0) {
                            const struct timespec t = {time_t(wait / 1000000), long(wait % 1000000) * 1000};
                            nanosleep(&t, nullptr);
                        } else {
                            next = NowUs();
                        }
                    }
                    const int64_t t = measure(paths[at]);
                    if (r.Check(t >= 0, std::string(kPathNames[paths[at]]) + " delivers a report, " + phase))
                        took[at].push_back(t);
                    tidy();
                }
            }
        }
        return took;
    };
    struct Figure {
        double median = 0, p99 = 0;
    };
    auto summary = [](const std::string& what, Samples& v) {
        Figure f;
        Summary(what.c_str(), v, &f.median, &f.p99);
        return f;
    };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // Enough that a median moves by about one per cent between runs.
    const int kSamples = 1000;
    // The load phase is judged by its 99th percentile: at 1000 reports that
    // is the tenth slowest, which moved by a fifth between runs with the
    // machine's other work; at 4000 it is the fortieth.
    const int kLoadSamples = 4000;
    const std::vector<Path> idlePaths = {kKernelSame, kDaemonSame, kKernelReader, kRelayReader,
                                         kDaemonReader};
    const std::vector<Path> separate = {kKernelReader, kRelayReader, kDaemonReader};

    std::vector<Samples> spaced = run(idlePaths, kSamples, kSpacingUs, "spaced");
    Figure idle[kPaths];
    for (size_t k = 0; k < idlePaths.size(); ++k)
        idle[idlePaths[k]] = summary(std::string(kPathNames[idlePaths[k]]) + ", spaced", spaced[k]);
    std::vector<Samples> packed = run(separate, kSamples, 0, "back to back");
    Figure b2b[kPaths];
    for (size_t k = 0; k < separate.size(); ++k)
        b2b[separate[k]] = summary(std::string(kPathNames[separate[k]]) + ", back to back", packed[k]);

    pid_t busy = StartBusyProcess();
    std::vector<Samples> hog = run(separate, kLoadSamples, kSpacingUs, "busy process at nice -10");
    StopProcess(busy);
    Figure loaded[kPaths];
    for (size_t k = 0; k < separate.size(); ++k)
        loaded[separate[k]] =
            summary(std::string(kPathNames[separate[k]]) + ", busy process at nice -10", hog[k]);

    pid_t rt = StartRealTimeLoad();
    std::vector<Samples> rtLoad = run(separate, kSamples, kSpacingUs, "real-time load");
    StopProcess(rt);
    for (size_t k = 0; k < separate.size(); ++k)
        summary(std::string(kPathNames[separate[k]]) + ", real-time load at SCHED_FIFO 40 half the time",
                rtLoad[k]);

    // The daemon again with RxThreadPriority 0 (its receive loop at the
    // normal policy), against the relay at its real-time policy, both under
    // the busy process.
    Figure prio0;
    StopProcess(readers[kDaemon]);
    // The daemon is started at the normal policy, as at first: a child
    // inherits the sender's.
    struct sched_param normal;
    memset(&normal, 0, sizeof normal);
    sched_setscheduler(0, SCHED_OTHER, &normal);
    const int pid = DaemonPid();
    if (rig.Unplug(r) &&
        r.Check(pid > 0 && kill(pid, SIGTERM) == 0 && WaitFor([&] { return DaemonPid() < 0; }, 20000),
                "the daemon stops for its restart") &&
        rig.StartDaemon(r, SettingsFile("ScanInterface\t\t1\nRxThreadPriority\t\t0\n", "", ""),
                        "-d 0 -p 0") &&
        rig.Plug(r)) {
        // What the old reader left in its pipe.
        for (struct pollfd pending = {pipes[kDaemon][0], POLLIN, 0}; poll(&pending, 1, 0) > 0;) {
            Arrival stale;
            if (read(pipes[kDaemon][0], &stale, sizeof stale) <= 0)
                break;
        }
        RunRealTime(kSenderPriority);
        readers[kDaemon] = StartReader(kTouchName, pipes[kDaemon][1]);
        dfd = rig.TouchDev().Fd();
        if (r.Check(AwaitArrival(pipes[kDaemon][0], -1, 20000) >= 0,
                    "the reader of the restarted daemon is ready")) {
            busy = StartBusyProcess();
            std::vector<Samples> low =
                run({kRelayReader, kDaemonReader}, kSamples, kSpacingUs, "RxThreadPriority 0");
            StopProcess(busy);
            summary("relay process, busy process at nice -10, beside the daemon at RxThreadPriority 0",
                    low[0]);
            prio0 = summary("daemon at RxThreadPriority 0, busy process at nice -10", low[1]);
        }
    }

    printf("LATENCY ratio daemon/kernel, read by the sender, spaced: median %.2f, p99 %.2f\n",
           ratio(idle[kDaemonSame].median, idle[kKernelSame].median),
           ratio(idle[kDaemonSame].p99, idle[kKernelSame].p99));
    printf("LATENCY ratio daemon/kernel, separate reader, spaced: median %.2f, p99 %.2f\n",
           ratio(idle[kDaemonReader].median, idle[kKernelReader].median),
           ratio(idle[kDaemonReader].p99, idle[kKernelReader].p99));
    printf("LATENCY ratio daemon/relay, spaced: median %.2f, p99 %.2f\n",
           ratio(idle[kDaemonReader].median, idle[kRelayReader].median),
           ratio(idle[kDaemonReader].p99, idle[kRelayReader].p99));
    printf("LATENCY ratio daemon/relay, back to back: median %.2f, p99 %.2f\n",
           ratio(b2b[kDaemonReader].median, b2b[kRelayReader].median),
           ratio(b2b[kDaemonReader].p99, b2b[kRelayReader].p99));
    printf("LATENCY ratio daemon/relay, busy process at nice -10: median %.2f, p99 %.2f\n",
           ratio(loaded[kDaemonReader].median, loaded[kRelayReader].median),
           ratio(loaded[kDaemonReader].p99, loaded[kRelayReader].p99));
    printf(
        "RESULT latency daemon/kernel=%.2f daemon/relay=%.2f p99_load_us=%.0f p99_idle_us=%.0f "
        "relay_load_p99_us=%.0f prio0_load_p99_us=%.0f\n",
        ratio(idle[kDaemonReader].median, idle[kKernelReader].median),
        ratio(idle[kDaemonReader].median, idle[kRelayReader].median), loaded[kDaemonReader].p99,
        idle[kDaemonReader].p99, loaded[kRelayReader].p99, prio0.p99);
    fflush(stdout);
    for (int k = 0; k < kReaders; ++k) {
        StopProcess(readers[k]);
        close(pipes[k][0]);
        close(pipes[k][1]);
    }
    StopProcess(relay);
    relayDev.Destroy();
    close(rfd);
    close(kfd);
    close(kdev);
}

}  // namespace

void RegisterDemoScenarios(std::vector<Scenario>& all) {
    all.push_back(
        {"demo", "plug a controller, draw strokes, print the daemon's log and the events", true, RunDemo});
    all.push_back({"latency",
                   "report-to-event latency: daemon against the kernel's hid-multitouch and a trivial relay",
                   true, RunLatency});
}

}  // namespace guest
