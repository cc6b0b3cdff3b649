// What the daemon learned of the system at start: Android release and kernel
// version, and what follows from them for USB commands. The start-up probe
// (daemon/Environment.h) fills them once before any thread runs; everyone
// else only reads them.
#pragma once

#include <cstdint>

extern int32_t AndroidVersionMajor;
extern int32_t AndroidVersionMinor;
extern int32_t KernelVersionMajor;
extern int32_t KernelVersionMinor;
extern int32_t KernelVersionPatch;
extern int32_t CmdShiftLength;
