// The one seam between the daemon and the machine: fixed paths, open, ioctl,
// the programs it starts and the system log. Unit tests answer these calls for their own
// descriptors; the daemon tier moves every fixed path under MIRVAK_ROOT.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

namespace plat {

// Maps a fixed logical path ("/data/...", "/dev/...", "/proc/...", "/sys/...")
// to the path used on this machine: MIRVAK_ROOT + logical when the variable
// is set, the logical path itself otherwise. The daemon's own files under
// /data (all but /data/property) go to the state directory first. Logs,
// comparisons and stored texts keep the logical path; only syscalls use this.
class HostPath {
public:
    explicit HostPath(const char* logical);
    const char* c_str() const { return m_Buf; }
    // 0 when the mapped path fitted, -1 when it was cut.
    int Result() const { return m_Result; }

private:
    char m_Buf[512];
    int m_Result;
};

// The root prefix in force ("" when MIRVAK_ROOT is unset). Read once per
// process: a forked child reads MIRVAK_ROOT again.
const char* Root();
// Tests only: replaces the root prefix, whatever MIRVAK_ROOT said, so that a
// test program's own temporary root holds however its tests are ordered, in
// its forked children too. nullptr returns to MIRVAK_ROOT.
void SetRootForTests(const char* root);

// The longest state directory taken.
constexpr size_t kStateDirMax = 200;
// Where the daemon's files under /data live: "/data" unless set. The directory
// is a logical path too (it is mapped under MIRVAK_ROOT). Taken only when it is
// absolute, at most kStateDirMax characters, without "." or ".." parts; one
// trailing slash is dropped. 0 when taken, -1 otherwise (the old one stays).
// nullptr returns to "/data". Set before any thread starts.
int SetStateDir(const char* dir);
const char* StateDir();
// The path a logical /data path names in the state directory, without the
// root prefix, for texts that a person or a peer outside reads.
// 0 when it fitted in out, -1 when it was cut.
int StatePath(const char* logical, char* out, size_t size);

// open(2) of a logical path.
int Open(const char* logical, int flags, mode_t mode = 0);
// ioctl(2).
int Ioctl(int fd, unsigned long request, void* arg);
// inotify_add_watch(2) of a logical path on the inotify descriptor fd: its
// watch descriptor, or -1.
int AddWatch(int fd, const char* logical, uint32_t mask);
// Starts the program argv[0] (a bare name, looked up in the system's program
// folders) with the arguments argv[1..] and waits for it: fork and execve,
// no shell. Its exit status, or -1 when it could not be run or ended by a
// signal. Tests record the command line through the shell handler.
int RunProgram(const char* const* argv);
// clock_gettime(2). Every deadline of the daemon reads its clock here.
int ClockTime(clockid_t clock, struct timespec* now);
// The platform's system log: the Android log on Android, syslog(3) elsewhere.
// priority is an Android log priority (3 debug, 6 error).
void SystemLog(int priority, const char* tag, const char* text);

// Test seams. A handler returns 1 when it answered the call (result in
// *result), 0 to let the real call run. Passing nullptr restores the real call.
using OpenHandler = int (*)(const char* logical, int flags, mode_t mode, int* result);
using IoctlHandler = int (*)(int fd, unsigned long request, void* arg, int* result);
using ShellHandler = int (*)(const char* command, int* result);
using SystemLogHandler = void (*)(int priority, const char* tag, const char* text);
using ClockHandler = int (*)(clockid_t clock, struct timespec* now, int* result);
void SetOpenHandler(OpenHandler handler);
void SetIoctlHandler(IoctlHandler handler);
void SetShellHandler(ShellHandler handler);
void SetSystemLogHandler(SystemLogHandler handler);
void SetClockHandler(ClockHandler handler);

}  // namespace plat
