#include "ctl/ReplayCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/ProtocolBytes.h"

namespace {

constexpr int kRefusedStatus = 1;
constexpr int kUsageStatus = 2;  // and an I/O error
// 64 MiB. The whole file is held in one string, so this bounds the memory it takes.
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr int kPollSliceMs = 250;
// A host that never finishes the setup (no daemon running) still gets the
// reports after this long.
constexpr int64_t kSetupWaitUs = 10 * 1000000;

// Travels low byte first, as 0x05 then 0x01.
constexpr uint16_t kEepromWord39 = 0x0105;
constexpr size_t kAnswerReportSize = 64;
constexpr size_t kShortReport = 4;  // a text of up to three bytes travels in the split form

volatile sig_atomic_t g_Stop = 0;
// RunReplay clears it only for --on-signal. Once set it stays set, so one SIGUSR1 is enough.
volatile sig_atomic_t g_Go = 1;

void OnStopSignal(int) {
    g_Stop = 1;
}

void OnGoSignal(int) {
    g_Go = 1;
}

// Monotonic time, so that setting the wall clock neither stalls the playback nor makes it jump.
int64_t NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

using Bytes = std::vector<uint8_t>;

// The controller's side of the check-device exchange: the transform is the
// one the command byte names, whichever the challenge would suggest.
void VerifyAnswer(uint8_t variant, const uint8_t c[4], uint8_t a[4]) {
    // Each byte is XORed with a table entry chosen by its own value plus its position, masked to
    // 0..7. With c[2] = 0x0F the index is (15 + 2) & 7 = 1.
    if (variant == kCmdCheckDevice) {
        for (int i = 0; i < 4; ++i)
            a[i] = uint8_t(c[i] ^ kChallengeTable[(c[i] + i) & 7]);
        return;
    }
    // All sums wrap at 256, and the neighbours wrap round the four bytes. For the challenge 1, 2,
    // 3, 4 the sum is 10, so a[0] = (1 ^ 10) + 2 + 3 = 16 and a[3] = (4 ^ 10) + 1 + 2 = 17.
    uint8_t sum = uint8_t(c[0] + c[1] + c[2] + c[3]);
    for (int i = 0; i < 4; ++i)
        a[i] = uint8_t((c[i] ^ sum) + c[(i + 1) & 3] + c[(i + 2) & 3]);
}

void AnswerText(uint8_t cmd, const std::string& text, std::vector<Bytes>& out) {
    // Three leading bytes and 61 of text fill a 64-byte report exactly, so the padding in
    // ReplayAnswer cuts nothing off.
    size_t n = std::min<size_t>(text.size(), kRecMaxText);
    // True from four characters up. The length byte counts the command and the text, so five
    // characters give 6.
    if (n + 1 > kShortReport) {
        Bytes p{kUsbCmdHeader, uint8_t(n + 1), cmd};
        p.insert(p.end(), text.begin(), text.begin() + long(n));
        out.push_back(p);
        return;
    }
    // Split form: the first report announces the size and carries two
    // bytes, each continuation up to three.
    size_t first = std::min<size_t>(n, 2);
    // "1.2" goes out as length 4, the command, size 3 and "1.", followed by a continuation with
    // length 2, command 0x00 and "2". An empty text is one report with size 0.
    Bytes p{kUsbCmdHeader, uint8_t(first + 2), cmd, uint8_t(n)};
    p.insert(p.end(), text.begin(), text.begin() + long(first));
    out.push_back(p);
    for (size_t at = first; at < n; at += 3) {
        size_t k = std::min<size_t>(3, n - at);
        Bytes c{kUsbCmdHeader, uint8_t(k + 1), 0x00};
        c.insert(c.end(), text.begin() + long(at), text.begin() + long(at + k));
        out.push_back(c);
    }
}

}  // namespace

// Walks the descriptor item by item instead of searching for a byte pair, because the same bytes
// can occur inside another item's data. The bytes 85 07, read as an item, declare report 7.
bool DescriptorDeclaresReport(const std::vector<uint8_t>& d, uint8_t id) {
    size_t i = 0;
    while (i < d.size()) {
        uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: size in the next byte
            if (i + 1 >= d.size())
                return false;
            // A long item has three leading bytes (prefix, data size, tag) before its data.
            i += 3 + d[i + 1];
            continue;
        }
        // The two low bits of a short item's prefix give its data size, where 3 stands for four
        // bytes.
        size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if ((prefix & 0xFC) == 0x84 && size == 1 && i + 1 < d.size() && d[i + 1] == id)
            return true;
        i += 1 + size;
    }
    return false;
}

bool DescriptorUsesReportIds(const std::vector<uint8_t>& d) {
    for (int id = 1; id <= 255; ++id)
        if (DescriptorDeclaresReport(d, uint8_t(id)))
            return true;
    return false;
}

