// Scenarios with a USB controller on uhid: the daemon finds its hidraw
// node, sets it up through the command protocol and turns its reports into
// events on its two virtual devices, which we read like any input client.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {

namespace {

using FramePred = std::function<bool(const Frame&)>;

// True when frames holds, in order, one frame matching each predicate.
bool InOrder(const std::vector<Frame>& frames, const std::vector<FramePred>& preds,
             size_t* matched = nullptr) {
    // k is the index of the predicate awaited next. A frame that fails it is skipped, so the match
    // is a subsequence: predicates A, B accept the frames A, C, B. One frame advances k by at most
    // one step, so two predicates that hold for the same state still need two frames. The size
    // test comes first in the condition because k may already stand past the last predicate.
    size_t k = 0;
    for (const Frame& f : frames)
        if (k < preds.size() && preds[k](f))
            ++k;
    if (matched)
        *matched = k;
    return k == preds.size();
}

// Callers build this text after their wait has returned, so a failure message shows the frames
// collected up to that moment.
std::string History(const std::vector<Frame>& frames) {
    std::string s;
    for (const Frame& f : frames)
        s += Describe(f) + " ";
    return s;
}

// The comparison is exact, without tolerance, so expected values must already include any rounding
// done on the way. A slot missing from the frame gives false.
bool At(const Frame& f, int slot, int x, int y) {
    auto it = f.find(slot);
    return it != f.end() && it->second.x == x && it->second.y == y;
}

void SendFrame(UsbRig& rig, const std::vector<sim::Contact>& contacts) {
    // One frame may take several reports. They all go out before Serve is called, so the frame is
    // not broken up by it.
    for (const sim::Bytes& p : sim::WideFrame(contacts, 4095))
        rig.Send(p);
    rig.Serve(40);
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". The texts searched for in this file do not overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Two fingers down, moving and lifted; true when the reader saw the slot
// protocol carry them through (used by several scenarios).
bool TwoFingerStroke(UsbRig& rig, Result& r, int dx = 0) {
    // Scenarios call this more than once on the same rig. Frames left from an earlier stroke could
    // satisfy the predicates below, so the trackers start afresh.
    rig.ResetTrackers();
    // A lifted contact is sent once more with its down flag false, at its last position or a new
    // one, and is absent from the frames after that. dx moves finger 0 in X only, which lets a
    // caller tell a second stroke from the first.
    SendFrame(rig, {{0, true, 1000 + dx, 1000}});
    SendFrame(rig, {{0, true, 1000 + dx, 1000}, {1, true, 3000, 3000}});
    SendFrame(rig, {{0, true, 1100 + dx, 1100}, {1, true, 2900, 2900}});
    SendFrame(rig, {{0, false, 1100 + dx, 1100}, {1, true, 2800, 2800}});
    SendFrame(rig, {{1, false, 2800, 2800}});
    // The frame sizes 1, 2, 2, 1, 0 carry the order of the stroke. The last three predicates are
    // looser than the first two: the moved frame is checked at finger 0 only, and after the first
    // lift it is enough that slot 1 is the one left.
    std::vector<FramePred> expect = {
        [&](const Frame& f) { return f.size() == 1 && At(f, 0, 1000 + dx, 1000); },
        [&](const Frame& f) { return f.size() == 2 && At(f, 0, 1000 + dx, 1000) && At(f, 1, 3000, 3000); },
        [&](const Frame& f) { return f.size() == 2 && At(f, 0, 1100 + dx, 1100); },
        [&](const Frame& f) { return f.size() == 1 && f.count(1); },
        [&](const Frame& f) { return f.empty(); },
    };
    // Each poll matches the whole frame list from its start, so nothing has to be remembered
    // between polls. The wait is a statement of its own because the order in which call arguments
    // are evaluated is not fixed: inside Check, the history text could be built before the wait
    // had run.
    bool ok = rig.WaitTouch([&](const MtTracker& t) { return InOrder(t.Frames(), expect); });
    return r.Check(ok, "two fingers in slots 0 and 1 go down, move and lift; frames seen: " +
                           History(rig.Mt().Frames()));
}

void RunUsbPlug(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    // The daemon runs before the controller is plugged, and a failed start skips the plug. The
    // scenarios built on one rig share this opening, and what follows needs the opened touch and
    // pen devices.
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    struct Expect {
        EventReader* dev;
        const char* name;
        uint16_t product;
    };
    const Expect devices[] = {{&rig.TouchDev(), kTouchName, 0x0020}, {&rig.PenDev(), kPenName, 0x0030}};
    for (const Expect& e : devices) {
        struct input_id id = e.dev->Id();
        // BUS_VIRTUAL is the 6 in the message. The product number is the one identity field that
        // differs between the touch and the pen device.
        r.Check(
            id.bustype == BUS_VIRTUAL && id.vendor == 0x3C4D && id.product == e.product && id.version == 1,
            std::string(e.name) + " has bus 6, vendor 0x3C4D, its product and version 1");
        // This property marks a device whose coordinates map straight to a screen, as on a
        // touchscreen, rather than moving a pointer like a touchpad.
        r.Check(e.dev->HasProp(INPUT_PROP_DIRECT), std::string(e.name) + " is a direct input device");
    }
    // HasAbs fills lo and hi, and the same pair is reused for one axis after another. The call
    // must stay to the left of the comparisons: && stops at a missing axis, so values left from
    // the axis before cannot make the check pass.
    int lo = -1, hi = -1;
    EventReader& t = rig.TouchDev();
    r.Check(t.HasAbs(ABS_MT_POSITION_X, &lo, &hi) && lo == 0 && hi == 4095, "touch X axis 0..4095");
    r.Check(t.HasAbs(ABS_MT_POSITION_Y, &lo, &hi) && lo == 0 && hi == 4095, "touch Y axis 0..4095");
    r.Check(t.HasAbs(ABS_MT_TOOL_TYPE, &lo, &hi) && lo == 0 && hi == 1, "touch tool type 0..1");
    // The range is inclusive, so 0..20 means 21 slots.
    r.Check(t.HasAbs(ABS_MT_SLOT, &lo, &hi) && lo == 0 && hi == 20, "touch slots 0..20");
    // The kernel widens the tracking-ID range of a device with slots.
    r.Check(t.HasAbs(ABS_MT_TRACKING_ID), "touch tracking IDs");
    EventReader& p = rig.PenDev();
    // hi is filled twice within this expression. && evaluates from left to right, so the X limit
    // is compared before the Y call overwrites it.
    r.Check(p.HasAbs(ABS_X, &lo, &hi) && hi == 4095 && p.HasAbs(ABS_Y, &lo, &hi) && hi == 4095,
            "pen X/Y 0..4095");
    r.Check(p.HasAbs(ABS_PRESSURE, &lo, &hi) && lo == 0 && hi == 1023, "pen pressure 0..1023");
    r.Check(p.HasAbs(ABS_TILT_X, &lo, &hi) && lo == -6000 && hi == 6000 && p.HasAbs(ABS_TILT_Y),
            "pen tilt axes -6000..6000");
    // The message names a key by its number in linux/input.h: a missing BTN_TOUCH, 0x14a, is
    // reported as pen key 330.
    const int keys[] = {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_STYLUS, BTN_TOUCH, BTN_0};
    for (int k : keys)
        r.Check(p.HasKey(k), "pen key " + std::to_string(k));
    std::string ini = ReadFile("/data/MirvakA.ini");
    // rfind with position 0 can only match at the very start, so this tests for a prefix without
    // searching the file. The count must be exactly one: a second block for the same controller
    // would fail here.
    r.Check(ini.rfind("[MirvakA.ini]", 0) == 0 && Count(ini, "[Device_No.0]") == 1 &&
                ini.find("Physical_Address") != std::string::npos &&
                ini.find("[EndOfFile]") != std::string::npos,
            "the daemon writes /data/MirvakA.ini with one parameter block");
    // These counts are kept by the simulated controller, so they show what reached it and not what
    // the daemon believes it sent. They are lower bounds: a query that the daemon repeats passes
    // as well.
    const sim::SimProtocol& proto = rig.Dev().Protocol();
    r.Check(proto.CommandCount(0x46) >= 1 && proto.CommandCount(0x44) >= 1 && proto.CommandCount(0x45) >= 1,
            "the daemon asked for type, firmware version and model name");
    r.Check(proto.CommandCount(0x39) >= 1, "the daemon asked for the IAP type");
    r.Check(proto.RclkControl() == 0, "the daemon switched the controller's RCLK function off");
}

void RunTwoFingers(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    TwoFingerStroke(rig, r);
}

void RunPen(Result& r) {
    UsbRig rig(sim::UsbPen());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    // One sample is carried through the whole stroke and each step changes only some fields. The
    // rest stay as they were: the third report still has the tilt -20, 15 of the second, and the
    // lift happens at 1800, 1900.
    sim::PenSample s;
    s.x = 800;
    s.y = 900;
    s.inRange = true;  // hovering
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.tip = true;
    s.pressure = 300;
    s.tiltX = -20;
    s.tiltY = 15;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.x = 1800;
    s.y = 1900;
    s.pressure = 700;
    s.barrel = true;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.tip = false;
    s.barrel = false;
    s.pressure = 0;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.inRange = false;
    rig.Send(sim::PenReport(s));
    using P = std::function<bool(const PenFrame&)>;
    // One predicate for each of the five reports, in the order sent. Extra frames between them are
    // accepted, because the loop below skips whatever does not match the step it waits for.
    std::vector<P> expect = {
        [](const PenFrame& f) { return f.toolPen == 1 && f.touch == 0 && f.x == 800 && f.y == 900; },
        [](const PenFrame& f) {
            return f.toolPen == 1 && f.touch == 1 && f.pressure == 300 && f.tiltX == -20 && f.tiltY == 15;
        },
        [](const PenFrame& f) {
            return f.touch == 1 && f.x == 1800 && f.y == 1900 && f.pressure == 700 && f.stylus;
        },
        [](const PenFrame& f) { return f.toolPen == 1 && f.touch == 0 && f.pressure == 0 && !f.stylus; },
        [](const PenFrame& f) { return f.toolPen == 0; },
    };
    // matched lives outside the lambda so that the message can tell how far the stroke got.
    size_t matched = 0;
    bool ok = rig.WaitPen([&](const PenTracker& t) {
        // The count starts again at each poll because the frame list is read from its beginning
        // each time. Kept from the previous poll, it would let frames already seen match later
        // steps and so accept them out of order.
        matched = 0;
        for (const PenFrame& f : t.Frames())
            if (matched < expect.size() && expect[matched](f))
                ++matched;
        return matched == expect.size();
    });
    r.Check(ok,
            "the pen hovers, touches with pressure and tilt, moves with the barrel button, lifts and leaves; "
            "steps seen: " +
                std::to_string(matched) + " of 5");
    // That something does not happen can only be shown by giving it time. The trackers are not
    // reset in this scenario, so the check covers the whole stroke and not just this last stretch.
    rig.Serve(100);
    r.Check(rig.Mt().Frames().empty(), "pen reports make no finger events");
}

void RunEraser(Result& r) {
    UsbRig rig(sim::UsbPen());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    sim::PenSample s;
    s.x = 2000;
    s.y = 2100;
    // invert stays set to the end, while eraser and tip are cleared in the last report. So the tip
    // leaves the surface with the pen still turned over.
    s.invert = true;
    s.eraser = true;
    s.tip = true;
    s.pressure = 400;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.x = 2200;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.eraser = false;
    s.tip = false;
    s.pressure = 0;
    rig.Send(sim::PenReport(s));
    using P = std::function<bool(const PenFrame&)>;
    // Three reports have to give four frames, as the last one is split into touch up and then tool
    // up. If both ended in a single frame, the third predicate would find no match and the message
    // would say 2 of 4.
    std::vector<P> expect = {
        [](const PenFrame& f) {
            return f.toolRubber == 1 && f.touch == 1 && f.x == 2000 && f.pressure == 400;
        },
        [](const PenFrame& f) { return f.toolRubber == 1 && f.x == 2200; },
        [](const PenFrame& f) { return f.toolRubber == 1 && f.touch == 0 && f.pressure == 0; },
        [](const PenFrame& f) { return f.toolRubber == 0 && f.touch == 0; },
    };
    size_t matched = 0;
    bool ok = rig.WaitPen([&](const PenTracker& t) {
        // Counted from zero at each poll, as in the pen scenario, because the frames are read
        // again from the first one.
        matched = 0;
        for (const PenFrame& f : t.Frames())
            if (matched < expect.size() && expect[matched](f))
                ++matched;
        return matched == expect.size();
    });
    r.Check(ok, "the eraser end touches, rubs, and lifts (touch up, then tool up); steps seen: " +
                    std::to_string(matched) + " of 4");
    // The step match above skips frames it does not expect, so a brief pen tool between two steps
    // would pass unnoticed there. This loop looks at every frame collected and keeps any hit.
    bool penTool = false;
    for (const PenFrame& f : rig.PenState().Frames())
        penTool = penTool || f.toolPen;
    r.Check(!penTool, "the eraser never reports the pen tool");
}

void RunParameters(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    std::string settings = UsbSettings("Direction\t\t\t1\nOrientation\t\t\t1\nResolX\t\t\t1920\n");
    // The generic block above sets Direction and Orientation to 0 first;
    // the later lines win. Nothing else of the block changes.
    if (!rig.StartDaemon(r, settings) || !rig.Plug(r))
        return;
    int lo = -1, hi = -1;
    r.Check(rig.TouchDev().HasAbs(ABS_MT_POSITION_X, &lo, &hi) && hi == 1920,
            "ResolX makes the X axis 0..1920");
    r.Check(rig.TouchDev().HasAbs(ABS_MT_POSITION_Y, &lo, &hi) && hi == 4095, "the Y axis stays 0..4095");
    // Direction 1 mirrors X; Orientation 1 then maps (x, y) to (4094 - y, x);
    // ResolX scales X by 1920 / 4095.
    struct Case {
        int x, y;
    };
    // Worked through the code below: (1000, 500) gives mx 3094, then ox 3594 and oy 3094, and 1920
    // * 3594 / 4095 is 1685, so (1685, 3094) is expected. (4000, 3900) gives mx 94, ox 194 and oy
    // 94, so (90, 94).
    const Case cases[] = {{1000, 500}, {4000, 3900}};
    for (const Case& c : cases) {
        rig.ResetTrackers();
        // The mirror has to come before the swap. The other way round, (1000, 500) would become
        // (500, 1000) before scaling instead of (3594, 3094).
        int mx = 4094 - c.x;
        int ox = 4094 - c.y, oy = mx;
        // The division truncates, and the second case depends on it: 1920 * 194 / 4095 is about
        // 90.96 and must arrive as 90, not 91. The product stays below 8 million, well within an
        // int.
        int ex = 1920 * ox / 4095, ey = oy;
        SendFrame(rig, {{0, true, c.x, c.y}});
        SendFrame(rig, {{0, false, c.x, c.y}});
        bool ok = rig.WaitTouch([&](const MtTracker& t) {
            return InOrder(t.Frames(), {[&](const Frame& f) { return At(f, 0, ex, ey); },
                                        [](const Frame& f) { return f.empty(); }});
        });
        char what[160];
        snprintf(what, sizeof what, "controller (%d,%d) reaches the system as (%d,%d); frames seen: ", c.x,
                 c.y, ex, ey);
        r.Check(ok, what + History(rig.Mt().Frames()));
    }
}

void RunUnplugMidTouch(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    SendFrame(rig, {{0, true, 1500, 1500}});
    SendFrame(rig, {{0, true, 1500, 1500}, {1, true, 2500, 2500}});
    // Now is the current state and not the history, so this holds only while both fingers are down
    // together.
    bool down = rig.WaitTouch([](const MtTracker& t) { return t.Now().size() == 2; });
    // This is the premise of the scenario: without two contacts known to be down, an empty state
    // after the unplug would prove nothing.
    if (!r.Check(down, "two fingers are down before the unplug; frames: " + History(rig.Mt().Frames())))
        return;
    // No report lifts the fingers before this point, so the release checked next has to come from
    // the guest's side.
    rig.Unplug(r);
    r.Check(rig.Mt().Now().empty(), "both contacts are released before the virtual devices go; last state " +
                                        Describe(rig.Mt().Now()));
}

void RunReplug(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    TwoFingerStroke(rig, r);
    // Taken after the first plug has been served and before the unplug, so the comparison at the
    // end spans the whole unplug and second plug.
    std::string before = ReadFile("/data/MirvakA.ini");
    SendFrame(rig, {{0, true, 700, 700}});
    rig.WaitTouch([](const MtTracker& t) { return t.Now().size() == 1; });
    if (!rig.Unplug(r))
        return;
    r.Check(rig.Mt().Now().empty(), "the contact is released at the unplug");
    if (!rig.Plug(r))
        return;
    // The shift puts finger 0 at X 1200 and then 1300 instead of 1000 and 1100, so a frame of the
    // first stroke cannot pass for one of the second.
    TwoFingerStroke(rig, r, 200);
    std::string after = ReadFile("/data/MirvakA.ini");
    // The whole file is compared byte for byte. The count of one also rules out two equal
    // snapshots that both hold a doubled block.
    r.Check(Count(after, "[Device_No.") == 1 && after == before,
            "the controller is served again with the same parameter block (the settings file is unchanged)");
}

// SIGUSR1 sent to the daemon from outside while touches stream: three other
// processes flood it; the controller stays served, the flood is logged once
// rather than once a signal, and the unplug still ends the device's thread.
void RunSignalFlood(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    // Kept from before the flood, so that a daemon that died and was started again under another
    // pid is told apart from one that ran on.
    const int pid = DaemonPid();
    // A stroke that works before the flood makes a failure after it attributable to the signals.
    if (!TwoFingerStroke(rig, r))
        return;
    std::vector<pid_t> senders;
    for (int i = 0; i < 3; ++i) {
        const pid_t sender = fork();
        if (sender == 0) {
            // Three senders make 60000 signals. A standard signal that is already pending is not
            // queued a second time, so the daemon may see fewer than that.
            for (int n = 0; n < 20000; ++n)
                kill(pid, SIGUSR1);
            // _exit skips the exit handlers and the flushing of stdio, so the child does not print
            // output buffered by the parent a second time.
            _exit(0);
        }
        // A failed fork returns -1 and must not be stored: waitpid(-1) would wait for any child.
        // The shorter list then fails the check on three senders.
        if (sender > 0)
            senders.push_back(sender);
    }
    // The touches stream while the senders run. X goes from 500 to 500 + 10 * 19 = 690, which is
    // where the next frame lifts the finger.
    for (int i = 0; i < 20; ++i)
        SendFrame(rig, {{0, true, 500 + 10 * i, 800}});
    SendFrame(rig, {{0, false, 690, 800}});
    // Once all senders have been reaped the flood is over, so the checks below judge the daemon
    // after the last signal was sent.
    for (pid_t sender : senders)
        waitpid(sender, nullptr, 0);
    r.Check(senders.size() == 3, "three processes send SIGUSR1 to the daemon");
    // Signal 0 delivers nothing; kill then only reports whether the process exists.
    r.Check(kill(pid, 0) == 0 && DaemonPid() == pid, "the daemon runs on after the flood");
    TwoFingerStroke(rig, r, 50);
    const std::string log = DaemonLog();
    const int notices = Count(log, "Ignore SIGUSR1 without a stop request");
    // The lower limit shows that the signals did reach the daemon, the upper one that 60000 of
    // them did not each write a line.
    r.Check(notices >= 1 && notices <= 3, "the stray signals are logged once a period, not once a signal (" +
                                              std::to_string(notices) + " notices)");
    r.Check(log.find("StopThreadHandler") == std::string::npos, "no device thread ended on the flood");
    if (!rig.Unplug(r))
        return;
    // One thread left means only the main thread remains. The controller object is handed to
    // WaitFor so that it can be served during the wait.
    r.Check(WaitFor([&] { return DaemonThreadCount(pid) == 1; }, 30000, &rig.Dev()),
            "the unplug still ends the device's thread");
}

void RunToolPipe(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    // Opening a pipe for reading without O_NONBLOCK would block until some process opens it for
    // writing. The reading end is opened before the query is sent, so it is in place when the
    // answer comes.
    int out = open("/data/OrvanePipe_out", O_RDONLY | O_NONBLOCK);
    if (!r.Check(out >= 0, "the tool opens /data/OrvanePipe_out"))
        return;
    // The setup at the plug has already asked for the firmware version, so the query is recognised
    // by the count rising by one and not by its absolute value.
    int before = rig.Dev().Protocol().CommandCount(0x44);
    // A separate tool process writes the query [03 01 44] and exits.
    r.Check(Sh("printf '\\003\\001\\104' > /data/OrvanePipe_in") == 0,
            "a tool process writes a firmware-version query into /data/OrvanePipe_in");
    uint8_t answer[128] = {0};
    ssize_t n = 0;
    bool got = WaitFor(
        [&] {
            // The answer may come in pieces, so each read appends after the bytes already held and
            // is limited to the room left. Zero (no writer) and -1 (nothing to read yet) are both
            // ignored and the poll goes on.
            ssize_t k = read(out, answer + n, sizeof answer - size_t(n));
            if (k > 0)
                n += k;
            // Seven bytes are three of header and a version of four characters.
            return n >= 7;
        },
        20000, &rig.Dev());
    r.Check(rig.Dev().Protocol().CommandCount(0x44) == before + 1, "the query reaches the controller once");
    const std::string fw = rig.Dev().Protocol().Profile().fwVersion;
    // The second byte counts the command byte and the text together: four characters give 5. got
    // is tested first, so the bytes are compared only once enough of them have arrived.
    r.Check(got && answer[0] == 0x03 && answer[1] == fw.size() + 1 && answer[2] == 0x44 &&
                memcmp(answer + 3, fw.data(), fw.size()) == 0,
            "the controller's answer [03 05 44 \"" + fw + "\"] arrives in /data/OrvanePipe_out");
    close(out);
}

void RunVirtualKey(Result& r) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    UsbRig rig(profile);
    // The 3 in VKEY_3 is the key number sent in the reports below, and BACK is the key it has to
    // become.
    std::string settings = UsbSettings("", "\tVKEY_3\t\t\tBACK\n");
    if (!rig.StartDaemon(r, settings) || !rig.Plug(r))
        return;
    r.Check(rig.TouchDev().HasKey(KEY_BACK), "the touch device declares KEY_BACK");
    rig.Send(sim::VirtualKeyReport(0x03, profile.series, 3, true));
    rig.Serve(40);
    rig.Send(sim::VirtualKeyReport(0x03, profile.series, 3, false));
    bool ok = rig.WaitTouch([](const MtTracker& t) {
        // Events are pairs of key code and value, 1 for down and 0 for up. The first must be the
        // press and the last the release; whether there were others in between is left to the
        // exact count at the end.
        const auto& k = t.KeyEvents();
        return k.size() >= 2 && k[0] == std::make_pair(int(KEY_BACK), 1) &&
               k.back() == std::make_pair(int(KEY_BACK), 0);
    });
    r.Check(ok, "controller key 3 reaches the touch device as key 158 down, then up");
    rig.Send(sim::VirtualKeyReport(0x03, profile.series, 5, true));  // an unmapped key
    rig.Serve(300);
    // Two is the total since the start, the press and release of key 3. The exact count therefore
    // also catches a repeated event of the mapped key.
    r.Check(rig.Mt().KeyEvents().size() == 2, "an unmapped controller key sends nothing");
}

// One contact down and up through a given report; true when the reader
// saw it at (ex, ey) in slot `slot` and then lifted.
bool OneTouch(UsbRig& rig, Result& r, const std::string& form, const std::vector<sim::Bytes>& down,
              const std::vector<sim::Bytes>& up, int slot, int ex, int ey) {
    rig.ResetTrackers();
    for (const sim::Bytes& b : down)
        rig.Send(b);
    rig.Serve(40);
    for (const sim::Bytes& b : up)
        rig.Send(b);
    bool ok = rig.WaitTouch([&](const MtTracker& t) {
        // The size test makes the touch the only contact in its frame, so a stray second contact
        // fails the form even when the expected point is right.
        return InOrder(t.Frames(), {[&](const Frame& f) { return f.size() == 1 && At(f, slot, ex, ey); },
                                    [](const Frame& f) { return f.empty(); }});
    });
    return r.Check(ok, form + " reaches slot " + std::to_string(slot) + " at (" + std::to_string(ex) + "," +
                           std::to_string(ey) + "); frames seen: " + History(rig.Mt().Frames()));
}

// Every USB point form, each read with the resolution the descriptor
// declares for its report: reports 1, 2 and 6 at 0..4095, report 4 at
// 0..8191 (the daemon shifts it back), and the two-contact form of report 4
// on a controller of the series that uses it.
void RunReportForms(Result& r) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    UsbRig rig(profile);
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    for (uint8_t id : {uint8_t(0x01), uint8_t(0x02), uint8_t(0x04)}) {
        // The expected point below is the same for all three reports, whatever range max gives, so
        // the range of the report must cancel out on its way through the daemon.
        uint16_t max = sim::LogicalMax(profile, id);
        char name[40];
        snprintf(name, sizeof name, "the single-contact form of report 0x%02X", id);
        // Contact 2 is the only finger and still has to appear in slot 2: the slot follows the
        // contact number, not the number of fingers down. The parallel form below does the same
        // with contact 1.
        OneTouch(rig, r, name, {sim::MouseReport(id, {2, true, 1234, 2345}, max)},
                 {sim::MouseReport(id, {2, false, 1234, 2345}, max)}, 2, 1234, 2345);
    }
    OneTouch(rig, r, "the parallel form (report 0x06)", sim::ParallelFrame({{1, true, 3210, 123}}, 4095),
             sim::ParallelFrame({{1, false, 3210, 123}}, 4095), 1, 3210, 123);
    if (!rig.Unplug(r))
        return;

