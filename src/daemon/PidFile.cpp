// The PID file and the older instance it names. The file is held open and
// locked (flock) for the daemon's life: the lock, not the number in the
// file, tells whether an instance runs, so a stale number, a recycled ID or
// a zombie never counts, and an instance that cannot write its number still
// keeps a second one out.
#include "daemon/PidFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "base/LogFormat.h"
#include "base/Platform.h"
#include "config/WordReader.h"

namespace {

constexpr const char* kProduct = "Mirvak";
constexpr int kOpenAttempts = 4;

// The locked PID file (or, when none can exist, the locked /data folder),
// open for the life of the process.
int g_PidFd = -1;
bool g_PidWritable = false;
bool g_LockOnFolder = false;  // no PID file: the claim said so already
int g_WriteError = 0;         // why the PID file is open for reading only
// Standard error of the start, kept across detaching; -1 for fd 2.
int g_StartErr = -1;

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void TellStart(const char* text);

// A start that is refused or cannot keep its PID file says so where the
// person or script that started it looks: standard error of the start, the
// system log and the log file, whatever the debug categories.
void ReportStartProblem(const char* text, int error) {
    DLOG_ERRNUM(DBG_MAIN, error, "%s", text);
    char line[384];
    snprintf(line, sizeof(line), "%s: %s", text, strerror(error));
    bool inSystemLog = (DebugEnableBits & DBG_MAIN) && (ShowDebugPosition == 1 || ShowDebugPosition == 2);
    if (!inSystemLog)
        plat::SystemLog(6, kSystemLogTag, line);
    TellStart(line);
}

// Only to the start's standard error: a notice for whoever started it.
void TellStart(const char* text) {
    dprintf(g_StartErr >= 0 ? g_StartErr : 2, "%sD: %s\n", kProduct, text);
}

bool CannotWrite(int error) {
    return error == EROFS || error == EACCES || error == EPERM;
}

// Opens the PID file without blocking (a FIFO at the name must not stall the
// start) and without following a link. Anything but a regular file at the
// name is not a PID file: it is removed and a fresh file is made exclusively.
// Without write access an existing file is opened for reading: it can still
// be locked. -1 with errno when no regular file can be had.
int OpenPidFile(const plat::HostPath& host, bool* writable, bool* created) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat info;
        if (lstat(host.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            DLOG(DBG_MAIN, "%s is not a regular file; it is replaced", kPidFilePath);
            if (unlink(host.c_str()) != 0 && errno != ENOENT)
                return -1;
            continue;
        }
        *writable = true;
        *created = false;
        int fd = plat::Open(kPidFilePath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && CannotWrite(errno)) {
            g_WriteError = errno;
            *writable = false;
            fd = plat::Open(kPidFilePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0 && errno == ENOENT) {
            *writable = true;
            *created = true;
            fd = plat::Open(kPidFilePath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0644);
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        if (fd < 0) {
            if (errno == ELOOP || errno == ENXIO)
                continue;  // replaced under us by a link or a socket: look again
            return -1;
        }
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// True while the name still leads to the file behind fd: a lock on a file
// that was replaced since it was opened keeps nobody out.
bool StillNamed(const plat::HostPath& host, int fd) {
    struct stat named, held;
    return lstat(host.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

enum LockResult { LOCK_TAKEN = 0, LOCK_HELD, LOCK_FAILED };

LockResult TryLock(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LOCK_TAKEN;
    return errno == EWOULDBLOCK ? LOCK_HELD : LOCK_FAILED;
}

// The killed holder's lock goes when its process has ended; wait for that,
// bounded.
bool WaitForLock(int fd, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (TryLock(fd) == LOCK_TAKEN)
            return true;
        if (NowMs() >= deadline)
            return false;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// When no PID file can exist (a read-only /data without one), the folder
// itself is locked, so that a second instance is still kept out.
int LockDataFolder(int* result) {
    int fd = plat::Open("/data", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *result = fd >= 0 ? TryLock(fd) : LOCK_FAILED;
    return fd;
}

// Opens and locks the PID file. Returns the descriptor (kept in g_PidFd by
// the caller) and the lock's state, or -1 when nothing can be locked.
int ClaimPidFile(bool* created, int* lock) {
    plat::HostPath host(kPidFilePath);
    if (host.Result() != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int fd = OpenPidFile(host, &g_PidWritable, created);
        if (fd < 0) {
            int error = errno;
            if (error != EROFS && error != EACCES)
                return -1;
            g_PidWritable = false;
            *created = false;
            int folder = LockDataFolder(lock);
            if (folder < 0 || *lock == LOCK_FAILED) {
                if (folder >= 0)
                    close(folder);
                errno = error;
                return -1;
            }
            char text[256];
            snprintf(text, sizeof(text),
                     "Cannot create %s: the instance lock is held on /data instead, and -k or -f cannot "
                     "find this instance",
                     kPidFilePath);
            ReportStartProblem(text, error);
            g_LockOnFolder = true;
            return folder;
        }
        *lock = TryLock(fd);
        if (*lock == LOCK_HELD || (*lock == LOCK_TAKEN && StillNamed(host, fd)))
            return fd;
        int error = errno;
        close(fd);
        if (*lock == LOCK_FAILED) {
            errno = error;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// The ID in the PID file, 0 when it names none.
pid_t ReadPidFrom(int fd) {
    char text[32] = "";
    ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
    text[got > 0 ? got : 0] = '\0';
    return ParsePidText(text);
}

// True while pid is a process that runs: it exists and is no zombie.
bool IsLive(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    text[got > 0 ? got : 0] = '\0';
    return IsEndedStatusText(text) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when one of pid's open descriptors is the file behind fd: the process
// that holds the lock keeps the PID file open for its life.
bool HoldsOpen(pid_t pid, int fd) {
    struct stat held;
    if (fstat(fd, &held) != 0)
        return false;
    char dirPath[64];
    snprintf(dirPath, sizeof(dirPath), "/proc/%d/fd", static_cast<int>(pid));
    DIR* dir = opendir(dirPath);
    if (dir == nullptr)
        return false;
    bool found = false;
    while (!found) {
        struct dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.')
            continue;
        struct stat open;
        found = fstatat(dirfd(dir), entry->d_name, &open, 0) == 0 && SameFile(open, held);
    }
    closedir(dir);
    return found;
}

// True when pid runs the same executable file as this process.
bool RunsThisProgram(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(pid));
    struct stat theirs, ours;
    return stat(path, &theirs) == 0 && stat("/proc/self/exe", &ours) == 0 && SameFile(theirs, ours);
}

[[noreturn]] void Refuse(const char* text, int error, int status) {
    ReportStartProblem(text, error);
    exit(status);
}

// What the start says about the process it ends, on its standard error and
// in the log, so that nobody has to guess which process got SIGKILL.
void TellKill(pid_t older, const char* why) {
    // Room for a why as long as the text that holds it (256) after the pid.
    char text[320];
    snprintf(text, sizeof(text), "ending pid %d with SIGKILL: %s", static_cast<int>(older), why);
    DLOG(DBG_MAIN, "%s", text);
    TellStart(text);
}

// -k that finds nothing to end: it says so and ends (status 0).
[[noreturn]] void NothingToKill(const char* why) {
    char text[256];
    snprintf(text, sizeof(text), "no %sD instance runs (%s); nothing was ended", kProduct, why);
    DLOG(DBG_MAIN, "%s", text);
    TellStart(text);
    exit(0);
}

// An instance holds the lock: yield to it, or end it for -f and -k. Only the
// process that the file names and that holds the file open is that
// instance; any other process the file names is left alone.
void HandleLockedInstance(GlobalSettings& settings, int fd, pid_t older) {
    pid_t own = getpid();
    DLOG(DBG_MAIN, "Another daemon pid(%d) is running", static_cast<int>(older));
    char text[256];
    if (!settings.bForce && !settings.bKill) {
        DLOG(DBG_MAIN, "\n\t %s is under processing. \n\n", kProduct);
        snprintf(text, sizeof(text), "another instance holds the lock on %s; this start (pid %d) ends",
                 kPidFilePath, static_cast<int>(own));
        TellStart(text);
        exit(0);
    }
    if (older <= 0 || older == own || !IsLive(older) || !HoldsOpen(older, fd)) {
        snprintf(text, sizeof(text),
                 "An instance holds the lock on %s, but the process the file names (%d) is not the one that "
                 "holds it; nothing was ended, %s",
                 kPidFilePath, static_cast<int>(older),
                 settings.bForce ? "and no second instance starts" : "and the instance runs on");
        Refuse(text, ESRCH, 1);
    }
    snprintf(text, sizeof(text), "the instance that holds the lock on %s", kPidFilePath);
    TellKill(older, text);
    kill(older, SIGKILL);
    if (!WaitForLock(fd, kLockWaitMs)) {
        snprintf(text, sizeof(text), "Daemon pid(%d) still holds the lock on %s %d ms after SIGKILL; %s",
                 static_cast<int>(older), kPidFilePath, kLockWaitMs,
                 settings.bForce ? "not starting a second instance" : "it may not have ended");
        Refuse(text, EWOULDBLOCK, 1);
    }
    if (settings.bForce) {
        DLOG(DBG_MAIN, "Daemon pid(%d) was killed, keep executing new driver with pid(%d)",
             static_cast<int>(older), static_cast<int>(own));
        return;
    }
    DLOG(DBG_MAIN, "Daemon pid(%d) was killed.", static_cast<int>(older));
    exit(0);
}

// No lock was held: an instance that keeps no lock (a build of the daemon
// without it) may still be named by the file. It counts only when it runs
// this very program under the daemon's name; a process of another program,
// whatever its name, is left alone.
void HandleUnlockedInstance(GlobalSettings& settings, pid_t older) {
    char text[256];
    const bool live = older > 0 && older != getpid() && IsLive(older);
    if (!live || !RunsThisProgram(older) || IsDaemonProcess(older) != 1) {
        if (live) {
            snprintf(text, sizeof(text), "pid %d, which %s names, runs another program and is left alone",
                     static_cast<int>(older), kPidFilePath);
            DLOG(DBG_MAIN, "%s", text);
        }
        if (settings.bKill) {
            snprintf(text, sizeof(text), "%s names %s", kPidFilePath,
                     live ? "a process of another program" : "no running process");
            NothingToKill(text);
        }
        return;
    }
    DLOG(DBG_MAIN, "Another daemon pid(%d) is running", static_cast<int>(older));
    if (settings.bForce || settings.bKill) {
        snprintf(text, sizeof(text), "it runs this program and keeps no lock on %s", kPidFilePath);
        TellKill(older, text);
        kill(older, SIGKILL);
    }
    if (settings.bForce) {
        DLOG(DBG_MAIN, "Daemon pid(%d) was killed, keep executing new driver with pid(%d)",
             static_cast<int>(older), static_cast<int>(getpid()));
        return;
    }
    if (settings.bKill) {
        DLOG(DBG_MAIN, "Daemon pid(%d) was killed.", static_cast<int>(older));
        exit(0);
    }
    DLOG(DBG_MAIN, "\n\t %s is under processing. \n\n", kProduct);
    exit(0);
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

int IsEndedStatusText(const char* text) {
    const char* state = strstr(text, "\nState:");
    if (!state)
        return 0;
    state += strlen("\nState:");
    while (*state == ' ' || *state == '\t')
        ++state;
    return (*state == 'Z' || *state == 'X') ? 1 : 0;
}

int IsDaemonProcess(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    int fd = plat::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        DLOG(DBG_MAIN, "Check Process Name failed");
        return 0;
    }
    // Name comes first and State a few lines below it.
    char text[512];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    text[got > 0 ? got : 0] = '\0';
    FILE* words = fmemopen(text, strlen(text) + 1, "r");
    char first[kWordSize] = "";
    char second[kWordSize] = "";
    if (words) {
        if (ReadWord(words, first))
            ReadWord(words, second);
        fclose(words);
    }
    // A zombie keeps its name, but it is no running instance.
    if (IsEndedStatusText(text))
        return 0;
    return IsDaemonStatusWords(first, second);
}

void CheckOlderInstance(GlobalSettings& settings) {
    ReleasePidFile();
    bool created = false;
    int lock = LOCK_FAILED;
    int fd = ClaimPidFile(&created, &lock);
    if (fd < 0) {
        int error = errno;
        char text[256];
        snprintf(text, sizeof(text),
                 "Cannot open or lock %s, so a running instance cannot be ruled out; not starting",
                 kPidFilePath);
        Refuse(text, error, 1);
    }
    g_PidFd = fd;
    if (!g_PidWritable && !g_LockOnFolder) {
        char text[256];
        snprintf(text, sizeof(text),
                 "Cannot write %s; this instance keeps others out by its lock, but -k and -f cannot find it",
                 kPidFilePath);
        ReportStartProblem(text, g_WriteError);
    }
    if (created)
        DLOG(DBG_INIT, "File %s doesn't existed", kPidFilePath);
    pid_t own = getpid();
    DLOG(DBG_MAIN, "Current PID = %d", static_cast<int>(own));
    pid_t older = ReadPidFrom(fd);
    if (lock == LOCK_HELD) {
        HandleLockedInstance(settings, fd, older);
    } else if (!created) {
        HandleUnlockedInstance(settings, older);
    } else if (settings.bKill) {
        // -k only ends: the file this start made for itself goes again.
        plat::HostPath host(kPidFilePath);
        if (!g_LockOnFolder && host.Result() == 0 && StillNamed(host, fd) && unlink(host.c_str()) != 0)
            DLOG_ERR(DBG_MAIN, "Remove %s failed", kPidFilePath);
        ReleasePidFile();
        char text[128];
        snprintf(text, sizeof(text), "there is no %s", kPidFilePath);
        NothingToKill(text);
    }
}

void RemovePidFile() {
    // Only the file this instance holds and that names it; the lock goes last,
    // so a start that opened the name meanwhile finds its file gone and looks again.
    plat::HostPath host(kPidFilePath);
    if (g_PidFd >= 0 && !g_LockOnFolder && host.Result() == 0 && StillNamed(host, g_PidFd) &&
        ReadPidFrom(g_PidFd) == getpid() && unlink(host.c_str()) != 0)
        DLOG_ERR(DBG_MAIN, "Remove %s failed", kPidFilePath);
    ReleasePidFile();
}

void WritePidFile() {
    char bytes[kPidFileSize];
    FormatPidFile(bytes, getpid());
    if (g_PidFd < 0) {
        plat::HostPath host(kPidFilePath);
        bool created = false;
        g_PidFd = host.Result() == 0 ? OpenPidFile(host, &g_PidWritable, &created) : -1;
        if (g_PidFd < 0)
            g_PidWritable = false;
    }
    if (!g_PidWritable) {
        // The claim has told the start why already.
        DLOG(DBG_MAIN, "Open %s failed, maybe /data/ is not writable.", kPidFilePath);
        return;
    }
    if (pwrite(g_PidFd, bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)) ||
        ftruncate(g_PidFd, sizeof(bytes)) != 0) {
        char text[256];
        int error = errno;
        snprintf(text, sizeof(text), "Write %s failed", kPidFilePath);
        ReportStartProblem(text, error);
    }
}

void ReleasePidFile() {
    if (g_PidFd >= 0)
        close(g_PidFd);
    g_PidFd = -1;
    g_PidWritable = false;
    g_LockOnFolder = false;
    g_WriteError = 0;
}

void KeepStartErrorStream() {
    if (g_StartErr < 0)
        g_StartErr = fcntl(2, F_DUPFD_CLOEXEC, 3);
}

void ReleaseStartErrorStream() {
    if (g_StartErr >= 0)
        close(g_StartErr);
    g_StartErr = -1;
}