int UndeclaredReportId(const Recording& rec, size_t* index) {
    // Without report IDs the first byte is data, not an ID.
    if (!DescriptorUsesReportIds(rec.descriptor))
        return -1;
    bool declared[256] = {};
    for (int id = 1; id <= 255; ++id)
        declared[id] = DescriptorDeclaresReport(rec.descriptor, uint8_t(id));
    for (size_t i = 0; i < rec.reports.size(); ++i) {
        const std::vector<uint8_t>& bytes = rec.reports[i].bytes;
        if (!bytes.empty() && !declared[bytes[0]]) {
            *index = i;
            return bytes[0];
        }
    }
    return -1;
}

// Does no input or output itself: it returns the reports to send, in order, and records setup
// progress in st. Packets it cannot use give an empty list.
std::vector<Bytes> ReplayAnswer(const Recording& rec, ReplayAnswerer& st, const uint8_t* data, size_t n) {
    std::vector<Bytes> out;
    size_t i = 0;
    while (i < n && data[i] == 0x00)
        ++i;  // pad bytes some hosts put in front
    if (i >= n)
        return out;
    // The content of the feature report is not looked at; its arrival alone marks the last setup
    // step.
    if (data[i] == kSetFeatureReportId) {
        st.sawFeature = true;
        return out;
    }
    // A command needs at least its header, length and command byte.
    if (data[i] != kUsbCmdHeader || i + 2 >= n)
        return out;
    const uint8_t* c = data + i;
    // The length byte counts what follows it, hence the 2 for header and length. A length claiming
    // more than was received is cut to the received bytes.
    size_t len = std::min(size_t(c[1]) + 2, n - i);
    // Parameters the packet does not carry read as 0, so a short command gets an answer without
    // reading past its end. With a length byte of 1, at(3) is already 0.
    auto at = [&](size_t k) -> uint8_t { return k < len ? c[k] : 0; };
    const uint8_t h = kUsbCmdHeader;
    switch (c[2]) {
        case kCmdCheckDevice:
        case kCmdCheckDeviceMix: {
            uint8_t ch[4] = {at(3), at(4), at(5), at(6)};
            uint8_t a[4];
            VerifyAnswer(c[2], ch, a);
            // Both variants are answered under kCmdCheckDevice; only the four computed bytes
            // differ.
            out.push_back(Bytes{h, 0x05, kCmdCheckDevice, a[0], a[1], a[2], a[3]});
            break;
        }
        case kCmdIapType:
            // The wire value is one less than the recorded one: 2 (boot firmware) is sent as 1,
            // application firmware as 0.
            out.push_back(
                Bytes{h, 0x04, kCmdIapType, kIapAnswerSub, 0x00, uint8_t(rec.iapType == 2 ? 1 : 0)});
            break;
        case kCmdFWVersion:
            AnswerText(c[2], rec.fwVersion, out);
            break;
        case kCmdModelName:
            AnswerText(c[2], rec.modelName, out);
            break;
        case kCmdTypeName:
            AnswerText(c[2], rec.typeName, out);
            break;
        case kCmdEEData: {
            // One address holds a value; any other word reads as zero, and the answer repeats the
            // address asked for.
            uint16_t w = at(3) == kEEAddrCovaltRCLK ? kEepromWord39 : 0;
            out.push_back(Bytes{h, 0x04, kCmdEEData, at(3), uint8_t(w & 0xFF), uint8_t(w >> 8)});
            break;
        }
        case kCmdLoopback:
            out.push_back(Bytes{h, 0x01, kCmdLoopback});
            break;
        case kCmdSetFormat: {
            uint8_t f = at(3);
            if (f == kFormatRCLK) {
                // One byte packs two settings: 0x87 means report ID 7 with the control bit set.
                // The values are kept so that kCmdGetFormat can return them later.
                st.rclkReportId = at(4) & 0x0F;
                st.rclkControl = at(4) >> 7;
                st.rclkCount = at(5);
                // RunReplay waits for this flag when the descriptor declares no set-feature
                // report.
                st.sawRclkFormat = true;
                out.push_back(Bytes{h, 0x04, kCmdFormatAnswer, kFormatRCLK, at(4), at(5)});
            } else if (f == kFormatRaw) {
                out.push_back(Bytes{h, 0x02, kCmdSetFormat, kFormatRaw});
            } else {
                out.push_back(Bytes{h, 0x02, kCmdFormatAnswer, f});
            }
            break;
        }
        case kCmdGetFormat:
            // Packs the kept fields the way they arrived; before any kCmdSetFormat these are the
            // initial values of st.
            out.push_back(Bytes{h, 0x04, kCmdFormatAnswer, kFormatRCLK,
                                uint8_t(st.rclkReportId | (st.rclkControl << 7)), st.rclkCount});
            break;
        default:
            break;  // unknown commands go unanswered, as on the controller
    }
    // The builders above write only the meaningful bytes; each answer leaves here as a full
    // report, filled up with zeros.
    for (Bytes& b : out)
        b.resize(kAnswerReportSize, 0);
    return out;
}

