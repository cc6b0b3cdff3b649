// Touch across suspend and resume on a real kernel: the guest sleeps
// (x86: S3 through the PIIX4's power management, ARM: suspend to idle),
// woken by the RTC alarm, five times in a row while the daemon serves a USB
// controller over uhid and an RS-232 controller on the guest's UART. A
// finger (and on USB a pen) held when the system sleeps is lifted right
// after the wake, both controllers get their setup commands again, the
// daemon logs the resume, touches after the wake come exactly as before the
// sleep, and the daemon's descriptors and threads stay flat.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

constexpr int kCycles = 5;
// The RTC alarm, in whole seconds from now: the sleep lasts at least one
// second less, above the 5 s from which the daemon counts a sleep.
constexpr int kAlarmSeconds = 8;
constexpr int kShortestSleepS = 5;
// How soon after the wake the held contacts must be lifted.
constexpr int kLiftWithinMs = 5000;
constexpr uint8_t kCmdSetFormat = 0x34;  // SetRawFormat is SetFormat with format 0

std::string Settings() {
    return "[MirvakA.ini]\n"
           "DebugEnableBits\t\tffffffff\n"
           "ShowDebugPosition\t2\n"
           "DeviceNums\t\t2\n"
           "BaudRate\t\t57600\n"
           "ScanInterface\t\t0\n"
           // Raw points: both controllers get SetRawFormat in their setup.
           "UseDriverCalib\t\t1\n"
           "[String]\n"
           "SerialPath\t\t" +
           DaemonTty() + "\n\n[EndOfFile]";
}

double Seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Time the system spent asleep since boot: CLOCK_BOOTTIME counts it,
// CLOCK_MONOTONIC does not.
double SleptSinceBoot() {
    return Seconds(CLOCK_BOOTTIME) - Seconds(CLOCK_MONOTONIC);
}

int SuspendSuccesses() {
    const std::string s = ReadFile("/sys/power/suspend_stats/success");
    return s.empty() ? -1 : atoi(s.c_str());
}

// Writes text into a sysfs file; "" when it went in, else why not.
std::string WriteSys(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("open ") + path + ": " + strerror(errno);
    std::string error;
    if (write(fd, text, strlen(text)) != ssize_t(strlen(text)))
        error = std::string("write ") + text + " to " + path + ": " + strerror(errno);
    close(fd);
    return error;
}

// Sets the RTC alarm and suspends to RAM; returns when the system is back.
std::string SuspendUntilAlarm(int seconds) {
    std::string error = WriteSys("/sys/class/rtc/rtc0/wakealarm", "0");
    if (error.empty())
        error = WriteSys("/sys/class/rtc/rtc0/wakealarm", ("+" + std::to_string(seconds)).c_str());
    if (error.empty())
        error = WriteSys("/sys/power/state", "mem");
    return error;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The N of every "resumed after N s" in the log.
std::vector<int> ResumeSeconds(const std::string& log) {
    std::vector<int> all;
    const std::string what = "resumed after ";
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) {
        char* end = nullptr;
        const long n = strtol(log.c_str() + at + what.size(), &end, 10);
        if (end != log.c_str() + at + what.size() && strncmp(end, " s", 2) == 0)
            all.push_back(int(n));
    }
    return all;
}

std::string Describe(const std::vector<Frame>& frames) {
    std::string s;
    for (const Frame& f : frames)
        s += (s.empty() ? "" : " ") + guest::Describe(f);
    return s.empty() ? "none" : s;
}

// The serial controller's touch device, read as an input reader does.
struct SerialSide {
    explicit SerialSide(sim::SerialCarrier& d) : dev(d) {}
    sim::SerialCarrier& dev;
    EventReader touch;
    MtTracker mt;
    void Read() {
        touch.Drain();
        mt.Apply(touch.Events());
    }
    void ResetTrackers() {
        Read();
        touch.Clear();
        mt.ClearHistory();
    }
    void Send(bool down, int x, int y) {
        dev.Send(sim::SerialPoint({0, down, x, y}, true));
        dev.PumpUntil([] { return false; }, 40);
    }
};

