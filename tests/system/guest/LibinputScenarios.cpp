// libinput as the judge of the virtual devices: the udev database entries
// the input_id builtin would write, `libinput list-devices` for their
// capabilities and size, and one `libinput debug-events` per device (a
// device libinput refuses ends its tool) while a finger, two fingers and the
// pen draw their strokes.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

// An absolute path is required, because Tool starts it with execv, which does not search PATH.
constexpr const char* kLibinput = "/usr/bin/libinput";

// One run of RunLibinput: what the daemon and the controller are given, and the geometry expected
// in return. The expected size and ranges are written out by hand rather than computed from
// numericLines or descriptor, so a change to either input needs matching numbers here.
struct Variant {
    std::string numericLines;         // added to the device block
    std::vector<uint8_t> descriptor;  // extra descriptor items
    bool legacy;                      // MIRVAK_UINPUT_SETUP=legacy for the daemon
    double widthMM, heightMM;         // the area the output axes span (after the turn)
    int touchMaxX, touchMaxY;         // the touch device's output ranges
    int orientation;                  // 0 or 1
};

// The number N of /dev/input/eventN whose device is named name, or -1.
int EventNumberOf(const std::string& name) {
    // Looks at event0 to event63 only. A number without a device reads as empty text, so name must
    // not be empty or the first gap would match. The trailing newline that sysfs adds is stripped
    // before comparing.
    for (int i = 0; i < 64; ++i) {
        std::string text = ReadFile("/sys/class/input/event" + std::to_string(i) + "/device/name");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text == name)
            return i;
    }
    return -1;
}

// The entry systemd-udevd's input_id builtin leaves for an event node.
bool WriteUdevEntry(int number, const std::string& kind) {
    // The database file is named after the device number: event1 with "13:65" in its dev file gets
    // /run/udev/data/c13:65. An empty result means the node does not exist.
    std::string dev = ReadFile("/sys/class/input/event" + std::to_string(number) + "/dev");
    while (!dev.empty() && dev.back() == '\n')
        dev.pop_back();
    if (dev.empty())
        return false;
    // The mkdir results are ignored because the directories may already exist; if one is really
    // missing, WriteFile fails and reports it.
    mkdir("/run", 0755);
    mkdir("/run/udev", 0755);
    mkdir("/run/udev/data", 0755);
    return WriteFile("/run/udev/data/c" + dev,
                     "I:1000000\nE:ID_INPUT=1\nE:" + kind + "=1\nE:ID_SEAT=seat0\nG:seat\nQ:seat\nV:1\n");
}

// A libinput tool with its output on a pseudo-terminal, so that it writes
// line by line; the lines are collected as they come.
class Tool {
public:
    // Stopping here means an early return from a scenario leaves no child process running.
    ~Tool() { Stop(); }
    // Call it once per object, or again only after Stop, since it overwrites the descriptor and
    // the pid. True means the fork succeeded, not that the program runs: a failed execv ends the
    // child with 127, which shows up later when Pump returns false. The first argument is the path
    // of the program.
    bool Start(const std::vector<std::string>& args) {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0)
            return false;
        const char* slave = ptsname(m_Master);
        if (!slave)
            return false;
        // ptsname may return a static buffer that the next call overwrites, so the path is copied
        // at once.
        const std::string slavePath = slave;
        m_Pid = fork();
        if (m_Pid == 0) {
            // The new session detaches the child from the guest program's terminal, so the
            // pseudo-terminal opened next can become its controlling one.
            setsid();
            int fd = open(slavePath.c_str(), O_RDWR);
            if (fd < 0)
                _exit(127);
            struct termios t;
            if (tcgetattr(fd, &t) == 0) {
                // Raw mode turns off output processing and echo, so the text arrives as the tool
                // wrote it, without a carriage return added to each newline.
                cfmakeraw(&t);
                tcsetattr(fd, TCSANOW, &t);
            }
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise print pending output twice.
            _exit(127);
        }
        // Without O_NONBLOCK, Pump would hang on a quiet tool and the controller would go unserved
        // meanwhile.
        fcntl(m_Master, F_SETFL, fcntl(m_Master, F_GETFL) | O_NONBLOCK);
        return m_Pid > 0;
    }
    // Takes what the tool wrote; false once it has ended.
    bool Pump() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(m_Master, buf, sizeof buf);
            // Ends on an empty terminal as well as on the error that follows once the tool has
            // closed its side; whether the tool is still alive is decided by waitpid below.
            if (n <= 0)
                break;
            m_Text.append(buf, (size_t)n);
        }
        // Once the child is reaped its pid may be reused, so it is forgotten here and Stop cannot
        // signal a stranger.
        if (m_Pid > 0 && waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid)
            m_Pid = -1;
        return m_Pid > 0;
    }
    bool Running() const { return m_Pid > 0; }
    const std::string& Text() const { return m_Text; }
    // Asks with SIGTERM, allows about two seconds (200 rounds of 10 ms), then kills. Output is
    // drained during the wait, since a tool blocked on a full terminal could not finish. The last
    // Pump picks up what was written just before the exit. Text stays readable afterwards, and a
    // second call is harmless.
    void Stop() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            for (int i = 0; i < 200 && m_Pid > 0; ++i) {
                Pump();
                usleep(10000);
            }
            if (m_Pid > 0) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &m_Status, 0);
                m_Pid = -1;
            }
        }
        Pump();
        if (m_Master >= 0)
            close(m_Master);
        m_Master = -1;
    }

