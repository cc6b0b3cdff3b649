// A PS/2 controller whose port hangs up with a finger down, on the guest's
// real kernel (evdev judges the lift and the removal). The guest has no serio
// port that a simulated controller can sit behind: serio_raw binds only to
// i8042 ports (the VM's are QEMU's own keyboard and mouse), the serport line
// discipline registers its ports as RS-232 ones, which serio_raw refuses even
// when bound by hand, and Debian's kernel has no userio. So the port is a pty
// linked at /dev/serio_raw0, raw as a serio node is, with the controller on
// its master side; closing the master is the hang-up (the daemon's reads fail
// and its port reports POLLHUP, as a disconnected serio_raw node does) and
// the link goes with it, as the node does.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {

namespace {

constexpr const char* kPort = "/dev/serio_raw0";

// The controller's side of the port and the line held open for it.
struct Ps2Port {
    int master = -1;
    int held = -1;
    std::unique_ptr<sim::SerialCarrier> dev;
    ~Ps2Port() { HangUp(); }
    bool Plug(Result& r) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char* slave =
            master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
        held = slave ? open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
        // The daemon, started by a shell, must not hold the controller's side
        // open: the master's close would then hang nothing up.
        for (int fd : {master, held})
            if (fd >= 0)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        struct termios t;
        if (held >= 0 && tcgetattr(held, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(held, TCSANOW, &t);
        }
        if (!r.Check(held >= 0 && symlink(slave, kPort) == 0, "a pty stands at /dev/serio_raw0"))
            return false;
        dev.reset(new sim::SerialCarrier(sim::Ps2Controller(), master));
        return true;
    }
    void HangUp() {
        dev.reset();
        unlink(kPort);
        for (int* fd : {&master, &held}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
};

bool TouchAt(EventReader& touch, MtTracker& mt, sim::SerialCarrier& dev, int x, int y) {
    return WaitFor(
        [&] {
            touch.Drain();
            mt.Apply(touch.Events());
            const Frame& now = mt.Now();
            return now.size() == 1 && now.begin()->second.x == x && now.begin()->second.y == y;
        },
        20000, &dev);
}

// Up to the receive loop: both virtual devices there, the tool pipes made.
bool Served(Result& r, sim::SerialCarrier& dev, const std::string& what) {
    if (!r.Check(WaitFor([] { return InputDeviceExists(kTouchName); }, 90000, &dev), what))
        return false;
    return WaitFor([] { return access("/data/OrvanePipe_out", F_OK) == 0; }, 20000, &dev);
}

void RunPs2HangUp(Result& r) {
    if (!r.Check(access("/bin/MirvakD", X_OK) == 0, "MirvakD is in the guest"))
        return;
    Ps2Port port;
    if (!port.Plug(r))
        return;
    WriteFile("/data/MirvakA.ini", SettingsFile("ScanInterface\t\t3\n", "", ""));
    StartDaemon("-d ffffffff -p 2");
    if (!Served(r, *port.dev, "the daemon finds the PS/2 controller and creates its virtual devices"))
        return;
    EventReader touch;
    touch.Open(kTouchName);
    MtTracker mt;
    port.dev->Send(sim::SerialPoint({0, true, 1000, 3000}, false));
    // PS/2 Y runs upwards: the daemon turns it into 4094 - y.
    if (!r.Check(TouchAt(touch, mt, *port.dev, 1000, 1094), "the finger is down at (1000,1094)"))
        return;

    const auto hungUp = std::chrono::steady_clock::now();
    DrainUntilGone(
        {&touch}, [&] { port.HangUp(); }, 20000);
    mt.Apply(touch.Events());
    const bool lifted = mt.Now().empty();
    const long liftMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hungUp)
            .count());
    std::printf("MIRVAK-GUEST the lift came %ld ms after the hang-up\n", liftMs);
    r.Check(lifted, "the finger is lifted after the hang-up; last state " + Describe(mt.Now()));
    r.Check(WaitFor([] { return !InputDeviceExists(kTouchName) && !InputDeviceExists(kPenName); }, 20000),
            "the hung-up controller's virtual devices are gone");
    r.Check(DaemonLog().find("PS2 Device [/dev/serio_raw0] is removed") != std::string::npos,
            "the daemon removes the device of /dev/serio_raw0");
    touch.Close();

    // The controller back on the port.
    if (!port.Plug(r) || !Served(r, *port.dev, "the controller back on the port is found again"))
        return;
    EventReader again;
    again.Open(kTouchName);
    MtTracker mt2;
    port.dev->Send(sim::SerialPoint({0, true, 2000, 2000}, false));
    r.Check(TouchAt(again, mt2, *port.dev, 2000, 2094), "the returned controller's touch comes through");
}

}  // namespace

void RegisterPs2Scenarios(std::vector<Scenario>& all) {
    all.push_back({"ps2-hangup",
                   "a PS/2 port hangs up with a finger down: lifted, devices gone; back on the port: served",
                   true, RunPs2HangUp});
}

}  // namespace guest
