// The machine a device test runs on: an empty /data under the fake root and
// global settings whose only uinput node is /dev/input/uinput (no fallback
// node), at the serial defaults the manager starts with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/FakeRoot.h"
#include "config/GlobalSettings.h"

inline void PrepareMachine(GlobalSettings& settings, int8_t maxDevices) {
    fakeroot::Remove("/data");
    fakeroot::MakeDir("/data");
    memset(&settings, 0, sizeof(settings));
    snprintf(settings.UinputPath, sizeof(settings.UinputPath), "/dev/input/uinput");
    settings.CustomPathFlags = 0x02;  // no fallback node
    settings.MaxDeviceNums = maxDevices;
    settings.DeviceBaudRate = 9600;
    settings.DefaultIAPType = 1;
}