// Serves both controllers and reads all the devices until cond holds.
bool ServeUntil(UsbRig& usb, SerialSide& serial, const std::function<bool()>& cond, int timeoutMs) {
    const int64_t end = sim::NowMs() + timeoutMs;
    for (;;) {
        usb.WaitTouch([](const MtTracker&) { return true; }, 0);
        usb.WaitPen([](const PenTracker&) { return true; }, 0);
        serial.Read();
        if (cond())
            return true;
        if (sim::NowMs() >= end)
            return false;
        if (usb.Dev().Created())
            usb.Dev().Pump(10);
        serial.dev.Pump(10);
    }
}

std::string Describe(const std::vector<PenFrame>& frames) {
    std::string s;
    for (const PenFrame& f : frames) {
        char b[96];
        snprintf(b, sizeof b, "%s{pen %d touch %d (%d,%d) pressure %d}", s.empty() ? "" : " ", f.toolPen,
                 f.touch, f.x, f.y, f.pressure);
        s += b;
    }
    return s.empty() ? "none" : s;
}

bool PenDown(const PenTracker& p) {
    return !p.Frames().empty() && p.Frames().back().toolPen == 1 && p.Frames().back().touch == 1;
}

bool PenAway(const PenTracker& p) {
    return !p.Frames().empty() && p.Frames().back().toolPen == 0 && p.Frames().back().touch == 0;
}

// One touch on each controller, down and lifted, and a pen stroke on the
// USB one; their frames as the readers saw them.
struct Touches {
    std::vector<Frame> usb, serial;
    std::string pen;
};

// Serial Y runs the other way: the daemon turns it into 4094 - y.
const std::vector<Frame> kUsbTouch = {{{0, {2000, 1500}}}, {}};
const std::vector<Frame> kSerialTouch = {{{0, {1000, 3094}}}, {{0, {1400, 2894}}}, {}};

Touches Touch(UsbRig& usb, SerialSide& serial) {
    usb.ResetTrackers();
    serial.ResetTrackers();
    for (const sim::Bytes& p : sim::WideFrame({{0, true, 2000, 1500}}, 4095))
        usb.Send(p);
    for (const sim::Bytes& p : sim::WideFrame({{0, false, 2000, 1500}}, 4095))
        usb.Send(p);
    usb.Send(sim::PenReport(PenTouching()));
    sim::PenSample away = PenTouching();
    away.inRange = false;
    away.tip = false;
    away.pressure = 0;
    usb.Send(sim::PenReport(away));
    serial.Send(true, 1000, 1000);
    serial.Send(true, 1400, 1200);
    serial.Send(false, 1400, 1200);
    ServeUntil(
        usb, serial,
        [&] {
            return usb.Mt().Frames().size() >= kUsbTouch.size() && usb.Mt().Now().empty() &&
                   usb.PenState().Frames().size() >= 2 && PenAway(usb.PenState()) &&
                   serial.mt.Frames().size() >= kSerialTouch.size() && serial.mt.Now().empty();
        },
        20000);
    return {usb.Mt().Frames(), serial.mt.Frames(), Describe(usb.PenState().Frames())};
}

// Puts a finger down on each controller and the pen on the USB one, and
// waits until the readers see them held.
bool Hold(Result& r, UsbRig& usb, SerialSide& serial, int x, const std::string& cycle) {
    usb.ResetTrackers();
    serial.ResetTrackers();
    for (const sim::Bytes& p : sim::WideFrame({{0, true, x, 1500}}, 4095))
        usb.Send(p);
    usb.Send(sim::PenReport(PenTouching()));
    serial.Send(true, x, 1000);
    const Frame usbHeld = {{0, {x, 1500}}}, serialHeld = {{0, {x, 3094}}};
    const bool held = ServeUntil(
        usb, serial,
        [&] { return usb.Mt().Now() == usbHeld && PenDown(usb.PenState()) && serial.mt.Now() == serialHeld; },
        20000);
    return r.Check(
        held, cycle + ": a finger is down on both controllers and the pen touches before the sleep; USB " +
                  guest::Describe(usb.Mt().Now()) + ", serial " + guest::Describe(serial.mt.Now()));
}

