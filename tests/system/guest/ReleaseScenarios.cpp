// Scenarios about contacts ending where the system sees them end: a tap on
// an Android 1 to 3 system (told by the release file under the daemon's
// root, as the guest has no Android properties) and an unplug while a pen
// and a finger are down.
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {

namespace {

using Events = std::vector<Event>;

// The reports (SYN_REPORT closes each) as the reader got them.
std::vector<Events> Reports(const Events& events) {
    std::vector<Events> reports;
    Events current;
    for (const Event& e : events) {
        current.push_back(e);
        if (e.type == EV_SYN && e.code == SYN_REPORT) {
            reports.push_back(current);
            current.clear();
        }
    }
    return reports;
}

bool Same(const Events& a, const Events& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].code != b[i].code || a[i].value != b[i].value)
            return false;
    return true;
}

bool Carries(const Events& report, int code, int value) {
    for (const Event& e : report)
        if (e.type == EV_ABS && e.code == code && e.value == value)
            return true;
    return false;
}

std::string Describe(const std::vector<Events>& reports) {
    std::string s;
    for (const Events& report : reports) {
        s += "[";
        for (const Event& e : report)
            s += FormatEvent(e) + ";";
        s += "] ";
    }
    return s;
}

void SendFrame(UsbRig& rig, const std::vector<sim::Contact>& contacts) {
    for (const sim::Bytes& p : sim::WideFrame(contacts, 4095))
        rig.Send(p);
    rig.Serve(40);
}

// The daemon under the root "/" (every path is its own), so that it reads
// the Android release from /data/property.
bool StartWithRelease(Result& r, const std::string& release) {
    if (!r.Check(Sh("mkdir -p /data/property") == 0 &&
                     WriteFile("/data/property/ro.build.version.release", release + "\n") &&
                     WriteFile("/data/MirvakA.ini", UsbSettings()),
                 "write the release file and /data/MirvakA.ini"))
        return false;
    if (!r.Check(access("/bin/MirvakD", X_OK) == 0, "MirvakD is in the guest (the daemon built)"))
        return false;
    Sh("MIRVAK_ROOT=/ /bin/MirvakD -d ffffffff -p 2 </dev/null >/data/daemon.stdout 2>&1");
    return r.Check(WaitFor([] { return DaemonPid() > 0; }, 20000),
                   "the daemon runs and writes /data/TouchPID");
}

// Android 2.3: contacts go out with tracking IDs, a report per contact and
// the touch size as their only sign of a lift. The kernel passes only the
// axes a device declares, so the lift must reach the reader as a report
// that differs from the touch's.
void RunAndroidTap(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!StartWithRelease(r, "2.3") || !rig.Plug(r))
        return;
    r.Check(DaemonLog().find("Android Version: 2.3") != std::string::npos,
            "the daemon takes the release 2.3 from /data/property/ro.build.version.release");
    EventReader& t = rig.TouchDev();
    int lo = -1, hi = -1;
    r.Check(!t.HasAbs(ABS_MT_SLOT), "no slots on Android 2");
    r.Check(t.HasAbs(ABS_MT_TOUCH_MAJOR, &lo, &hi) && lo == 0 && hi >= 1,
            "the touch device declares its touch size");
    r.Check(t.HasAbs(ABS_MT_WIDTH_MAJOR), "the touch device declares its width");

    rig.ResetTrackers();
    SendFrame(rig, {{0, true, 1500, 1200}});
    SendFrame(rig, {{0, false, 1500, 1200}});
    bool both = rig.WaitTouch([&](const MtTracker&) { return Reports(t.Events()).size() >= 2; });
    const std::vector<Events> reports = Reports(t.Events());
    if (!r.Check(both, "the tap gives two reports; seen: " + Describe(reports)))
        return;
    const Events& down = reports[0];
    const Events& lift = reports.back();
    r.Check(Carries(down, ABS_MT_TOUCH_MAJOR, 1) && Carries(down, ABS_MT_POSITION_X, 1500),
            "the touch reaches the reader with touch size 1 at its position: " + Describe({down}));
    r.Check(!Same(down, lift) && Carries(lift, ABS_MT_TOUCH_MAJOR, 0),
            "the lift reaches the reader as touch size 0, not as a copy of the touch: " + Describe({lift}));
}

// A pen touching and a finger down when the controller goes: the finger's
// track ends and the pen leaves the pen device before both devices go.
void RunUnplugWithPen(Result& r) {
    UsbRig rig(sim::UsbPen());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    SendFrame(rig, {{0, true, 1500, 1500}});
    rig.Send(sim::PenReport(PenTouching()));
    bool finger = rig.WaitTouch([](const MtTracker& m) { return m.Now().size() == 1; });
    bool pen = rig.WaitPen([](const PenTracker& p) {
        return !p.Frames().empty() && p.Frames().back().toolPen == 1 && p.Frames().back().touch == 1;
    });
    if (!r.Check(finger && pen, "a finger is down and the pen touches before the unplug"))
        return;
    rig.ResetTrackers();
    if (!rig.Unplug(r))
        return;
    r.Check(rig.Mt().Now().empty(),
            "the finger is lifted before the devices go; last state " + guest::Describe(rig.Mt().Now()));
    // The kernel itself lets go of a device's keys when it goes; what the
    // daemon sends must come while its devices are still there.
    const Events& all = rig.PenDev().Events();
    const size_t early = std::min(all.size(), rig.PenEventsBeforeTouchGone());
    bool penUp = false, touchUp = false, reported = false;
    for (size_t i = 0; i < early; ++i) {
        const Event& e = all[i];
        penUp |= e.type == EV_KEY && e.code == BTN_TOOL_PEN && e.value == 0;
        touchUp |= e.type == EV_KEY && e.code == BTN_TOUCH && e.value == 0;
        reported |= penUp && touchUp && e.type == EV_SYN && e.code == SYN_REPORT;
    }
    r.Check(reported,
            "the pen is taken out of range (touch 0, pen tool 0, a report) before the devices go; pen events "
            "before the touch device went: " +
                std::to_string(early) + " of " + std::to_string(all.size()));
    r.Check(rig.Mt().Frames().size() <= 1, "no finger tap is made up at the pen's place");
}

}  // namespace

void RegisterReleaseScenarios(std::vector<Scenario>& all) {
    all.push_back({"android-tap", "Android 2.3: a tap's lift reaches the reader, not a press held", true,
                   RunAndroidTap});
    all.push_back({"unplug-with-pen",
                   "unplug with a pen touching and a finger down: finger lifted, pen out of range", true,
                   RunUnplugWithPen});
}

}  // namespace guest
