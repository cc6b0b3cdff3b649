// Where the running daemon keeps its files: mirvakctl reads the state
// directory from the command line of the MirvakD process whose status file
// names it, so it needs no pointer file that could go stale.
#pragma once

#include <cstddef>

// When the NUL-separated command line (length bytes of /proc/<pid>/cmdline)
// is MirvakD's, writes the directory its -s names ("/data" without -s) to out
// and returns 1; 0 when it is another program's or the directory does not fit.
int StateDirOfCommandLine(const char* cmdline, size_t length, char* out, size_t size);

// Looks through /proc for a MirvakD whose status file, in the state directory
// of its command line, names its PID: 0 with that directory in out, -1 when
// none runs (out is then "/data").
int FindDaemonStateDir(char* out, size_t size);
