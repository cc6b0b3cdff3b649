#include "DaemonHarness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace daemontier {
namespace {

// Monotonic, so that setting the system's clock can't stretch or cut short a deadline.
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// A regular file's bytes; "" for anything else, so that a FIFO a test plants
// never blocks the test itself.
std::string ReadFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could tell what it
    // is.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char chunk[4096];
        ssize_t got;
        // Reads to the end instead of trusting st_size, which is 0 for files in /proc.
        while ((got = read(fd, chunk, sizeof(chunk))) > 0)
            text.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

void ExecDaemon(const TempRoot& root, const std::vector<std::string>& args) {
    setenv("MIRVAK_ROOT", root.Path().c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("MirvakD"));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MIRVAKD_PATH, argv.data());
    _exit(127);
}

ChildWatcher& ChildWatcher::Get() {
    static ChildWatcher watcher;
    return watcher;
}

ChildWatcher::ChildWatcher() {
    // Orphaned descendants now become children of this process instead of init's, which is what
    // lets waitpid see a detached daemon.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    // The signal has to be blocked for the descriptor to receive it; otherwise its default action
    // would discard it.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    m_Fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

// For the child between fork and exec: a signal mask survives both, and the program would start
// with SIGCHLD blocked.
void ChildWatcher::RestoreChildMask() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
}

void ChildWatcher::ReapAll() {
    signalfd_siginfo info;
    // Only empties the descriptor. Pending SIGCHLDs merge into one, so the number of records says
    // nothing about how many children ended; the loop below asks for them one by one.
    while (read(m_Fd, &info, sizeof(info)) == sizeof(info)) {
    }
    int status;
    pid_t pid;
    // PIDs come round again on a busy machine: a reaped child is a new
    // process, whatever an earlier one of that ID left behind.
    for (;;) {
        // Peek first: the name of an ended child is readable until it is reaped.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped so its name can still be read. A PID of 0 means that
        // children exist but none has ended; an error, that there are none.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            break;
        std::string name = ReadFile("/proc/" + std::to_string(info.si_pid) + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        pid = waitpid(info.si_pid, &status, WNOHANG);
        if (pid <= 0)
            break;
        // Death by a signal is recorded as -1, which no exit status can be.
        m_Ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_Names[pid] = name;
        m_Taken.erase(pid);
    }
}

// Reaps after a timeout too; the result only says whether a signal came.
bool ChildWatcher::ReapFor(int timeoutMs) {
    pollfd p{m_Fd, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    ReapAll();
    return ready > 0;
}

// Returns the exit status, -1 for death by a signal, or -2 when the time runs out. It reaps before
// looking at the clock, so an exit that already happened is found even with a timeout of 0. Each
// exit is given out once.
int ChildWatcher::WaitExit(pid_t pid, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    ReapAll();
    // An exit already taken belongs to an earlier process of that ID.
    while (m_Ended.find(pid) == m_Ended.end() || m_Taken.count(pid)) {
        long long left = deadline - NowMs();
        if (left <= 0)
            return -2;
        ReapFor(static_cast<int>(left));
    }
    m_Taken.insert(pid);
    return m_Ended[pid];
}

// For a process whose ID the test can't know, such as a detached daemon: takes an exit that is
// neither in known nor given out before, and that has the given name if there is one.
bool ChildWatcher::WaitOtherExit(const std::set<pid_t>& known, int timeoutMs, pid_t* pid, int* status,
                                 const char* name) {
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        ReapAll();
        for (const auto& ended : m_Ended) {
            if (!known.count(ended.first) && !m_Taken.count(ended.first) &&
                (!name || m_Names[ended.first] == name)) {
                m_Taken.insert(ended.first);
                *pid = ended.first;
                *status = ended.second;
                return true;
            }
        }
        long long left = deadline - NowMs();
        if (left <= 0)
            return false;
        ReapFor(static_cast<int>(left));
    }
}

// Marks the exits so far as given out but keeps their records, so HasEnded stays true for them.
void ChildWatcher::ForgetEnded() {
    ReapAll();
    for (const auto& ended : m_Ended)
        m_Taken.insert(ended.first);
}

bool ChildWatcher::HasEnded(pid_t pid) {
    ReapAll();
    return m_Ended.count(pid) != 0;
}

TempRoot::TempRoot() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/mirvak-daemon-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_Path = made ? made : "";
    for (const char* dir : {"/data", "/dev", "/sys", "/proc"})
        mkdir((m_Path + dir).c_str(), 0755);
}

