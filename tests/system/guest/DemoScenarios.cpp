// Programs for people rather than for pass/fail: the demo (a controller
// plugged, a few strokes drawn, the events printed as event tools print
// them) and the latency benchmark (report to event, through the daemon and
// through the kernel's own multi-touch driver, in one run).
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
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
    int dfd = rig.TouchDev().Fd();
    const int kSamples = 400;
    std::vector<int64_t> viaKernel, viaDaemon;
    for (int i = 0; i < kSamples && r.Ok(); ++i) {
        int x = 100 + (i % 2) * 1000 + i;  // a new position every report
        // Each path in turn, so both see the same conditions.
        int64_t t0 = NowUs();
        SendKernelReport(kdev, true, x, 1000);
        int64_t t1 = WaitForX(kfd, x, 5000);
        if (!r.Check(t1 >= 0, "the kernel's path delivers report " + std::to_string(i)))
            break;
        viaKernel.push_back(t1 - t0);
        sim::Bytes frame = sim::WideFrame({{0, true, x, 1000}}, 4095)[0];
        t0 = NowUs();
        rig.Dev().Send(frame);
        t1 = WaitForX(dfd, x, 5000);
        if (!r.Check(t1 >= 0, "the daemon's path delivers report " + std::to_string(i)))
            break;
        viaDaemon.push_back(t1 - t0);
        // Drain the uhid queue of the daemon's controller (no commands now).
        rig.Dev().Pump(0);
        struct uhid_event drop;
        while (read(kdev, &drop, sizeof drop) > 0) {
        }
    }
    double km, kp, dm, dp;
    Summary("kernel hid-multitouch", viaKernel, &km, &kp);
    Summary("daemon", viaDaemon, &dm, &dp);
    if (km > 0 && kp > 0)
        printf("LATENCY ratio daemon/kernel: median %.2f, p99 %.2f\n", dm / km, dp / kp);
    fflush(stdout);
    close(kfd);
    close(kdev);
}

}  // namespace

void RegisterDemoScenarios(std::vector<Scenario>& all) {
    all.push_back(
        {"demo", "plug a controller, draw strokes, print the daemon's log and the events", true, RunDemo});
    all.push_back(
        {"latency", "report-to-event latency: daemon against the kernel's hid-multitouch", true, RunLatency});
}

}  // namespace guest
