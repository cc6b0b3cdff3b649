// What differs between the 32-bit x86 and the ARM build, checked against the
// guest's kernel instead of assumed: the signedness of char, the alignment
// of 64-bit fields, the size of struct input_event as evdev hands it out,
// and the uinput and hidraw ioctl numbers the daemon was compiled with, each
// of which the kernel must recognise. The daemon runs under strace (raw
// numbers), a controller whose coordinate bytes have the high bit set is
// plugged and touched; every ioctl and uinput write of the daemon is
// compared with this program's own numbers (same headers, same compiler)
// and must have succeeded. One "ABI" line per fact goes to the console.
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

constexpr const char* kTrace = "/data/abi-strace.txt";

struct U32ThenU64 {
    uint32_t a;
    uint64_t b;
};

// What each build's ABI says; a mismatch means the build is not the one
// this guest's kernel runs (an OABI or signed-char ARM build, say).
struct ArchFacts {
    const char* arch;
    bool charSigned;
    size_t u64Offset;  // of a uint64_t after a uint32_t in a struct
};
#if defined(__arm__)
constexpr ArchFacts kFacts = {"arm", false, 8};
#elif defined(__i386__)
constexpr ArchFacts kFacts = {"i686", true, 4};
#else
// Other builds (the host's) state their own values: nothing to compare.
constexpr ArchFacts kFacts = {"other", CHAR_MIN < 0, offsetof(U32ThenU64, b)};
#endif

// The ioctls the daemon issues on uinput and hidraw descriptors. The ones
// with a length in their number match on direction, type and number only.
struct KnownIoctl {
    const char* name;
    unsigned long number;
    bool anyLength;
};
const KnownIoctl kIoctls[] = {
    {"UI_DEV_CREATE", UI_DEV_CREATE, false},       {"UI_DEV_DESTROY", UI_DEV_DESTROY, false},
    {"UI_SET_EVBIT", UI_SET_EVBIT, false},         {"UI_SET_KEYBIT", UI_SET_KEYBIT, false},
    {"UI_SET_ABSBIT", UI_SET_ABSBIT, false},       {"UI_SET_MSCBIT", UI_SET_MSCBIT, false},
    {"UI_SET_PROPBIT", UI_SET_PROPBIT, false},     {"UI_SET_PHYS", UI_SET_PHYS, false},
    {"UI_GET_SYSNAME", UI_GET_SYSNAME(0), true},   {"HIDIOCGRAWINFO", HIDIOCGRAWINFO, false},
    {"HIDIOCGRDESCSIZE", HIDIOCGRDESCSIZE, false}, {"HIDIOCGRDESC", HIDIOCGRDESC, false},
    {"HIDIOCGRAWNAME", HIDIOCGRAWNAME(0), true},   {"HIDIOCGRAWPHYS", HIDIOCGRAWPHYS(0), true},
    {"UI_DEV_SETUP", UI_DEV_SETUP, false},         {"UI_ABS_SETUP", UI_ABS_SETUP, false},
};

const KnownIoctl* Lookup(unsigned long number) {
    const unsigned long noLength = ~(unsigned long)(_IOC_SIZEMASK << _IOC_SIZESHIFT);
    for (const KnownIoctl& k : kIoctls)
        if (k.number == number || (k.anyLength && (k.number & noLength) == (number & noLength)))
            return &k;
    return nullptr;
}

// One ioctl or write of the daemon on a uinput or hidraw descriptor.
struct Call {
    std::string call;  // "ioctl" or "write"
    std::string path;
    unsigned long arg = 0;  // the request, or the length written
    long result = 0;
    std::string error;  // what strace printed after "= -1"
};