// What the controllers and the daemon's log hold before a sleep.
struct Marks {
    int serialFormats, usbFormats, usbFeatures, resumes, setUpAgain;
};

Marks Mark(UsbRig& usb, sim::SerialCarrier& serial) {
    const std::string log = DaemonLog();
    return {serial.Protocol().CommandCount(kCmdSetFormat), usb.Dev().Protocol().CommandCount(kCmdSetFormat),
            usb.Dev().Protocol().FeatureCount(), int(ResumeSeconds(log).size()),
            Count(log, "set up again after the resume")};
}

void RunSuspendResume(Result& r) {
    if (!r.Check(access("/sys/class/rtc/rtc0/wakealarm", W_OK) == 0,
                 "the guest has an RTC with a wake alarm"))
        return;
    const int line = OpenRawLine(SimTty().c_str());
    const int daemonSide = open(DaemonTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);  // for its rate
    if (!r.Check(line >= 0 && daemonSide >= 0, "open " + SimTty() + " and " + DaemonTty()))
        return;
    sim::SerialCarrier serialDev(sim::Rs232Controller(57600), line, daemonSide);
    SerialSide serial(serialDev);
    UsbRig usb(sim::UsbPen());
    if (!usb.StartDaemon(r, Settings()))
        return;
    const int pid = DaemonPid();

    // The serial controller first, so that its devices are the only ones
    // of their names; then the USB controller beside it.
    const bool serialUp =
        WaitFor([] { return InputDeviceExists(kTouchName); }, 90000, &serialDev) &&
        serial.touch.Open(kTouchName) == 0 &&
        WaitFor([&] { return serialDev.Protocol().CommandCount(kCmdSetFormat) >= 1; }, 20000, &serialDev);
    if (!r.Check(serialUp,
                 "the RS-232 controller on " + DaemonTty() + " is found and set up (SetRawFormat)") ||
        !usb.Plug(r) ||
        !r.Check(
            WaitFor([&] { return usb.Dev().Protocol().CommandCount(kCmdSetFormat) >= 1; }, 20000, &usb.Dev()),
            "the USB controller gets SetRawFormat"))
        return;

    const Touches before = Touch(usb, serial);
    if (!r.Check(before.usb == kUsbTouch, "a USB touch before any sleep: " + Describe(before.usb)) ||
        !r.Check(before.pen.find("{pen 1 touch 1 (2500,2600) pressure 400}") != std::string::npos &&
                     PenAway(usb.PenState()),
                 "a pen stroke before any sleep: " + before.pen) ||
        !r.Check(before.serial == kSerialTouch,
                 "a serial touch before any sleep: " + Describe(before.serial)))
        return;
    const int fds = DaemonSteadyFdCount(pid), threads = DaemonThreadCount(pid);

    for (int cycle = 0; cycle < kCycles && r.Ok(); ++cycle) {
        const std::string name = "cycle " + std::to_string(cycle + 1);
        if (!Hold(r, usb, serial, 1500 + 100 * cycle, name))
            return;
        const Marks mark = Mark(usb, serialDev);
        const int successes = SuspendSuccesses();
        const double sleptBefore = SleptSinceBoot();
        usb.ResetTrackers();
        serial.ResetTrackers();

        const std::string error = SuspendUntilAlarm(kAlarmSeconds);
        const int64_t woke = sim::NowMs();
        const double slept = SleptSinceBoot() - sleptBefore;
        if (!r.Check(error.empty(), name + ": suspend to RAM: " + error) ||
            !r.Check(SuspendSuccesses() == successes + 1 && slept >= kShortestSleepS,
                     name + ": the kernel counts one more suspend (" + std::to_string(successes) + " -> " +
                         std::to_string(SuspendSuccesses()) + ") and CLOCK_BOOTTIME ran " +
                         std::to_string(slept) + " s ahead of CLOCK_MONOTONIC"))
            return;

        // The held contacts go before anything else happens on the devices.
        const bool lifted = ServeUntil(
            usb, serial,
            [&] { return usb.Mt().Now().empty() && PenAway(usb.PenState()) && serial.mt.Now().empty(); },
            kLiftWithinMs);
        printf("MIRVAK-GUEST %s: slept %.1f s, suspends %d, held contacts %s %lld ms after the wake\n",
               name.c_str(), slept, SuspendSuccesses(), lifted ? "lifted" : "not lifted",
               (long long)(sim::NowMs() - woke));
        fflush(stdout);
        const std::string within = " within " + std::to_string(kLiftWithinMs / 1000) + " s of the wake";
        r.Check(
            usb.Mt().Frames() == std::vector<Frame>{Frame{}},
            name + ": the finger held on USB at the suspend is lifted" + within +
                ", and nothing comes before the lift; frames after the wake: " + Describe(usb.Mt().Frames()));
        // The kernel's input core lets go of the pen's keys itself when the
        // system suspends; the daemon's own lift must leave it so.
        r.Check(PenAway(usb.PenState()),
                name + ": the pen touching at the suspend leaves the pen device" + within);
        r.Check(serial.mt.Frames() == std::vector<Frame>{Frame{}},
                name + ": the finger held on the serial controller at the suspend is lifted" + within +
                    "; frames after the wake: " + Describe(serial.mt.Frames()));

        // Setup again: the daemon logs it when both controllers answered.
        Marks now = mark;
        ServeUntil(
            usb, serial,
            [&] {
                now = Mark(usb, serialDev);
                return now.setUpAgain >= mark.setUpAgain + 2 && now.resumes > mark.resumes;
            },
            20000);
        r.Check(now.serialFormats > mark.serialFormats,
                name + ": the serial controller receives SetRawFormat again after the resume (" +
                    std::to_string(mark.serialFormats) + " -> " + std::to_string(now.serialFormats) + ")");
        r.Check(now.usbFeatures > mark.usbFeatures && now.usbFormats > mark.usbFormats,
                name + ": the USB controller receives the set-feature report (" +
                    std::to_string(mark.usbFeatures) + " -> " + std::to_string(now.usbFeatures) +
                    ") and SetRawFormat (" + std::to_string(mark.usbFormats) + " -> " +
                    std::to_string(now.usbFormats) + ") again");
        r.Check(now.setUpAgain >= mark.setUpAgain + 2,
                name + ": the daemon logs both controllers set up again after the resume");
        const std::vector<int> resumes = ResumeSeconds(DaemonLog());
        r.Check(int(resumes.size()) == mark.resumes + 1 && resumes.back() >= kShortestSleepS,
                name + ": the daemon logs \"resumed after N s\" once, with N >= " +
                    std::to_string(kShortestSleepS) +
                    " (N: " + (resumes.empty() ? std::string("none") : std::to_string(resumes.back())) + ")");

        const Touches after = Touch(usb, serial);
        r.Check(after.usb == before.usb,
                name + ": a USB touch after the wake comes as before the sleep: " + Describe(after.usb));
        r.Check(after.pen == before.pen,
                name + ": a pen stroke after the wake comes as before the sleep: " + after.pen);
        r.Check(
            after.serial == before.serial,
            name + ": a serial touch after the wake comes as before the sleep: " + Describe(after.serial));
        const int fdsNow = DaemonSteadyFdCount(pid), threadsNow = DaemonThreadCount(pid);
        r.Check(fdsNow == fds && threadsNow == threads,
                name + ": the daemon's descriptors and threads stay at " + std::to_string(fds) + " and " +
                    std::to_string(threads) + " (now " + std::to_string(fdsNow) + " and " +
                    std::to_string(threadsNow) + ")");
    }
}

}  // namespace

void RegisterSuspendScenarios(std::vector<Scenario>& all) {
    all.push_back({"suspend-resume",
                   "five suspend/resume cycles with a USB and an RS-232 controller: held contacts lifted at "
                   "the wake, setup sent again, touches exact, descriptors and threads flat",
                   true, RunSuspendResume});
}

}  // namespace guest
