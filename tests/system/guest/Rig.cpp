/*
 * Plays the controller's and the input reader's parts around a running daemon. The usual order is
 * to write settings and start the daemon, plug the simulated controller, send reports, wait on a
 * tracker, then unplug. Events travel from the two virtual devices into the readers' growing
 * lists, and the trackers work through those lists to rebuild the state after each report. The
 * waits judge that rebuilt state, so a scenario tests what reaches an input reader and not what
 * the daemon logs.
 */
#include "Rig.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace guest {

// Both devices are looked up by these names, so they must match what the daemon calls them.
const char* const kTouchName = "OrvaneTouch_VirtualDevice";
const char* const kPenName = "OrvaneTouch_VirtualPen";

// Callers hand over the reader's whole list each time; m_Applied marks where the last call
// stopped, so no event counts twice. Clearing the list without ClearHistory() would leave the mark
// too high and skip new events.
void MtTracker::Apply(const std::vector<Event>& events) {
    for (; m_Applied < events.size(); ++m_Applied) {
        const Event& e = events[m_Applied];
        if (e.type == EV_ABS && e.code == ABS_MT_SLOT) {
            m_Slot = e.value;
        } else if (e.type == EV_ABS && e.code == ABS_MT_TRACKING_ID) {
            if (e.value < 0) {
                // Only the contact goes; m_Values keeps the slot's last position for the next
                // touch there.
                m_Tracking.erase(m_Slot);
                m_Now.erase(m_Slot);
            } else {
                m_Tracking[m_Slot] = e.value;
                // The new contact starts from the slot's last position, because an unchanged axis
                // is not sent again. After a lift at (1000,1094), a touch at (1000,2000) brings
                // only Y, and X 1000 comes from here.
                m_Now[m_Slot] = m_Values[m_Slot];
            }
        } else if (e.type == EV_ABS && e.code == ABS_MT_POSITION_X) {
            m_Values[m_Slot].x = e.value;
            // Indexing m_Now inserts a missing slot, so without this test a position sent before
            // its tracking ID would show up as a contact.
            if (m_Tracking.count(m_Slot))
                m_Now[m_Slot].x = e.value;
        } else if (e.type == EV_ABS && e.code == ABS_MT_POSITION_Y) {
            m_Values[m_Slot].y = e.value;
            if (m_Tracking.count(m_Slot))
                m_Now[m_Slot].y = e.value;
        } else if (e.type == EV_KEY) {
            m_Keys[e.code] = e.value;
            m_KeyEvents.push_back({e.code, e.value});
        } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
            // A report that moves no contact, such as one with only keys, adds no frame. The first
            // report after a clear adds one even when no finger is down.
            if (m_Frames.empty() || !(m_Frames.back() == m_Now))
                m_Frames.push_back(m_Now);
        }
    }
}

// Axes and keys missing from a report keep their last value in m_Now, which also outlives
// ClearHistory().
void PenTracker::Apply(const std::vector<Event>& events) {
    for (; m_Applied < events.size(); ++m_Applied) {
        const Event& e = events[m_Applied];
        if (e.type == EV_KEY) {
            if (e.code == BTN_TOOL_PEN)
                m_Now.toolPen = e.value;
            if (e.code == BTN_TOOL_RUBBER)
                m_Now.toolRubber = e.value;
            if (e.code == BTN_TOUCH)
                m_Now.touch = e.value;
            if (e.code == BTN_STYLUS)
                m_Now.stylus = e.value;
        } else if (e.type == EV_ABS) {
            if (e.code == ABS_X)
                m_Now.x = e.value;
            if (e.code == ABS_Y)
                m_Now.y = e.value;
            if (e.code == ABS_PRESSURE)
                m_Now.pressure = e.value;
            if (e.code == ABS_TILT_X)
                m_Now.tiltX = e.value;
            if (e.code == ABS_TILT_Y)
                m_Now.tiltY = e.value;
        } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
            // Unlike the touch frames, equal pen frames in a row are all kept, so the count equals
            // the reports seen.
            m_Frames.push_back(m_Now);
        }
    }
}

std::string Describe(const Frame& f) {
    std::string s = "{";
    for (const auto& kv : f) {
        char b[64];
        // A size of 1 means only the brace is there, so the first slot gets no comma; an empty
        // frame gives "{}".
        snprintf(b, sizeof b, "%sslot %d (%d,%d)", s.size() > 1 ? ", " : "", kv.first, kv.second.x,
                 kv.second.y);
        s += b;
    }
    return s + "}";
}