// Reads strace's -f -y -X raw output: "PID call(FD</path>, ARG, ...)  = R";
// a call split by another thread's ("<unfinished ...>" / "<... resumed>")
// is joined again per process.
std::vector<Call> ReadTrace(const char* path) {
    std::vector<Call> calls;
    std::map<std::string, std::string> pending;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        const std::string pid = line.substr(0, sp);
        std::string rest = line.substr(line.find_first_not_of(' ', sp));  // strace pads the PID
        const size_t unfinished = rest.find(" <unfinished ...>");
        if (unfinished != std::string::npos) {
            pending[pid] = rest.substr(0, unfinished);
            continue;
        }
        if (rest.compare(0, 5, "<... ") == 0) {
            const size_t resumed = rest.find("resumed>");
            if (resumed == std::string::npos || !pending.count(pid))
                continue;
            rest = pending[pid] + rest.substr(resumed + 8);
            pending.erase(pid);
        }
        Call c;
        const size_t open = rest.find('(');
        const size_t lt = rest.find('<', open);
        const size_t gt = rest.find(">, ", lt);
        // strace pads before " = " to a column; the result follows it.
        const size_t result = rest.rfind(" = ");
        const size_t close = result == std::string::npos ? result : rest.rfind(')', result);
        if (open == std::string::npos || lt == std::string::npos || gt == std::string::npos ||
            close == std::string::npos || gt > close)
            continue;
        c.call = rest.substr(0, open);
        c.path = rest.substr(lt + 1, gt - lt - 1);
        if (c.path.find("uinput") == std::string::npos && c.path.find("/dev/hidraw") == std::string::npos)
            continue;
        std::string args = rest.substr(gt + 3, close - gt - 3);
        if (c.call == "write")  // the buffer, then the length
            args = args.substr(args.rfind(", ") + 2);
        c.arg = strtoul(args.c_str(), nullptr, 0);
        c.result = strtol(rest.c_str() + result + 3, nullptr, 10);
        if (c.result < 0)
            c.error = rest.substr(result + 3);
        calls.push_back(c);
    }
    return calls;
}

// The size of one event as the kernel's evdev hands it out: a read shorter
// than the kernel's event fails with EINVAL, one of exactly that size
// returns one event. Needs at least two queued events; -1 when unclear.
long KernelEventSize(int fd, struct input_event* ev) {
    char small[sizeof(struct input_event)];
    if (read(fd, small, sizeof small - 1) >= 0 || errno != EINVAL)
        return -1;
    return read(fd, ev, sizeof *ev);
}

void CheckBuildFacts(Result& r) {
    const bool charSigned = CHAR_MIN < 0;
    printf(
        "ABI arch=%s char=%s u64-offset-after-u32=%zu alignof(uint64_t)=%zu long=%zu time_t=%zu "
        "input_event=%zu input_absinfo=%zu uinput_user_dev=%zu uinput_setup=%zu uinput_abs_setup=%zu "
        "hidraw_devinfo=%zu\n",
        kFacts.arch, charSigned ? "signed" : "unsigned", offsetof(U32ThenU64, b), alignof(uint64_t),
        sizeof(long), sizeof(time_t), sizeof(struct input_event), sizeof(struct input_absinfo),
        sizeof(struct uinput_user_dev), sizeof(struct uinput_setup), sizeof(struct uinput_abs_setup),
        sizeof(struct hidraw_devinfo));
    r.Check(charSigned == kFacts.charSigned, std::string("char is ") + (charSigned ? "signed" : "unsigned") +
                                                 " as the " + kFacts.arch + " ABI has it");
    r.Check(offsetof(U32ThenU64, b) == kFacts.u64Offset,
            "a 64-bit field after a 32-bit one sits at offset " + std::to_string(kFacts.u64Offset));
    // The records the kernel reads or writes have no 64-bit fields: their
    // size must not depend on that alignment.
    r.Check(sizeof(struct input_absinfo) == 24 && sizeof(struct uinput_user_dev) == 1116 &&
                sizeof(struct uinput_setup) == 92 && sizeof(struct uinput_abs_setup) == 28 &&
                sizeof(struct hidraw_devinfo) == 8,
            "input_absinfo, uinput_user_dev, uinput_setup, uinput_abs_setup and hidraw_devinfo have the same "
            "size on both builds");
}

void CheckDaemonCalls(Result& r) {
    std::vector<Call> calls = ReadTrace(kTrace);
    std::map<std::string, int> seen;
    int writes = 0, setupWrites = 0;
    for (const Call& c : calls) {
        if (c.call == "ioctl") {
            const KnownIoctl* k = Lookup(c.arg);
            char number[32];
            snprintf(number, sizeof number, "0x%lx", c.arg);
            if (!r.Check(k != nullptr, "the daemon's ioctl " + std::string(number) + " on " + c.path +
                                           " is one this build knows"))
                continue;
            if (seen[k->name]++ == 0)
                printf("ABI ioctl %-16s built 0x%08lx daemon %s on %s: %s\n", k->name, k->number, number,
                       c.path.c_str(), c.result >= 0 ? "accepted" : c.error.c_str());
            r.Check(c.result >= 0, std::string("the kernel accepts the daemon's ") + k->name + " (" + number +
                                       "): " + c.error);
        } else if (c.call == "write" && c.path.find("uinput") != std::string::npos) {
            if (c.arg == sizeof(struct uinput_user_dev)) {
                ++setupWrites;
                r.Check(c.result == long(c.arg), "the kernel takes the daemon's uinput_user_dev: " + c.error);
                continue;
            }
            ++writes;
            r.Check(c.arg % sizeof(struct input_event) == 0 && c.result == long(c.arg),
                    "the daemon writes whole events to uinput (" + std::to_string(c.arg) + " bytes, result " +
                        std::to_string(c.result) + ")");
        }
    }
    printf("ABI daemon: %zu calls on uinput/hidraw, %d device set-ups, %d event writes\n", calls.size(),
           setupWrites, writes);
    // The resolutions go through UI_DEV_SETUP and UI_ABS_SETUP on this kernel.
    for (const char* name :
         {"UI_DEV_CREATE", "UI_SET_ABSBIT", "UI_DEV_SETUP", "UI_ABS_SETUP", "HIDIOCGRAWINFO", "HIDIOCGRDESC"})
        r.Check(seen.count(name) == 1, std::string("the trace holds the daemon's ") + name);
    r.Check(setupWrites >= 2 && writes >= 2, "the trace holds the daemon's device set-ups and event writes");
}

