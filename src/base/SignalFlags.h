// The flags through which signal handlers talk to the threads: the handlers
// (daemon/Signals.h) only store to them, the scan loop and the receive loops
// read them.
#pragma once

#include <atomic>
#include <cstdint>

// 1 asks the scan loop to check every device for removal at its next turn.
extern std::atomic<uint8_t> bDeviceExistCheck;

// SIGTERM or SIGINT asks the daemon to stop in order: the number of the
// signal, 0 while none came. Only the main thread takes them.
extern std::atomic<int> StopDaemonSignal;

// SIGHUPs received, counted by their handler; the scan loop takes the count
// at its next turn.
extern std::atomic<uint32_t> HangupSignalCount;
