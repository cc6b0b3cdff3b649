// What most scenarios share: the daemon started with full logging, a
// simulated controller plugged through uhid, the daemon's two virtual
// devices found by name, and trackers that turn their event streams into
// the state a reader of the devices sees after each report.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Guest.h"
#include "SimReports.h"

namespace guest {

extern const char* const kTouchName;
extern const char* const kPenName;

// Multi-touch state per slot, captured at every SYN_REPORT.
struct Touch {
    int x = 0;  // a new device's axes start at 0
    int y = 0;
    bool operator==(const Touch& o) const { return x == o.x && y == o.y; }
};
using Frame = std::map<int, Touch>;  // slot -> position, only slots with a tracking ID

// Follows the kernel's slot state the way an input reader must: the kernel
// sends a slot number only when it changes and a value only when it differs
// from that slot's last one (also across a lift), so the state is kept for
// the whole life of the device; ClearHistory() forgets only the frames.
class MtTracker {
public:
    void Apply(const std::vector<Event>& events);
    // Forgets the frames and key events seen; the reader's event list was
    // cleared at the same time.
    void ClearHistory() {
        m_Frames.clear();
        m_KeyEvents.clear();
        m_Applied = 0;
    }
    // Distinct consecutive frames seen so far.
    const std::vector<Frame>& Frames() const { return m_Frames; }
    const Frame& Now() const { return m_Now; }
    std::map<int, int> Keys() const { return m_Keys; }
    const std::vector<std::pair<int, int>>& KeyEvents() const { return m_KeyEvents; }

private:
    size_t m_Applied = 0;
    int m_Slot = 0;
    Frame m_Now;
    std::map<int, int> m_Tracking;
    std::map<int, Touch> m_Values;  // last position per slot, kept across lifts
    std::vector<Frame> m_Frames;
    std::map<int, int> m_Keys;
    std::vector<std::pair<int, int>> m_KeyEvents;
};

// Pen state at each SYN_REPORT.
struct PenFrame {
    int toolPen = 0, toolRubber = 0, touch = 0, stylus = 0;
    int x = 0, y = 0, pressure = 0, tiltX = 0, tiltY = 0;
};

class PenTracker {
public:
    void Apply(const std::vector<Event>& events);
    void ClearHistory() {
        m_Frames.clear();
        m_Applied = 0;
    }
    const std::vector<PenFrame>& Frames() const { return m_Frames; }

private:
    size_t m_Applied = 0;
    PenFrame m_Now;
    std::vector<PenFrame> m_Frames;
};

std::string Describe(const Frame& f);

// Text of a settings file with a global section and one device block whose
// lines are the writer's defaults, with extra numeric lines and extra
// virtual-key lines added.
std::string SettingsFile(const std::string& globals, const std::string& numericLines,
                         const std::string& vkeyLines);
// The global section alone, for DeviceNums 2 (blocks are then chosen and
// added by physical address) and USB scanning only.
std::string GlobalOnlySettings();
// Settings for one USB controller: block 0, USB scanning only (the guest's
// ttyS0 is its console and is never to be probed).
std::string UsbSettings(const std::string& numericLines = "", const std::string& vkeyLines = "");

// The two ends of the guest's UART, as init exports them: the daemon's line
// and the simulated controller's.
std::string DaemonTty();
std::string SimTty();
// Opens a tty raw, without blocking and without making it the controlling
// terminal; -1 when it cannot be opened.
int OpenRawLine(const char* path);

// Runs trigger while a real-time thread, blocked on the readers' devices,
// drains them until every one is gone (or timeoutMs): a daemon that lifts the
// contacts and destroys its devices right after loses no event to a prompt
// reader, since events still queued when a device goes are lost to it.
void DrainUntilGone(const std::vector<EventReader*>& readers, const std::function<void()>& trigger,
                    int timeoutMs, const std::function<void()>& afterDrain = nullptr);

class UsbRig {
public:
    explicit UsbRig(const sim::ControllerSpec& profile) : m_Dev(profile) {}
    // Writes settings (when not empty) and starts the daemon.
    bool StartDaemon(Result& r, const std::string& settings = UsbSettings(),
                     const std::string& options = "-d ffffffff -p 2");
    // Plugs the controller and waits until the daemon serves it: both
    // virtual devices exist and the setup commands have been answered.
    bool Plug(Result& r, int timeoutMs = 60000);
    // Unplugs; waits until the daemon has removed both virtual devices.
    bool Unplug(Result& r, int timeoutMs = 30000);
    // Runs trigger (an unplug, a signal to the daemon) and reads both devices
    // as a prompt input reader would until the daemon has removed them.
    bool AwaitDevicesGone(Result& r, const std::function<void()>& trigger, const std::string& cause,
                          int timeoutMs = 30000);
    bool Send(const sim::Bytes& report);
    // Reads the devices and updates the trackers until done() holds.
    bool WaitTouch(const std::function<bool(const MtTracker&)>& done, int timeoutMs = 20000);
    bool WaitPen(const std::function<bool(const PenTracker&)>& done, int timeoutMs = 20000);
    void Serve(int ms);

    sim::UhidCarrier& Dev() { return m_Dev; }
    EventReader& TouchDev() { return m_Touch; }
    EventReader& PenDev() { return m_Pen; }
    // Of the pen events read since the last ResetTrackers, how many came
    // while the touch device still existed during the last Unplug (the
    // daemon destroys the touch device first).
    size_t PenEventsBeforeTouchGone() const { return m_PenEventsBeforeTouchGone; }
    MtTracker& Mt() { return m_Mt; }
    PenTracker& PenState() { return m_PenState; }
    // Starts a new part of the story: frames seen so far are forgotten, the
    // devices' state is kept.
    void ResetTrackers() {
        ReadAll();
        m_Touch.Clear();
        m_Pen.Clear();
        m_Mt.ClearHistory();
        m_PenState.ClearHistory();
    }

private:
    void ReadAll();
    sim::UhidCarrier m_Dev;
    EventReader m_Touch;
    EventReader m_Pen;
    MtTracker m_Mt;
    PenTracker m_PenState;
    size_t m_PenEventsBeforeTouchGone = 0;
};

// A pen touching the glass at (2500,2600) with pressure 400.
inline sim::PenSample PenTouching() {
    sim::PenSample s;
    s.x = 2500;
    s.y = 2600;
    s.inRange = true;
    s.tip = true;
    s.pressure = 400;
    return s;
}

}  // namespace guest
