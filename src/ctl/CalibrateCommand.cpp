// mirvakctl calibrate: the command line, the points file and the report of
// a fit. The touches on a display and the write into the block are in
// CalibrateSession.cpp.
#include "ctl/CalibrateCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctl/CalibrateSession.h"
#include "ctl/CalibrationFit.h"

namespace {

constexpr size_t kMaxPointsFile = 64 * 1024;
constexpr size_t kMaxPoints = 256;

// Returns the exit status, so a caller can report the problem and leave in one statement.
int Usage(FILE* err, const char* problem) {
    fprintf(err, "mirvakctl calibrate: %s\n", problem);
    fprintf(err, "%s", kCalibrateUsage);
    return CALIBRATE_USAGE;
}

// The whole file, at most kMaxPointsFile bytes; -1 with the reason in err.
int ReadPointsFile(const char* path, char* text, size_t size, size_t* length, FILE* err) {
    // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO; the S_ISREG test
    // then refuses it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fprintf(err, "mirvakctl calibrate: cannot read %s: %s\n", path,
                fd < 0 ? strerror(errno) : "not a regular file");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // size is one byte more than the limit, and filling the buffer is the sign of a file that is
    // too large. With size 65537, a file of 65536 bytes stops at got 65536 and is taken, while one
    // byte more makes got equal size and is refused.
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (got += size_t(n)) == size)
            break;
    }
    close(fd);
    if (got == size) {
        fprintf(err, "mirvakctl calibrate: %s is larger than %zu bytes\n", path, size - 1);
        return -1;
    }
    *length = got;
    return 0;
}

// device >= 0 also writes the matrix into that block and has the daemon apply it.
int RunPointsFile(const char* path, int device, FILE* out, FILE* err) {
    // Static storage keeps the 64 KB text, and the points below, off the stack; a second call
    // reuses both.
    static char text[kMaxPointsFile + 1];
    size_t length = 0;
    if (ReadPointsFile(path, text, sizeof(text), &length, err) != 0)
        return CALIBRATE_USAGE;
    static CalibPoint points[kMaxPoints];
    size_t count = 0;
    int badLine = 0;
    if (ParseCalibPoints(text, length, points, kMaxPoints, &count, &badLine) != 0) {
        fprintf(err,
                "mirvakctl calibrate: %s:%d: not \"touchedX touchedY targetX targetY\" in 0..4095 "
                "(or more than %zu points)\n",
                path, badLine, kMaxPoints);
        return CALIBRATE_UNUSABLE;
    }
    double matrix[kCalibCoefficients];
    if (ReportCalibrationFit(points, count, matrix, out, err) != 0)
        return CALIBRATE_UNUSABLE;
    // Without --device the matrix is only printed. A failed write returns CALIBRATE_USAGE, the
    // status for a file or device that cannot be used, not the one for a bad fit.
    if (device >= 0 && StoreCalibration(device, matrix, out, err) != 0)
        return CALIBRATE_USAGE;
    return CALIBRATE_DONE;
}

}  // namespace

// Shared by the points file and the interactive session. Returns 0 with matrix ready for
// StoreCalibration, or -1 after naming the problem in err; callers must not store the matrix then.
int ReportCalibrationFit(const CalibPoint* points, size_t count, double (&matrix)[kCalibCoefficients],
                         FILE* out, FILE* err) {
    const CalibFitResult fit = FitCalibration(points, count, matrix);
    if (fit != FIT_OK) {
        fprintf(err, "mirvakctl calibrate: %zu point%s: %s\n", count, count == 1 ? "" : "s",
                CalibFitProblem(fit));
        return -1;
    }
    char word[160];
    FormatCalibration(matrix, word, sizeof(word));
    fprintf(out, "CalibrationMatrix %s\n", word);
    double largest = 0;
    // Each touch is sent through the new matrix to show where it would land now. The percentage is
    // relative to kCalibRangeMax, so a residual of a fiftieth of that range prints as 2.000 %.
    for (size_t i = 0; i < count; ++i) {
        double x, y;
        MapCalibration(matrix, points[i].touchedX, points[i].touchedY, x, y);
        const double residual = CalibResidual(matrix, points[i]);
        largest = residual > largest ? residual : largest;
        fprintf(out, "point %zu: touched %.1f %.1f, target %.1f %.1f, now %.1f %.1f, error %.2f (%.3f %%)\n",
                i + 1, points[i].touchedX, points[i].touchedY, points[i].targetX, points[i].targetY, x, y,
                residual, residual * 100.0 / kCalibRangeMax);
    }
    fprintf(out, "largest error %.2f of 4095 (%.3f %%)\n", largest, largest * 100.0 / kCalibRangeMax);
    return 0;
}

int RunCalibrate(int argc, char** argv, FILE* out, FILE* err) {
    const char* pointsFile = nullptr;
    int device = -1;
    for (int i = 0; i < argc; ++i) {
        // The tests for a following word and for a first use are part of the match: an option that
        // fails either one falls through to the branch that reports it.
        if (strcmp(argv[i], "--points") == 0 && i + 1 < argc && !pointsFile) {
            pointsFile = argv[++i];
        } else if (strcmp(argv[i], "--device") == 0 && i + 1 < argc && device < 0) {
            char* end = nullptr;
            const long number = strtol(argv[++i], &end, 10);
            // The whole word must be a number: "3x" leaves end at the x, and an empty word, which
            // strtol would turn into 0, is caught by the first test.
            if (*argv[i] == '\0' || *end != '\0' || number < 0 || number > 9)
                return Usage(err, "--device takes a block number 0 to 9");
            device = int(number);
        } else if (strcmp(argv[i], "--points") == 0 || strcmp(argv[i], "--device") == 0) {
            // Reached by a repeated option or one without a value. "--device 2 --device 3" still
            // has a word after the second --device and is called a repeat; a closing "--device"
            // lacks its value.
            return Usage(err,
                         i + 1 < argc ? "--points and --device are given once" : "an option lacks its value");
        } else {
            return Usage(err, "unknown argument");
        }
    }
    // With a points file neither the display nor the touch device is opened; device stays -1
    // unless --device was given.
    if (pointsFile)
        return RunPointsFile(pointsFile, device, out, err);
    return RunCalibrationSession(device, out, err);
}
