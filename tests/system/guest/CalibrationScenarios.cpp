// Calibration on a real kernel: a CalibrationMatrix in the block moves the
// points of a real touch stream and SIGHUP swaps it while the controller is
// served; mirvakctl calibrate draws its targets on a framebuffer (the
// guest's own, or a file standing for one through the display seam), the
// simulated controller touches where the crosses were drawn through a skewed
// transform, and afterwards its touches land on their targets.
#include <fcntl.h>
#include <linux/fb.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Rig.h"
#include "Scenarios.h"
#include "SimReports.h"

namespace guest {

namespace {

const char kCtl[] = "/bin/mirvakctl";
const char kCalibrateOut[] = "/tmp/calibrate.out";
const char kFramebuffer[] = "/dev/fb0";

void Stroke(UsbRig& rig, int x, int y) {
    for (int i = 0; i < 3; ++i) {
        for (const sim::Bytes& p : sim::WideFrame({{0, true, x, y}}, 4095))
            rig.Send(p);
        rig.Serve(30);
    }
    for (const sim::Bytes& p : sim::WideFrame({{0, false, x, y}}, 4095))
        rig.Send(p);
    rig.Serve(40);
}

// Where the touch device put the touch at (x, y) of the controller: its last
// position while down. false when no touch came.
bool TouchAt(UsbRig& rig, int x, int y, Touch& seen) {
    rig.ResetTrackers();
    Stroke(rig, x, y);
    bool lifted = rig.WaitTouch([&](const MtTracker& t) {
        bool down = false;
        for (const Frame& f : t.Frames()) {
            auto it = f.find(0);
            if (it != f.end())
                seen = it->second, down = true;
        }
        return down && t.Now().empty();
    });
    return lifted;
}

std::string Pair(const Touch& t) {
    return "(" + std::to_string(t.x) + "," + std::to_string(t.y) + ")";
}

void RunMatrixAndReload(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r, UsbSettings("CalibrationMatrix\t0.5,0,0.25,0,0.5,0.25\n")) || !rig.Plug(r))
        return;
    // 0.5 · (1000, 3000) + 0.25 · 4095, rounded.
    Touch seen;
    r.Check(TouchAt(rig, 1000, 3000, seen) && seen == Touch{1524, 2524},
            "the matrix in the block moves (1000,3000) to (1524,2524); seen " + Pair(seen));
    const int nodes = CountInputDevices(kTouchName);

    // The block edited while served, and SIGHUP: a small turn about the centre.
    WriteFile("/data/MirvakA.ini",
              UsbSettings("CalibrationMatrix\t0.999391,-0.034899,0.017754,0.034899,0.999391,-0.017145\n"));
    kill(DaemonPid(), SIGHUP);
    r.Check(WaitFor(
                [] {
                    return DaemonLog().find(
                               "applied: CalibrationMatrix 0.5,0,0.25,0,0.5,0.25 -> "
                               "0.999391,-0.034899,0.017754,0.034899,0.999391,-0.017145") !=
                           std::string::npos;
                },
                20000, &rig.Dev()),
            "the daemon logs the new matrix after SIGHUP");
    r.Check(TouchAt(rig, 1000, 3000, seen) && seen == Touch{967, 2963},
            "after SIGHUP (1000,3000) follows the new matrix to (967,2963); seen " + Pair(seen));
    const std::string log = DaemonLog();
    r.Check(CountInputDevices(kTouchName) == nodes && log.find("Setup Done") == log.rfind("Setup Done"),
            "the reload made no new touch device and set nothing up again");
}

// The framebuffer the targets are drawn on: the guest's own when its kernel
// has one, else a regular file that the display seam takes for one.
struct Screen {
    bool ok = false;
    bool file = false;
    unsigned width = 0, height = 0, bytes = 0, line = 0;
};

Screen PrepareScreen() {
    Screen s;
    int fd = open(kFramebuffer, O_RDWR);
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    if (fd >= 0 && ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 &&
        (var.bits_per_pixel == 16 || var.bits_per_pixel == 32)) {
        s = Screen{true, false, var.xres, var.yres, var.bits_per_pixel / 8, fix.line_length};
        close(fd);
        return s;
    }
    if (fd >= 0)
        close(fd);
    unlink(kFramebuffer);
    s = Screen{true, true, 320, 240, 4, 320 * 4};
    std::string black(size_t(s.line) * s.height, '\0');
    s.ok = WriteFile(kFramebuffer, black);
    setenv("MIRVAK_FB_GEOMETRY", "320x240x32", 1);
    return s;
}

