#include "ctl/RecordCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ctl/Recording.h"
#include "ctl/StatusCommand.h"
#include "manager/StatusFile.h"

namespace {

constexpr int kRefusedStatus = 1;
constexpr int kUsageStatus = 2;    // and an I/O error
// The poll timeout caps the delay when a signal lands just after the loop has tested g_Stop but
// before poll sleeps.
constexpr int kPollSliceMs = 250;  // how soon a stop signal is seen at the latest

// volatile sig_atomic_t is the type a signal handler may write while ordinary code reads it.
volatile sig_atomic_t g_Stop = 0;

void OnStopSignal(int) {
    g_Stop = 1;
}

// The monotonic clock keeps offsets from jumping when the wall clock is set. 2 s and 5000999 ns
// give 2005000, the odd nanoseconds being cut off.
int64_t NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct RecordOptions {
    const char* port = nullptr;
    const char* file = nullptr;
    long seconds = 0;  // 0: until a signal
    long count = 0;    // 0: any number
    bool iapGiven = false;
    bool fromStatus = false;
    Recording identity;
};

int Usage(FILE* err, const char* why) {
    fprintf(err, "mirvakctl record: %s\n", why);
    fprintf(err, "%s", kRecordUsage);
    return kUsageStatus;
}

// errno is cleared first because strtol sets it on overflow but leaves it alone on success. The
// end pointer rejects an empty string and trailing text such as "5x"; zero and negative numbers
// fail the range test. v is overwritten even on failure.
int ParseCount(const char* s, long max, long& v) {
    char* end = nullptr;
    errno = 0;
    v = strtol(s, &end, 10);
    return errno == 0 && end != s && *end == '\0' && v > 0 && v <= max ? 0 : -1;
}

int ParseOptions(int argc, char** argv, RecordOptions& o, FILE* err) {
    int positional = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        bool takesValue = strcmp(a, "--seconds") == 0 || strcmp(a, "--count") == 0 ||
                          strcmp(a, "--type") == 0 || strcmp(a, "--model") == 0 || strcmp(a, "--fw") == 0 ||
                          strcmp(a, "--iap") == 0;
        if (takesValue) {
            if (i + 1 >= argc)
                return Usage(err, (std::string(a) + " needs a value").c_str());
            const char* v = argv[++i];
            if (strcmp(a, "--seconds") == 0 && ParseCount(v, 86400L * 10, o.seconds) != 0)
                return Usage(err, "--seconds takes a whole number from 1 to 864000");
            if (strcmp(a, "--count") == 0 && ParseCount(v, long(kRecMaxReports), o.count) != 0)
                return Usage(err, "--count takes a whole number from 1 to 1000000");
            std::string* text = strcmp(a, "--type") == 0    ? &o.identity.typeName
                                : strcmp(a, "--model") == 0 ? &o.identity.modelName
                                : strcmp(a, "--fw") == 0    ? &o.identity.fwVersion
                                                            : nullptr;
            if (text) {
                if (strlen(v) > kRecMaxText)
                    return Usage(err, (std::string(a) + " takes at most 61 characters").c_str());
                for (const char* c = v; *c; ++c)
                    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
                        return Usage(err, (std::string(a) + " takes printable characters only").c_str());
                *text = v;
            }
            if (strcmp(a, "--iap") == 0) {
                if (strcmp(v, "1") != 0 && strcmp(v, "2") != 0)
                    return Usage(err, "--iap takes 1 (application firmware) or 2 (boot firmware)");
                o.identity.iapType = v[0] - '0';
                o.iapGiven = true;
            }
            continue;
        }
        if (strcmp(a, "--from-status") == 0) {
            o.fromStatus = true;
            continue;
        }
        if (a[0] == '-' && a[1] != '\0')
            return Usage(err, (std::string("unknown option ") + a).c_str());
        if (positional == 0)
            o.port = a;
        else if (positional == 1)
            o.file = a;
        else
            return Usage(err, "PORT and FILE only");
        ++positional;
    }
    if (positional != 2)
        return Usage(err, "PORT and FILE are needed");
    return 0;
}

