// "mirvakctl record PORT FILE": the input reports of a USB controller, as
// the daemon receives them, into a recording file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ctl/Recording.h"

// The usage line of record.
constexpr const char* kRecordUsage =
    "Usage: mirvakctl record [--seconds S] [--count N] [--type T] [--model M] [--fw F] [--iap 1|2] "
    "[--from-status] PORT FILE\n";

// --from-status: the identity the daemon found for PORT, from its status
// text, fills what the command line left out (type, model, firmware, and the
// IAP type unless iapGiven). 0, or -1 with the reason in why when the text
// lists no controller on PORT.
int TakeIdentityFromStatus(const char* text, size_t length, const char* port, bool iapGiven, Recording& rec,
                           std::string& why);

// argv holds the arguments after "record". Returns the exit status: 0
// recorded, 1 the port cannot be recorded (no hidraw node, a serial port, not
// in the status file), 2 a usage error or an I/O error (PORT or FILE).
int RunRecord(int argc, char** argv, FILE* out, FILE* err);
