// One instance at a time: the PID file /data/TouchPID and the check of the
// process it names.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "config/GlobalSettings.h"

constexpr const char* kPidFilePath = "/data/TouchPID";
constexpr size_t kPidFileSize = 10;
// How long a start with -f, -D, -E or -k waits for the lock of the instance
// it killed to go.
constexpr int kLockWaitMs = 5000;

// The 10 bytes of the PID file: the decimal ID, one blank, zero bytes.
void FormatPidFile(char (&bytes)[kPidFileSize], pid_t pid);
// The ID at the start of a PID file's text (leading blanks allowed, digits up
// to the first other character). Returns the ID, or 0 when there is none or
// it is out of range.
pid_t ParsePidText(const char* text);
// 1 when the first or, failing that, the second word of a /proc status file
// begins with the product word, else 0.
int IsDaemonStatusWords(const char* first, const char* second);
// 1 when the text of a /proc status file shows a process that has ended (a
// zombie or a dead task), else 0.
int IsEndedStatusText(const char* text);

// 1 when process pid is a running instance of this daemon, else 0.
int IsDaemonProcess(pid_t pid);
// Opens and locks the PID file, then keeps, kills or yields to an older
// instance: the one holding the lock (the process the file names that holds
// the file open), or, when nobody holds the lock, the process the file names
// if it runs this very program (a build without the lock). Any other process
// the file names, whatever its name, is left alone. Ends the process (status
// 1, with a message on the start's standard error and in the system log)
// when no lock can be taken or a locked file names a process that is not
// its holder. -k never goes on to run: it ends the instance, or says that
// none runs, with status 0.
void CheckOlderInstance(GlobalSettings& settings);
// Writes the own ID into the locked PID file, which stays open and locked.
void WritePidFile();
// Removes the PID file at an orderly stop, unless it names another process
// by now (a newer instance that replaced this one).
void RemovePidFile();
// Closes the PID file and so gives up its lock.
void ReleasePidFile();

// Standard error of the start, kept across detaching so that a start that is
// refused after detaching still tells whoever started it; released once the
// PID file is written.
void KeepStartErrorStream();
void ReleaseStartErrorStream();
