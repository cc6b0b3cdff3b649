// Helpers of the guest-side scenario program: finding and reading input
// devices, starting the daemon, reading its files, reporting results.
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SimCarrier.h"

namespace guest {

struct Event {
    uint16_t type;
    uint16_t code;
    int32_t value;
    int64_t sec = 0;  // kernel time stamp of the event
    int32_t usec = 0;
};

// An input device node found by its name and read without blocking.
class EventReader {
public:
    ~EventReader();
    // Opens the first /dev/input/event* whose name is name (and whose
    // physical path is phys, when given); -1 when none.
    int Open(const std::string& name, const std::string& phys = "");
    bool IsOpen() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    // Reads what is there now (no wait); -1 when the device went away.
    int Drain();
    const std::vector<Event>& Events() const { return m_Events; }
    void Clear() { m_Events.clear(); }
    void Close();
    // Identity and capabilities.
    struct input_id Id() const;
    bool HasAbs(int code, int* min = nullptr, int* max = nullptr) const;
    bool HasKey(int code) const;
    bool HasProp(int prop) const;
    bool Gone() const { return m_Gone; }

private:
    int m_Fd = -1;
    bool m_Gone = false;
    std::vector<Event> m_Events;
};

// True when an input device of that name exists now; how many do.
bool InputDeviceExists(const std::string& name);
int CountInputDevices(const std::string& name);
// Path of the hidraw node whose HIDIOCGRAWPHYS is phys ("" when none).
std::string FindHidraw(const std::string& phys);

// Runs a shell command, returns its exit status.
int Sh(const std::string& cmd);
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);
// Starts the daemon (it detaches itself); extra options after the program.
int StartDaemon(const std::string& options = "");
int DaemonPid();
// The daemon's log files under /data, concatenated.
std::string DaemonLog();
// Counts of the daemon's open descriptors and threads, its resident size in kB.
int DaemonFdCount(int pid);
// The least count over half a second: the main thread holds the log file or
// the status file's temporary file open for a moment now and then.
int DaemonSteadyFdCount(int pid);
int DaemonThreadCount(int pid);
long DaemonRssKb(int pid);

// Waits with generous bounds for cond, serving the carrier meanwhile (when
// given) so the daemon's commands are answered while we wait.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs, sim::Carrier* serve = nullptr);

// Scenario result bookkeeping: Check() records a failed expectation.
class Result {
public:
    bool Check(bool ok, const std::string& what);
    bool Ok() const { return m_Failures.empty(); }
    const std::vector<std::string>& Failures() const { return m_Failures; }

private:
    std::vector<std::string> m_Failures;
};

std::string FormatEvent(const Event& e);

}  // namespace guest
