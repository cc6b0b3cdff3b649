// Records every access of the daemon on a real kernel for the check of its
// SELinux policy: the daemon runs under strace while a controller is
// plugged, touched, asked through the tool pipes, unplugged and plugged
// again, and the daemon is stopped with SIGTERM. The trace goes to the
// console, one "STRACE " line per call, for the host's policy check.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

constexpr const char* kTrace = "/data/strace.txt";
// The state directory of the Android service (android/mirvakd.rc), so that
// the trace names the paths the policy labels.
constexpr const char* kStateDir = "/data/vendor/mirvak";
// Every call that names a path or a descriptor's node, changes a node, sends
// a signal, changes scheduling or limits, loads a module or starts a program.
constexpr const char* kCalls =
    "%file,fchmod,fchown,ioctl,kill,tgkill,tkill,sched_setscheduler,setpriority,prlimit64,setrlimit,"
    "finit_module,init_module,clone,clone3,fork,vfork";

void Ask(UsbRig& rig) {
    int out = open((std::string(kStateDir) + "/OrvanePipe_out").c_str(), O_RDONLY | O_NONBLOCK);
    Sh(std::string("printf '\\003\\001\\104' > ") + kStateDir + "/OrvanePipe_in");
    uint8_t answer[64];
    WaitFor([&] { return out >= 0 && read(out, answer, sizeof answer) > 0; }, 10000, &rig.Dev());
    if (out >= 0)
        close(out);
}

void RunPolicyTrace(Result& r) {
    if (!r.Check(access("/bin/strace", X_OK) == 0, "strace is in the guest"))
        return;
    // A product ID to bind, so that the HID drivers' new_id files are written too.
    std::string settings = UsbSettings();
    settings.insert(settings.find("[String]\n") + 9, "DevPID\t\t0021\n");
    const std::string dir = kStateDir;
    Sh("mkdir -p " + dir);
    if (!r.Check(WriteFile(dir + "/MirvakA.ini", settings), "write " + dir + "/MirvakA.ini"))
        return;
    Sh(std::string("strace -f -qq -y -v -o ") + kTrace + " -e trace=" + kCalls + " /bin/MirvakD -n -s " +
       dir + " -p 0 -d ffffffff </dev/null >/data/daemon.stdout 2>&1 &");
    auto daemonPid = [&dir] {
        const int pid = atoi(ReadFile(dir + "/TouchPID").c_str());
        return pid > 0 && kill(pid, 0) == 0 ? pid : -1;
    };
    if (!r.Check(WaitFor([&] { return daemonPid() > 0; }, 30000), "the daemon runs under strace"))
        return;
    UsbRig rig(sim::UsbMultiTouch());
    for (int round = 0; round < 2 && r.Ok(); ++round) {
        if (!rig.Plug(r))
            return;
        for (const sim::Bytes& p : sim::WideFrame({{0, true, 1000, 1000}}, 4095))
            rig.Send(p);
        rig.WaitTouch([](const MtTracker& t) { return t.Now().size() == 1; });
        Ask(rig);
        rig.Unplug(r);
    }
    const int pid = daemonPid();
    if (pid > 0)
        kill(pid, SIGTERM);
    // strace ends with the daemon and writes the rest of its trace.
    r.Check(WaitFor([] { return Sh("pidof strace >/dev/null") != 0; }, 30000), "the daemon and strace end");
    std::ifstream trace(kTrace);
    std::string line;
    int lines = 0;
    while (std::getline(trace, line)) {
        printf("STRACE %s\n", line.c_str());
        ++lines;
    }
    fflush(stdout);
    r.Check(lines > 50, "the trace holds the daemon's calls (" + std::to_string(lines) + " lines)");
}

}  // namespace

void RegisterPolicyScenarios(std::vector<Scenario>& all) {
    all.push_back({"policy-trace", "every access of the daemon under strace, for the SELinux policy check",
                   true, RunPolicyTrace});
}

}  // namespace guest