    sim::ControllerSpec krt = sim::UsbMultiTouch();
    krt.typeName = "KRT7";
    krt.modelName = "KRT290F";  // series 11: report 4 carries two contacts
    krt.series = 11;
    // Such a controller declares report 4 at 0..4095 (its two-contact form
    // is read one shift step below the declared resolution).
    for (sim::ReportForm& f : krt.reports)
        if (f.id == 0x04)
            f.logicalMax = 4095;
    // The second rig starts no daemon; its controller is plugged into the one that the first rig
    // started. Hence the unplug above and the first rig still being in scope.
    UsbRig rig2(krt);
    if (!rig2.Plug(r))
        return;
    uint16_t max4 = sim::LogicalMax(krt, 0x04);
    rig2.ResetTrackers();
    // Both contacts travel in a single report, so they have to show up together in one frame of
    // size 2, and the lift likewise ends both at once.
    rig2.Send(sim::TwoContactReport({{0, true, 600, 700}, {1, true, 2600, 2700}}, max4));
    rig2.Serve(40);
    rig2.Send(sim::TwoContactReport({{0, false, 600, 700}, {1, false, 2600, 2700}}, max4));
    bool ok = rig2.WaitTouch([&](const MtTracker& t) {
        return InOrder(t.Frames(), {[](const Frame& f) {
                                        return f.size() == 2 && At(f, 0, 600, 700) && At(f, 1, 2600, 2700);
                                    },
                                    [](const Frame& f) { return f.empty(); }});
    });
    r.Check(ok, "the two-contact form of report 0x04 (series 11) carries both contacts; frames seen: " +
                    History(rig2.Mt().Frames()));
}

