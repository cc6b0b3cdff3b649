// A serial controller of the family on a pty or a tty, for the daemon tier
// and for UARTs. It answers the command protocol at its line rate (silent at
// any other rate) and sends the point packets that lines on standard input
// ask for:
//   down ID X Y | up ID X Y   one point packet (6 bytes above 9600 on RS-232)
//   key INDEX 1|0             a virtual-key report
//   quit
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "SimCarrier.h"
#include "SimReports.h"

namespace {

// A signal handler may portably write little more than this type. The handler sets the flag and
// the main loop does the cleanup.
volatile sig_atomic_t g_Stop = 0;
void OnStop(int) {
    g_Stop = 1;
}

void Usage() {
    fprintf(stderr,
            "usage: mirvak-sim-serial (--pty LINK | --port TTY) [--rate-from TTY] [--link rs232|ps2]\n"
            "       [--rate N] [--type T] [--model M] [--fw V] [--iap 1|2]\n"
            "       [--verify right|wrong-bytes|wrong-variant|silent] [--seconds N]\n");
}

// Returns the master side of a new pty and publishes the slave under the fixed path link, since
// the slave's own name changes from run to run.
int OpenPty(const char* link) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
        return -1;
    const char* slave = ptsname(fd);
    if (!slave)
        return -1;
    // symlink fails if the path exists, so a link left by an earlier run has to go first.
    unlink(link);
    if (symlink(slave, link) != 0) {
        fprintf(stderr, "symlink %s -> %s: %s\n", link, slave, strerror(errno));
        return -1;
    }
    printf("pty %s -> %s\n", link, slave);
    // Into a pipe stdout is block-buffered; without the flush a program waiting for this line
    // would not see it yet.
    fflush(stdout);
    return fd;
}

// Numbers missing from a line stay 0, and a line with an unknown verb is ignored.
void HandleLine(sim::Carrier& c, const std::string& line, bool sixByte) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "down" || verb == "up") {
        sim::Contact p;
        in >> p.id >> p.x >> p.y;
        p.down = verb == "down";
        c.Send(sim::SerialPoint(p, sixByte));
    } else if (verb == "key") {
        int index = 0, pressed = 0;
        in >> index >> pressed;
        c.Send(sim::VirtualKeyReport(0x0A, c.Protocol().Profile().series, index, pressed != 0));
    } else if (verb == "quit") {
        g_Stop = 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    sim::ControllerSpec profile = sim::Rs232Controller(0);
    const char* pty = nullptr;
    const char* port = nullptr;
    const char* rateFrom = nullptr;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each option takes a value, so a last word without one prints the usage and exits with 2.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            Usage();
            return 2;
        }
        ++i;
        if (a == "--pty")
            pty = v;
        else if (a == "--port")
            port = v;
        else if (a == "--rate-from")
            rateFrom = v;
        else if (a == "--link")
            profile.link = strcmp(v, "ps2") == 0 ? sim::Link::Ps2 : sim::Link::Rs232;
        else if (a == "--rate")
            profile.baudRate = atoi(v);
        else if (a == "--type")
            profile.typeName = v;
        else if (a == "--model")
            profile.modelName = v;
        else if (a == "--fw")
            profile.fwVersion = v;
        else if (a == "--iap")
            profile.iapType = uint8_t(atoi(v));
        else if (a == "--seconds")
            seconds = atoi(v);
        else if (a == "--verify") {
            std::string m = v;
            // An unrecognised word falls through to Right.
            profile.verify = m == "silent"          ? sim::VerifyMode::Silent
                             : m == "wrong-bytes"   ? sim::VerifyMode::WrongBytes
                             : m == "wrong-variant" ? sim::VerifyMode::WrongVariant
                                                    : sim::VerifyMode::Right;
        } else {
            Usage();
            return 2;
        }
    }
    // True when both or neither are given: exactly one of --pty and --port must name the line.
    if (!pty == !port) {
        Usage();
        return 2;
    }
    int fd = pty ? OpenPty(pty) : open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "cannot open the line: %s\n", strerror(errno));
        return 1;
    }
    int rateFd = rateFrom ? open(rateFrom, O_RDONLY | O_NOCTTY | O_NONBLOCK) : -1;
    // With these handlers SIGTERM and SIGINT end the loop normally, so the pty link is still
    // removed below.
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    sim::SerialCarrier carrier(profile, fd, rateFd);
    // An end of 0 means no time limit.
    int64_t end = seconds > 0 ? sim::NowMs() + seconds * 1000 : 0;
    std::string pending;
    // Cleared at end of input or on a read error. The controller then keeps answering the host,
    // and the loop stops polling a descriptor that has nothing more to give.
    bool stdinOpen = true;
    while (!g_Stop && (end == 0 || sim::NowMs() < end)) {
        if (stdinOpen) {
            struct pollfd p = {0, POLLIN, 0};
            // A zero timeout keeps a quiet standard input from holding up the protocol side, which
            // Pump serves each round.
            if (poll(&p, 1, 0) > 0) {
                char buf[256];
                ssize_t n = read(0, buf, sizeof buf);
                if (n <= 0) {
                    stdinOpen = false;
                } else {
                    // A read can end in the middle of a line. "down 1 5" followed by "00 600" and
                    // a newline is handled as one command; the tail waits here until its newline
                    // arrives.
                    pending.append(buf, size_t(n));
                    size_t nl;
                    while ((nl = pending.find('\n')) != std::string::npos) {
                        // Worked out anew for each line, so a rate the host changes while the
                        // program runs takes effect at the next point: RS-232 at 19200 sends six
                        // bytes, at 9600 five. PS/2 sends five at whatever rate.
                        bool six = profile.link == sim::Link::Rs232 &&
                                   sim::LineRate(rateFd >= 0 ? rateFd : fd) != 9600;
                        HandleLine(carrier, pending.substr(0, nl), six);
                        pending.erase(0, nl + 1);
                    }
                }
            }
        }
        // A negative result ends the loop but still passes through the cleanup and exits with 0.
        if (carrier.Pump(20) < 0)
            break;
    }
    // Only the link made by OpenPty is removed; a port given with --port is left in place.
    if (pty)
        unlink(pty);
    return 0;
}
