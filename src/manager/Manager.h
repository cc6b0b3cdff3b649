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

    // Never returns.
    void EndlessScanLoop();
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