// A controller that runs its boot firmware: served, but asked nothing
// beyond its IAP type (no identity, no RCLK or set-feature command).
void RunBootFirmware(Result& r) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.iapType = 2;
    UsbRig rig(profile);
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    // The stroke comes before the counts on purpose: that a command was not sent means something
    // only once the controller is known to be served.
    TwoFingerStroke(rig, r);
    const sim::SimProtocol& p = rig.Dev().Protocol();
    r.Check(p.CommandCount(0x39) >= 1, "the daemon asked for the IAP type");
    r.Check(p.CommandCount(0x44) + p.CommandCount(0x45) + p.CommandCount(0x46) == 0,
            "no identity query reaches a controller in its boot firmware");
    r.Check(p.CommandCount(0x34) + p.CommandCount(0x35) + p.FeatureCount() == 0,
            "no RCLK, format or set-feature command reaches it");
    r.Check(DaemonLog().find("Device IAP Type = IAP_BFW") != std::string::npos, "the log names the IAP type");
}

// A controller of the maker whose product name is none of the known ones:
// accepted, set up under the generic device name, but not served.
void RunUnrecognised(Result& r) {
    sim::ControllerSpec profile = sim::UsbMultiTouch();
    profile.usbName = "Acme Corp Touch Panel";
    UsbRig rig(profile);
    // The carrier is created directly, and the wait for its devices follows here, because they
    // appear under the generic name and not under the product names.
    if (!rig.StartDaemon(r) || !r.Check(rig.Dev().Create() == 0, "plug the controller"))
        return;
    const char* generic = "YRVE virtual device";
    // The touch and the pen device share this name, so they are counted rather than looked up.
    bool up = WaitFor([&] { return CountInputDevices(generic) == 2; }, 60000, &rig.Dev());
    r.Check(up, "both virtual devices carry the generic name \"YRVE virtual device\"");
    r.Check(!InputDeviceExists(kTouchName) && !InputDeviceExists(kPenName),
            "no device carries the product names");
    int pid = DaemonPid();
    bool ended = WaitFor([&] { return DaemonThreadCount(pid) == 1; }, 30000, &rig.Dev());
    // Read after the wait for the thread to end, so a receive loop that started late would already
    // be in the log.
    std::string log = DaemonLog();
    r.Check(ended && log.find("Setup Done") != std::string::npos &&
                log.find("Prepare to receive Points & Data") == std::string::npos,
            "its setup completes and its thread ends without a receive loop");
}

