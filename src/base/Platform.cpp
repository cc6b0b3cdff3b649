// The real calls behind the platform seam, each with a test handler that may
// answer it first.
#include "base/Platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__ANDROID__) || defined(MIRVAK_ANDROID_LOG)
#include <android/log.h>
#else
#include <syslog.h>
#endif

namespace plat {
namespace {

std::atomic<OpenHandler> g_OpenHandler{nullptr};
std::atomic<IoctlHandler> g_IoctlHandler{nullptr};
std::atomic<ShellHandler> g_ShellHandler{nullptr};
std::atomic<SystemLogHandler> g_SystemLogHandler{nullptr};
std::atomic<ClockHandler> g_ClockHandler{nullptr};

// /proc/<pid>/... and /proc/self/... describe live processes; a prepared root
// cannot hold them, so the PID checks always read the kernel's own entries.
// Everything else under /proc (version, bus/input/devices) is mapped like any
// other fixed path.
bool IsLiveProcessPath(const char* logical) {
    static const char kProc[] = "/proc/";
    if (std::strncmp(logical, kProc, sizeof(kProc) - 1) != 0)
        return false;
    const char* rest = logical + sizeof(kProc) - 1;
    if (std::strncmp(rest, "self", 4) == 0 && (rest[4] == '/' || rest[4] == '\0'))
        return true;
    if (!std::isdigit(static_cast<unsigned char>(*rest)))
        return false;
    while (std::isdigit(static_cast<unsigned char>(*rest)))
        ++rest;
    return *rest == '/' || *rest == '\0';
}

}  // namespace

namespace {
// The root prefix: MIRVAK_ROOT as this process found it at its first mapped
// path, unless a test set its own root. A forked child reads the environment
// again at its first mapped path, since it may have changed MIRVAK_ROOT before
// it; a root set by a test holds in its children too.
char g_Root[512];
// A root that did not fit would send every path somewhere else: it makes every
// mapping fail instead.
bool g_RootCut = false;
bool g_RootSetByTest = false;
enum RootState { kRootUnread, kRootReading, kRootRead };
// Not a once flag: a forked child must be able to start over, and it cannot
// reset a once flag or a mutex that another thread of its parent held.
std::atomic<int> g_RootState{kRootUnread};

void StoreRoot(const char* value) {
    int written = std::snprintf(g_Root, sizeof(g_Root), "%s", value ? value : "");
    g_RootCut = written < 0 || static_cast<size_t>(written) >= sizeof(g_Root);
}

void ForgetRootInChild() {
    if (!g_RootSetByTest)
        g_RootState.store(kRootUnread, std::memory_order_release);
}

void LoadRoot() {
    int state = kRootUnread;
    if (g_RootState.compare_exchange_strong(state, kRootReading, std::memory_order_acq_rel)) {
        // Inherited by every child, so it is registered once per program.
        static bool forkHandler = pthread_atfork(nullptr, nullptr, ForgetRootInChild) == 0;
        (void)forkHandler;
        StoreRoot(std::getenv("MIRVAK_ROOT"));
        g_RootState.store(kRootRead, std::memory_order_release);
        return;
    }
    while (g_RootState.load(std::memory_order_acquire) != kRootRead)
        sched_yield();
}
// The state directory; "" stands for "/data", where nothing moves.
char g_StateDir[kStateDirMax + 1];

// The part of a logical path that follows /data when it is one of the
// daemon's own files, nullptr otherwise. /data/property belongs to the
// platform.
const char* StateRest(const char* logical) {
    static const char kData[] = "/data";
    static const char kProperty[] = "/data/property";
    if (std::strncmp(logical, kData, sizeof(kData) - 1) != 0)
        return nullptr;
    const char* rest = logical + sizeof(kData) - 1;
    if (*rest != '\0' && *rest != '/')
        return nullptr;
    if (std::strncmp(logical, kProperty, sizeof(kProperty) - 1) == 0 &&
        (logical[sizeof(kProperty) - 1] == '\0' || logical[sizeof(kProperty) - 1] == '/'))
        return nullptr;
    return rest;
}

bool HasDotPart(const char* dir) {
    for (const char* part = dir; part; part = std::strchr(part + 1, '/')) {
        const char* name = part + 1;
        size_t length = std::strcspn(name, "/");
        if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
            return true;
    }
    return false;
}

}  // namespace

int SetStateDir(const char* dir) {
    if (!dir) {
        g_StateDir[0] = '\0';
        return 0;
    }
    size_t length = std::strlen(dir);
    if (length > 1 && dir[length - 1] == '/')
        --length;
    if (dir[0] != '/' || length > kStateDirMax || length < 2 || std::strstr(dir, "//"))
        return -1;
    char taken[kStateDirMax + 1];
    std::memcpy(taken, dir, length);
    taken[length] = '\0';
    if (HasDotPart(taken))
        return -1;
    std::memcpy(g_StateDir, taken, length + 1);
    if (std::strcmp(g_StateDir, "/data") == 0)
        g_StateDir[0] = '\0';
    return 0;
}

const char* StateDir() {
    return g_StateDir[0] ? g_StateDir : "/data";
}

int StatePath(const char* logical, char* out, size_t size) {
    const char* rest = logical ? StateRest(logical) : nullptr;
    int written = (rest && g_StateDir[0]) ? std::snprintf(out, size, "%s%s", g_StateDir, rest)
                                          : std::snprintf(out, size, "%s", logical ? logical : "");
    return (written < 0 || static_cast<size_t>(written) >= size) ? -1 : 0;
}

const char* Root() {
    if (g_RootState.load(std::memory_order_acquire) != kRootRead)
        LoadRoot();
    return g_Root;
}

void SetRootForTests(const char* root) {
    Root();
    StoreRoot(root ? root : std::getenv("MIRVAK_ROOT"));
    g_RootSetByTest = root != nullptr;
}

HostPath::HostPath(const char* logical) : m_Buf{}, m_Result(0) {
    if (!logical) {
        m_Result = -1;
        return;
    }
    // Only absolute paths are fixed paths; a relative one is used as given.
    const char* root = (logical[0] == '/' && !IsLiveProcessPath(logical)) ? Root() : "";
    const char* rest = g_StateDir[0] ? StateRest(logical) : nullptr;
    int written = rest ? std::snprintf(m_Buf, sizeof(m_Buf), "%s%s%s", root, g_StateDir, rest)
                       : std::snprintf(m_Buf, sizeof(m_Buf), "%s%s", root, logical);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(m_Buf) || (*root && g_RootCut))
        m_Result = -1;
}