std::string SettingsFile(const std::string& globals, const std::string& numericLines,
                         const std::string& vkeyLines) {
    // The three arguments are pasted in as they are, so each non-empty one must end its last line
    // itself. Any virtual-key text switches VKEYEnable to 1. The policy scenario inserts its own
    // line right after "[String]", so that line must keep its exact form.
    return "[MirvakA.ini]\n"
           "DebugEnableBits\t\tffffffff\n"
           "ShowDebugPosition\t2\n"
           "DeviceNums\t\t1\n"
           "BaudRate\t\t0\n" +
           globals +
           "[String]\n"
           "SerialPath\t\tdefault\n"
           "\n"
           "[Device_No.0]\n"
           "Physical_Address\n"
           "SupportPoints\t\t\t10\n"
           "SendRawPoints\t\t\t0\n"
           "Direction\t\t\t0\n"
           "Orientation\t\t\t0\n" +
           numericLines +
           "HoldFilterEnable\t\t0\n"
           "\tHoldRange\t\t\t20\n"
           "SplitRectMode\t\t\t0\n"
           "VKEYEnable\t\t" +
           std::string(vkeyLines.empty() ? "0" : "1") +
           "\n"
           "\tVKEYReportMod\t\t1\n" +
           vkeyLines +
           "[EndOfDevice]\n"
           "[EndOfFile]";
}

std::string GlobalOnlySettings() {
    return "[MirvakA.ini]\n"
           "DebugEnableBits\t\tffffffff\n"
           "ShowDebugPosition\t2\n"
           "DeviceNums\t\t2\n"
           "BaudRate\t\t0\n"
           "ScanInterface\t\t1\n"
           "[String]\n"
           "SerialPath\t\tdefault\n"
           "\n[EndOfFile]";
}

std::string UsbSettings(const std::string& numericLines, const std::string& vkeyLines) {
    return SettingsFile("ScanInterface\t\t1\n", numericLines, vkeyLines);
}

std::string DaemonTty() {
    const char* v = getenv("MIRVAK_DAEMON_TTY");
    // A variable that is set but empty counts as unset.
    return v && *v ? v : "/dev/ttyS1";
}

std::string SimTty() {
    const char* v = getenv("MIRVAK_SIM_TTY");
    return v && *v ? v : "/dev/ttyS2";
}