private:
    int m_Master = -1;
    pid_t m_Pid = -1;
    int m_Status = 0;
    std::string m_Text;
};

// Carriage returns are dropped, and an unfinished last line counts as a line, so text taken from a
// running tool may end in a partial one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(text))
        if (Has(l, what))
            out.push_back(l);
    return out;
}

// Lines of a tool's output that warn or name a bug.
std::string Complaints(const std::string& text) {
    std::string out;
    for (const std::string& l : Lines(text)) {
        std::string lower = l;
        // tolower is only defined for unsigned char values and EOF, so the cast is needed for
        // bytes above 127.
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        // These are substring matches on the lowered line, so "debug" counts as "bug" too.
        if (Has(lower, "bug") || Has(lower, "warn") || Has(lower, "error") || Has(lower, "fail") ||
            Has(lower, "ignoring"))
            out += l + "\n";
    }
    return out;
}

// The block of `libinput list-devices` for the device named name.
std::string ListBlock(const std::string& text, const std::string& name) {
    std::string block;
    bool in = false;
    for (const std::string& l : Lines(text)) {
        // A "Device:" line starts a block, and the next one ends it. The name has to end the line,
        // so looking for "Pad" does not pick up "Pad Pen". The size test keeps the subtraction
        // from wrapping on a short line.
        if (l.rfind("Device:", 0) == 0)
            in = l.find(name) != std::string::npos && l.size() >= name.size() &&
                 l.compare(l.size() - name.size(), name.size(), name) == 0;
        if (in)
            block += l + "\n";
    }
    return block;
}

// "Size: 256x158mm" of a block; false when it has none.
bool SizeOf(const std::string& block, double* w, double* h) {
    for (const std::string& l : Lines(block)) {
        size_t at = l.find("Size:");
        // The space in the format matches any run of blanks, so the column padding of the tool
        // does not matter. Both numbers must convert.
        if (at != std::string::npos)
            return sscanf(l.c_str() + at, "Size: %lfx%lfmm", w, h) == 2;
    }
    return false;
}

// The tolerance is a share of want. It has to absorb whole-number axis resolutions: 4095 units at
// 26 per mm span 157.5 mm rather than 160, and 3 % of 160 allows 4.8 mm.
bool Near(double got, double want, double share) {
    return std::fabs(got - want) <= want * share;
}