// Name, phys, ids and descriptor of an open hidraw node; -1 (with the
// message written) when fd is not one.
int ReadIdentity(int fd, const char* port, Recording& rec, FILE* err) {
    // Only the ids and the descriptor are required. When the name or phys request fails, that
    // string stays empty and the recording goes on.
    struct hidraw_devinfo info;
    memset(&info, 0, sizeof info);
    if (ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
        fprintf(err, "mirvakctl record: %s is not a hidraw node: %s\n", port, strerror(errno));
        return -1;
    }
    // The kernel struct holds the ids as signed 16-bit numbers; the cast brings an id of 0x8000 or
    // more back from its negative value.
    rec.vendor = uint16_t(info.vendor);
    rec.product = uint16_t(info.product);
    char text[256];
    memset(text, 0, sizeof text);
    // Asking for one byte less than the zeroed buffer holds leaves a terminating zero in place
    // whatever the driver returns.
    if (ioctl(fd, HIDIOCGRAWNAME(sizeof text - 1), text) >= 0)
        rec.name.assign(text, strnlen(text, kRecMaxName));
    memset(text, 0, sizeof text);
    if (ioctl(fd, HIDIOCGRAWPHYS(sizeof text - 1), text) >= 0)
        rec.phys.assign(text, strnlen(text, kRecMaxPhys));
    // A newline in a device name would split the header line, and ParseRecording refuses other
    // control characters too.
    for (std::string* s : {&rec.name, &rec.phys})
        for (char& c : *s)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
    int size = 0;
    struct hidraw_report_descriptor desc;
    memset(&desc, 0, sizeof desc);
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0 || size <= 0 || size > int(sizeof desc.value)) {
        fprintf(err, "mirvakctl record: %s gives no report descriptor\n", port);
        return -1;
    }
    // HIDIOCGRDESC reads the wanted length from desc.size, so the size request has to come first.
    desc.size = uint32_t(size);
    if (ioctl(fd, HIDIOCGRDESC, &desc) != 0) {
        fprintf(err, "mirvakctl record: %s gives no report descriptor: %s\n", port, strerror(errno));
        return -1;
    }
    size_t n = size_t(size) < kRecMaxDescriptor ? size_t(size) : kRecMaxDescriptor;
    rec.descriptor.assign(desc.value, desc.value + n);
    return 0;
}

// The flush hands each line over at once: a full disk shows on the report that met it, and a
// killed process keeps the lines already written.
int WriteText(FILE* f, const std::string& s) {
    return fwrite(s.data(), 1, s.size(), f) == s.size() && fflush(f) == 0 ? 0 : -1;
}

// Reads reports until a stop signal, the time or count limit, or the
// controller's unplug. Returns the reports written, -1 on a write error.
long RecordReports(int fd, const RecordOptions& o, FILE* f, FILE* err) {
    const int64_t start = NowUs();
    // The time limit runs from the start of the loop, not from the first report; 0 stands for no
    // limit.
    const int64_t end = o.seconds > 0 ? start + int64_t(o.seconds) * 1000000 : 0;
    int64_t first = -1;
    long written = 0;
    uint8_t buf[kRecMaxReport];
    while (!g_Stop && (o.count == 0 || written < o.count)) {
        int wait = kPollSliceMs;
        if (end) {
            // Rounded up to whole milliseconds: 400 us left give 1, where rounding down would give
            // 0 and end the recording early.
            int64_t left = (end - NowUs() + 999) / 1000;
            if (left <= 0)
                break;
            if (left < wait)
                wait = int(left);
        }
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout only goes round again, so that g_Stop and the time limit are looked at.
        if (r <= 0)
            continue;
        // An unplug is a normal end: the count so far is returned and RunRecord still reports
        // success.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            fprintf(err, "mirvakctl record: the controller is gone\n");
            break;
        }
        // hidraw hands out one report per read, which is why one read becomes one line.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            fprintf(err, "mirvakctl record: the controller is gone\n");
            break;
        }
        int64_t now = NowUs();
        // The first report defines time zero, so its line starts with "+000000" however long the
        // controller was idle before.
        if (first < 0)
            first = now;
        RecordedReport rep;
        rep.offsetUs = uint64_t(now - first);
        rep.bytes.assign(buf, buf + n);
        if (WriteText(f, FormatRecordedReport(rep)) != 0)
            return -1;
        ++written;
    }
    return written;
}

}  // namespace

