// Runs the real MirvakD under a temporary root and watches what it leaves
// there: its PID file, its log file and the exit of its processes. The test
// program is a child subreaper, so the detached daemons become its children
// and their exit statuses can be read; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace daemontier {

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// SIGCHLD through a signalfd; every child that ends is reaped and recorded.
class ChildWatcher {
public:
    static ChildWatcher& Get();
    // Exit status of pid (-1 for a signal), or -2 when it did not end in time.
    // Each exit is taken once: a later call waits for the next process of
    // that ID.
    int WaitExit(pid_t pid, int timeoutMs);
    // The first child that ends and is not in known (and, when name is
    // given, that ran under that name), with its status; false on time-out.
    bool WaitOtherExit(const std::set<pid_t>& known, int timeoutMs, pid_t* pid, int* status,
                       const char* name = nullptr);
    bool HasEnded(pid_t pid);
    // Marks every exit seen so far as taken: what earlier tests left behind
    // (the commands of a killed daemon end on their own) is no test's answer.
    void ForgetEnded();
    // Unblocks SIGCHLD again in a child before it execs.
    static void RestoreChildMask();

private:
    ChildWatcher();
    bool ReapFor(int timeoutMs);
    void ReapAll();
    int m_Fd = -1;
    std::map<pid_t, int> m_Ended;
    std::map<pid_t, std::string> m_Names;  // what each ended child ran as
    std::set<pid_t> m_Taken;               // reported by WaitOtherExit already
};

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& Path() const { return m_Path; }
    std::string Host(const std::string& logical) const { return m_Path + logical; }
    // The file's bytes, or "" when it cannot be read.
    std::string Read(const std::string& logical) const;
    void Write(const std::string& logical, const std::string& bytes) const;
    bool Exists(const std::string& logical) const;
    // Logical paths of /data/Mirvak_*.log.
    std::vector<std::string> LogFiles() const;
    std::string LogText() const;
    // Waits until predicate holds, waking on changes in /data; false on time-out.
    bool WaitFor(const std::function<bool()>& predicate, int timeoutMs) const;

private:
    std::string m_Path;
};

// Runs MirvakD with args under root; uid >= 0 runs it as that user, from a
// copy inside root, since the build tree may lie where that user cannot go.
RunResult RunDaemon(const TempRoot& root, const std::vector<std::string>& args, int uid = -1);
// Runs the program at path (argv[0] name) the same way.
RunResult RunProgram(const char* path, const char* name, const TempRoot& root,
                     const std::vector<std::string>& args, int uid = -1);
// Starts MirvakD with args under root and returns at once (for -n, which
// does not detach): its PID, with its standard error readable from *errFd
// (non-blocking; the caller closes it). -1 when it could not be started.
pid_t SpawnDaemon(const TempRoot& root, const std::vector<std::string>& args, int* errFd);
// Reads what fd has until text appears in it (kept in *seen) or timeoutMs ends.
bool ReadUntil(int fd, const std::string& text, std::string* seen, int timeoutMs);
// The PID the PID file names, or 0.
pid_t PidFromFile(const TempRoot& root);
// The process name in /proc/<pid>/status, or "".
std::string ProcessName(pid_t pid);
// True for a process that runs (not a zombie).
bool IsRunning(pid_t pid);
// Every process whose environment carries this root.
std::vector<pid_t> ProcessesOf(const TempRoot& root);
// Those of them that run MirvakD (not zombies).
std::vector<pid_t> RunningDaemonsOf(const TempRoot& root);
// Ends every process whose environment carries this root, by its PID.
void KillDaemonsOf(const TempRoot& root);

// A regular file's bytes (also /proc's); "" for anything else, so that a
// FIFO a test plants never blocks the test itself.
std::string ReadFile(const std::string& path);
// How often what stands in text, without overlaps.
int Count(const std::string& text, const std::string& what);
// In a forked child whose descriptors are set: runs MirvakD with args under
// root (MIRVAK_ROOT); exits 127 when it cannot be started.
[[noreturn]] void ExecDaemon(const TempRoot& root, const std::vector<std::string>& args);

}  // namespace daemontier
