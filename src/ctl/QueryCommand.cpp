// mirvakctl query: one identity query written into the daemon's tool input
// pipe and its answer picked from the tool output pipe.
#include "ctl/QueryCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/Platform.h"
#include "manager/StatusFile.h"
#include "protocol/ControllerIdentity.h"
#include "protocol/ProtocolBytes.h"
#include "tool/ToolPipes.h"

namespace {

constexpr int kUsageStatus = 2;  // and an I/O error on a pipe
constexpr int kNoAnswerStatus = 1;
constexpr int kNoDaemonStatus = 3;
constexpr int kDefaultTimeoutMs = 3000;
constexpr long kMaxTimeoutMs = 600000;
constexpr const char* kStatusPath = "/data/MirvakStatus";
// The status file is a few lines per controller; more is not ours.
constexpr size_t kMaxStatusBytes = 16384;
// Stale packets in the output pipe: at most a full pipe's worth.
constexpr int kMaxDrainReads = 1024;

struct QueryKindName {
    const char* word;
    QueryKind kind;
    uint8_t command;
};

constexpr QueryKindName kKinds[] = {
    {"fw", QueryKind::Firmware, kCmdFWVersion},
    {"model", QueryKind::Model, kCmdModelName},
    {"type", QueryKind::Type, kCmdTypeName},
    {"iap", QueryKind::Iap, kCmdIapType},
};

uint8_t CommandOf(QueryKind kind) {
    for (const QueryKindName& k : kKinds)
        if (k.kind == kind)
            return k.command;
    return 0;
}

// The IAP-type answer comes as [hdr L 39 a b] or [hdr L 39 04 a b]; the
// sub-code form carries the firmware bytes one later. Any non-zero firmware
// byte means the boot firmware runs.
bool ReadIapAnswer(const uint8_t* packet, size_t size, QueryAnswer* answer) {
    const size_t at = packet[3] == kIapAnswerSub && packet[1] >= 4 ? 4 : 3;
    if (static_cast<size_t>(packet[1]) + 2 < at + 2 || size < at + 2)
        return false;
    answer->iapType = packet[at] == 0 && packet[at + 1] == 0 ? 1 : 2;
    return true;
}

long long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ParseNumber(const char* text, long low, long high, long* value) {
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return -1;
    *value = v;
    return 0;
}

void ShowQueryUsage(FILE* to) {
    fprintf(to, "%s", kQueryUsage);
}

struct QueryOptions {
    QueryKind kind = QueryKind::Firmware;
    int device = -1;  // -1: the unsuffixed pair
    uint8_t header = kUsbQueryHeader;
    int timeoutMs = kDefaultTimeoutMs;
};

int ParseQueryOptions(int argc, char** argv, QueryOptions* options, FILE* err) {
    bool haveKind = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        long value = 0;
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            return 1;
        } else if (strcmp(arg, "--serial") == 0) {
            options->header = kSerialQueryHeader;
        } else if (strcmp(arg, "--device") == 0 || strcmp(arg, "--timeout") == 0) {
            const bool device = arg[2] == 'd';
            const char* given = i + 1 < argc ? argv[++i] : nullptr;
            if (device ? ParseNumber(given, 0, kMaxPipeSuffix, &value) != 0
                       : ParseNumber(given, 1, kMaxTimeoutMs, &value) != 0) {
                fprintf(err, "mirvakctl query: %s needs %s, not '%s'\n", arg,
                        device ? "a parameter block number from 0 to 9" : "milliseconds from 1 to 600000",
                        given ? given : "");
                return -1;
            }
            (device ? options->device : options->timeoutMs) = static_cast<int>(value);
        } else if (!haveKind && QueryKindOf(arg, &options->kind) == 0) {
            haveKind = true;
        } else {
            fprintf(err, "mirvakctl query: unexpected '%s'\n", arg);
            return -1;
        }
    }
    if (!haveKind) {
        fprintf(err, "mirvakctl query: say what to ask: fw, model, type or iap\n");
        return -1;
    }
    return 0;
}