int TakeIdentityFromStatus(const char* text, size_t length, const char* port, bool iapGiven, Recording& rec,
                           std::string& why) {
    DaemonStatus status{};
    if (!text || ParseDaemonStatus(text, length, &status) != 0) {
        why = "no daemon's status file names a PID";
        return -1;
    }
    for (int i = 0; i < status.controllerCount && i < kStatusMaxBlocks; ++i) {
        const ControllerStatus& c = status.controllers[i];
        if (strcmp(c.port, port) != 0)
            continue;
        for (auto field : {std::make_pair(&rec.typeName, c.type), std::make_pair(&rec.modelName, c.model),
                           std::make_pair(&rec.fwVersion, c.firmware)}) {
            if (field.first->empty())
                field.first->assign(field.second, strnlen(field.second, kRecMaxText));
        }
        if (!iapGiven && (c.iapType == 1 || c.iapType == 2))
            rec.iapType = c.iapType;
        return 0;
    }
    why = std::string("the status file lists no controller on ") + port +
          " (\"mirvakctl status\" shows the ports)";
    return -1;
}

int RunRecord(int argc, char** argv, FILE* out, FILE* err) {
    RecordOptions o;
    if (ParseOptions(argc, argv, o, err) != 0)
        return kUsageStatus;
    if (o.fromStatus) {
        static char text[kStatusFileMax + 1];
        size_t length = 0;
        std::string why = "there is no status file: no daemon runs";
        if (ReadStatusText(text, sizeof text, &length) != 0 ||
            TakeIdentityFromStatus(text, length, o.port, o.iapGiven, o.identity, why) != 0) {
            fprintf(err, "mirvakctl record: --from-status: %s\n", why.c_str());
            return kRefusedStatus;
        }
    }
    int fd = open(o.port, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fprintf(err, "mirvakctl record: cannot open %s: %s\n", o.port, strerror(errno));
        return kUsageStatus;
    }
    if (isatty(fd)) {
        // Every byte of a tty goes to one reader only: a second reader next
        // to the daemon would take points and answers away from it.
        fprintf(err,
                "mirvakctl record: %s is a serial port; two readers of one serial port take bytes from each "
                "other, so only USB controllers (hidraw nodes) can be recorded beside the daemon\n",
                o.port);
        close(fd);
        return kRefusedStatus;
    }
    Recording rec = o.identity;
    if (ReadIdentity(fd, o.port, rec, err) != 0) {
        close(fd);
        return kRefusedStatus;
    }
    FILE* f = fopen(o.file, "we");
    if (!f) {
        fprintf(err, "mirvakctl record: cannot write %s: %s\n", o.file, strerror(errno));
        close(fd);
        return kUsageStatus;
    }
    g_Stop = 0;
    struct sigaction sa, oldInt, oldTerm;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    long n = WriteText(f, FormatRecordingHeader(rec)) == 0 ? RecordReports(fd, o, f, err) : -1;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    close(fd);
    if (fclose(f) != 0 || n < 0) {
        fprintf(err, "mirvakctl record: writing %s failed: %s\n", o.file, strerror(errno));
        return kUsageStatus;
    }
    fprintf(out, "recorded %ld reports to %s\n", n, o.file);
    return 0;
}
