// The sleeping scan loop on a real kernel, USB scanning only: idle, the
// daemon's threads together barely wake, with no controller and with the
// device limit reached; a plug while it sleeps is served, an unplug takes
// the devices away, a second controller is served beside the first, and a
// removal request is handled, as when the loop turned on a period.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

constexpr int kIdleWindowMs = 10000;
constexpr long long kMostIdleWakeUps = 3;

std::vector<std::string> Tasks(int pid) {
    std::vector<std::string> tasks;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                tasks.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return tasks;
}

long long Field(const std::string& text, const std::string& field) {
    const size_t at = text.find(field);
    return at == std::string::npos ? 0 : atoll(text.c_str() + at + field.size());
}

// Every context switch of every thread of pid so far: a sleeping thread
// that wakes counts at least once.
long long ContextSwitches(int pid) {
    long long sum = 0;
    for (const std::string& task : Tasks(pid)) {
        const std::string status = ReadFile(task + "/status");
        sum += Field(status, "\nvoluntary_ctxt_switches:") + Field(status, "\nnonvoluntary_ctxt_switches:");
    }
    return sum;
}

// True when every thread of pid sleeps ('S' in its stat).
bool AllAsleep(int pid) {
    const std::vector<std::string> tasks = Tasks(pid);
    for (const std::string& task : tasks) {
        const std::string stat = ReadFile(task + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
            return false;
    }
    return !tasks.empty();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

int Turns() {
    return Count(DaemonLog(), "<Scan> Scan turn ");
}

// Serves the carriers that are plugged for ms.
void ServeFor(const std::vector<sim::UhidCarrier*>& carriers, int ms) {
    const int64_t end = sim::NowMs() + ms;
    while (sim::NowMs() < end) {
        bool any = false;
        for (sim::UhidCarrier* c : carriers)
            if (c->Created()) {
                c->Pump(20);
                any = true;
            }
        if (!any)
            usleep(20000);
    }
}

// Waits until the daemon has settled: all its threads asleep and no turn
// logged for a second (bounded), so a window that follows sees only what
// wakes an idle daemon.
bool Settle(int pid, const std::vector<sim::UhidCarrier*>& carriers) {
    const int64_t end = sim::NowMs() + 30000;
    while (sim::NowMs() < end) {
        const int turns = Turns();
        ServeFor(carriers, 1000);
        if (turns == Turns() && AllAsleep(pid))
            return true;
    }
    return false;
}

// The wake-ups of all the daemon's threads over the idle window.
void CheckIdle(Result& r, int pid, const std::vector<sim::UhidCarrier*>& carriers, const std::string& when) {
    if (!r.Check(Settle(pid, carriers), when + ": the daemon's threads settle asleep"))
        return;
    const int turns = Turns();
    const long long before = ContextSwitches(pid);
    ServeFor(carriers, kIdleWindowMs);
    const long long woke = ContextSwitches(pid) - before;
    printf("MIRVAK-GUEST idle %s: %lld wake-ups of %zu threads in %d s, %d turns\n", when.c_str(), woke,
           Tasks(pid).size(), kIdleWindowMs / 1000, Turns() - turns);
    r.Check(woke <= kMostIdleWakeUps, when + ": at most " + std::to_string(kMostIdleWakeUps) +
                                          " wake-ups of all the daemon's threads in 10 s, counted " +
                                          std::to_string(woke));
    r.Check(Turns() == turns, when + ": no scan turn while idle");
}

bool TouchPasses(UsbRig& rig, Result& r, int x, const std::string& when) {
    rig.ResetTrackers();
    for (const sim::Bytes& p : sim::WideFrame({{0, true, x, 1500}}, 4095))
        rig.Send(p);
    for (const sim::Bytes& p : sim::WideFrame({{0, false, x, 1500}}, 4095))
        rig.Send(p);
    bool seen = rig.WaitTouch([&](const MtTracker& t) {
        bool down = false;
        for (const Frame& f : t.Frames())
            if (f.size() == 1 && f.count(0) && f.at(0).x == x && f.at(0).y == 1500)
                down = true;
        return down && t.Now().empty();
    });
    return r.Check(seen, when + ": a touch at x " + std::to_string(x) + " goes down and lifts");
}

sim::ControllerSpec Panel(const std::string& phys) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.phys = phys;
    return profile;
}

void RunSleepingScan(Result& r) {
    UsbRig rig(Panel("usb-0000:00:14.0-2/input0"));
    sim::UhidCarrier second(Panel("usb-0000:00:14.0-3/input0"));
    sim::UhidCarrier* first = &rig.Dev();
    // Two devices at most, USB scanning only.
    if (!rig.StartDaemon(r, GlobalOnlySettings()))
        return;
    const int pid = DaemonPid();
    if (!r.Check(WaitFor([] { return Turns() >= 1; }, 30000), "the first scan turn is logged") ||
        !r.Check(DaemonLog().find("The USB scan waits for hidraw nodes in /dev") != std::string::npos,
                 "the USB scan watches /dev"))
        return;
    CheckIdle(r, pid, {}, "no controller");

    if (!rig.Plug(r) || !TouchPasses(rig, r, 1000, "the first controller, plugged while the loop slept"))
        return;

    if (!r.Check(Settle(pid, {first}), "the daemon sleeps again with one controller") ||
        !r.Check(second.Create() == 0, "plug the second controller") ||
        !r.Check(WaitFor(
                     [&] {
                         if (first->Created())
                             first->Pump(5);
                         return second.Protocol().Format() == 7 && CountInputDevices(kTouchName) == 2 &&
                                CountInputDevices(kPenName) == 2;
                     },
                     60000, &second),
                 "the second controller is set up and gets its own two devices"))
        return;
    TouchPasses(rig, r, 1200, "the first controller beside the second");
    CheckIdle(r, pid, {first, &second}, "two controllers served, the limit reached");

    second.Destroy();
    r.Check(WaitFor([] { return CountInputDevices(kTouchName) == 1 && CountInputDevices(kPenName) == 1; },
                    30000, first),
            "the second controller's devices go at its unplug");

    if (!r.Check(Settle(pid, {first}), "the daemon sleeps again after the unplug"))
        return;
    const std::string removal = "Receive signal SIGUSR2. Set bDeviceExistCheck true.";
    const int removals = Count(DaemonLog(), removal), checks = Count(DaemonLog(), "Entering DevicePnPCheck");
    kill(pid, SIGUSR2);
    r.Check(WaitFor([&] { return Count(DaemonLog(), removal) > removals; }, 30000, first),
            "the removal request is received while the loop sleeps");
    r.Check(WaitFor([&] { return Count(DaemonLog(), "Entering DevicePnPCheck") > checks; }, 30000, first),
            "the removal request runs the device check");
    TouchPasses(rig, r, 1400, "the first controller after the removal check");

    if (!r.Check(Settle(pid, {first}), "the daemon sleeps again after the removal check") || !rig.Unplug(r))
        return;
    r.Check(Settle(pid, {}), "the daemon sleeps again with no controller");
    if (rig.Plug(r))
        TouchPasses(rig, r, 1600, "the first controller, plugged again while the loop slept");
}

int64_t NowUs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// WaitFor with a finer step: the carrier is served 1 ms at a time.
bool WaitFine(const std::function<bool()>& cond, int timeoutMs, sim::UhidCarrier& c) {
    const int64_t end = sim::NowMs() + timeoutMs;
    while (!cond()) {
        if (sim::NowMs() >= end)
            return false;
        c.Pump(1);
    }
    return true;
}

// Not a test: the plug path's time, plug (UHID_CREATE2) to the daemon's
// virtual touch device and to the first event of a touch sent as soon as
// the simulated controller has been asked about its RCLK format, over a
// series of plugs, each after the daemon has settled asleep. Prints one
// PLUG line per plug and a RESULT line with the medians (bench/plug
// compares two daemons with it).
void RunPlugTiming(Result& r) {
    constexpr int kPlugs = 20;
    // With mirvak.plug_log=1 on the kernel's command line the daemon logs
    // everything and its log is printed at the end, to see where the time
    // goes (the log itself costs time).
    const bool withLog = ReadFile("/proc/cmdline").find("mirvak.plug_log=1") != std::string::npos;
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r, UsbSettings(), withLog ? "-d ffffffff -p 0" : "-d 0 -p 0"))
        return;
    const int pid = DaemonPid();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!r.Check(watch >= 0 && inotify_add_watch(watch, "/dev/input", IN_CREATE) >= 0, "watch /dev/input"))
        return;
    alignas(struct inotify_event) char buffer[4096];
    std::vector<double> device, event;
    for (int i = 0; i < kPlugs && r.Ok(); ++i) {
        // The daemon's own threads only (a daemon that turns on a period
        // never stops logging turns), then a pause for the rest whose
        // length moves over 200 ms from plug to plug, so that the plugs
        // fall at every point of a daemon's scan period, as a user's do.
        if (!r.Check(WaitFor([&] { return Tasks(pid).size() == 1 && AllAsleep(pid); }, 30000),
                     "the daemon is down to its main thread, asleep, before plug " + std::to_string(i)))
            break;
        usleep(500000 + (i * 73 % 20) * 10000);
        sim::UhidCarrier& c = rig.Dev();
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        const int64_t t0 = NowUs();
        if (!r.Check(c.Create() == 0, "plug"))
            break;
        // The input devices are looked at only when a node came to
        // /dev/input, so the controller's answers wait for no scan.
        const bool came = WaitFine(
            [&] {
                bool created = false;
                while (read(watch, buffer, sizeof buffer) > 0)
                    created = true;
                return created && InputDeviceExists(kTouchName);
            },
            60000, c);
        if (!r.Check(came, "the touch device comes"))
            break;
        const int64_t t1 = NowUs();
        EventReader touch;
        const sim::SimProtocol& p = c.Protocol();
        bool setUp = WaitFine([&] { return touch.IsOpen() || touch.Open(kTouchName) == 0; }, 20000, c) &&
                     WaitFine([&] { return p.Format() == 7; }, 60000, c);
        if (!r.Check(setUp, "the controller is set up"))
            break;
        for (const sim::Bytes& b : sim::WideFrame({{0, true, 1000 + i, 1000}}, 4095))
            c.Send(b);
        bool seen = WaitFine(
            [&] {
                touch.Drain();
                return !touch.Events().empty();
            },
            20000, c);
        const int64_t t2 = NowUs();
        if (!r.Check(seen, "the first event comes"))
            break;
        device.push_back((t1 - t0) / 1000.0);
        event.push_back((t2 - t0) / 1000.0);
        printf("PLUG %d device_ms=%.1f event_ms=%.1f\n", i, device.back(), event.back());
        if (withLog) {
            struct tm when;
            localtime_r(&wall.tv_sec, &when);
            printf("PLUG %d plugged at [%02d:%02d:%02d:%03ld]\n", i, when.tm_hour, when.tm_min, when.tm_sec,
                   wall.tv_nsec / 1000000);
        }
        fflush(stdout);
        touch.Close();
        c.Destroy();
        r.Check(WaitFor([] { return !InputDeviceExists(kTouchName) && !InputDeviceExists(kPenName); }, 30000),
                "the devices go at the unplug");
    }
    close(watch);
    if (withLog)
        printf("PLUGLOG\n%s\nPLUGLOG end\n", DaemonLog().c_str());
    if (!r.Ok() || event.empty())
        return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    printf("RESULT plug plugs=%zu device_ms=%.1f event_ms=%.1f\n", event.size(), median(device),
           median(event));
    fflush(stdout);
}

}  // namespace

void RegisterWakeScenarios(std::vector<Scenario>& all) {
    all.push_back(
        {"sleeping-scan",
         "the scan loop sleeps: idle wake-ups counted, a plug, a second controller, an unplug and a "
         "removal request served while it sleeps",
         true, RunSleepingScan});
    all.push_back({"plug-timing", "benchmark: plug to virtual device and to first event, median of 20 plugs",
                   true, RunPlugTiming});
}

}  // namespace guest