namespace {

int ReadWholeFile(const char* path, std::string& text, FILE* err) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test then
    // refuses it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fprintf(err, "mirvakctl replay: cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFileBytes) {
        fprintf(err, "mirvakctl replay: %s is not a regular file of at most 64 MiB\n", path);
        close(fd);
        return -1;
    }
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t r = read(fd, &text[got], text.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    close(fd);
    // Covers a file that shrank after fstat: the tail that was not read is dropped instead of
    // being parsed as zeros.
    text.resize(got);
    return 0;
}

// 0 when a write gave all of its bytes; -1 otherwise, with errno set (EIO
// for a short write, which sets none).
int WroteWhole(ssize_t written, size_t size) {
    if (written == ssize_t(size))
        return 0;
    if (written >= 0)
        errno = EIO;
    return -1;
}

class UhidDevice {
public:
    ~UhidDevice() {
        if (m_Fd < 0)
            return;
        struct uhid_event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = UHID_DESTROY;
        if (write(m_Fd, &ev, sizeof ev) < 0) {
            // closing the descriptor destroys the device as well
        }
        close(m_Fd);
    }
    int Create(const char* path, const Recording& rec) {
        m_Fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (m_Fd < 0)
            return -1;
        struct uhid_event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = UHID_CREATE2;
        snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s",
                 rec.name.c_str());
        snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "%s",
                 rec.phys.c_str());
        ev.u.create2.rd_size = uint16_t(std::min(rec.descriptor.size(), sizeof ev.u.create2.rd_data));
        memcpy(ev.u.create2.rd_data, rec.descriptor.data(), ev.u.create2.rd_size);
        ev.u.create2.bus = 0x03;  // BUS_USB
        ev.u.create2.vendor = rec.vendor;
        ev.u.create2.product = rec.product;
        ev.u.create2.version = 1;
        return WroteWhole(write(m_Fd, &ev, sizeof ev), sizeof ev);
    }
    int Send(const Bytes& b) {
        struct uhid_event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = UHID_INPUT2;
        ev.u.input2.size = uint16_t(std::min(b.size(), sizeof ev.u.input2.data));
        memcpy(ev.u.input2.data, b.data(), ev.u.input2.size);
        size_t len = offsetof(struct uhid_event, u.input2.data) + ev.u.input2.size;
        return WroteWhole(write(m_Fd, &ev, len), len);
    }
    // Handles one event of the kernel: answers commands, replies to
    // report requests. 0, or the error number of the failure (ENODEV when
    // the node gave no event: it is no uhid node or ended the device).
    int Serve(const Recording& rec, ReplayAnswerer& st) {
        struct uhid_event ev;
        memset(&ev, 0, sizeof ev);
        ssize_t n = read(m_Fd, &ev, sizeof ev);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : errno;
        if (n == 0)
            return ENODEV;
        std::vector<Bytes> answers;
        struct uhid_event r;
        memset(&r, 0, sizeof r);
        switch (ev.type) {
            case UHID_OPEN:
                opened = true;
                break;
            case UHID_OUTPUT:
                answers = ReplayAnswer(rec, st, ev.u.output.data,
                                       std::min<size_t>(ev.u.output.size, UHID_DATA_MAX));
                break;
            case UHID_GET_REPORT:
                r.type = UHID_GET_REPORT_REPLY;
                r.u.get_report_reply.id = ev.u.get_report.id;
                r.u.get_report_reply.err = EIO;
                if (WroteWhole(write(m_Fd, &r, sizeof r), sizeof r) != 0)
                    return errno;
                break;
            case UHID_SET_REPORT:
                answers = ReplayAnswer(rec, st, ev.u.set_report.data,
                                       std::min<size_t>(ev.u.set_report.size, UHID_DATA_MAX));
                r.type = UHID_SET_REPORT_REPLY;
                r.u.set_report_reply.id = ev.u.set_report.id;
                if (WroteWhole(write(m_Fd, &r, sizeof r), sizeof r) != 0)
                    return errno;
                break;
            default:
                break;
        }
        for (const Bytes& a : answers)
            if (Send(a) != 0)
                return errno;
        return 0;
    }
    int Fd() const { return m_Fd; }
    bool opened = false;

private:
    int m_Fd = -1;
};

int Usage(FILE* err, const char* why) {
    fprintf(err, "mirvakctl replay: %s\n", why);
    fprintf(err, "%s", kReplayUsage);
    return kUsageStatus;
}

}  // namespace

