// USB controller discovery over hidraw nodes: which nodes the manager takes
// and how the product name and ID mark a controller as unverified.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/DebugLog.h"
#include "config/GlobalSettings.h"
#include "manager/ScanStop.h"
#include "protocol/Series.h"

class CManager;

constexpr uint16_t kMakerVendorIdNum = 0x3C4D;
constexpr uint16_t kPartnerVendorIdNum = 0x6A1D;
constexpr uint16_t kPartnerProductFirst = 0x0060;
constexpr uint16_t kPartnerProductLast = 0x006F;
// The most hidraw nodes one pass looks at; a machine has a few dozen at most.
constexpr int kHidrawNodeMax = 256;
// "/dev/hidraw" and an index of up to nine digits.
constexpr int kHidrawPathSize = 32;

// 0 when the hidraw node at portPath is a supported controller (the caller
// adds it), -1 otherwise. Sets bUnverifiedDevice of the manager's settings.
int CheckUSBDevice(CManager& manager, const char* portPath);
// The same check on the settings record alone.
int CheckUsbNode(GlobalSettings& settings, const char* portPath);
// Whether the logical node path exists on this machine.
bool UsbNodeExists(const char* portPath);

// The index of a /dev entry named "hidraw<N>" (N plain decimal digits, no
// leading zero, at most nine), -1 for any other name.
int HidrawIndexOfName(const char* name);
// The indexes of the hidraw nodes in /dev, in increasing order, at most
// capacity of them (the lowest ones); their number.
int ListHidrawIndexes(int* indexes, int capacity);

// One USB pass over every /dev/hidraw node, in the order of their numbers,
// written for any manager-like type with
// m_pSettings, m_DeviceCount, IsPortObjExisted, IsPortResting and
// AddandInitDevice, so the
// pass can be checked without device objects; CManager::ScanUSBPort runs it.
template <class Manager>
void UsbPass(Manager& manager) {
    GlobalSettings& settings = *manager.m_pSettings;
    settings.DefaultIAPType = IAP_FW;
    if (manager.m_DeviceCount >= settings.MaxDeviceNums)
        return;
    int indexes[kHidrawNodeMax];
    const int count = ListHidrawIndexes(indexes, kHidrawNodeMax);
    for (int i = 0; i < count; ++i) {
        if (manager.m_DeviceCount >= settings.MaxDeviceNums || ScanStopRequested())
            return;
        char path[kHidrawPathSize];
        snprintf(path, sizeof(path), "/dev/hidraw%d", indexes[i]);
        if (!UsbNodeExists(path))
            continue;  // gone since the listing
        DLOG(DBG_SCAN, "----  Scan USB port [%s]  ----", path);
        if (manager.IsPortObjExisted(path) == 0) {
            DLOG(DBG_SCAN, "Portpath [%s] is already created", path);
            continue;
        }
        if (manager.IsPortResting(path))
            continue;
        // The verdict of this check goes with the controller into its object.
        if (CheckUsbNode(settings, path) == 0 && !ScanStopRequested())
            manager.AddandInitDevice(path, settings.bUnverifiedDevice);
    }
}

// ---- pure decisions ----
// 1 for the maker's and the partner's vendor IDs.
int IsSupportedUsbVendor(uint16_t vendor);
// 1 on kernels 2.6.28 and older, whose hidraw cannot give the product name.
int KernelSkipsProductName(int major, int minor, int patch);
// 1 when name contains one of the known product-name fragments.
int IsKnownProductName(const char* name);
// 1 when a controller of a supported vendor is not one we recognise: unknown
// product name, or a partner product outside the partner's window.
int IsUnverifiedUsbController(uint16_t vendor, uint16_t product, const char* name);