// The unrecognised controller is not served, but its slot is not lost: once
// it is unplugged its object goes, and a recognised controller plugged next
// (with the one device allowed) is served.
void RunUnrecognisedThenServed(Result& r) {
    sim::ControllerSpec odd = sim::UsbMultiTouch();
    odd.usbName = "Acme Corp Touch Panel";
    // A carrier of its own, beside the one in the rig: the rig supplies the daemon and, later, the
    // recognised controller.
    sim::UhidCarrier unknown(odd);
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !r.Check(unknown.Create() == 0, "plug the unrecognised controller"))
        return;
    const char* generic = "YRVE virtual device";
    r.Check(WaitFor([&] { return CountInputDevices(generic) == 2; }, 60000, &unknown),
            "its virtual devices carry the generic name");
    int pid = DaemonPid();
    r.Check(WaitFor([&] { return DaemonThreadCount(pid) == 1; }, 30000, &unknown),
            "its setup ends without a receive loop");
    unknown.Destroy();
    // No carrier is passed here, as none is plugged at this point.
    r.Check(WaitFor([&] { return CountInputDevices(generic) == 0; }, 30000),
            "unplugged, it is removed with its virtual devices");
    // The checks above do not return on failure, so this gate keeps the second plug from running
    // on a daemon that has not released the first controller.
    if (!r.Ok() || !rig.Plug(r))
        return;
    TwoFingerStroke(rig, r);
    std::string log = DaemonLog();
    r.Check(log.find("Device [/dev/hidraw0] was removed, existed device amount = 0") != std::string::npos,
            "the log notes the removal of the unrecognised controller");
}

