// The signals through which the threads talk: SIGUSR2 asks the main thread to
// check the devices; SIGUSR1 wakes one device thread whose stop was requested
// (without a request it is ignored).
#pragma once

#include "base/SignalFlags.h"
#include "device/ThreadStop.h"

// SIGUSR2: raises bDeviceExistCheck.
void PnPSignalHandler(int signal);
void CheckRootPermission();

// SIGTERM and SIGINT: store their number in StopDaemonSignal.
void StopDaemonHandler(int signal);
int InstallStopDaemonHandlers();
