// The signals through which the threads talk: SIGUSR2 asks the main thread to
// check the devices; SIGUSR1 wakes one device thread whose stop was requested
// (without a request it is ignored).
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