void RunPlugCycles(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r))
        return;
    const int kCycles = 100;
    int pid = DaemonPid();
    int fds1 = -1, threads1 = -1;
    long rss1 = -1;
    int64_t plugMs = 0, touchMs = 0, unplugMs = 0;
    // The loop ends at the first failed check, so the message names the cycle that broke and not
    // the ones that fail in its wake.
    for (int cycle = 1; cycle <= kCycles && r.Ok(); ++cycle) {
        int64_t t0 = sim::NowMs();
        if (!rig.Plug(r))
            break;
        int64_t t1 = sim::NowMs();
        rig.ResetTrackers();
        // X runs from 530 to 3500, within the axis, and differs from cycle to cycle, so a touch
        // left over from the cycle before cannot be taken for this one.
        int x = 500 + 30 * cycle;
        SendFrame(rig, {{0, true, x, 1000}});
        bool liftFirst = cycle % 2 == 0;  // odd cycles unplug with the finger down
        if (liftFirst)
            SendFrame(rig, {{0, false, x, 1000}});
        // Even cycles must also see the lift before the unplug. Odd cycles need only the touch,
        // since their finger is still down.
        bool seen = rig.WaitTouch([&](const MtTracker& t) {
            return InOrder(t.Frames(), {[&](const Frame& f) { return At(f, 0, x, 1000); }}) &&
                   (!liftFirst || t.Now().empty());
        });
        r.Check(seen, "cycle " + std::to_string(cycle) + ": the touch arrives; frames " +
                          History(rig.Mt().Frames()));
        int64_t t2 = sim::NowMs();
        if (!rig.Unplug(r))
            break;
        r.Check(rig.Mt().Now().empty(), "cycle " + std::to_string(cycle) + ": no contact is left down");
        // The device object is gone once its thread is: back to the main thread.
        WaitFor([&] { return DaemonThreadCount(pid) == 1; }, 20000);
        // The three spans join without gaps: t0 to t1 is the plug, t1 to t2 the touch, and from t2
        // on the unplug including the wait for the device's thread.
        plugMs += t1 - t0;
        touchMs += t2 - t1;
        unplugMs += sim::NowMs() - t2;
        if (cycle % 10 == 0) {
            printf("  cycle %d done; per cycle so far: plug %lld ms, touch %lld ms, unplug %lld ms\n", cycle,
                   (long long)(plugMs / cycle), (long long)(touchMs / cycle), (long long)(unplugMs / cycle));
            fflush(stdout);
        }
        // The baseline is taken after one full cycle and not before the first plug, so whatever
        // the daemon sets up once and keeps is not counted as a leak.
        if (cycle == 1) {
            fds1 = DaemonSteadyFdCount(pid);
            threads1 = DaemonThreadCount(pid);
            rss1 = DaemonRssKb(pid);
            printf("  after cycle 1: %d descriptors, %d threads, %ld kB resident\n", fds1, threads1, rss1);
        }
    }
    if (!r.Ok())
        return;
    int fds = DaemonSteadyFdCount(pid), threads = DaemonThreadCount(pid);
    long rss = DaemonRssKb(pid);
    printf("  after cycle %d: %d descriptors, %d threads, %ld kB resident\n", kCycles, fds, threads, rss);
    // Descriptors and threads have to match exactly: even one lost in the 99 cycles since the
    // baseline fails.
    r.Check(fds == fds1, "descriptors back to their level after cycle 1 (" + std::to_string(fds1) + " -> " +
                             std::to_string(fds) + ")");
    r.Check(threads == threads1, "threads back to their level after cycle 1");
    // Resident memory may move by a few pages (allocator, page cache of
    // the log); a leak of one device object per cycle would be far more.
    r.Check(rss <= rss1 + 256, "resident memory back to its level after cycle 1 (" + std::to_string(rss1) +
                                   " kB -> " + std::to_string(rss) + " kB)");
}

}  // namespace