bool IsFifo(const char* logical) {
    plat::HostPath host(logical);
    struct stat st;
    return host.Result() == 0 && lstat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The whole status file (bounded), or an empty text when there is none.
size_t ReadStatusFile(char* text, size_t size) {
    plat::HostPath host(kStatusPath);
    const int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t total = 0;
    while (total < size) {
        const ssize_t got = read(fd, text + total, size - total);
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
    }
    close(fd);
    return total;
}

// The pair the query goes through; -1 with a message when none serves.
int ChoosePipes(int device, ToolPipeNames* names, FILE* err) {
    if (device < 0) {
        ToolPipeNamesOf(kSharedPipePair, *names);
        return 0;
    }
    ToolPipeNamesOf(static_cast<int8_t>(device), *names);
    if (IsFifo(names->in))
        return 0;
    static char status[kMaxStatusBytes];
    const size_t length = ReadStatusFile(status, sizeof status);
    if (StatusGivesSharedPairTo(status, length, device)) {
        ToolPipeNamesOf(kSharedPipePair, *names);
        return 0;
    }
    fprintf(err,
            "mirvakctl query: no pipes for the controller of parameter block %d: %s is missing "
            "and %s does not give it %s\n",
            device, names->in, kStatusPath, kPipeInPath);
    return -1;
}

// A pipe the daemon made must be a FIFO itself, not a link to one; the
// tool never creates it. 0, or -1 with a message.
int CheckToolPipe(const char* logical, FILE* err) {
    plat::HostPath host(logical);
    struct stat st;
    if (host.Result() != 0 || lstat(host.c_str(), &st) != 0) {
        fprintf(err, "mirvakctl query: no daemon serves a controller: %s is missing\n", logical);
        return -1;
    }
    if (!S_ISFIFO(st.st_mode)) {
        fprintf(err, "mirvakctl query: %s is not a pipe\n", logical);
        return -1;
    }
    return 0;
}

// Opens a checked pipe without waiting and without following a link that
// replaced it meanwhile. The descriptor, or with a message -1 when no daemon
// holds it, -2 when it cannot be opened.
int OpenToolPipe(const char* logical, int flags, FILE* err) {
    plat::HostPath host(logical);
    const int fd = open(host.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A writer's open of a FIFO nobody reads fails at once with ENXIO:
        // the pipe is left from a daemon that is gone.
        if (errno == ENXIO)
            fprintf(err, "mirvakctl query: no daemon serves a controller: nobody reads %s\n", logical);
        else
            fprintf(err, "mirvakctl query: cannot open %s: %s\n", logical, strerror(errno));
        return errno == ENXIO ? -1 : -2;
    }
    return fd;
}

void DrainPipe(int fd) {
    uint8_t stale[4096];
    for (int i = 0; i < kMaxDrainReads; ++i)
        if (read(fd, stale, sizeof stale) <= 0)
            break;
}

// Reads the output pipe until the answer comes (0), the time-out ends (-1)
// or no daemon holds the pipe any more (-2).
int AwaitAnswer(int fd, const QueryOptions& options, QueryAnswer* answer) {
    // Packets are small and written whole; a read may still stop inside one,
    // so the tail of a read without the answer is kept for the next.
    constexpr size_t kKeep = 128;
    uint8_t buffer[1024];
    size_t held = 0;
    const long long deadline = NowMs() + options.timeoutMs;
    for (;;) {
        const long long left = deadline - NowMs();
        if (left <= 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return -2;  // no writer left: the daemon is gone
        held += static_cast<size_t>(got);
        if (FindQueryAnswer(options.kind, options.header, buffer, held, answer) == 1)
            return 0;
        if (held > kKeep) {
            memmove(buffer, buffer + held - kKeep, kKeep);
            held = kKeep;
        }
    }
}

void PrintAnswer(QueryKind kind, const QueryAnswer& answer, FILE* out) {
    if (kind == QueryKind::Iap)
        fprintf(out, "%s (IAP type %d)\n", answer.iapType == 1 ? "application firmware" : "boot firmware",
                answer.iapType);
    else
        fprintf(out, "%s\n", answer.text);
}

}  // namespace

int QueryKindOf(const char* word, QueryKind* kind) {
    for (const QueryKindName& k : kKinds) {
        if (word != nullptr && strcmp(word, k.word) == 0) {
            *kind = k.kind;
            return 0;
        }
    }
    return -1;
}

int BuildQueryPacket(QueryKind kind, uint8_t header, uint8_t packet[4]) {
    packet[0] = header;
    packet[2] = CommandOf(kind);
    if (kind == QueryKind::Iap) {
        packet[1] = 0x02;
        packet[3] = kIapQuerySub;
        return 4;
    }
    packet[1] = 0x01;
    return 3;
}

int FindQueryAnswer(QueryKind kind, uint8_t header, const uint8_t* bytes, size_t count, QueryAnswer* answer) {
    if (bytes == nullptr || answer == nullptr)
        return 0;
    const uint8_t command = CommandOf(kind);
    size_t i = 0;
    while (i + 3 <= count) {
        const uint8_t* packet = bytes + i;
        const size_t framed = static_cast<size_t>(packet[1]) + 2;
        const bool isPacket = (packet[0] == kUsbQueryHeader || packet[0] == kSerialQueryHeader) &&
                              packet[1] >= 1 && i + framed <= count;
        if (!isPacket) {
            ++i;  // padding of a report, or a packet cut by the read
            continue;
        }
        if (packet[0] == header && packet[2] == command) {
            memset(answer, 0, sizeof *answer);
            if (kind != QueryKind::Iap) {
                CopyAnswerText(packet, framed, answer->text, sizeof answer->text);
                return 1;
            }
            if (framed >= 4 && ReadIapAnswer(packet, framed, answer))
                return 1;
        }
        i += framed;  // never match inside another packet's payload
    }
    return 0;
}

bool StatusGivesSharedPairTo(const char* text, size_t length, int block) {
    if (text == nullptr)
        return false;
    int current = -1;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n')
            ++end;
        const char* line = text + start;
        const size_t size = end - start;
        static constexpr char kBlock[] = "block=";
        static constexpr char kPipeIn[] = "pipe_in=";
        if (size > sizeof kBlock - 1 && memcmp(line, kBlock, sizeof kBlock - 1) == 0) {
            current = -1;
            int value = 0;
            size_t k = sizeof kBlock - 1;
            for (; k < size && k < sizeof kBlock + 3 && line[k] >= '0' && line[k] <= '9'; ++k)
                value = value * 10 + (line[k] - '0');
            if (k == size)
                current = value;
        } else if (current == block && size == sizeof kPipeIn - 1 + strlen(kPipeInPath) &&
                   memcmp(line, kPipeIn, sizeof kPipeIn - 1) == 0 &&
                   memcmp(line + sizeof kPipeIn - 1, kPipeInPath, strlen(kPipeInPath)) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void QueryTimeoutHint(const char* text, size_t length, const char* pipeIn, bool serial, char* hint,
                      size_t size) {
    DaemonStatus status{};
    const ControllerStatus* found = nullptr;
    if (text && length > 0 && ParseDaemonStatus(text, length, &status) == 0) {
        for (int i = 0; i < status.controllerCount && i < kStatusMaxBlocks && !found; ++i)
            if (strcmp(status.controllers[i].pipeIn, pipeIn) == 0)
                found = &status.controllers[i];
    }
    if (!found) {
        snprintf(
            hint, size,
            "an RS-232 or PS/2 controller needs --serial, and a controller answers only once its setup has "
            "finished (see \"mirvakctl status\")");
        return;
    }
    const bool usb = strcmp(found->interface, "USB") == 0;
    if (strcmp(found->state, "served") != 0 && strcmp(found->state, "unverified") != 0)
        snprintf(hint, size,
                 "the setup of %s has not finished (state %s); ask again once \"mirvakctl status\" "
                 "shows it served",
                 found->port, found->state);
    else if (!usb && !serial)
        snprintf(hint, size, "%s is an %s controller: add --serial", found->port, found->interface);
    else if (usb && serial)
        snprintf(hint, size, "%s is a USB controller: leave out --serial", found->port);
    else
        snprintf(hint, size,
                 "%s is served but did not answer; give it a longer --timeout or see the log's "
                 "<Pipe> entries",
                 found->port);
}

int RunQuery(int argc, char** argv, FILE* out, FILE* err) {
    QueryOptions options;
    const int parsed = ParseQueryOptions(argc, argv, &options, err);
    if (parsed == 1) {
        ShowQueryUsage(out);
        return 0;
    }
    if (parsed != 0) {
        ShowQueryUsage(err);
        return kUsageStatus;
    }
    ToolPipeNames names;
    if (ChoosePipes(options.device, &names, err) != 0)
        return kNoDaemonStatus;
    // Both must be there before either is opened, so that the message names
    // the input pipe when no daemon ever made them.
    if (CheckToolPipe(names.in, err) != 0 || CheckToolPipe(names.out, err) != 0)
        return kNoDaemonStatus;
    // The output pipe first: what was in it before the query is not its answer.
    const int fromDaemon = OpenToolPipe(names.out, O_RDONLY, err);
    if (fromDaemon < 0)
        return fromDaemon == -1 ? kNoDaemonStatus : kUsageStatus;
    DrainPipe(fromDaemon);
    const int toDaemon = OpenToolPipe(names.in, O_WRONLY, err);
    if (toDaemon < 0) {
        close(fromDaemon);
        return toDaemon == -1 ? kNoDaemonStatus : kUsageStatus;
    }
    uint8_t packet[4];
    const int length = BuildQueryPacket(options.kind, options.header, packet);
    const ssize_t written = write(toDaemon, packet, static_cast<size_t>(length));
    close(toDaemon);
    if (written != length) {
        fprintf(err, "mirvakctl query: cannot write the query into %s: %s\n", names.in,
                written < 0 ? strerror(errno) : "short write");
        close(fromDaemon);
        return kUsageStatus;
    }
    QueryAnswer answer;
    const int result = AwaitAnswer(fromDaemon, options, &answer);
    close(fromDaemon);
    if (result == -2) {
        fprintf(err, "mirvakctl query: the daemon left %s before the answer came\n", names.out);
        return kNoAnswerStatus;
    }
    if (result != 0) {
        fprintf(err, "mirvakctl query: no answer from the controller within %d ms\n", options.timeoutMs);
        static char status[kMaxStatusBytes];
        const size_t length = ReadStatusFile(status, sizeof status);
        char hint[256];
        QueryTimeoutHint(status, length, names.in, options.header == kSerialQueryHeader, hint, sizeof hint);
        fprintf(err, "mirvakctl query: %s\n", hint);
        return kNoAnswerStatus;
    }
    PrintAnswer(options.kind, answer, out);
    return 0;
}