void RunAbi(Result& r) {
    CheckBuildFacts(r);
    if (!r.Check(access("/bin/strace", X_OK) == 0, "strace is in the guest") ||
        !r.Check(access("/bin/MirvakD", X_OK) == 0, "MirvakD is in the guest"))
        return;
    if (!r.Check(WriteFile("/data/MirvakA.ini", UsbSettings()), "write /data/MirvakA.ini"))
        return;
    Sh(std::string("strace -f -qq -y -X raw -s 0 -o ") + kTrace +
       " -e trace=ioctl,write /bin/MirvakD -n -p 0 -d ffffffff </dev/null >/data/daemon.stdout 2>&1 &");
    if (!r.Check(WaitFor([] { return DaemonPid() > 0; }, 30000), "the daemon runs under strace"))
        return;
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.Plug(r))
        return;
    // Every coordinate byte but the top ones at 0x80 or above: a byte taken
    // as a signed char would move the contact.
    EventReader raw;
    r.Check(raw.Open(kTouchName) == 0, "a second reader on the touch device");
    for (const sim::Bytes& p : sim::WideFrame({{0, true, 0x0F8F, 0x08FF}, {1, true, 0x0480, 0x0CC1}}, 4095))
        rig.Send(p);
    bool both = rig.WaitTouch([](const MtTracker& t) {
        auto a = t.Now().find(0), b = t.Now().find(1);
        return a != t.Now().end() && b != t.Now().end() && a->second == Touch{0x0F8F, 0x08FF} &&
               b->second == Touch{0x0480, 0x0CC1};
    });
    r.Check(both, "contacts with high-bit coordinate bytes arrive at (3983,2303) and (1152,3265); frames: " +
                      Describe(rig.Mt().Now()));
    struct input_event ev = {};
    const long kernelSize = KernelEventSize(raw.Fd(), &ev);
    printf("ABI input_event: built %zu bytes, kernel's evdev hands out %ld\n", sizeof ev, kernelSize);
    r.Check(kernelSize == long(sizeof ev), "the kernel's struct input_event has this build's size");
    const long now = long(time(nullptr));
    r.Check(ev.input_event_sec > now - 600 && ev.input_event_sec <= now + 1,
            "the event's time stamp reads as this build lays it out (" +
                std::to_string(long(ev.input_event_sec)) + " s against " + std::to_string(now) + " s)");
    for (const sim::Bytes& p : sim::WideFrame({{0, false, 0x0F8F, 0x08FF}, {1, false, 0x0480, 0x0CC1}}, 4095))
        rig.Send(p);
    rig.WaitTouch([](const MtTracker& t) { return t.Now().empty(); });
    raw.Close();
    rig.Unplug(r);
    if (const int pid = DaemonPid(); pid > 0)
        kill(pid, SIGTERM);
    r.Check(WaitFor([] { return Sh("pidof strace >/dev/null") != 0; }, 30000), "the daemon and strace end");
    CheckDaemonCalls(r);
    fflush(stdout);
    if (!r.Ok())
        Sh(std::string("echo ----- calls on uinput and hidraw -----; grep -E 'uinput|hidraw' ") + kTrace +
           " | head -n 120");
}

}  // namespace

void RegisterAbiScenarios(std::vector<Scenario>& all) {
    all.push_back({"abi",
                   "char, 64-bit alignment, input_event and the ioctl numbers as this kernel sees them", true,
                   RunAbi});
}

}  // namespace guest