// The program's main runs the first scenario whose name equals its argument, so names must be
// unique across all registered scenarios. They also stand in the result line, where spaces
// separate the fields, hence the hyphens. The true in each entry makes a failure print the
// daemon's output and log.
void RegisterUsbScenarios(std::vector<Scenario>& all) {
    all.push_back({"usb-plug",
                   "a USB controller is plugged: virtual devices with their identity and capabilities, "
                   "a parameter block",
                   true, RunUsbPlug});
    all.push_back(
        {"two-fingers", "two fingers down, moving and lifted in the slot protocol", true, RunTwoFingers});
    all.push_back({"pen", "a pen stroke with pressure and tilt", true, RunPen});
    all.push_back({"eraser", "the eraser end of the pen", true, RunEraser});
    all.push_back(
        {"parameters", "Orientation, Direction and ResolX from the parameter block", true, RunParameters});
    all.push_back({"unplug-mid-touch", "unplug with fingers down: contacts released before the devices go",
                   true, RunUnplugMidTouch});
    all.push_back({"replug", "unplug and plug again: served again with the same block", true, RunReplug});
    all.push_back({"signal-flood",
                   "SIGUSR1 from other processes while touches stream: the controller stays served", true,
                   RunSignalFlood});
    all.push_back({"report-forms", "every USB point form at the resolution its descriptor declares", true,
                   RunReportForms});
    all.push_back({"boot-firmware",
                   "a controller in its boot firmware: served without identity or format commands", true,
                   RunBootFirmware});
    all.push_back({"unrecognised", "a controller with an unknown product name: generic names, not served",
                   true, RunUnrecognised});
    all.push_back({"unrecognised-unplug",
                   "an unrecognised controller unplugged frees its slot: the next controller is served", true,
                   RunUnrecognisedThenServed});
    all.push_back({"tool-pipe", "a firmware query through the tool pipes", true, RunToolPipe});
    all.push_back({"virtual-key", "a virtual key mapped to BACK", true, RunVirtualKey});
    all.push_back({"plug-cycles", "100 plug/unplug cycles with touches: descriptors, threads, memory", true,
                   RunPlugCycles});
}

}  // namespace guest
