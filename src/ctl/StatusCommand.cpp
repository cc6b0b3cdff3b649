// mirvakctl status: reads the status file (bounded), checks its PID and lists
// the controllers in plain text or JSON.
#include "ctl/StatusCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/Platform.h"
#include "ctl/AxisStatus.h"
#include "ctl/TextFile.h"

namespace {

// Compared with the Name field of /proc/<pid>/status. The kernel keeps at most 15 characters of a
// process name there, so this 7-character name arrives whole and an exact match works.
constexpr const char kDaemonName[] = "MirvakD";

}  // namespace

int ReadStatusText(char* text, size_t size, size_t* length) {
    plat::HostPath path(kStatusFilePath);
    if (path.Result() != 0)
        return -1;
    const ssize_t got = ReadTextFile(path.c_str(), text, size);
    if (got < 0)
        return -1;
    *length = static_cast<size_t>(got);
    return 0;
}

namespace {

// The value of "key:" in /proc/<pid>/status, "" when there is none.
void ProcessField(int pid, const char* key, char* value, size_t size) {
    // Set first, so a process without a status file or a key that never turns up leaves "".
    value[0] = 0;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", pid);
    FILE* file = fopen(path, "re");
    if (!file)
        return;
    char line[256];
    const size_t keyLength = strlen(key);
    while (fgets(line, sizeof(line), file)) {
        // The colon must follow at once, so a longer key that merely begins with this one does not
        // match. The index is within the string because the first keyLength characters just
        // matched.
        if (strncmp(line, key, keyLength) != 0 || line[keyLength] != ':')
            continue;
        const char* start = line + keyLength + 1;
        // The kernel puts a tab after the colon: "State:\tS (sleeping)" yields "S (sleeping)", so
        // the caller can judge the state by its first letter.
        while (*start == ' ' || *start == '\t')
            ++start;
        snprintf(value, size, "%s", start);
        value[strcspn(value, "\n")] = 0;
        break;
    }
    fclose(file);
}

// Why the daemon that pid names does not run, or nullptr when it does. A
// process that ended but was not reaped yet counts as gone.
const char* WhyNotRunning(int pid, char* name, size_t size) {
    // Signal 0 sends nothing and only asks whether the process exists. A refusal for lack of
    // rights still proves that it does, so only ESRCH counts as gone. This return leaves name
    // unset; the caller reads it only for "another program".
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return "gone";
    char state[64];
    ProcessField(pid, "State", state, sizeof(state));
    ProcessField(pid, "Name", name, size);
    // An empty state covers a process that ended between the kill test and the read. Z is a
    // zombie, X a dead process.
    if (state[0] == 0 || state[0] == 'Z' || state[0] == 'X')
        return "gone";
    // PIDs are reused, so a live process may be an unrelated one that got the number after the
    // daemon ended.
    if (strcmp(name, kDaemonName) != 0)
        return "another program";
    return nullptr;
}

// Seconds since 1970 as UTC text: 86400 gives "1970-01-02 00:00:00 UTC", while 0 and negative
// values give "unknown". When strftime returns 0 the buffer contents are undefined, so the
// fallback writes them anew.
void FormatTime(int64_t seconds, char* text, size_t size) {
    const time_t value = (time_t)seconds;
    struct tm parts;
    if (seconds <= 0 || !gmtime_r(&value, &parts) ||
        strftime(text, size, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        snprintf(text, size, "unknown");
}

// Zero is a valid node, event0; only negative numbers mean that none is known.
void PrintNode(const char* label, int32_t number, FILE* out) {
    if (number >= 0)
        fprintf(out, "%s /dev/input/event%d", label, (int)number);
    else
        fprintf(out, "%s unknown", label);
}

void PrintBlockText(const ControllerStatus& c, bool failed, FILE* out) {
    if (failed)
        fprintf(out, "  %s (%s): %s\n", c.port, c.interface, c.reason[0] ? c.reason : "setup failed");
    else
        fprintf(out, "  %s (%s): %s\n", c.port, c.interface, c.state);
    if (!failed && strcmp(c.state, "setting-up") == 0)
        return;
    fprintf(out, "    identity: type %s, model %s, firmware %s, series %d, IAP type %d\n", c.type, c.model,
            c.firmware, (int)c.series, (int)c.iapType);
    fprintf(out, "    verified: %s\n", c.verified ? "yes" : "no");
    fprintf(out, "    protocol: %s\n", c.protocol);
    fprintf(out, "    parameter block: %d, physical address %s\n", (int)c.block, c.phys[0] ? c.phys : "none");
    if (failed) {
        char next[64];
        FormatTime(c.nextAttempt, next, sizeof(next));
        fprintf(out, "    failures: %d, next attempt %s\n", (int)c.failures, next);
        return;
    }
    if (c.pipeIn[0]) {
        // Where a peer opens them: in the state directory.
        char in[plat::kStateDirMax + kStatusText], outPipe[plat::kStateDirMax + kStatusText];
        plat::StatePath(c.pipeIn, in, sizeof in);
        plat::StatePath(c.pipeOut, outPipe, sizeof outPipe);
        fprintf(out, "    tool pipes: %s, %s\n", in, outPipe);
    }
    fprintf(out, "    event nodes:");
    PrintNode(" touch", c.touchEvent, out);
    PrintNode(", pen", c.penEvent, out);
    fprintf(out, "\n");
    PrintAxesText(c, out);
}

// A JSON string: quotes, backslashes and control bytes escaped; bytes from
// 0x80 on are taken as Latin-1, so the output is valid UTF-8 whatever the
// controller named itself.
void PrintJsonString(const char* text, FILE* out) {
    fputc('"', out);
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            fprintf(out, "\\%c", *c);
        else if (*c < 0x20 || *c >= 0x7f)
            fprintf(out, "\\u%04x", *c);
        else
            fputc(*c, out);
    }
    fputc('"', out);
}

// The key is written unescaped, so it must hold no quote, backslash or control byte; the callers
// pass plain literals.
void PrintJsonText(const char* key, const char* value, FILE* out) {
    fprintf(out, "\"%s\":", key);
    PrintJsonString(value, out);
}

void PrintBlockJson(const ControllerStatus& c, bool failed, FILE* out) {
    fputc('{', out);
    PrintJsonText("port", c.port, out);
    fputc(',', out);
    PrintJsonText("interface", c.interface, out);
    fputc(',', out);
    PrintJsonText("state", c.state, out);
    fputc(',', out);
    PrintJsonText("type", c.type, out);
    fputc(',', out);
    PrintJsonText("model", c.model, out);
    fputc(',', out);
    PrintJsonText("firmware", c.firmware, out);
    fprintf(out, ",\"series\":%d,\"iap_type\":%d,\"verified\":%s,", (int)c.series, (int)c.iapType,
            c.verified ? "true" : "false");
    PrintJsonText("protocol", c.protocol, out);
    fprintf(out, ",\"block\":%d,", (int)c.block);
    PrintJsonText("phys", c.phys, out);
    if (!failed) {
        char in[plat::kStateDirMax + kStatusText], outPipe[plat::kStateDirMax + kStatusText];
        plat::StatePath(c.pipeIn, in, sizeof in);
        plat::StatePath(c.pipeOut, outPipe, sizeof outPipe);
        fputc(',', out);
        PrintJsonText("pipe_in", in, out);
        fputc(',', out);
        PrintJsonText("pipe_out", outPipe, out);
    }
    fprintf(out, ",\"touch_event\":%d,\"pen_event\":%d", (int)c.touchEvent, (int)c.penEvent);
    if (!failed)
        PrintAxesJson(c, out);
    if (failed) {
        fputc(',', out);
        PrintJsonText("reason", c.reason, out);
        fprintf(out, ",\"failures\":%d,\"next_attempt\":%lld", (int)c.failures, (long long)c.nextAttempt);
    }
    fputc('}', out);
}

// The reason goes to out in both forms, so a reader of the JSON form gets a complete object here
// too and can decide by "running".
void PrintNotRunning(const char* why, bool json, FILE* out) {
    if (json) {
        fprintf(out, "{\"running\":false,");
        PrintJsonText("reason", why, out);
        fprintf(out, "}\n");
    } else {
        fprintf(out, "No daemon runs: %s\n", why);
    }
}

}  // namespace

void PrintStatusText(const DaemonStatus& status, FILE* out) {
    char started[64];
    FormatTime(status.started, started, sizeof(started));
    fprintf(out, "MirvakD runs: PID %d, started %s\n", (int)status.pid, started);
    fprintf(out, "Controllers: %d\n", (int)status.controllerCount);
    for (int i = 0; i < status.controllerCount; ++i)
        PrintBlockText(status.controllers[i], false, out);
    if (status.failedCount > 0) {
        fprintf(out, "Failed ports: %d\n", (int)status.failedCount);
        for (int i = 0; i < status.failedCount; ++i)
            PrintBlockText(status.failed[i], true, out);
    }
}

// Both arrays are written even when empty, and the comma goes before each element but the first,
// so none trails.
void PrintStatusJson(const DaemonStatus& status, FILE* out) {
    fprintf(out, "{\"running\":true,\"pid\":%d,\"started\":%lld,\"controllers\":[", (int)status.pid,
            (long long)status.started);
    for (int i = 0; i < status.controllerCount; ++i) {
        if (i > 0)
            fputc(',', out);
        PrintBlockJson(status.controllers[i], false, out);
    }
    fprintf(out, "],\"failed\":[");
    for (int i = 0; i < status.failedCount; ++i) {
        if (i > 0)
            fputc(',', out);
        PrintBlockJson(status.failed[i], true, out);
    }
    fprintf(out, "]}\n");
}

int RunStatusCommand(int argc, char** argv, FILE* out, FILE* err) {
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            json = true;
        } else {
            fprintf(err, "mirvakctl status: unknown argument '%s'\n%s", argv[i], kStatusUsage);
            return STATUS_USAGE;
        }
    }
    static char text[kStatusFileMax + 1];
    size_t length = 0;
    char why[160];
    if (ReadStatusText(text, sizeof(text), &length) != 0) {
        snprintf(why, sizeof(why), "no status file %s", kStatusFilePath);
        PrintNotRunning(why, json, out);
        return STATUS_NOT_RUNNING;
    }
    static DaemonStatus status;
    if (ParseDaemonStatus(text, length, &status) != 0) {
        snprintf(why, sizeof(why), "the status file %s names no process", kStatusFilePath);
        PrintNotRunning(why, json, out);
        return STATUS_NOT_RUNNING;
    }
    char name[64];
    const char* gone = WhyNotRunning(status.pid, name, sizeof(name));
    if (gone) {
        if (strcmp(gone, "gone") == 0)
            snprintf(why, sizeof(why), "the status file is stale: PID %d is gone", (int)status.pid);
        else
            snprintf(why, sizeof(why), "the status file is stale: PID %d is %.40s, not %s", (int)status.pid,
                     name, kDaemonName);
        PrintNotRunning(why, json, out);
        return STATUS_NOT_RUNNING;
    }
    if (json)
        PrintStatusJson(status, out);
    else
        PrintStatusText(status, out);
    return STATUS_RUNNING;
}
