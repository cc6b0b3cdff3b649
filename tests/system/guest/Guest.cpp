/*
 * Gives the scenarios their view of the running system: input and hidraw nodes under /dev, the
 * daemon's files under /data and its entries under /proc. Node lookups, the log reader and the
 * descriptor and thread counts walk directories through ListDir, while ReadFile supplies the pid,
 * log and memory figures. An EventReader has to be opened before Drain can append events to its
 * list, and that list grows until Clear. WaitFor is the polling loop for conditions built on these
 * helpers, and Result collects the expectations that failed.
 */
#include "Guest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace guest {

namespace {

// The kernel fills these sets as arrays of unsigned long, so a bit is found by word, then by
// offset: with 64-bit words, BTN_TOUCH (330) is bit 10 of word 5. There is no bounds check; n must
// lie inside the caller's array.
bool TestBit(const unsigned long* bits, int n) {
    const int w = int(sizeof(unsigned long) * 8);
    return (bits[n / w] >> (n % w)) & 1UL;
}

// A directory that cannot be opened gives an empty list, just like one without matches. Entries
// come in readdir order, which is not sorted. An empty prefix matches every entry, "." and ".."
// included.
std::vector<std::string> ListDir(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    return out;
}

}  // namespace

EventReader::~EventReader() {
    Close();
}

// Resetting the descriptor to -1 lets Open and the destructor call this repeatedly without closing
// a number that has since been reused. Collected events and the gone flag are left alone.
void EventReader::Close() {
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
}

// Events collected from an earlier node survive a reopen, so call Clear when a fresh list is
// wanted.
int EventReader::Open(const std::string& name, const std::string& phys) {
    Close();
    m_Gone = false;
    for (const std::string& path : ListDir("/dev/input", "event")) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[128] = {0}, where[128] = {0};
        // The ioctl is offered one byte less than the buffer, so the last zero stays and a
        // truncated name still ends properly. The physical path is queried only after the name
        // matched and when phys was given.
        if (ioctl(fd, EVIOCGNAME(sizeof buf - 1), buf) >= 0 && name == buf &&
            (phys.empty() || (ioctl(fd, EVIOCGPHYS(sizeof where - 1), where) >= 0 && phys == where))) {
            m_Fd = fd;
            return 0;
        }
        close(fd);
    }
    return -1;
}

int EventReader::Drain() {
    if (m_Fd < 0)
        return -1;
    // Reads batches of up to 64 events until EAGAIN tells that the queue is empty. Any other
    // error, or end of file, marks the device as gone; batches read before that stay in the list,
    // and the descriptor stays open until Close.
    for (;;) {
        struct input_event ev[64];
        ssize_t n = read(m_Fd, ev, sizeof ev);
        if (n < 0 && errno == EAGAIN)
            return 0;
        if (n <= 0) {
            m_Gone = true;
            return -1;
        }
        for (size_t i = 0; i < size_t(n) / sizeof ev[0]; ++i)
            m_Events.push_back({ev[i].type, ev[i].code, ev[i].value, int64_t(ev[i].input_event_sec),
                                int32_t(ev[i].input_event_usec)});
    }
}

// Without an open device the result is all zeros.
struct input_id EventReader::Id() const {
    struct input_id id;
    memset(&id, 0, sizeof id);
    if (m_Fd >= 0)
        ioctl(m_Fd, EVIOCGID, &id);
    return id;
}

// Writes min and max only when the axis exists and its range could be read, so give them starting
// values before the call. False also covers a closed reader and a failed query.
bool EventReader::HasAbs(int code, int* min, int* max) const {
    unsigned long bits[(ABS_CNT + 63) / 64 + 1] = {0};
    if (m_Fd < 0 || ioctl(m_Fd, EVIOCGBIT(EV_ABS, sizeof bits), bits) < 0)
        return false;
    if (!TestBit(bits, code))
        return false;
    struct input_absinfo info;
    if (ioctl(m_Fd, EVIOCGABS(code), &info) == 0) {
        if (min)
            *min = info.minimum;
        if (max)
            *max = info.maximum;
    }
    return true;
}