TempRoot::~TempRoot() {
    // Has to come first: a daemon still running could create files while the tree is being
    // deleted.
    KillDaemonsOf(*this);
    std::string command = "rm -rf '" + m_Path + "'";
    if (!m_Path.empty() && system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", m_Path.c_str());
}

std::string TempRoot::Read(const std::string& logical) const {
    return ReadFile(Host(logical));
}

// Creates or replaces the file, but its directory must already exist.
void TempRoot::Write(const std::string& logical, const std::string& bytes) const {
    std::ofstream out(Host(logical), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool TempRoot::Exists(const std::string& logical) const {
    struct stat st;
    return stat(Host(logical).c_str(), &st) == 0;
}

std::vector<std::string> TempRoot::LogFiles() const {
    std::vector<std::string> files;
    DIR* dir = opendir(Host("/data").c_str());
    if (!dir)
        return files;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("Mirvak_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
            files.push_back("/data/" + name);
    }
    closedir(dir);
    return files;
}

// Joins the files in the order the directory lists them, which need not be by time.
std::string TempRoot::LogText() const {
    std::string text;
    for (const std::string& file : LogFiles())
        text += Read(file);
    return text;
}

bool TempRoot::WaitFor(const std::function<bool()>& predicate, int timeoutMs) const {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is set before the first look at the predicate, so a change between that look and
    // the poll still wakes it. If inotify is not available, poll ignores the negative descriptor
    // and the loop simply looks every 100 ms.
    if (fd >= 0)
        inotify_add_watch(fd, Host("/data").c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    long long deadline = NowMs() + timeoutMs;
    bool holds = predicate();
    while (!holds) {
        long long left = deadline - NowMs();
        if (left <= 0)
            break;
        // Also wake now and then: a change outside /data (a process ending)
        // may be what the predicate waits for.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
        // The events are thrown away, but they must be read, or the next poll would return at
        // once.
        char events[4096];
        while (fd >= 0 && read(fd, events, sizeof(events)) > 0) {
        }
        holds = predicate();
    }
    if (fd >= 0)
        close(fd);
    return holds;
}

RunResult RunDaemon(const TempRoot& root, const std::vector<std::string>& args, int uid) {
    return RunProgram(MIRVAKD_PATH, "MirvakD", root, args, uid);
}

// Returns when the launched process has closed both outputs and ended, or with status -2 when its
// exit doesn't come in time. With uid 0 or above, the program runs under that number as user and
// group.
RunResult RunProgram(const char* path, const char* name, const TempRoot& root,
                     const std::vector<std::string>& args, int uid) {
    ChildWatcher& watcher = ChildWatcher::Get();
    RunResult result;
    // Another user may not reach the build tree (a clone under a private
    // folder): that user runs a copy inside the root.
    std::string program = path;
    if (uid >= 0) {
        program = root.Host(std::string("/") + name);
        std::error_code failed;
        std::filesystem::copy_file(path, program, std::filesystem::copy_options::overwrite_existing, failed);
        if (failed || chmod(program.c_str(), 0755) != 0) {
            result.err = "could not copy " + std::string(path) + " to " + program;
            return result;
        }
    }
    int out[2], err[2];
    // Close-on-exec leaves the program only the copies that dup2 makes as 1 and 2. A further write
    // end in a daemon would keep the end of the output from ever showing.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        ChildWatcher::RestoreChildMask();
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("MIRVAK_ROOT", root.Path().c_str(), 1);
        // Groups go before the user: after setuid the process no longer has the right to change
        // them.
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(name));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent's own write ends must go, or read would never report the end.
    close(out[1]);
    close(err[1]);
    // Read both pipes to their end; the detached daemon has left them.
    long long deadline = NowMs() + 30000;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && NowMs() < deadline) {
        // Both pipes are watched together, since a program blocked on one full pipe would never
        // finish the other.
        if (poll(fds, 2, static_cast<int>(deadline - NowMs())) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof(buf));
            if (got > 0) {
                texts[i]->append(buf, got);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    result.status = watcher.WaitExit(pid, 30000);
    return result;
}

pid_t SpawnDaemon(const TempRoot& root, const std::vector<std::string>& args, int* errFd) {
    ChildWatcher::Get();
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        ChildWatcher::RestoreChildMask();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        ExecDaemon(root, args);
    }
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        return -1;
    }
    fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
    *errFd = err[0];
    return pid;
}

// Searches everything gathered in seen, so text split over two reads is found, and text from an
// earlier call counts at once.
bool ReadUntil(int fd, const std::string& text, std::string* seen, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    while (seen->find(text) == std::string::npos) {
        long long left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t got = read(fd, buf, sizeof(buf));
        if (got > 0)
            seen->append(buf, static_cast<size_t>(got));
        else if (got == 0)
            return seen->find(text) != std::string::npos;  // the writer is gone
    }
    return true;
}

// Gives 0 when the file is missing or doesn't start with a number.
pid_t PidFromFile(const TempRoot& root) {
    return static_cast<pid_t>(atoi(root.Read("/data/TouchPID").c_str()));
}

std::string ProcessName(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string key, name;
    // The first line reads "Name:", then the name; a process that is gone gives "".
    status >> key >> name;
    return name;
}

bool IsRunning(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    // Signal 0 also reaches a zombie, so the state letter decides. It stands two places behind the
    // last ')', as in "12 (MirvakD) S"; the search runs from the end because the name may itself
    // contain one.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<pid_t> ProcessesOf(const TempRoot& root) {
    std::vector<pid_t> found;
    const std::string marker = "MIRVAK_ROOT=" + root.Path();
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        // Entries that aren't process IDs become 0 here. The test process is left out so that
        // KillDaemonsOf can't hit it.
        if (pid <= 0 || pid == getpid())
            continue;
        std::string environ = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        size_t at = environ.find(marker);
        // Variables are separated by null bytes, and the match must fill a whole one: a root
        // "/tmp/a" must not claim the processes of "/tmp/ab".
        bool ours = at != std::string::npos && (at == 0 || environ[at - 1] == '\0') &&
                    (at + marker.size() == environ.size() || environ[at + marker.size()] == '\0');
        if (ours)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Leaves out zombies and other programs under the same root, such as a shell the daemon started.
std::vector<pid_t> RunningDaemonsOf(const TempRoot& root) {
    std::vector<pid_t> daemons;
    for (pid_t pid : ProcessesOf(root))
        if (ProcessName(pid) == "MirvakD" && IsRunning(pid))
            daemons.push_back(pid);
    return daemons;
}

void KillDaemonsOf(const TempRoot& root) {
    // Again until none is left: a shell that a daemon was running may have
    // started its command after the first look.
    for (int round = 0; round < 5; ++round) {
        std::vector<pid_t> found = ProcessesOf(root);
        if (found.empty())
            return;
        for (pid_t pid : found) {
            kill(pid, SIGKILL);
            // Collects the killed process before the next round looks again, and so uses up its
            // exit.
            ChildWatcher::Get().WaitExit(pid, 10000);
        }
    }
}

}  // namespace daemontier