int Open(const char* logical, int flags, mode_t mode) {
    if (OpenHandler handler = g_OpenHandler.load()) {
        int result = -1;
        if (handler(logical, flags, mode, &result))
            return result;
    }
    HostPath path(logical);
    if (path.Result() != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::open(path.c_str(), flags, mode);
}

int Ioctl(int fd, unsigned long request, void* arg) {
    if (IoctlHandler handler = g_IoctlHandler.load()) {
        int result = -1;
        if (handler(fd, request, arg, &result))
            return result;
    }
    return ::ioctl(fd, request, arg);
}

int AddWatch(int fd, const char* logical, uint32_t mask) {
    HostPath path(logical);
    if (path.Result() != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ::inotify_add_watch(fd, path.c_str(), mask);
}

namespace {

// Where a program the daemon starts may live, on Android and Linux alike.
const char* const kProgramFolders[] = {"/system/bin", "/vendor/bin", "/sbin",
                                       "/usr/sbin",   "/bin",        "/usr/bin"};

}  // namespace

int RunProgram(const char* const* argv) {
    char line[256] = "";
    for (size_t i = 0, used = 0; argv[i] && used < sizeof(line); ++i)
        used += (size_t)snprintf(line + used, sizeof(line) - used, "%s%s", i ? " " : "", argv[i]);
    if (ShellHandler handler = g_ShellHandler.load()) {
        int result = -1;
        if (handler(line, &result))
            return result;
    }
    if (!argv[0] || strchr(argv[0], '/'))
        return -1;
    char program[512] = "";
    for (const char* folder : kProgramFolders) {
        char logical[128];
        snprintf(logical, sizeof(logical), "%s/%s", folder, argv[0]);
        HostPath path(logical);
        if (path.Result() == 0 && access(path.c_str(), X_OK) == 0) {
            snprintf(program, sizeof(program), "%s", path.c_str());
            break;
        }
    }
    if (!program[0])
        return -1;
    // The child only execs: nothing that another thread may hold is touched.
    static const char* const kEnvironment[] = {"PATH=/system/bin:/vendor/bin:/sbin:/usr/sbin:/bin:/usr/bin",
                                               nullptr};
    const pid_t child = fork();
    if (child == 0) {
        execve(program, const_cast<char* const*>(argv), const_cast<char* const*>(kEnvironment));
        _exit(127);
    }
    if (child < 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int ClockTime(clockid_t clock, struct timespec* now) {
    if (ClockHandler handler = g_ClockHandler.load()) {
        int result = -1;
        if (handler(clock, now, &result))
            return result;
    }
    return ::clock_gettime(clock, now);
}

void SystemLog(int priority, const char* tag, const char* text) {
    if (SystemLogHandler handler = g_SystemLogHandler.load()) {
        handler(priority, tag, text);
        return;
    }
#if defined(__ANDROID__) || defined(MIRVAK_ANDROID_LOG)
    __android_log_print(priority, tag, "%s", text);
#else
    // openlog keeps the pointer it is given, so the tag is copied once into
    // storage that lives as long as the process.
    static char ident[32];
    static std::once_flag opened;
    std::call_once(opened, [tag] {
        std::snprintf(ident, sizeof(ident), "%s", tag ? tag : "");
        openlog(ident, LOG_PID, LOG_DAEMON);
    });
    int level;
    switch (priority) {
        case 4:
            level = LOG_INFO;
            break;
        case 5:
            level = LOG_WARNING;
            break;
        case 6:
            level = LOG_ERR;
            break;
        case 7:
            level = LOG_CRIT;
            break;
        default:
            level = LOG_DEBUG;
            break;
    }
    syslog(level, "%s", text);
#endif
}

void SetOpenHandler(OpenHandler handler) {
    g_OpenHandler.store(handler);
}
void SetIoctlHandler(IoctlHandler handler) {
    g_IoctlHandler.store(handler);
}
void SetShellHandler(ShellHandler handler) {
    g_ShellHandler.store(handler);
}
void SetSystemLogHandler(SystemLogHandler handler) {
    g_SystemLogHandler.store(handler);
}
void SetClockHandler(ClockHandler handler) {
    g_ClockHandler.store(handler);
}

}  // namespace plat