bool EventReader::HasKey(int code) const {
    unsigned long bits[(KEY_CNT + 63) / 64 + 1] = {0};
    if (m_Fd < 0 || ioctl(m_Fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0)
        return false;
    return TestBit(bits, code);
}

bool EventReader::HasProp(int prop) const {
    unsigned long bits[(INPUT_PROP_CNT + 63) / 64 + 1] = {0};
    if (m_Fd < 0 || ioctl(m_Fd, EVIOCGPROP(sizeof bits), bits) < 0)
        return false;
    return TestBit(bits, prop);
}

bool InputDeviceExists(const std::string& name) {
    EventReader r;
    return r.Open(name) == 0;
}

int CountInputDevices(const std::string& name) {
    int n = 0;
    for (const std::string& path : ListDir("/dev/input", "event")) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[128] = {0};
        if (ioctl(fd, EVIOCGNAME(sizeof buf - 1), buf) >= 0 && name == buf)
            ++n;
        close(fd);
    }
    return n;
}

std::string FindHidraw(const std::string& phys) {
    for (const std::string& path : ListDir("/dev", "hidraw")) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[256] = {0};
        int r = ioctl(fd, HIDIOCGRAWPHYS(sizeof buf - 1), buf);
        // Closed before the comparison, so the early return leaves no descriptor behind.
        close(fd);
        if (r >= 0 && phys == buf)
            return path;
    }
    return "";
}

int Sh(const std::string& cmd) {
    int r = system(cmd.c_str());
    // A command killed by a signal gives -1, and so does a failed system() call, since its -1 does
    // not decode as a normal exit.
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

// The options go into the shell line unquoted, so the shell splits and expands them. Each start
// truncates daemon.stdout.
int StartDaemon(const std::string& options) {
    return Sh("/bin/MirvakD " + options + " </dev/null >/data/daemon.stdout 2>&1");
}

int DaemonPid() {
    std::string s = ReadFile("/data/TouchPID");
    int pid = atoi(s.c_str());
    // A missing or empty pid file makes atoi return 0, and kill(0, 0) would address the caller's
    // own process group; the test for a positive pid prevents that. Signal 0 only probes whether
    // the process exists.
    if (pid > 0 && kill(pid, 0) == 0)
        return pid;
    return -1;
}

std::string DaemonLog() {
    std::string all;
    for (const std::string& path : ListDir("/data", "Mirvak_"))
        all += ReadFile(path);
    return all;
}

int DaemonFdCount(int pid) {
    // The empty prefix also lists "." and "..", hence the 2 taken off.
    return int(ListDir("/proc/" + std::to_string(pid) + "/fd", "").size()) - 2;
}

int DaemonSteadyFdCount(int pid) {
    int least = DaemonFdCount(pid);
    // Ten looks with nine pauses of 50 ms span 450 ms; a file held open briefly raises some of the
    // counts but not the least one.
    for (int look = 1; look < 10; ++look) {
        usleep(50 * 1000);
        const int now = DaemonFdCount(pid);
        if (now < least)
            least = now;
    }
    return least;
}

int DaemonThreadCount(int pid) {
    return int(ListDir("/proc/" + std::to_string(pid) + "/task", "").size()) - 2;
}

long DaemonRssKb(int pid) {
    // smaps_rollup adds up the pages now; VmRSS of status is a per-thread
    // count that the kernel folds in late and can stay flat while the
    // process grows. Kernels before 4.14 have only the latter.
    const std::string proc = "/proc/" + std::to_string(pid);
    const struct {
        const char* file;
        const char* field;
    } sources[] = {{"/smaps_rollup", "Rss:"}, {"/status", "VmRSS:"}};
    // A file that cannot be read yields empty text, so the loop falls through to the next source.
    for (const auto& source : sources) {
        std::istringstream in(ReadFile(proc + source.file));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(source.field, 0) == 0)
                return atol(line.c_str() + strlen(source.field));
    }
    return -1;
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs, sim::Carrier* serve) {
    int64_t end = sim::NowMs() + timeoutMs;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the last pause.
    while (!cond()) {
        if (sim::NowMs() >= end)
            return false;
        if (serve && serve->Fd() >= 0)
            serve->Pump(20);
        else
            usleep(20000);
    }
    return true;
}