// The millimetres libinput printed last on a TOUCH_DOWN line of a slot:
// "... <slot> (<seat slot>) <x%>/<y%> (<x>/<y>mm)".
bool TouchDownAt(const std::string& text, int slot, double* xmm, double* ymm, int nth = 0) {
    // Counts only lines of the wanted slot, from zero: nth 1 is the second time that slot goes
    // down. sscanf also stores the millimetres of lines that are then skipped, so xmm and ymm mean
    // something only when this returns true.
    int seen = 0;
    for (const std::string& l : LinesWith(text, "TOUCH_DOWN")) {
        // The 10 is the length of "TOUCH_DOWN"; the search starts behind it, and the numbers
        // follow the "s" it finds.
        size_t s = l.find('s', l.find("TOUCH_DOWN") + 10);  // the time stamp's "s"
        if (s == std::string::npos)
            continue;
        int gotSlot = -1, seatSlot = -1;
        double xp = 0, yp = 0;
        if (sscanf(l.c_str() + s + 1, " %d (%d) %lf/%lf (%lf/%lfmm)", &gotSlot, &seatSlot, &xp, &yp, xmm,
                   ymm) != 6 ||
            gotSlot != slot)
            continue;
        if (seen++ == nth)
            return true;
    }
    return false;
}

// Where the daemon puts controller point (x, y) on the touch device: the
// documented turn of Orientation 1, then the output range.
void Output(const Variant& v, int x, int y, double* ox, double* oy) {
    double tx = x, ty = y;
    // With Orientation 1 and ranges of 1920 x 1280, the point (1000, 1200) turns into (2894, 1000)
    // and scales to about (1356.9, 312.6).
    if (v.orientation == 1) {
        tx = 4094 - y;
        ty = x;
    }
    *ox = tx * v.touchMaxX / 4095;
    *oy = ty * v.touchMaxY / 4095;
}

// All reports of a frame go out before the rig is served, so the contacts of one frame are not
// spread over several waits.
void SendFrame(UsbRig& rig, const std::vector<sim::Contact>& contacts) {
    for (const sim::Bytes& p : sim::WideFrame(contacts, 4095))
        rig.Send(p);
    rig.Serve(40);
}

// Serves the controller and pumps both tools until cond holds.
bool Await(UsbRig& rig, Tool& a, Tool& b, const std::function<bool()>& cond, int timeoutMs) {
    // The tools are pumped inside the condition, so cond sees their newest text on each round,
    // while WaitFor serves the controller in between. A tool that ends does not stop the wait;
    // cond has to look at Running itself.
    return WaitFor(
        [&] {
            a.Pump();
            b.Pump();
            return cond();
        },
        timeoutMs, &rig.Dev());
}

