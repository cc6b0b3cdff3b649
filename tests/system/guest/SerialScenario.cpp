// An RS-232 controller on a real UART: the daemon's line (x86: /dev/ttyS1,
// ARM: the PL011 /dev/ttyAMA0) is wired by the VM to a second UART (x86:
// /dev/ttyS2, ARM: a PCI 16550 /dev/ttyS0), where the simulated controller
// listens. It answers only at 57600 baud, which it tells by the settings of
// the daemon's line, so the daemon must find the rate by probing, verify
// the controller and then serve its point packets.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

#include "Rig.h"
#include "Scenarios.h"

namespace guest {

namespace {

// How many bytes the kernel's TCGETS writes: the daemon carries the line
// settings in a record of four 32-bit mode words, the line discipline and
// 19 control characters (36 bytes), which must be the kernel's own.
size_t KernelLineRecordSize(int fd) {
    size_t extent = 0;
    for (uint8_t fill : {uint8_t(0xAA), uint8_t(0x55)}) {
        uint8_t buf[128];
        memset(buf, fill, sizeof buf);
        if (ioctl(fd, TCGETS, buf) != 0)
            return 0;
        for (size_t i = 0; i < sizeof buf; ++i)
            if (buf[i] != fill && i + 1 > extent)
                extent = i + 1;
    }
    return extent;
}

// The daemon's line as the kernel's UART driver holds it once the
// controller is found: raw 8N1 at 57600 baud, receiver on, modem lines
// ignored, no flow control, no input, output or local processing.
void CheckLineSettings(Result& r, int fd) {
    struct termios t;
    if (!r.Check(tcgetattr(fd, &t) == 0, "read the settings of " + DaemonTty()))
        return;
    printf("TERMIOS %s iflag=0x%x oflag=0x%x cflag=0x%x lflag=0x%x speed=%u kernel-record=%zu bytes\n",
           DaemonTty().c_str(), unsigned(t.c_iflag), unsigned(t.c_oflag), unsigned(t.c_cflag),
           unsigned(t.c_lflag), unsigned(cfgetospeed(&t)), KernelLineRecordSize(fd));
    r.Check(cfgetospeed(&t) == B57600 && cfgetispeed(&t) == B57600, "the line runs at 57600 baud");
    r.Check((t.c_cflag & CSIZE) == CS8 && (t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL) &&
                (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0,
            "8N1, receiver on, modem lines and hardware flow control off");
    r.Check((t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK)) == 0 &&
                (t.c_oflag & OPOST) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0,
            "no input, output or local processing");
    r.Check(KernelLineRecordSize(fd) == 36, "the kernel's TCGETS record is the daemon's 36 bytes");
}

// The daemon's line and the controller's, and the daemon started with its
// line as the only serial path.
struct SerialRig {
    int line = -1;
    int daemonSide = -1;
    ~SerialRig() {
        if (daemonSide >= 0)
            close(daemonSide);
        if (line >= 0)
            close(line);
    }
    bool Start(Result& r) {
        if (access("/bin/MirvakD", X_OK) != 0) {
            r.Check(false, "MirvakD is not in the guest (the daemon did not build for this machine)");
            return false;
        }
        line = OpenRawLine(SimTty().c_str());
        daemonSide =
            open(DaemonTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);  // read for its settings only
        if (!r.Check(line >= 0 && daemonSide >= 0, "open " + SimTty() + " and " + DaemonTty()))
            return false;
        std::string settings = SettingsFile("ScanInterface\t\t2\n", "", "");
        const std::string from = "SerialPath\t\tdefault";
        settings.replace(settings.find(from), from.size(), "SerialPath\t\t" + DaemonTty());
        WriteFile("/data/MirvakA.ini", settings);
        StartDaemon("-d ffffffff -p 2");
        return r.Check(WaitFor([] { return DaemonPid() > 0; }, 20000), "the daemon runs");
    }
};

void RunRs232(Result& r) {
    SerialRig rig;
    if (!rig.Start(r))
        return;
    sim::ControllerSpec profile = sim::Rs232Controller(57600);
    sim::SerialCarrier dev(profile, rig.line, rig.daemonSide);
    bool up = WaitFor([] { return InputDeviceExists(kTouchName); }, 90000, &dev);
    if (!r.Check(up,
                 "the daemon finds the controller on " + DaemonTty() + " and creates its virtual devices"))
        return;
    CheckLineSettings(r, rig.daemonSide);
    EventReader touch;
    touch.Open(kTouchName);
    const sim::SimProtocol& p = dev.Protocol();
    r.Check(p.CommandCount(0x31) + p.CommandCount(0x32) >= 1, "the daemon sent the check-device challenge");
    r.Check(p.CommandCount(0x44) >= 1, "the daemon read the firmware version");
    // Setup ends with the tool pipes; after them only the receive loop reads
    // the line, so point packets sent now wait for it.
    WaitFor([] { return access("/data/OrvanePipe_out", F_OK) == 0; }, 20000, &dev);

    MtTracker mt;
    auto sendPoint = [&](bool down, int x, int y) {
        dev.Send(sim::SerialPoint({0, down, x, y}, true));
        dev.PumpUntil([] { return false; }, 40);
    };
    sendPoint(true, 1000, 1000);
    sendPoint(true, 1400, 1200);
    sendPoint(false, 1400, 1200);
    // Serial Y runs the other way: the daemon turns it into 4094 - y.
    bool ok = WaitFor(
        [&] {
            touch.Drain();
            mt.Apply(touch.Events());
            const auto& f = mt.Frames();
            size_t k = 0;
            for (const Frame& fr : f) {
                if (k == 0 && fr.count(0) && fr.at(0).x == 1000 && fr.at(0).y == 3094)
                    k = 1;
                else if (k == 1 && fr.count(0) && fr.at(0).x == 1400 && fr.at(0).y == 2894)
                    k = 2;
                else if (k == 2 && fr.empty())
                    k = 3;
            }
            return k == 3;
        },
        20000, &dev);
    std::string frames;
    for (const Frame& f : mt.Frames())
        frames += Describe(f) + " ";
    r.Check(ok,
            "the serial touch goes down at (1000,3094), moves to (1400,2894) and lifts; frames: " + frames);

    std::string log = DaemonLog();
    r.Check(log.find("Baudrate [9600]") != std::string::npos &&
                log.find("Baudrate [19200]") != std::string::npos &&
                log.find("Baudrate [57600]") != std::string::npos,
            "the probe tried 9600, 19200 and 57600");
    r.Check(log.find("SecurityCheck: Security Pass. Check success.") != std::string::npos,
            "the controller passed verification");
    r.Check(log.find("Found a RS232 device at port [" + DaemonTty() + "]") != std::string::npos,
            "the daemon reports the RS-232 controller at " + DaemonTty());
}

// A controller that answers the challenge with the right bytes under the
// wrong command byte, and its IAP query as application firmware in the form
// the device setup reads (sub-code 0x04): it must never be accepted, neither
// as verified nor as a boot loader.
void RunRs232Unverified(Result& r) {
    SerialRig rig;
    if (!rig.Start(r))
        return;
    sim::ControllerSpec profile = sim::Rs232Controller(57600);
    profile.verify = sim::VerifyMode::WrongVariant;
    sim::SerialCarrier dev(profile, rig.line, rig.daemonSide);
    bool rejected = WaitFor(
        [] { return DaemonLog().find("failed to check device [" + DaemonTty() + "].") != std::string::npos; },
        90000, &dev);
    r.Check(rejected, "the daemon rejects the port after probing every rate");
    const sim::SimProtocol& p = dev.Protocol();
    r.Check(p.CommandCount(0x31) + p.CommandCount(0x32) >= 1 && p.CommandCount(0x39) >= 1,
            "the controller heard the challenge and the IAP query at its rate");
    r.Check(DaemonLog().find("SecurityCheck: Security Cmd Dismatch. Failed.") != std::string::npos,
            "the answer under command byte 0x32 is refused");
    r.Check(!InputDeviceExists(kTouchName) && !InputDeviceExists("YRVE virtual device"),
            "no virtual device is created for it");
}

}  // namespace

void RegisterSerialScenarios(std::vector<Scenario>& all) {
    all.push_back({"rs232", "an RS-232 controller at 57600 found by probing, verified, its touches received",
                   true, RunRs232});
    all.push_back({"rs232-unverified", "an RS-232 controller that fails the challenge is never accepted",
                   true, RunRs232Unverified});
}

}  // namespace guest