int OpenRawLine(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct termios t;
    // Raw mode keeps the line discipline from echoing or translating the binary reports. If the
    // attributes can't be read, the descriptor is still returned, with its settings untouched.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

bool UsbRig::StartDaemon(Result& r, const std::string& settings, const std::string& options) {
    // Empty settings leave the file already in /data as it is.
    if (!settings.empty() && !r.Check(WriteFile("/data/MirvakA.ini", settings), "write /data/MirvakA.ini"))
        return false;
    if (access("/bin/MirvakD", X_OK) != 0) {
        r.Check(false, "MirvakD is not in the guest (the daemon did not build for this machine)");
        return false;
    }
    // Without the qualifier the name would resolve to this member function.
    guest::StartDaemon(options);
    return r.Check(WaitFor([] { return DaemonPid() > 0; }, 20000),
                   "the daemon runs and writes /data/TouchPID");
}

bool UsbRig::Plug(Result& r, int timeoutMs) {
    // Another controller's devices may be there already.
    const int touches = CountInputDevices(kTouchName), pens = CountInputDevices(kPenName);
    // The counts must be taken before this, or the new pair could already be in them. With one
    // pair present, the wait below ends only at two of each name.
    if (!r.Check(m_Dev.Create() == 0, "plug the controller (UHID_CREATE2)"))
        return false;
    bool up =
        WaitFor([&] { return CountInputDevices(kTouchName) > touches && CountInputDevices(kPenName) > pens; },
                timeoutMs, &m_Dev);
    if (!r.Check(up, std::string("the daemon creates ") + kTouchName + " and " + kPenName))
        return false;
    // Beside another controller's devices of the same names, the
    // controller's own are those named after its physical path.
    const std::string phys = m_Dev.Protocol().Profile().phys;
    r.Check((m_Touch.Open(kTouchName, phys + "/touch") == 0 || m_Touch.Open(kTouchName) == 0) &&
                (m_Pen.Open(kPenName, phys + "/pen") == 0 || m_Pen.Open(kPenName) == 0),
            "the virtual devices open");
    m_Mt = MtTracker();  // new devices: the kernel's state starts afresh
    m_PenState = PenTracker();
    // The last setup command is the set-feature report or the RCLK format;
    // once it is answered the daemon enters its receive loop. A controller
    // in its boot firmware gets neither: after its devices come its pipes.
    const sim::SimProtocol& p = m_Dev.Protocol();
    if (p.Profile().iapType == 2)
        return r.Check(WaitFor([] { return access("/data/OrvanePipe_out", F_OK) == 0; }, timeoutMs, &m_Dev),
                       "the daemon creates its tool pipes");
    // Report 5 in the profile decides which of the two signs of a finished setup to wait for.
    bool hasFeature = false;
    for (const sim::ReportForm& f : p.Profile().reports)
        if (f.id == 5)
            hasFeature = true;
    bool setUp =
        WaitFor([&] { return hasFeature ? p.FeatureCount() > 0 : p.Format() == 7; }, timeoutMs, &m_Dev);
    r.Check(setUp, hasFeature ? "the daemon sends the set-feature report" : "the daemon disables RCLK");
    // Reports sent from now on wait in the hidraw queue for the receive loop.
    return r.Ok();
}

bool UsbRig::Unplug(Result& r, int timeoutMs) {
    return AwaitDevicesGone(
        r, [this] { m_Dev.Destroy(); }, "the unplug", timeoutMs);
}

void DrainUntilGone(const std::vector<EventReader*>& readers, const std::function<void()>& trigger,
                    int timeoutMs, const std::function<void()>& afterDrain) {
    // The promise holds the trigger back until the watcher has asked for its real-time priority;
    // otherwise the devices could go before anyone is reading.
    std::promise<void> ready;
    std::future<void> blocked = ready.get_future();
    std::thread watcher([&] {
        struct sched_param sp;
        memset(&sp, 0, sizeof sp);
        sp.sched_priority = 50;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
        // On the VM's one CPU this thread now runs before the main thread
        // until it blocks in its poll.
        ready.set_value();
        const int64_t end = sim::NowMs() + timeoutMs;
        auto allGone = [&] {
            for (EventReader* reader : readers)
                if (!reader->Gone())
                    return false;
            return true;
        };
        while (!allGone() && sim::NowMs() < end) {
            // A device that is gone polls ready at once: leave it out, or
            // this real-time loop would spin and starve the daemon.
            std::vector<struct pollfd> p;
            // poll ignores a negative descriptor, so the entry stays in place without waking the
            // loop.
            for (EventReader* reader : readers)
                p.push_back({reader->Gone() ? -1 : reader->Fd(), POLLIN, 0});
            // The 200 ms limit lets the loop look at its deadline even when no event comes.
            poll(p.data(), p.size(), 200);
            for (EventReader* reader : readers)
                reader->Drain();
            if (afterDrain)
                afterDrain();
        }
    });
    blocked.wait();
    trigger();
    // The watcher uses this function's locals and the readers, so it must end before the return;
    // until then the trigger must leave the readers alone.
    watcher.join();
}

bool UsbRig::AwaitDevicesGone(Result& r, const std::function<void()>& trigger, const std::string& cause,
                              int timeoutMs) {
    // The daemon lifts the contacts and destroys its devices right after;
    // events still queued for a reader when a device goes are lost to it.
    // A real-time reader blocked on both devices preempts the daemon as soon
    // as the lift is written, so it sees what a prompt input reader sees.
    m_PenEventsBeforeTouchGone = m_Pen.Events().size();
    DrainUntilGone({&m_Touch, &m_Pen}, trigger, timeoutMs, [&] {
        // The count freezes once the touch device is gone. If it stood at 6 and the round that
        // finds the device gone brings 3 more pen events, it stays 6.
        if (!m_Touch.Gone())
            m_PenEventsBeforeTouchGone = m_Pen.Events().size();
    });
    bool gone = m_Touch.Gone() && m_Pen.Gone();
    // The watcher only fills the readers' lists; the trackers catch up here.
    ReadAll();
    r.Check(gone, "the daemon removes its virtual devices after " + cause);
    m_Touch.Close();
    m_Pen.Close();
    return gone;
}

bool UsbRig::Send(const sim::Bytes& report) {
    return m_Dev.Send(report) == 0;
}

void UsbRig::ReadAll() {
    m_Touch.Drain();
    m_Pen.Drain();
    m_Mt.Apply(m_Touch.Events());
    m_PenState.Apply(m_Pen.Events());
}

void UsbRig::Serve(int ms) {
    int64_t end = sim::NowMs() + ms;
    while (sim::NowMs() < end) {
        // With no controller plugged there is nothing to pump, and the sleep keeps the loop from
        // spinning.
        if (m_Dev.Created())
            m_Dev.Pump(10);
        else
            usleep(10000);
        ReadAll();
    }
}

bool UsbRig::WaitTouch(const std::function<bool(const MtTracker&)>& done, int timeoutMs) {
    return WaitFor(
        [&] {
            ReadAll();
            // The state is judged after a whole batch of events, so a contact that came and went
            // between two reads shows only in Frames().
            return done(m_Mt);
        },
        timeoutMs, m_Dev.Created() ? &m_Dev : nullptr);
}

bool UsbRig::WaitPen(const std::function<bool(const PenTracker&)>& done, int timeoutMs) {
    return WaitFor(
        [&] {
            ReadAll();
            return done(m_PenState);
        },
        timeoutMs, m_Dev.Created() ? &m_Dev : nullptr);
}

}  // namespace guest
