// The real MirvakD binding the maker's product IDs under a fake sysfs while
// no controller comes: what reaches the drivers' new_id files, and what the
// idle scan loop writes to its log, over many turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonHarness.h"

namespace {

using daemontier::ChildWatcher;
using daemontier::Count;
using daemontier::IsRunning;
using daemontier::PidFromFile;
using daemontier::RunDaemon;
using daemontier::RunResult;
using daemontier::TempRoot;

// An upper limit, not a delay: WaitFor returns as soon as its condition holds, so only a failing
// run takes this long.
constexpr int kWaitMs = 30000;
constexpr const char* kGenericDir = "/sys/bus/hid/drivers/hid-generic";
constexpr const char* kMultitouchDir = "/sys/bus/hid/drivers/hid-multitouch";
// Main, Init and Scan: the scan category marks every turn of the loop.
const std::vector<std::string> kTurnArgs = {"-p", "0", "-d", "10003"};

// Each ID becomes one line under [String], so {"0001"} gives "DevPID 0001". With an empty list the
// section stays, without entries.
std::string Settings(const std::vector<std::string>& pids) {
    std::string text = "[MirvakA.ini]\nDebugEnableBits 1\nMaxDeviceNums 1\n[String]\n";
    for (const std::string& pid : pids)
        text += "DevPID " + pid + "\n";
    return text + "[EndOfFile]\n";
}

// A driver directory whose new_id is a FIFO that the test reads: every line
// the daemon writes arrives here, none is lost to truncation.
class NewIdReader {
public:
    // The directory has to exist before mkfifo can put new_id into it. A non-blocking open for
    // reading succeeds at once even with no writer there; if either step fails, m_Fd stays -1 and
    // Ok() tells the test.
    NewIdReader(const TempRoot& root, const std::string& dir) {
        std::filesystem::create_directories(root.Host(dir));
        const std::string path = root.Host(dir + "/new_id");
        if (mkfifo(path.c_str(), 0644) == 0)
            m_Fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~NewIdReader() {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    bool Ok() const { return m_Fd >= 0; }
    // Every line written so far.
    std::vector<std::string> Lines() {
        // Reads until the FIFO is empty or has no writer, neither of which blocks here. Because
        // m_Text keeps what earlier calls took out of the FIFO, a second call returns the old
        // lines too, and the sizes compared in the tests are totals for the run.
        char buf[4096];
        ssize_t got;
        while ((got = read(m_Fd, buf, sizeof(buf))) > 0)
            m_Text.append(buf, static_cast<size_t>(got));
        std::vector<std::string> lines;
        std::istringstream in(m_Text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    int m_Fd = -1;
    std::string m_Text;
};

// Holds one daemon's surroundings. A test needs the root first, then the driver FIFOs, settings
// and devices below it, and last StartAndRun. Tests that run several cases replace the root for
// each one; TearDown still cleans up when an ASSERT leaves such a loop early.
class BindingDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "the daemon tier runs as root";
        // Done before a daemon is started, so that this process is already the one that inherits
        // it when it detaches.
        ChildWatcher::Get();
        m_Root.reset(new TempRoot());
    }
    void TearDown() override {
        m_Root.reset();  // ends the daemon before the new_id readers close
        m_Generic.reset();
        m_Multitouch.reset();
    }
    // Needs a live m_Root. Assigning new readers closes those of the previous case, whose daemon
    // has ended with its root by then.
    void MakeDrivers() {
        m_Generic.reset(new NewIdReader(*m_Root, kGenericDir));
        m_Multitouch.reset(new NewIdReader(*m_Root, kMultitouchDir));
        ASSERT_TRUE(m_Generic->Ok() && m_Multitouch->Ok());
    }
    // The vendor is the one the expected new_id lines carry, and the newline ends each value as in
    // a real sysfs file. It may also be called while the daemon runs, which then sees the device
    // appear.
    void AddUsbDevice(const char* name, const char* product) {
        const std::string base = std::string("/sys/bus/usb/devices/") + name;
        std::filesystem::create_directories(m_Root->Host(base));
        m_Root->Write(base + "/idVendor", "3c4d\n");
        m_Root->Write(base + "/idProduct", std::string(product) + "\n");
    }
    int Turns() const { return Count(m_Root->LogText(), "<Scan> Scan turn "); }
    // Status 0 belongs to the launched process, which ends while the detached daemon goes on. The
    // turns are then counted in the log, and the PID file is used to check that the daemon
    // survived them. The result lets the caller stop with an ASSERT when the turns never came.
    bool StartAndRun(int turns, const std::vector<std::string>& args = kTurnArgs) {
        RunResult run = RunDaemon(*m_Root, args);
        EXPECT_EQ(0, run.status) << run.err;
        const bool ran = m_Root->WaitFor([&] { return Turns() >= turns; }, kWaitMs);
        EXPECT_TRUE(ran) << m_Root->LogText();
        pid_t pid = PidFromFile(*m_Root);
        EXPECT_TRUE(pid > 0 && IsRunning(pid));
        return ran;
    }

    std::unique_ptr<TempRoot> m_Root;
    std::unique_ptr<NewIdReader> m_Generic;
    std::unique_ptr<NewIdReader> m_Multitouch;
};

struct BindingCase {
    const char* name;
    std::vector<std::string> devPids;
    std::vector<std::string> usbProducts;  // the maker's USB devices
    const char* genericBound;              // a device name under hid-generic, or nullptr
    const char* inputDevices;              // /proc/bus/input/devices
    size_t genericWrites;
    size_t multitouchWrites;
};

// Runs 25 turns per case, so an ID written again on a later turn would raise the line count above
// the expected one.
TEST_F(BindingDaemon, EachDriverGetsEachProductIdOnceARun) {
    // The exact line expected first in each FIFO that gets one. Later lines, such as the one for
    // 0002, are checked by their common prefix only.
    const std::string line = "3 3c4d 0001 103";
    // The last two numbers are the lines expected by hid-generic and hid-multitouch. A device
    // already bound to hid-generic spares only that driver the write (0, 1); one already listed as
    // an input device spares both (0, 0).
    const BindingCase cases[] = {
        {"configured, nothing attached", {"0001"}, {}, nullptr, "", 1, 1},
        {"bound by hid-generic, no input device", {"0001"}, {}, "0003:3C4D:0001.0001", "", 0, 1},
        {"attached and configured in another case", {"0001"}, {"0001"}, nullptr, "", 1, 1},
        {"two IDs", {"0001", "0002"}, {}, nullptr, "", 2, 2},
        {"already an input device",
         {"0001"},
         {"0001"},
         nullptr,
         "I: Bus=0003 Vendor=3c4d Product=0001 Version=0110\n",
         0,
         0},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        MakeDrivers();
        m_Root->Write("/data/MirvakA.ini", Settings(c.devPids));
        std::filesystem::create_directories(m_Root->Host("/proc/bus/input"));
        m_Root->Write("/proc/bus/input/devices", c.inputDevices);
        for (size_t i = 0; i < c.usbProducts.size(); ++i)
            AddUsbDevice(("1-" + std::to_string(i + 1)).c_str(), c.usbProducts[i].c_str());
        // A bound device shows up as an entry in its driver's directory, so an empty directory of
        // that name is enough to stand for it.
        if (c.genericBound)
            std::filesystem::create_directories(
                m_Root->Host(std::string(kGenericDir) + "/" + c.genericBound));

        ASSERT_TRUE(StartAndRun(25));
        const std::vector<std::string> generic = m_Generic->Lines();
        const std::vector<std::string> multitouch = m_Multitouch->Lines();
        EXPECT_EQ(c.genericWrites, generic.size()) << m_Root->LogText();
        EXPECT_EQ(c.multitouchWrites, multitouch.size());
        for (const std::string& written : generic)
            EXPECT_EQ(0u, written.rfind("3 3c4d 000", 0)) << written;
        for (const std::string& written : multitouch)
            EXPECT_EQ(0u, written.rfind("3 3c4d 000", 0)) << written;
        // Cases that expect no write have no first line to compare.
        if (!generic.empty()) {
            EXPECT_EQ(line, generic[0]);
        }
        if (!multitouch.empty()) {
            EXPECT_EQ(line, multitouch[0]);
        }
        // Once is also what the log says.
        const std::string log = m_Root->LogText();
        // The log must agree with the FIFOs: these functions are entered once for each line
        // written, and not at all where the case expects none.
        EXPECT_EQ(static_cast<int>(c.genericWrites), Count(log, "Entering AddPidToSysHIDGeneric"));
        EXPECT_EQ(static_cast<int>(c.multitouchWrites), Count(log, "Entering AddPidToSysModule"));
        // Ends this case's daemon while the FIFOs it writes to still have their reader; the next
        // MakeDrivers closes them.
        m_Root.reset();
    }
}

// The entries of the turns between two scan markers, other than the markers.
std::vector<std::string> EntriesBetweenTurns(const std::string& log, int from, int to) {
    // The newline belongs to the marker: without it "Scan turn 5" would also match "Scan turn 50".
    const std::string start = "Scan turn " + std::to_string(from) + "\n";
    const std::string end = "Scan turn " + std::to_string(to) + "\n";
    size_t a = log.find(start);
    size_t b = log.find(end);
    std::vector<std::string> entries;
    // Missing markers come back as an entry of their own, so a caller that expects an empty list
    // fails instead of passing on a log it could not search.
    if (a == std::string::npos || b == std::string::npos || b < a)
        return {"markers " + std::to_string(from) + " and " + std::to_string(to) + " not found"};
    // The match lies in the middle of its line, behind the entry's prefix. Going back to the
    // newline before it keeps that prefix out of the result.
    b = log.rfind('\n', b);  // the marker's own line begins after this
    std::istringstream in(log.substr(a + start.size(), b - a - start.size()));
    for (std::string line; std::getline(in, line);)
        if (line.find("<Scan> Scan turn ") == std::string::npos)
            entries.push_back(line);
    return entries;
}

// Turns 1 to 5 may log what they find; from there to turn 30 nothing but the markers may appear.
TEST_F(BindingDaemon, AnIdleLoopLogsWhatItFindsOnce) {
    struct IdleCase {
        const char* name;
        std::vector<std::string> devPids;
        bool drivers;
    };
    const IdleCase cases[] = {
        {"nothing configured, no drivers", {}, false},
        {"a configured ID and both drivers", {"0001"}, true},
        {"a maker's device that no driver takes", {}, true},
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Root.reset(new TempRoot());
        if (c.drivers)
            MakeDrivers();
        // The case is picked by its name: rewording that name would take its USB device away
        // without any failure to show for it.
        if (std::string(c.name).find("maker's device") != std::string::npos)
            AddUsbDevice("1-1", "0003");
        m_Root->Write("/data/MirvakA.ini", Settings(c.devPids));
        ASSERT_TRUE(StartAndRun(30));
        const std::string log = m_Root->LogText();
        // The first turns say what the binding found and did ...
        EXPECT_EQ(1, Count(log, "Entering CheckVIDinlsusb()")) << log;
        // ... and an unchanged loop adds nothing to that afterwards.
        const std::vector<std::string> idle = EntriesBetweenTurns(log, 5, 30);
        // The message is built only when the expectation fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(idle.empty()) << idle.size() << " entries, the first: " << idle.front();
        // "Success" is the C library's text for errno 0, so it would show an error entry written
        // when no error was set.
        EXPECT_EQ(std::string::npos, log.find(": Success")) << log;
        m_Root.reset();
    }
}

// Starts with no ID configured and none attached, and the count of 0 after five turns makes the
// later count of 1 the work of the new device alone.
TEST_F(BindingDaemon, ABindingThatChangesIsLoggedAgain) {
    MakeDrivers();
    m_Root->Write("/data/MirvakA.ini", Settings({}));
    ASSERT_TRUE(StartAndRun(5));
    ASSERT_EQ(0, Count(m_Root->LogText(), "In lsusb: Get device [3c4d]:[0005]."));

    // A controller is plugged in: its ID goes to the drivers and the log
    // says so, once.
    AddUsbDevice("1-4", "0005");
    // Taken after the device was added, so 20 further turns have the chance to report or bind it a
    // second time.
    const int now = Turns();
    ASSERT_TRUE(m_Root->WaitFor([&] { return Turns() >= now + 20; }, kWaitMs));
    const std::string log = m_Root->LogText();
    EXPECT_EQ(1, Count(log, "In lsusb: Get device [3c4d]:[0005].")) << log;
    EXPECT_EQ(1u, m_Generic->Lines().size());
    EXPECT_EQ(1u, m_Multitouch->Lines().size());
}

}  // namespace