// The centre of the white pixels on the screen, as fractions of its size.
bool FindCross(const Screen& s, double& fx, double& fy) {
    int fd = open(kFramebuffer, O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<unsigned char> row(s.line);
    double sx = 0, sy = 0;
    long n = 0;
    for (unsigned y = 0; y < s.height; ++y) {
        if (pread(fd, row.data(), row.size(), off_t(y) * s.line) != ssize_t(row.size()))
            break;
        for (unsigned x = 0; x < s.width; ++x) {
            if (row[size_t(x) * s.bytes] == 0xff)
                sx += x, sy += y, ++n;
        }
    }
    close(fd);
    if (n == 0)
        return false;
    fx = sx / n / (s.width - 1);
    fy = sy / n / (s.height - 1);
    return true;
}

// The skewed controller: where it reports a touch at panel point (x, y).
void Skew(double x, double y, int& rx, int& ry) {
    rx = int(lround(0.93 * x + 0.04 * y + 0.02 * 4095));
    ry = int(lround(-0.03 * x + 1.05 * y - 0.04 * 4095));
}

int Targets(const char* path) {
    const std::string out = ReadFile(path);
    int n = 0;
    for (size_t at = out.find("target "); at != std::string::npos; at = out.find("target ", at + 1))
        ++n;
    return n;
}

void RunCalibrate(Result& r) {
    UsbRig rig(sim::UsbMultiTouch());
    if (!rig.StartDaemon(r) || !rig.Plug(r))
        return;
    const Screen screen = PrepareScreen();
    if (!r.Check(screen.ok, "a framebuffer to draw on"))
        return;
    r.Check(WaitFor(
                [] {
                    const std::string status = ReadFile("/data/MirvakStatus");
                    return status.find("touch_event=") != std::string::npos &&
                           status.find("touch_event=-1") == std::string::npos;
                },
                20000, &rig.Dev()),
            "the status file names the touch device");
    unlink(kCalibrateOut);
    const pid_t ctl = fork();
    if (ctl == 0) {
        if (freopen(kCalibrateOut, "w", stdout))
            dup2(fileno(stdout), 2);
        execl(kCtl, "mirvakctl", "calibrate", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    int touched = 0;
    bool ended = false;
    for (int turns = 0; turns < 3000 && !ended; ++turns) {
        rig.Serve(20);
        ended = waitpid(ctl, &status, WNOHANG) == ctl;
        if (ended || Targets(kCalibrateOut) <= touched)
            continue;
        double fx = 0, fy = 0;
        if (!r.Check(FindCross(screen, fx, fy), "target " + std::to_string(touched + 1) + " is drawn"))
            break;
        int rx, ry;
        Skew(fx * 4095, fy * 4095, rx, ry);
        Stroke(rig, rx, ry);
        ++touched;
    }
    if (!ended) {
        kill(ctl, SIGKILL);
        waitpid(ctl, &status, 0);
    }
    const std::string said = ReadFile(kCalibrateOut);
    if (!r.Check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && touched == 5,
                 "mirvakctl calibrate takes five touches and ends with 0; it said: " + said))
        return;
    r.Check(ReadFile("/data/MirvakA.ini").find("CalibrationMatrix\t\t") != std::string::npos,
            "the matrix is in the block");
    r.Check(WaitFor([] { return DaemonLog().find("applied: CalibrationMatrix") != std::string::npos; }, 20000,
                    &rig.Dev()),
            "the daemon applied it at the SIGHUP");
    // Touches through the skew now land on the points meant, within 0.5 %.
    const double points[][2] = {{600, 700}, {3500, 500}, {2047, 2047}, {900, 3300}, {3300, 3600}};
    for (const auto& p : points) {
        int rx, ry;
        Skew(p[0], p[1], rx, ry);
        Touch seen;
        const bool got = TouchAt(rig, rx, ry, seen);
        const double error = std::hypot(seen.x - p[0], seen.y - p[1]) * 100 / 4095;
        char what[200];
        snprintf(what, sizeof what, "a touch meant for (%.0f,%.0f) lands at %s, %.2f %% off (at most 0.5 %%)",
                 p[0], p[1], Pair(seen).c_str(), error);
        r.Check(got && error <= 0.5, what);
    }
}

}  // namespace

void RegisterCalibrationScenarios(std::vector<Scenario>& all) {
    all.push_back({"calibration-matrix",
                   "a CalibrationMatrix moves a real touch stream; SIGHUP swaps it while served", true,
                   RunMatrixAndReload});
    all.push_back({"calibrate", "mirvakctl calibrate on a framebuffer against a skewed controller", true,
                   RunCalibrate});
}

}  // namespace guest
