// The device list and the scan loop that fills and empties it, on the main
// thread for the life of the process.
#pragma once

#include <cstdint>

#include "config/GlobalSettings.h"

class CDeviceObject;

class CManager {
public:
    explicit CManager(GlobalSettings& settings);

    CDeviceObject* m_pDeviceHead;
    GlobalSettings* m_pSettings;
    int16_t m_DeviceCount;

    // Runs until SIGTERM or SIGINT asks the daemon to stop.
    void EndlessScanLoop();
    // The orderly stop: every device's contacts lifted, then the device
    // removed (thread stopped at a wait, virtual devices destroyed, line
    // settings put back, pipes and port closed).
    void RemoveAllDevices();
    // One turn of the loop without its 200 ms pause (tests drive it).
    void ScanTurn();
    void DevicePnPCheck();
    int IsDeviceRemoved(CDeviceObject& device);
    void AddandInitDevice(const char* portPath);
    void RemoveDevice(CDeviceObject** link);
    int IsPortObjExisted(const char* portPath);

    // Discovery passes.
    void ScanUSBPort();
    void ScanRS232Path();
    void ScanPS2Path();
};
