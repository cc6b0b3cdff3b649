// mirvakctl status: what the running daemon serves, from the status file it
// keeps, after checking that the process it names still runs and is MirvakD.
#pragma once

#include <cstdio>

#include "device/StatusRecord.h"

// Exit statuses of status.
enum StatusCommandResult {
    STATUS_RUNNING = 0,
    STATUS_NOT_RUNNING = 1,
    STATUS_USAGE = 2,
};

// The usage line of status.
constexpr const char* kStatusUsage = "Usage: mirvakctl status [--json]\n";

// Reads at most size - 1 bytes of the status file, never through a link;
// -1 when it is missing or is no regular file.
int ReadStatusText(char* text, size_t size, size_t* length);

// The arguments after "status": none, or --json. Results go to out, usage
// errors to err.
int RunStatusCommand(int argc, char** argv, FILE* out, FILE* err);

// The two listings of a status whose daemon runs.
void PrintStatusText(const DaemonStatus& status, FILE* out);
void PrintStatusJson(const DaemonStatus& status, FILE* out);
