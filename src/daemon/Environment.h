// What the daemon learns of the system at start: Android release, kernel
// version, processor, the maker's USB devices. The probe fills the
// environment values of base/EnvironmentValues.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/EnvironmentValues.h"

// Read for the Android release before the system is asked, only when
// MIRVAK_ROOT is set: the release as its first word.
constexpr const char* kReleasePropertyPath = "/data/property/ro.build.version.release";

void GetEnvironment();
void GetAndroidVersion();
void GetKernelVersion();
void GetCPUinfo();
void ListYRVEUsbDevice();
