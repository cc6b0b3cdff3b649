// Discovery of controllers on RS-232 lines and raw PS/2 (serio) ports. A
// serial or PS/2 port carries no identification, so each candidate is asked
// the verification challenge (and, failing that, whether it runs its boot
// firmware). The passes are written once for any manager-like type with
// m_pSettings, m_DeviceCount, IsPortObjExisted, IsPortResting and
// AddandInitDevice, so their
// rules can be exercised without device objects; CManager::ScanRS232Path and
// CManager::ScanPS2Path run them on the real manager.
#pragma once

#include <cstdio>
#include <cstring>

#include "base/DebugLog.h"
#include "base/PortPath.h"
#include "config/GlobalSettings.h"
#include "manager/ScanStop.h"

class CManager;

constexpr int kSerialPortIndexes = 10;

// 0 when a controller answers on the serial port at the configured rate or at
// one of the probe rates (GlobalSettings::DeviceBaudRate then holds it), -1
// otherwise, or as soon as a stop is requested. The port is closed again with
// its line settings restored.
int CheckRS232Device(CManager& manager, const char* portPath);
int CheckRS232Port(GlobalSettings& settings, const char* portPath);
// 0 when the PS/2 node holds one of our controllers (it passed the challenge
// or reports its boot firmware), -1 when it holds none, kPortOpenFailed when
// the node can't be opened.
constexpr int kPortOpenFailed = -2;
int CheckPS2Port(const char* portPath);
// Whether a logical port path exists on this machine.
bool PortPathExists(const char* portPath);

// A serial or PS/2 controller is accepted only when it answered the
// challenge (or reports its boot firmware): it counts as verified, whatever
// an earlier USB check found.
constexpr uint8_t kAnsweredChallenge = 0;

// Room for one more device, and no stop requested.
template <class Manager>
bool DeviceRoomLeft(const Manager& manager) {
    return manager.m_DeviceCount < manager.m_pSettings->MaxDeviceNums && !ScanStopRequested();
}

// One RS-232 pass: the standard ports /dev/ttyS0..9 (at most one added per
// pass), or, when custom paths were configured, every custom slot instead.
template <class Manager>
void RS232Pass(Manager& manager) {
    GlobalSettings& settings = *manager.m_pSettings;
    if (!DeviceRoomLeft(manager))
        return;
    settings.DefaultIAPType = 1;
    char path[kPortPathMax];
    if ((settings.CustomPathFlags & 0x01) == 0) {
        for (int index = 0; index < kSerialPortIndexes; ++index) {
            if (!DeviceRoomLeft(manager))
                return;
            snprintf(path, sizeof(path), "/dev/ttyS%d", index);
            if (!PortPathExists(path))
                continue;
            DLOG(DBG_SCAN, "----  Scan RS232 Path [%s]  ----", path);
            if (manager.IsPortObjExisted(path) == 0) {
                DLOG(DBG_SCAN, "RS232 Portpath [%s] is already created", path);
                continue;
            }
            if (manager.IsPortResting(path))
                continue;
            if (CheckRS232Port(settings, path) == 0 && !ScanStopRequested()) {
                DLOG(DBG_MAIN, "Found a RS232 device at port [%s]", path);
                manager.AddandInitDevice(path, kAnsweredChallenge);
                return;
            }
        }
        return;
    }
    for (int slot = 0; slot < kCustomSerialSlots; ++slot) {
        if (!DeviceRoomLeft(manager))
            return;
        snprintf(path, sizeof(path), "%s", settings.CustomSerialPath[slot]);
        if (strstr(path, "default") != nullptr)
            continue;
        if (!PortPathExists(path)) {
            DLOG_ERR(DBG_INIT, "RS232 custom path [%s] doesn't exist", path);
            continue;
        }
        DLOG(DBG_SCAN, "----  Scan RS232 Path [%s]  ----", path);
        if (manager.IsPortObjExisted(path) == 0) {
            DLOG(DBG_SCAN, "RS232 Portpath [%s] is already created", path);
            continue;
        }
        if (manager.IsPortResting(path))
            continue;
        const int result = CheckRS232Port(settings, path);
        if (ScanStopRequested())
            return;
        if (result == 0) {
            DLOG(DBG_MAIN, "Found a RS232 device at port [%s]", path);
            manager.AddandInitDevice(path, kAnsweredChallenge);
        } else {
            DLOG(DBG_INIT, "failed to check device [%s].", path);
        }
    }
}

// One PS/2 pass over /dev/serio_raw0..9. A node that already has a device
// object is left alone (opening it again would feed the challenge into a
// running device), and a node is added only when a controller of ours
// answers on it.
template <class Manager>
void PS2Pass(Manager& manager) {
    char path[kPortPathMax];
    for (int index = 0; index < kSerialPortIndexes; ++index) {
        if (!DeviceRoomLeft(manager))
            return;
        snprintf(path, sizeof(path), "/dev/serio_raw%d", index);
        if (!PortPathExists(path))
            continue;
        DLOG(DBG_SCAN, "----  Scan PS2 Path [%s]  ----", path);
        if (manager.IsPortObjExisted(path) == 0) {
            DLOG(DBG_SCAN, "PS2 Portpath [%s] is already created", path);
            continue;
        }
        if (manager.IsPortResting(path))
            continue;
        int result = CheckPS2Port(path);
        if (ScanStopRequested())
            return;
        if (result == 0) {
            DLOG(DBG_MAIN, "Found a PS2 device at port [%s]", path);
            manager.AddandInitDevice(path, kAnsweredChallenge);
        } else if (result != kPortOpenFailed) {
            DLOG(DBG_SCAN, "This is not YRVE device.");
        }
    }
}
