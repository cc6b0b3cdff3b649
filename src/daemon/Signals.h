// The signals through which the threads talk: SIGUSR2 asks the main thread to
// check the devices; SIGUSR1 ends one device thread.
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