// Asks the kernel through a descriptor of its own. -1 means no node, no access or no such axis,
// whereas 0 means that the axis exists without a resolution.
int ResolutionOf(const std::string& device, int code) {
    const int n = EventNumberOf(device);
    if (n < 0)
        return -1;
    int fd = open(("/dev/input/event" + std::to_string(n)).c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct input_absinfo info;
    memset(&info, 0, sizeof info);
    const int r = ioctl(fd, EVIOCGABS(code), &info);
    close(fd);
    return r < 0 ? -1 : info.resolution;
}

// Runs one variant from daemon start to final status. Failures that leave nothing to test return
// at once; the others are recorded and the run goes on, so one run can report several. The udev
// entries have to exist before libinput starts, and both tools must have taken their devices
// before strokes are sent, or the first events would be missed.
void RunLibinput(Result& r, const Variant& v) {
    if (!r.Check(access(kLibinput, X_OK) == 0, "libinput is in the guest (libinput-tools on the host)"))
        return;
    sim::ControllerSpec profile = sim::UsbPen();
    profile.extraDescriptor = v.descriptor;
    UsbRig rig(profile);
    // The variable is set only around the start: the daemon inherits it, and later scenarios in
    // this process do not see it.
    if (v.legacy)
        setenv("MIRVAK_UINPUT_SETUP", "legacy", 1);
    const bool started = rig.StartDaemon(r, UsbSettings(v.numericLines));
    unsetenv("MIRVAK_UINPUT_SETUP");
    if (!started || !rig.Plug(r))
        return;
    rig.Serve(200);
    const int touchNode = EventNumberOf(kTouchName), penNode = EventNumberOf(kPenName);
    if (!r.Check(touchNode >= 0 && penNode >= 0, "both event nodes found in sysfs") ||
        !r.Check(
            WriteUdevEntry(touchNode, "ID_INPUT_TOUCHSCREEN") && WriteUdevEntry(penNode, "ID_INPUT_TABLET"),
            "the udev database entries are written"))
        return;

    // What the kernel holds, read back through evdev.
    const int resX = ResolutionOf(kTouchName, ABS_MT_POSITION_X),
              resY = ResolutionOf(kTouchName, ABS_MT_POSITION_Y);
    const int penResX = ResolutionOf(kPenName, ABS_X), penResY = ResolutionOf(kPenName, ABS_Y);
    r.Check(resX > 0 && resY > 0 && penResX > 0 && penResY > 0,
            "every position axis has a resolution: touch " + std::to_string(resX) + "/" +
                std::to_string(resY) + ", pen " + std::to_string(penResX) + "/" + std::to_string(penResY));
    r.Check(ResolutionOf(kPenName, ABS_TILT_X) == 5730, "pen tilt in units per radian");
    // A legacy run expects the same sizes as the nominal one, so only the log proves that the
    // other path was taken.
    if (v.legacy)
        r.Check(Has(DaemonLog(), "set through EVIOCSABS") && !Has(DaemonLog(), "have no resolution"),
                "the legacy record's resolutions were set through EVIOCSABS");

    // list-devices: both devices with their capabilities and the area.
    Sh(std::string(kLibinput) + " list-devices >/tmp/list-devices.txt 2>&1");
    const std::string list = ReadFile("/tmp/list-devices.txt");
    printf("MIRVAK-GUEST libinput list-devices:\n%s\n", list.c_str());
    const std::string touchBlock = ListBlock(list, kTouchName), penBlock = ListBlock(list, kPenName);
    r.Check(Has(touchBlock, "Capabilities:") && Has(touchBlock, "touch"),
            "list-devices: the touch device, cap touch");
    r.Check(Has(penBlock, "Capabilities:") && Has(penBlock, "tablet"),
            "list-devices: the pen device, cap tablet");
    // Each value is read before its message is made: the order in which a
    // call's arguments are evaluated is not fixed.
    for (const auto& device :
         {std::make_pair(std::string("touch"), touchBlock), std::make_pair(std::string("pen"), penBlock)}) {
        double w = 0, h = 0;
        const bool sized = SizeOf(device.second, &w, &h);
        r.Check(sized && Near(w, v.widthMM, 0.03) && Near(h, v.heightMM, 0.03),
                "list-devices: " + device.first + " size " + std::to_string(w) + "x" + std::to_string(h) +
                    " mm, area " + std::to_string(v.widthMM) + "x" + std::to_string(v.heightMM));
    }
    r.Check(Complaints(list).empty(), "list-devices complains of nothing: " + Complaints(list));

    // One debug-events per device.
    Tool touch, pen;
    const std::string touchPath = "/dev/input/event" + std::to_string(touchNode);
    const std::string penPath = "/dev/input/event" + std::to_string(penNode);
    // If only the first tool starts, the return destroys both objects and thereby stops it. They
    // are declared after rig, so they end before the rig does.
    if (!r.Check(touch.Start({kLibinput, "debug-events", "--device", touchPath}) &&
                     pen.Start({kLibinput, "debug-events", "--device", penPath}),
                 "the two debug-events tools start"))
        return;
    // A tool that has ended also satisfies the wait, so a refused device fails at once instead of
    // after 20 seconds. The check that follows therefore asks again whether both are running.
    const bool added = Await(
        rig, touch, pen,
        [&] {
            return (Has(touch.Text(), "DEVICE_ADDED") || !touch.Running()) &&
                   (Has(pen.Text(), "DEVICE_ADDED") || !pen.Running());
        },
        20000);
    r.Check(added && touch.Running() && pen.Running(), "libinput takes both devices");
    const auto touchAdded = LinesWith(touch.Text(), "DEVICE_ADDED");
    const auto penAdded = LinesWith(pen.Text(), "DEVICE_ADDED");
    // Case matters: cap:t marks touch and cap:T a tablet tool.
    r.Check(touchAdded.size() == 1 && Has(touchAdded[0], "cap:t"),
            "debug-events: the touch device added, cap:t");
    r.Check(penAdded.size() == 1 && Has(penAdded[0], "cap:T"), "debug-events: the pen device added, cap:T");
    if (!touch.Running() || !pen.Running()) {
        printf("MIRVAK-GUEST touch tool:\n%s\nMIRVAK-GUEST pen tool:\n%s\n", touch.Text().c_str(),
               pen.Text().c_str());
        return;
    }

    // One finger, then two.
    SendFrame(rig, {{0, true, 1000, 1200}});
    // Moves the first contact; without a changed position there would be no TOUCH_MOTION to find.
    SendFrame(rig, {{0, true, 1400, 1500}});
    SendFrame(rig, {{0, false, 1400, 1500}});
    // Slot 0 goes down a second time, which is why its position is later looked up with nth 1.
    // Slot 1 joins it, and the two lift one after the other, which makes three downs and three ups
    // in total.
    SendFrame(rig, {{0, true, 1000, 1000}});
    SendFrame(rig, {{0, true, 1000, 1000}, {1, true, 3000, 3000}});
    SendFrame(rig, {{0, true, 1100, 1100}, {1, true, 2900, 2900}});
    SendFrame(rig, {{0, false, 1100, 1100}, {1, true, 2800, 2800}});
    SendFrame(rig, {{1, false, 2800, 2800}});
    // The pen: hover, tip down with pressure, tip up, out of range.
    sim::PenSample s;
    s.x = 2000;
    s.y = 1000;
    s.inRange = true;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.tip = true;
    s.pressure = 500;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    // Moves 200 units with the tip still down, which gives the tool an axis change to report
    // between tip down and tip up.
    s.x = 2200;
    s.pressure = 700;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    s.tip = false;
    s.pressure = 0;
    rig.Send(sim::PenReport(s));
    rig.Serve(40);
    // Leaving range is a report of its own after the tip went up, so the tip-up and the
    // proximity-out come from separate reports.
    s.inRange = false;
    rig.Send(sim::PenReport(s));

    // The last pen report needs no Serve of its own, because this wait serves the controller. It
    // asks for at least three lifts; the exact number is checked further down.
    const bool seen = Await(
        rig, touch, pen,
        [&] { return LinesWith(touch.Text(), "TOUCH_UP").size() >= 3 && Has(pen.Text(), "proximity-out"); },
        20000);
    // Stopped before the judging, so that the last lines are collected and the texts no longer
    // change.
    touch.Stop();
    pen.Stop();
    printf("MIRVAK-GUEST touch tool:\n%s\nMIRVAK-GUEST pen tool:\n%s\n", touch.Text().c_str(),
           pen.Text().c_str());
    r.Check(seen, "debug-events shows the three lifts and the pen leaving");

    const std::string& t = touch.Text();
    r.Check(LinesWith(t, "TOUCH_DOWN").size() == 3 && LinesWith(t, "TOUCH_UP").size() == 3 &&
                !LinesWith(t, "TOUCH_MOTION").empty(),
            "touch down, motion and up: three contacts");
    // The expected landings: slot, which of its downs, and the controller point that was sent.
    // They must stay in step with the frames above.
    struct Down {
        int slot, nth, x, y;
    } downs[] = {{0, 0, 1000, 1200}, {0, 1, 1000, 1000}, {1, 0, 3000, 3000}};
    for (const Down& d : downs) {
        double xmm = 0, ymm = 0, ox = 0, oy = 0;
        Output(v, d.x, d.y, &ox, &oy);
        // The output range cancels out and leaves a share of the area. In the nominal run, (1000,
        // 1200) lands at 1000 / 4095 * 256 = 62.5 mm and 1200 / 4095 * 160 = 46.9 mm.
        const double wantX = ox / v.touchMaxX * v.widthMM, wantY = oy / v.touchMaxY * v.heightMM;
        const bool down = TouchDownAt(t, d.slot, &xmm, &ymm, d.nth);
        r.Check(down && Near(xmm, wantX, 0.04) && Near(ymm, wantY, 0.04),
                "slot " + std::to_string(d.slot) + " goes down at " + std::to_string(xmm) + "/" +
                    std::to_string(ymm) + " mm, about " + std::to_string(wantX) + "/" +
                    std::to_string(wantY));
    }
    const std::string& p = pen.Text();
    r.Check(Has(p, "TABLET_TOOL_PROXIMITY") && Has(p, "proximity-in") && Has(p, "proximity-out"),
            "the pen comes into proximity and leaves");
    const auto tips = LinesWith(p, "TABLET_TOOL_TIP");
    // Exactly two tip lines in this order; a bounce of the tip would add more.
    r.Check(tips.size() == 2 && Has(tips[0], "down") && Has(tips[1], "up"), "the pen's tip goes down and up");
    bool pressure = false;
    for (const std::string& l : LinesWith(p, "TABLET_TOOL_"))
        pressure = pressure || (Has(l, "pressure: 0.") && !Has(l, "pressure: 0.00"));
    r.Check(pressure, "the pen's pressure shows while its tip is down");
    r.Check(!LinesWith(p, "TABLET_TOOL_AXIS").empty(), "the pen moves as axis events");
    r.Check(Complaints(t).empty() && Complaints(p).empty(),
            "libinput complains of nothing: " + Complaints(t) + Complaints(p));

    // mirvakctl status gives the axes with their resolutions.
    Sh("/bin/mirvakctl status --json >/tmp/status.json 2>&1");
    const std::string status = ReadFile("/tmp/status.json");
    // Compared as literal text, so the order of the fields and the absence of spaces are part of
    // the expectation. The resolution is the one read through evdev earlier.
    r.Check(Has(status, "{\"axis\":\"ABS_MT_POSITION_X\",\"minimum\":0,\"maximum\":" +
                            std::to_string(v.touchMaxX) + ",\"resolution\":" + std::to_string(resX) + "}"),
            "mirvakctl status --json shows the touch X axis as the kernel holds it: " + status);
}

// A report of Generic Desktop X and Y whose physical extents make a
// 310 x 174 mm panel (tenths of a millimetre: centimetres, exponent -2).
std::vector<uint8_t> ExtentsReport() {
    return {0x85, 0x7E, 0x05, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x0F, 0x35, 0x00,
            0x65, 0x11, 0x55, 0x0E, 0x75, 0x10, 0x95, 0x01, 0x46, 0x1C, 0x0C,
            0x09, 0x30, 0x81, 0x02, 0x46, 0xCC, 0x06, 0x09, 0x31, 0x81, 0x02};
}

// No size is given by settings or descriptor, so the expected 256 x 160 mm is what the daemon
// assumes by itself.
void RunNominal(Result& r) {
    RunLibinput(r, Variant{"", {}, false, 256, 160, 4095, 4095, 0});
}

// A 320 x 240 mm panel turned a quarter: the output's X runs along its 240 mm.
void RunPanelKeys(Result& r) {
    // Width and height are swapped against the settings, but the ranges are not: X has 1920 units
    // over 240 mm, 8 per mm, and Y has 1280 over 320 mm, 4 per mm.
    RunLibinput(r, Variant{"Orientation\t\t\t1\nResolX\t\t\t1920\nResolY\t\t\t1280\nPanelWidthMM\t\t320\nPane"
                           "lHeightMM\t\t240\n",
                           {},
                           false,
                           240,
                           320,
                           1920,
                           1280,
                           1});
}

// The settings stay empty, so the size can only come from the descriptor. 310 x 174 is far enough
// from the nominal 256 x 160 that falling back to it would fail the 3 % check.
void RunDescriptorExtents(Result& r) {
    RunLibinput(r, Variant{"", ExtentsReport(), false, 310, 174, 4095, 4095, 0});
}

// Same expectations as RunNominal; only the way the daemon sets up its devices differs.
void RunLegacy(Result& r) {
    RunLibinput(r, Variant{"", {}, true, 256, 160, 4095, 4095, 0});
}

}  // namespace

// Appends to the caller's list, keeping what is already there. A new variant needs its own small
// function, since an entry names a function that takes only the Result.
void RegisterLibinputScenarios(std::vector<Scenario>& all) {
    all.push_back({"libinput", "libinput takes both devices with the nominal size and sees every stroke",
                   true, RunNominal});
    all.push_back({"libinput-panel-size",
                   "PanelWidthMM/PanelHeightMM, ResolX/ResolY and a quarter turn give the size", true,
                   RunPanelKeys});
    all.push_back({"libinput-descriptor", "the descriptor's physical extents give the size", true,
                   RunDescriptorExtents});
    all.push_back({"libinput-legacy", "the legacy record and EVIOCSABS give libinput the same devices", true,
                   RunLegacy});
}

}  // namespace guest
