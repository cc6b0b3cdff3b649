// The PID file and the older instance it names.
#include "daemon/PidFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/WordReader.h"
#include "daemon/DebugLog.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kProduct = "Mirvak";

// fdopen of a logical path, for reading.
FILE* OpenForReading(const char* logical) {
    int fd = plat::Open(logical, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "r");
    if (!file)
        close(fd);
    return file;
}

// The ID the PID file names, 0 when it names none, -1 when there is no file.
pid_t ReadOlderPid() {
    FILE* file = OpenForReading(kPidFilePath);
    if (!file) {
        DLOG(DBG_INIT, "File %s doesn't existed", kPidFilePath);
        return -1;
    }
    char text[32] = "";
    size_t got = fread(text, 1, sizeof(text) - 1, file);
    text[got] = '\0';
    fclose(file);
    return ParsePidText(text);
}

}  // namespace

void FormatPidFile(char (&bytes)[kPidFileSize], pid_t pid) {
    memset(bytes, 0, sizeof(bytes));
    snprintf(bytes, sizeof(bytes), "%d ", static_cast<int>(pid));
}

pid_t ParsePidText(const char* text) {
    while (*text && isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (!isdigit(static_cast<unsigned char>(*text)))
        return 0;
    // 64-bit on every target, so the range check runs before the value can wrap.
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<pid_t>(value);
}

int IsDaemonStatusWords(const char* first, const char* second) {
    size_t length = strlen(kProduct);
    if (strncmp(first, kProduct, length) == 0)
        return 1;
    return strncmp(second, kProduct, length) == 0 ? 1 : 0;
}

int IsDaemonProcess(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    FILE* file = OpenForReading(path);
    if (!file) {
        DLOG(DBG_MAIN, "Check Process Name failed");
        return 0;
    }
    char first[kWordSize] = "";
    char second[kWordSize] = "";
    if (ReadWord(file, first))
        ReadWord(file, second);
    fclose(file);
    return IsDaemonStatusWords(first, second);
}

void CheckOlderInstance(GlobalSettings& settings) {
    pid_t older = ReadOlderPid();
    if (older < 0)
        return;  // no PID file: the start goes on, also with -k
    pid_t own = getpid();
    DLOG(DBG_MAIN, "Current PID = %d", static_cast<int>(own));

    // An ID of 0 would make kill() address our own process group: a file
    // without a usable ID names no instance.
    bool alive = older > 0 && kill(older, 0) == 0 && older != own && IsDaemonProcess(older) == 1;
    if (!alive) {
        if (settings.bKill)
            exit(0);
        return;
    }
    DLOG(DBG_MAIN, "Another daemon pid(%d) is running", static_cast<int>(older));
    if (settings.bForce) {
        kill(older, SIGKILL);
        DLOG(DBG_MAIN, "Daemon pid(%d) was killed, keep executing new driver with pid(%d)",
             static_cast<int>(older), static_cast<int>(own));
        return;
    }
    if (settings.bKill) {
        kill(older, SIGKILL);
        DLOG(DBG_MAIN, "Daemon pid(%d) was killed.", static_cast<int>(older));
        exit(0);
    }
    DLOG(DBG_MAIN, "\n\t %s is under processing. \n\n", kProduct);
    exit(0);
}

void RemovePidFile() {
    if (ReadOlderPid() != getpid())
        return;
    plat::HostPath host(kPidFilePath);
    if (host.Result() != 0 || unlink(host.c_str()) != 0)
        DLOG_ERR(DBG_MAIN, "Remove %s failed", kPidFilePath);
}

void WritePidFile() {
    char bytes[kPidFileSize];
    FormatPidFile(bytes, getpid());
    // Created or emptied; never written through a link planted in /data.
    int fd = plat::Open(kPidFilePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        DLOG(DBG_MAIN, "Open %s failed, maybe /data/ is not writable.", kPidFilePath);
        return;
    }
    ssize_t written = write(fd, bytes, sizeof(bytes));
    if (written != static_cast<ssize_t>(sizeof(bytes)))
        DLOG_ERR(DBG_MAIN, "Write %s failed", kPidFilePath);
    close(fd);
}
