// What the manager does with a new device object, for tests that create
// their objects themselves: open the port, choose its settings block, start
// its thread.
#pragma once

#include "device/DeviceObject.h"

// 0 when all three steps succeeded; stops at the first that failed.
inline int BringUp(CDeviceObject& device) {
    if (device.Open() != 0 || device.ChooseSettingsBlock() != 0)
        return -1;
    return device.Start();
}
