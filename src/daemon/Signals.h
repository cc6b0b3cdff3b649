// The signals through which the threads talk: SIGUSR2 asks the main thread to
// check the devices; SIGUSR1 wakes one device thread whose stop was requested
// (without a request it is ignored). And the signals from outside: SIGTERM
// and SIGINT stop the daemon in order; SIGHUP and SIGPIPE never end it.
#pragma once

#include <atomic>
#include <cstdint>

class CDeviceObject;

// 1 asks the scan loop to check every device for removal at its next turn.
extern std::atomic<uint8_t> bDeviceExistCheck;

void PnPSignalHandler(int signal);
void StopThreadHandler(int signal);
int InstallStopHandler();
int StopReadThread(CDeviceObject& device);
void CheckRootPermission();

// SIGTERM or SIGINT asks the daemon to stop in order: the number of the
// signal, 0 while none came. Only the main thread takes them.
extern std::atomic<int> StopDaemonSignal;
void StopDaemonHandler(int signal);
int InstallStopDaemonHandlers();

// SIGHUP (a closed terminal, or a person's request) never ends the daemon:
// the handler counts it, and the main thread takes the count at its next
// turn in TakeHangupRequests. Device threads keep it blocked.
extern std::atomic<uint32_t> HangupSignalCount;
void HangupHandler(int signal);
// SIGPIPE (standard error that went away) has a handler that does nothing, so
// the write that met the closed pipe fails with EPIPE instead of ending the
// process; a handler rather than SIG_IGN, because an ignored signal stays
// ignored in the programs the daemon starts.
void BrokenPipeHandler(int signal);
// Installs both; from the first line of main, so that no moment of the start
// is left to their default action. -1 (logged) when one is refused.
int InstallHangupAndPipeHandlers();
// Main thread, once a turn: logs the SIGHUPs that came since the last call.
// The place where a later request can be given its meaning.
void TakeHangupRequests();