bool Result::Check(bool ok, const std::string& what) {
    if (!ok) {
        m_Failures.push_back(what);
        printf("  expectation failed: %s\n", what.c_str());
        fflush(stdout);
    }
    return ok;
}

std::string FormatEvent(const Event& e) {
    static const char* types[] = {"EV_SYN", "EV_KEY", "EV_REL", "EV_ABS", "EV_MSC"};
    // The bound must match the length of types, which is indexed directly by the event type.
    const char* t = e.type < 5 ? types[e.type] : "EV_?";
    std::string code;
    if (e.type == EV_SYN) {
        code = e.code == SYN_REPORT      ? "SYN_REPORT"
               : e.code == SYN_MT_REPORT ? "SYN_MT_REPORT"
                                         : "SYN_DROPPED";
    } else if (e.type == EV_ABS) {
        switch (e.code) {
            case ABS_X:
                code = "ABS_X";
                break;
            case ABS_Y:
                code = "ABS_Y";
                break;
            case ABS_PRESSURE:
                code = "ABS_PRESSURE";
                break;
            case ABS_TILT_X:
                code = "ABS_TILT_X";
                break;
            case ABS_TILT_Y:
                code = "ABS_TILT_Y";
                break;
            case ABS_MT_SLOT:
                code = "ABS_MT_SLOT";
                break;
            case ABS_MT_TOUCH_MAJOR:
                code = "ABS_MT_TOUCH_MAJOR";
                break;
            case ABS_MT_WIDTH_MAJOR:
                code = "ABS_MT_WIDTH_MAJOR";
                break;
            case ABS_MT_POSITION_X:
                code = "ABS_MT_POSITION_X";
                break;
            case ABS_MT_POSITION_Y:
                code = "ABS_MT_POSITION_Y";
                break;
            case ABS_MT_TOOL_TYPE:
                code = "ABS_MT_TOOL_TYPE";
                break;
            case ABS_MT_TRACKING_ID:
                code = "ABS_MT_TRACKING_ID";
                break;
            default:
                code = "ABS_" + std::to_string(e.code);
        }
    } else if (e.type == EV_KEY) {
        switch (e.code) {
            case BTN_TOOL_PEN:
                code = "BTN_TOOL_PEN";
                break;
            case BTN_TOOL_RUBBER:
                code = "BTN_TOOL_RUBBER";
                break;
            case BTN_TOUCH:
                code = "BTN_TOUCH";
                break;
            case BTN_STYLUS:
                code = "BTN_STYLUS";
                break;
            case KEY_BACK:
                code = "KEY_BACK";
                break;
            default:
                code = "KEY_" + std::to_string(e.code);
        }
    } else {
        code = std::to_string(e.code);
    }
    char line[200];
    if (e.type == EV_SYN && e.code == SYN_REPORT) {
        // Microseconds are padded to six digits: 42 prints as .000042, where an unpadded 42 would
        // read as .42.
        snprintf(line, sizeof line, "Event: time %lld.%06d, -------------- SYN_REPORT ------------",
                 (long long)e.sec, e.usec);
    } else {
        snprintf(line, sizeof line, "Event: time %lld.%06d, type %d (%s), code %d (%s), value %d",
                 (long long)e.sec, e.usec, e.type, t, e.code, code.c_str(), e.value);
    }
    return line;
}

}  // namespace guest
