// The command line of the daemon: its options, the texts it prints and the
// actions that end the process before it detaches.
#pragma once

#include <cstdio>

#include "config/GlobalSettings.h"

constexpr const char* kOptionString = "vVfkhnDEd:p:r:s:u:z:";

// Fills the option flags of settings and the values the options carry; also
// sets DebugEnableBits and ShowDebugPosition. Unknown letters and options
// without their argument are ignored, silently.
void ParseCommandLine(int argc, char** argv, GlobalSettings& settings);

// Takes the state directory of -s DIR (the last one given), before the
// settings file is read. DIR must be an absolute path of at most
// plat::kStateDirMax characters, without "." or ".." parts, naming an existing
// directory: the service manager creates it with its owner, mode and label.
// 0 when no -s was given or DIR was taken; -1 with the reason written to err.
int TakeStateDirOption(int argc, char** argv, FILE* err);

// The option actions in their order (-h, the -k/-f conflict, -v, -V), with
// their texts written to out. Returns the exit status the process ends with,
// or -1 when no action applies and the start goes on.
int OptionExitStatus(const GlobalSettings& settings, FILE* out);

// Acts on the options: ends the process with the status above, or returns.
void HandleOptions(GlobalSettings& settings);

void ShowUsage();
void ShowUsageTo(FILE* out);
