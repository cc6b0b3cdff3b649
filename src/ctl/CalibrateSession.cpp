// The interactive calibration and the write of its result: the controller
// from the status file, its block from the settings file, the targets on
// the framebuffer (or in words), the touches from its touch device, then the
// block rewritten and the daemon sent SIGHUP.
#include "ctl/CalibrateSession.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/Platform.h"
#include "config/DeviceBlocks.h"
#include "ctl/CalibrateCommand.h"
#include "ctl/CalibrationTargets.h"
#include "ctl/TextFile.h"
#include "device/DeviceRules.h"
#include "device/StatusRecord.h"

namespace {

#ifdef __ANDROID__
constexpr const char* kFramebufferPath = "/dev/graphics/fb0";
#else
constexpr const char* kFramebufferPath = "/dev/fb0";
#endif
// How long each target waits for its touch.
constexpr int kTouchWaitMs = 60000;

// ---- the controller and its block ----

int ReadSmallFile(const char* logical, char* text, size_t size, size_t* length) {
    // HostPath turns the logical path into the one to open; a path it cannot resolve counts as a
    // failed read.
    plat::HostPath host(logical);
    const ssize_t got = host.Result() == 0 ? ReadTextFile(host.c_str(), text, size) : -1;
    if (got < 0)
        return -1;
    *length = size_t(got);
    return 0;
}

// The served controller of block device (-1: the first one served).
int FindController(int device, DaemonStatus& status, const ControllerStatus** found, FILE* err) {
    // On success *found points into the caller's status, which must therefore outlive every use of
    // the controller.
    static char text[kStatusFileMax];
    size_t length = 0;
    if (ReadSmallFile(kStatusFilePath, text, sizeof(text), &length) != 0 ||
        ParseDaemonStatus(text, length, &status) != 0) {
        fprintf(err, "mirvakctl calibrate: no daemon status in %s: is MirvakD running?\n", kStatusFilePath);
        return -1;
    }
    for (int i = 0; i < status.controllerCount; ++i) {
        const ControllerStatus& c = status.controllers[i];
        // A controller without a parameter block has nowhere to keep a matrix, so it is passed
        // over even when it is served and no block was asked for.
        if (strcmp(c.state, "served") == 0 && c.block >= 0 && (device < 0 || c.block == device)) {
            *found = &c;
            return 0;
        }
    }
    if (device < 0)
        fprintf(err, "mirvakctl calibrate: the daemon serves no controller with a parameter block\n");
    else
        fprintf(err, "mirvakctl calibrate: the daemon serves no controller of parameter block %d\n", device);
    return -1;
}

// The settings text, whole, and the block's parameters as the daemon reads them.
int ReadBlock(int figure, TextBuffer& text, DevParam& param, FILE* err) {
    // On success the caller owns text and must free it; when the block is not found it is freed
    // here.
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    const int loaded = file ? LoadWholeFile(file, text) : -1;
    if (file)
        FileCloseUnlock(file, IniFileLock);
    if (loaded != 0) {
        fprintf(err, "mirvakctl calibrate: cannot read %s: %s\n", kIniFilePath, strerror(errno));
        return -1;
    }
    // The defaults must go in before the block is read, or they would overwrite the values taken
    // from it.
    SetDevParamDefaults(param, 0);
    if (!ReadDeviceBlock(text.data, text.length, figure, param)) {
        fprintf(err, "mirvakctl calibrate: %s has no block [Device_No.%d]\n", kIniFilePath, figure);
        FreeTextBuffer(text);
        return -1;
    }
    return 0;
}

// ---- the display ----

struct Display {
    // Stays -1 until OpenDisplay has accepted the geometry.
    int fd = -1;
    uint32_t width = 0, height = 0, bytesPerPixel = 0, lineLength = 0;
};

// A regular file at the framebuffer's path stands for one whose geometry
// MIRVAK_FB_GEOMETRY gives ("WIDTHxHEIGHTxBITS"): the seam through which a
// machine without a framebuffer is tested.
int OpenDisplay(Display& display) {
    display.fd = -1;
    plat::HostPath host(kFramebufferPath);
    const int fd = host.Result() == 0 ? open(host.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return -1;
    struct stat info;
    unsigned width = 0, height = 0, bits = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const char* geometry = getenv("MIRVAK_FB_GEOMETRY");
        // All three numbers are required. "800x480x32" gives rows of 800 * 4 = 3200 bytes without
        // padding.
        if (!geometry || sscanf(geometry, "%ux%ux%u", &width, &height, &bits) != 3) {
            close(fd);
            return -1;
        }
        display.lineLength = width * (bits / 8);
    } else {
        // The row length comes from the driver and is not computed from the width, because a
        // framebuffer may pad its rows.
        struct fb_var_screeninfo var;
        struct fb_fix_screeninfo fix;
        if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
            close(fd);
            return -1;
        }
        width = var.xres;
        height = var.yres;
        bits = var.bits_per_pixel;
        display.lineLength = fix.line_length;
    }
    // The bound of 16384 pixels at no more than 4 bytes each is the size of the row buffer in
    // FillRow; raising one without the other would let memset run past the buffer.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        (bits != 16 && bits != 24 && bits != 32)) {
        close(fd);
        return -1;
    }
    display.fd = fd;
    display.width = width;
    display.height = height;
    display.bytesPerPixel = bits / 8;
    return 0;
}

