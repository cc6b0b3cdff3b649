// The signals through which the threads talk: SIGUSR2 asks the main thread to
// check the devices; SIGUSR1 wakes one device thread whose stop was requested
// (without a request it is ignored). And the signals from outside: SIGTERM
// and SIGINT stop the daemon in order; SIGHUP and SIGPIPE never end it.
#pragma once

#include "base/SignalFlags.h"
#include "device/ThreadStop.h"

// SIGUSR2: raises bDeviceExistCheck.
void PnPSignalHandler(int signal);
void CheckRootPermission();

// SIGTERM and SIGINT: store their number in StopDaemonSignal.
void StopDaemonHandler(int signal);
int InstallStopDaemonHandlers();

// SIGHUP (a closed terminal, or a person's request) never ends the daemon:
// the handler counts it, and the main thread takes the count at its next
// turn (HangupSignalCount). Device threads keep it blocked.
void HangupHandler(int signal);
// SIGPIPE (standard error that went away) has a handler that does nothing, so
// the write that met the closed pipe fails with EPIPE instead of ending the
// process; a handler rather than SIG_IGN, because an ignored signal stays
// ignored in the programs the daemon starts.
void BrokenPipeHandler(int signal);
// Installs both; from the first line of main, so that no moment of the start
// is left to their default action. -1 (logged) when one is refused.
int InstallHangupAndPipeHandlers();
