// What the daemon learns of the system at start: Android release, kernel
// version, processor, the maker's USB devices.
#pragma once

#include <cstdint>
#include <cstdio>

extern int32_t AndroidVersionMajor;
extern int32_t AndroidVersionMinor;
extern int32_t KernelVersionMajor;
extern int32_t KernelVersionMinor;
extern int32_t KernelVersionPatch;
extern int32_t CmdShiftLength;

// Read for the Android release before the system is asked, only when
// MIRVAK_ROOT is set: the release as its first word.
constexpr const char* kReleasePropertyPath = "/data/property/ro.build.version.release";

void GetEnvironment();
void GetAndroidVersion();
void GetKernelVersion();
void GetCPUinfo();
void ListYRVEUsbDevice();