// Fills pixels x0 up to but not including x1 of row y, clipped at the right and bottom edges. x1
// must be greater than x0, since the unsigned difference would wrap. One byte value fills whole
// pixels, which suits only black (0) and white (0xff) whatever the pixel layout.
void FillRow(const Display& d, uint32_t y, uint32_t x0, uint32_t x1, uint8_t value) {
    static uint8_t row[16384 * 4];
    if (y >= d.height || x0 >= d.width)
        return;
    if (x1 > d.width)
        x1 = d.width;
    const size_t bytes = size_t(x1 - x0) * d.bytesPerPixel;
    memset(row, value, bytes);
    // The row offset uses lineLength, padding included. With 3200 bytes a row and 4 a pixel, y 2
    // and x0 10 give 6400 + 40 = 6440.
    if (pwrite(d.fd, row, bytes, off_t(y) * d.lineLength + off_t(x0) * d.bytesPerPixel) < 0) {
        // a display that takes no more pixels shows less; the touches still count
    }
}

// A white cross of 41 pixels, 3 wide, at (fx, fy) of the screen on black.
void DrawTarget(const Display& d, double fx, double fy) {
    for (uint32_t y = 0; y < d.height; ++y)
        FillRow(d, y, 0, d.width, 0);
    // fx and fy are fractions of the screen, 0 for the first pixel and 1 for the last, hence the
    // width less one. On 800 pixels 0.1 gives 79.9, rounded to 80.
    const long cx = lround(fx * (d.width - 1));
    const long cy = lround(fy * (d.height - 1));
    for (long y = cy - 20; y <= cy + 20; ++y) {
        // A negative row would turn into a huge unsigned one, so it is skipped here; rows below
        // the screen are dropped by FillRow.
        if (y < 0)
            continue;
        // The upright bar covers cx - 1 to cx + 1, the end cx + 2 being exclusive. The start is
        // held at 0 because a target at the left edge would otherwise wrap when cast.
        const uint32_t from = uint32_t(cx > 1 ? cx - 1 : 0);
        FillRow(d, uint32_t(y), from, uint32_t(cx + 2), 0xff);
    }
    for (long y = cy - 1; y <= cy + 1; ++y) {
        if (y >= 0)
            FillRow(d, uint32_t(y), uint32_t(cx > 20 ? cx - 20 : 0), uint32_t(cx + 21), 0xff);
    }
    fsync(d.fd);
}

void ClearDisplay(const Display& d) {
    for (uint32_t y = 0; y < d.height; ++y)
        FillRow(d, y, 0, d.width, 0);
    fsync(d.fd);
}

// ---- the touches ----

int OpenTouchDevice(const ControllerStatus& controller, FILE* err) {
    // Checked first, as a negative number would make a meaningless event path.
    if (controller.touchEvent < 0) {
        fprintf(err, "mirvakctl calibrate: the status file names no touch device for %s\n", controller.port);
        return -1;
    }
    char logical[64];
    snprintf(logical, sizeof(logical), "/dev/input/event%d", controller.touchEvent);
    plat::HostPath host(logical);
    // Non-blocking, so that a read after poll with nothing to deliver returns EAGAIN to ReadTouch
    // and cannot outlast its time limit.
    const int fd = host.Result() == 0 ? open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        fprintf(err, "mirvakctl calibrate: cannot open %s: %s\n", logical, strerror(errno));
    return fd;
}