int RunReplay(int argc, char** argv, FILE* out, FILE* err) {
    const char* file = nullptr;
    const char* uhidPath = "/dev/uhid";
    bool onSignal = false;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--on-signal") == 0) {
            onSignal = true;
        } else if (strcmp(argv[i], "--uhid") == 0) {
            if (i + 1 >= argc)
                return Usage(err, "--uhid needs a path");
            uhidPath = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage(err, (std::string("unknown option ") + argv[i]).c_str());
        } else if (file) {
            return Usage(err, "one FILE only");
        } else {
            file = argv[i];
        }
    }
    if (!file)
        return Usage(err, "FILE is needed");
    std::string text;
    if (ReadWholeFile(file, text, err) != 0)
        return kUsageStatus;
    Recording rec;
    std::string why;
    if (ParseRecording(text.data(), text.size(), rec, why) != 0) {
        // "line N: what" becomes "FILE:N: what", the form editors jump to.
        const char* where = why.compare(0, 5, "line ") == 0 ? why.c_str() + 5 : why.c_str();
        fprintf(err, "mirvakctl replay: %s:%s\n", file, where);
        return kRefusedStatus;
    }
    size_t index = 0;
    const int missing = UndeclaredReportId(rec, &index);
    if (missing >= 0) {
        fprintf(
            err,
            "mirvakctl replay: %s: report %zu has report ID %d (0x%02x), which the recording's descriptor "
            "does not declare; the kernel would drop it, so nothing would reach the daemon\n",
            file, index + 1, missing, missing);
        return kRefusedStatus;
    }
    text.clear();
    g_Stop = 0;
    g_Go = onSignal ? 0 : 1;
    struct sigaction sa, oldInt, oldTerm, oldUsr1;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    sa.sa_handler = OnGoSignal;
    sigaction(SIGUSR1, &sa, &oldUsr1);
    int status = 0;
    {
        UhidDevice dev;
        if (dev.Create(uhidPath, rec) != 0) {
            fprintf(err, "mirvakctl replay: cannot create the controller on %s: %s\n", uhidPath,
                    strerror(errno));
            status = kUsageStatus;
        } else {
            fprintf(out, "replaying %zu reports of %s\n", rec.reports.size(), file);
            fflush(out);
            // The reports start once the host has set the controller up (and,
            // with --on-signal, SIGUSR1 has come, so that a reader can open
            // the daemon's devices first): its
            // last setup step is the set-feature report where the descriptor
            // declares one, the RCLK format otherwise; boot firmware gets none.
            const bool wantFeature = DescriptorDeclaresReport(rec.descriptor, kSetFeatureReportId);
            ReplayAnswerer st;
            int64_t openedAt = -1, playStart = -1;
            size_t next = 0;
            bool told = false;
            while (!g_Stop) {
                int64_t now = NowUs();
                if (dev.opened && openedAt < 0)
                    openedAt = now;
                bool setUp = rec.iapType == 2 || (wantFeature ? st.sawFeature : st.sawRclkFormat);
                if (playStart < 0 && g_Go && openedAt >= 0 && (setUp || now - openedAt >= kSetupWaitUs))
                    playStart = now;
                while (playStart >= 0 && next < rec.reports.size() &&
                       playStart + int64_t(rec.reports[next].offsetUs) <= now) {
                    if (dev.Send(rec.reports[next].bytes) != 0) {
                        fprintf(err, "mirvakctl replay: sending report %zu failed: %s\n", next + 1,
                                strerror(errno));
                        g_Stop = 1;
                        status = kUsageStatus;
                        break;
                    }
                    ++next;
                }
                if (next == rec.reports.size() && playStart >= 0 && !told) {
                    // The controller stays plugged so that the host reads
                    // every report; a signal unplugs it.
                    fprintf(out, "replayed %zu reports; stop with SIGINT or SIGTERM to unplug\n", next);
                    fflush(out);
                    told = true;
                }
                int wait = kPollSliceMs;
                if (playStart >= 0 && next < rec.reports.size()) {
                    int64_t due = playStart + int64_t(rec.reports[next].offsetUs) - NowUs();
                    wait = int(std::max<int64_t>(0, std::min<int64_t>(wait, (due + 999) / 1000)));
                }
                struct pollfd p = {dev.Fd(), POLLIN, 0};
                int r = poll(&p, 1, wait);
                const int failed = r > 0 && (p.revents & POLLIN) ? dev.Serve(rec, st) : 0;
                if (failed != 0) {
                    if (failed == ENODEV)
                        fprintf(err,
                                "mirvakctl replay: %s gave no event: it is no uhid node or it ended the "
                                "controller\n",
                                uhidPath);
                    else
                        fprintf(err, "mirvakctl replay: uhid failed: %s\n", strerror(failed));
                    status = kUsageStatus;
                    break;
                }
            }
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGUSR1, &oldUsr1, nullptr);
    return status;
}
