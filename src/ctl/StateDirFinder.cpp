// The state directory of the running daemon, found from /proc.
#include "ctl/StateDirFinder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Platform.h"
#include "ctl/TextFile.h"
#include "manager/StatusFile.h"

namespace {

constexpr const char kDaemonName[] = "MirvakD";
constexpr const char kDefaultDir[] = "/data";
// The daemon's options that take a value; -s is one of them.
constexpr const char kValueOptions[] = "dprsuz";
constexpr size_t kMaxCmdline = 4096;

int CopyText(const char* text, size_t length, char* out, size_t size) {
    if (length + 1 > size)
        return 0;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 1;
}

// Whether the status file in dir names pid.
bool StatusNames(const char* dir, int pid) {
    if (plat::SetStateDir(dir) != 0)
        return false;
    plat::HostPath path(kStatusFilePath);
    char text[kStatusFileMax];
    const ssize_t length = path.Result() == 0 ? ReadTextFile(path.c_str(), text, sizeof(text)) : -1;
    DaemonStatus status{};
    return length > 0 && ParseDaemonStatus(text, static_cast<size_t>(length), &status) == 0 &&
           status.pid == pid;
}

}  // namespace

int StateDirOfCommandLine(const char* cmdline, size_t length, char* out, size_t size) {
    const char* end = cmdline + length;
    const char* arg = cmdline;
    const char* argEnd = static_cast<const char*>(std::memchr(arg, '\0', length));
    if (length == 0 || !argEnd)
        return 0;
    const char* base = std::strrchr(arg, '/');
    base = base ? base + 1 : arg;
    if (std::strcmp(base, kDaemonName) != 0)
        return 0;
    const char* dir = kDefaultDir;
    size_t dirLength = sizeof(kDefaultDir) - 1;
    // getopt's reading: letters cluster after one '-', a value option takes
    // the rest of its argument or the next one, "--" ends the options.
    for (arg = argEnd + 1; arg < end;) {
        argEnd = static_cast<const char*>(std::memchr(arg, '\0', end - arg));
        if (!argEnd)
            break;
        if (std::strcmp(arg, "--") == 0 || arg[0] != '-')
            break;
        const char* next = argEnd + 1;
        for (const char* letter = arg + 1; *letter; ++letter) {
            if (!std::strchr(kValueOptions, *letter))
                continue;
            const char* value = letter + 1;
            const char* valueEnd = argEnd;
            if (*value == '\0') {
                if (next >= end)
                    return CopyText(dir, dirLength, out, size);
                value = next;
                valueEnd = static_cast<const char*>(std::memchr(next, '\0', end - next));
                if (!valueEnd)
                    valueEnd = end;
                next = valueEnd + 1;
            }
            if (*letter == 's') {
                dir = value;
                dirLength = static_cast<size_t>(valueEnd - value);
            }
            break;
        }
        arg = next;
    }
    return CopyText(dir, dirLength, out, size);
}

int FindDaemonStateDir(char* out, size_t size) {
    DIR* proc = opendir("/proc");
    int found = -1;
    if (proc) {
        char cmdline[kMaxCmdline];
        while (struct dirent* entry = readdir(proc)) {
            if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
                continue;
            // The name first: reading a process's command line waits for its
            // memory map, which a process in an exec or a core dump can hold
            // for seconds; its name is read without that wait.
            char path[300];
            std::snprintf(path, sizeof(path), "/proc/%.20s/comm", entry->d_name);
            char comm[32];
            if (ReadTextFile(path, comm, sizeof(comm)) <= 0 || std::strcmp(comm, "MirvakD\n") != 0)
                continue;
            std::snprintf(path, sizeof(path), "/proc/%.20s/cmdline", entry->d_name);
            const ssize_t length = ReadTextFile(path, cmdline, sizeof(cmdline));
            char dir[plat::kStateDirMax + 2];
            if (length <= 0 ||
                StateDirOfCommandLine(cmdline, static_cast<size_t>(length), dir, sizeof(dir)) != 1)
                continue;
            if (StatusNames(dir, std::atoi(entry->d_name)) &&
                std::snprintf(out, size, "%s", dir) < static_cast<int>(size)) {
                found = 0;
                break;
            }
        }
        closedir(proc);
    }
    plat::SetStateDir(nullptr);
    if (found != 0)
        std::snprintf(out, size, "%s", kDefaultDir);
    return found;
}