// The monotonic clock keeps the wait the same length when the system time is set meanwhile.
int64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The next whole touch (down, held, lifted): its average position. -1 when
// none ended within the wait.
int ReadTouch(int fd, double& x, double& y) {
    TouchFollower follower;
    StartTouchFollower(follower);
    // The deadline is fixed once and each poll gets only what is left, so a steady stream of
    // events cannot prolong the wait. A finger still down when it passes counts as no touch.
    const int64_t until = NowMs() + kTouchWaitMs;
    for (;;) {
        const int64_t left = until - NowMs();
        if (left <= 0)
            return -1;
        struct pollfd wait = {fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero from poll is the timeout; the error bits cover a device that went away, which would
        // otherwise wake poll again and again.
        if (ready <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
        struct input_event events[64];
        const ssize_t got = read(fd, events, sizeof(events));
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return -1;
        // One read can bring several events; the follower carries its state across reads, so a
        // touch may span any number of them.
        for (size_t i = 0; i < size_t(got) / sizeof(events[0]); ++i) {
            if (FollowTouchEvent(follower, events[i], &x, &y))
                return 0;
        }
    }
}

// Shows each target, reads its touch and takes it back to the matrix's coordinates.
int CollectTouches(const DevParam& param, int touchFd, CalibPoint (&points)[kCalibTargets], FILE* out,
                   FILE* err) {
    Display display;
    // A missing display does not end the session: the same targets are then given only as
    // percentages of the screen.
    const bool shown = OpenDisplay(display) == 0;
    if (shown)
        fprintf(out, "Touch the centre of each cross on %s (%ux%u) and lift.\n", kFramebufferPath,
                display.width, display.height);
    else
        fprintf(out, "No framebuffer at %s: touch each target where the listing places it.\n",
                kFramebufferPath);
    int result = 0;
    for (int i = 0; i < kCalibTargets && result == 0; ++i) {
        double tx, ty, fx, fy;
        CalibTarget(i, tx, ty);
        // The target is known in the matrix's coordinates, and param is used to find where it
        // appears on the screen. Both the cross and the printed percentages come from this one
        // result, so they agree.
        PanelToScreen(param, tx, ty, fx, fy);
        if (shown)
            DrawTarget(display, fx, fy);
        fprintf(out, "target %d of %d: %.1f %% of the width, %.1f %% of the height\n", i + 1, kCalibTargets,
                fx * 100, fy * 100);
        fflush(out);
        double ex, ey, x, y;
        // The time limit applies to each target separately, and the first failure ends the loop
        // with the later points unset; the caller must not fit them.
        if (ReadTouch(touchFd, ex, ey) != 0) {
            fprintf(err, "mirvakctl calibrate: no touch on target %d within %d s\n", i + 1,
                    kTouchWaitMs / 1000);
            result = -1;
        } else if (EventToMatrixInput(param, ex, ey, x, y) != 0) {
            fprintf(err, "mirvakctl calibrate: the matrix in force cannot be undone\n");
            result = -1;
        } else {
            // The touched position has the matrix in force taken out, so the fit runs from raw
            // matrix input to target. The new matrix can then replace the old one; fitting the
            // events as they came would give only a correction on top of it.
            points[i] = CalibPoint{x, y, tx, ty};
        }
    }
    // Reached after a failure too, so no cross stays on the screen and the descriptor is closed.
    if (shown) {
        ClearDisplay(display);
        close(display.fd);
    }
    return result;
}

// ---- the result ----

int WriteMatrix(int figure, const double (&matrix)[kCalibCoefficients], FILE* out, FILE* err) {
    char word[160];
    FormatCalibration(matrix, word, sizeof(word));
    // The rewrite wants IniFileLock held: the read and the write are one step.
    static pthread_mutex_t readLock = PTHREAD_MUTEX_INITIALIZER;
    // Held from before the read until after the rewrite, so that no other holder of the lock can
    // change the file in between and have its change overwritten. FileOpenLocked gets the separate
    // readLock because this thread already holds IniFileLock.
    pthread_mutex_lock(&IniFileLock);
    FILE* file = FileOpenLocked(kIniFilePath, "r", readLock);
    TextBuffer text{nullptr, 0};
    int result = file ? LoadWholeFile(file, text) : -1;
    if (file)
        FileCloseUnlock(file, readLock);
    char* edited = nullptr;
    size_t editedLength = 0;
    if (result == 0) {
        // Room for the whole old text plus a complete new line, which is needed when the block has
        // no CalibrationMatrix line to replace.
        const size_t size = text.length + strlen(word) + kCalibLineExtra;
        edited = static_cast<char*>(malloc(size));
        result = edited
                     ? SetBlockCalibration(text.data, text.length, figure, word, edited, size, &editedLength)
                     : -1;
        // The rewrite is tried only after the edit succeeded, so a block that is missing or not
        // closed leaves the file as it was. Its result becomes the result of the function.
        if (result != 0)
            fprintf(err, "mirvakctl calibrate: %s has no closed block [Device_No.%d]\n", kIniFilePath,
                    figure);
        else if ((result = RewriteSettingsFile(edited, editedLength, editedLength, nullptr, nullptr)) != 0)
            fprintf(err, "mirvakctl calibrate: writing %s failed: %s\n", kIniFilePath, strerror(errno));
    } else {
        fprintf(err, "mirvakctl calibrate: cannot read %s: %s\n", kIniFilePath, strerror(errno));
    }
    pthread_mutex_unlock(&IniFileLock);
    // edited is still null when the file could not be read, which free accepts.
    free(edited);
    if (text.data)
        FreeTextBuffer(text);
    if (result == 0)
        fprintf(out, "wrote CalibrationMatrix %s into [Device_No.%d] of %s\n", word, figure, kIniFilePath);
    return result;
}

// SIGHUP to the daemon the status file names, when it is MirvakD.
void AskDaemonToApply(int32_t pid, FILE* out) {
    // The status file can outlive its daemon and the number may since belong to another process,
    // so the process name is compared before the signal is sent.
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/comm", int(pid));
    char name[32] = "";
    // A pid of 0 or below leaves name empty, so the comparison fails and kill is not reached; kill
    // would take such a number as a process group or as every process.
    FILE* comm = pid > 0 ? fopen(path, "re") : nullptr;
    if (comm) {
        if (!fgets(name, sizeof(name), comm))
            name[0] = '\0';
        fclose(comm);
    }
    // The kernel ends the name with a newline, which would make the comparison fail.
    name[strcspn(name, "\n")] = '\0';
    if (strcmp(name, "MirvakD") == 0 && kill(pid, SIGHUP) == 0)
        fprintf(out, "asked MirvakD (PID %d) to apply it\n", int(pid));
    else
        fprintf(out, "MirvakD does not run: the matrix applies at its next start\n");
}

// Reads the status anew, because the points file route has not read it and a daemon restarted
// during the touches has a new pid. Returns -1 when there is no usable status, which
// AskDaemonToApply treats as not running.
int32_t DaemonPid() {
    static char text[kStatusFileMax];
    static DaemonStatus status;
    size_t length = 0;
    if (ReadSmallFile(kStatusFilePath, text, sizeof(text), &length) != 0 ||
        ParseDaemonStatus(text, length, &status) != 0)
        return -1;
    return status.pid;
}

}  // namespace

// Succeeds once the matrix is in the file: a daemon that cannot be signalled changes only the
// message, not the result.
int StoreCalibration(int figure, const double (&matrix)[kCalibCoefficients], FILE* out, FILE* err) {
    if (WriteMatrix(figure, matrix, out, err) != 0)
        return -1;
    AskDaemonToApply(DaemonPid(), out);
    return 0;
}

int RunCalibrationSession(int device, FILE* out, FILE* err) {
    // controller points into this record, so it must stay valid through the calls below.
    static DaemonStatus status;
    const ControllerStatus* controller = nullptr;
    if (FindController(device, status, &controller, err) != 0)
        return CALIBRATE_USAGE;
    // Taken from the controller and not from device, which is -1 when the first served one was
    // chosen.
    const int figure = controller->block;
    TextBuffer text;
    DevParam param;
    if (ReadBlock(figure, text, param, err) != 0)
        return CALIBRATE_USAGE;
    // Only param is needed from here on. WriteMatrix reads the file again, so settings changed
    // while the user was touching targets are kept.
    FreeTextBuffer(text);
    const int touchFd = OpenTouchDevice(*controller, err);
    if (touchFd < 0)
        return CALIBRATE_USAGE;
    fprintf(out, "Calibrating %s, [Device_No.%d]\n", controller->port, figure);
    CalibPoint points[kCalibTargets];
    const int collected = CollectTouches(param, touchFd, points, out, err);
    close(touchFd);
    if (collected != 0)
        return CALIBRATE_USAGE;
    double matrix[kCalibCoefficients];
    // A fit that fails returns before anything is written, so the block keeps its present matrix.
    if (ReportCalibrationFit(points, kCalibTargets, matrix, out, err) != 0)
        return CALIBRATE_UNUSABLE;
    if (StoreCalibration(figure, matrix, out, err) != 0)
        return CALIBRATE_USAGE;
    return CALIBRATE_DONE;
}
