// The orderly stop on a real kernel: SIGTERM lifts every contact on the
// virtual devices before they go, and the daemon ends with status 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {
namespace {

// Gone, or a zombie that nobody has reaped yet (the guest's init may be us).
bool Ended(int pid) {
    waitpid(pid, nullptr, WNOHANG);
    if (kill(pid, 0) != 0)
        return true;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

void RunSigtermStop(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    for (const sim::Bytes& p : sim::WideFrame({{0, true, 1200, 1300}, {1, true, 2200, 2300}}, 4095))
        rig.Send(p);
    bool down = rig.WaitTouch([](const MtTracker& t) { return t.Now().size() == 2; });
    if (!r.Check(down, "two fingers are down before the stop; state " + Describe(rig.Mt().Now())))
        return;
    const int pid = DaemonPid();
    if (!r.Check(pid > 0, "the PID file names the daemon"))
        return;
    rig.AwaitDevicesGone(
        r, [pid] { kill(pid, SIGTERM); }, "SIGTERM");
    r.Check(rig.Mt().Now().empty(),
            "both contacts are lifted before the virtual devices go; last state " + Describe(rig.Mt().Now()));
    r.Check(WaitFor([pid] { return Ended(pid); }, 20000), "the daemon ends after SIGTERM");
    r.Check(access("/data/TouchPID", F_OK) != 0, "the PID file is removed");
    r.Check(DaemonLog().find("MirvakD stopped in order on signal 15") != std::string::npos,
            "the log closes with the orderly stop");
}

}  // namespace

void RegisterStopScenarios(std::vector<Scenario>& all) {
    all.push_back({"sigterm-stop", "SIGTERM with fingers down: lifted before the devices go, status 0", true,
                   RunSigtermStop});
}

}  // namespace guest
