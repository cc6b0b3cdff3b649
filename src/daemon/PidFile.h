// One instance at a time: the PID file /data/TouchPID and the check of the
// process it names.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "config/GlobalSettings.h"

constexpr const char* kPidFilePath = "/data/TouchPID";
constexpr size_t kPidFileSize = 10;

// The 10 bytes of the PID file: the decimal ID, one blank, zero bytes.
void FormatPidFile(char (&bytes)[kPidFileSize], pid_t pid);
// The ID at the start of a PID file's text (leading blanks allowed, digits up
// to the first other character). Returns the ID, or 0 when there is none or
// it is out of range.
pid_t ParsePidText(const char* text);
// 1 when the first or, failing that, the second word of a /proc status file
// begins with the product word, else 0.
int IsDaemonStatusWords(const char* first, const char* second);

// 1 when process pid is an instance of this daemon, else 0.
int IsDaemonProcess(pid_t pid);
// Keeps, kills or yields to an older instance named by the PID file.
void CheckOlderInstance(GlobalSettings& settings);
void WritePidFile();
// Removes the PID file at an orderly stop, unless it names another process
// by now (a newer instance that replaced this one).
void RemovePidFile();
