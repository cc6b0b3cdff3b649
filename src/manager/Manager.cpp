// The device list: objects are created and destroyed here only, on the main
// thread, so the list and its count need no lock.
#include "manager/Manager.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "device/DeviceObject.h"
#include "manager/DeviceList.h"
#include "protocol/Series.h"

CManager::CManager(GlobalSettings& settings)
    : m_pDeviceHead(nullptr),
      m_pSettings(&settings),
      m_DeviceCount(0),
      m_Retry{},
      m_pNowMs(MonotonicMs),
      m_FailedStatus{},
      m_FailedStatusUsed(0),
      m_SleepGap{} {
    DLOG(DBG_INIT, "New CManager is called.");
}

int CManager::IsPortObjExisted(const char* portPath) {
    DLOG(DBG_SCAN, "Entering %s", "IsPortObjExisted");
    return DeviceListFind(m_pDeviceHead, portPath) ? 0 : -1;
}

int CManager::IsPortResting(const char* portPath) {
    return PortIsResting(m_Retry, portPath, m_pNowMs());
}

void CManager::AddandInitDevice(const char* portPath, uint8_t unverified) {
    DLOG(DBG_MAIN, "Entering %s", "AddandInitDevice");
    ++m_DeviceCount;
    DLOG(DBG_INIT, "Add device [%s], current device amount = %d", portPath, m_DeviceCount);
    CDeviceObject* device = new (std::nothrow) CDeviceObject(portPath, *m_pSettings, unverified);
    if (!device || device->Open() != 0) {
        // Nothing was started for a port that did not open; the next turn
        // may try it again.
        delete device;
        --m_DeviceCount;
        DLOG(DBG_INIT, "Device [%s] was not added, current device amount = %d", portPath, m_DeviceCount);
        return;
    }
    device->ChooseSettingsBlock();
    // A thread that could not start is logged; the object stays in the list
    // without one until its port goes.
    device->Start();
    DeviceListAppend(m_pDeviceHead, device);
    bStatusChanged.store(1);
}

void CManager::RemoveDevice(CDeviceObject** link) {
    CDeviceObject* device = DeviceListUnlink(link);
    if (!device)
        return;
    char path[sizeof(device->m_DevicePath)];
    snprintf(path, sizeof(path), "%s", device->m_DevicePath);
    const bool setupFailed = device->m_SetupEnd.load() == SETUP_FAILED;
    if (setupFailed && device->m_bStatusReady.load(std::memory_order_acquire))
        NoteFailedSetup(*this, device->m_Status);
    delete device;
    bStatusChanged.store(1);
    --m_DeviceCount;
    DLOG(DBG_INIT, "Device [%s] was removed, existed device amount = %d", path, m_DeviceCount);
    if (setupFailed) {
        const int pauseMs = NotePortSetupFailed(m_Retry, path, m_pNowMs());
        DLOG(DBG_MAIN, "Port [%s] is examined again in %d ms", path, pauseMs);
    } else {
        ForgetPort(m_Retry, path);
    }
}

namespace {

// A port whose far end went away: a serio port that was disconnected, a pty
// whose controller side closed, a descriptor that is no longer valid.
bool PortHungUp(int fd) {
    struct pollfd port = {fd, 0, 0};
    return fd < 0 || (poll(&port, 1, 0) == 1 && (port.revents & (POLLHUP | POLLERR | POLLNVAL)));
}

}  // namespace

int CManager::IsEndedSetupGone(CDeviceObject& device) {
    const uint8_t end = device.m_SetupEnd.load();
    if (end == SETUP_FAILED) {
        DLOG(DBG_MAIN, "Setup of device [%s] failed. Remove it", device.m_DevicePath);
        return 1;
    }
    if (end != SETUP_PARKED)
        return 0;
    // No thread reads a parked port any more: the manager watches it.
    if (device.m_Port.DevInterface == DEV_USB) {
        plat::HostPath node(device.m_DevicePath);
        if (node.Result() != 0 || access(node.c_str(), F_OK) != 0) {
            DLOG(DBG_MAIN, "USB Device [%s] is removed", device.m_DevicePath);
            return 1;
        }
    }
    if (PortHungUp(device.m_Port.Port_fd)) {
        DLOG(DBG_MAIN, "Port of device [%s] hung up", device.m_DevicePath);
        return 1;
    }
    return 0;
}

int CManager::IsDeviceRemoved(CDeviceObject& device) {
    DLOG(DBG_MAIN, "Entering %s", "IsDeviceRemoved");
    if (device.m_Port.Port_fd <= 0) {
        DLOG(DBG_MAIN, "Port_fd is unavailable");
        return 1;
    }
    // No receive loop answers for an object whose setup ended: the loopback
    // check of a serial port would take it for gone.
    if (device.m_SetupEnd.load() != SETUP_RUNNING)
        return IsEndedSetupGone(device);
    if (device.m_Port.DevInterface == DEV_USB) {
        plat::HostPath node(device.m_DevicePath);
        if (node.Result() != 0 || access(node.c_str(), F_OK) != 0) {
            DLOG(DBG_MAIN, "USB Device [%s] is removed", device.m_DevicePath);
            return 1;
        }
        return 0;
    }
    if (device.m_Port.DevInterface == DEV_RS232) {
        if (device.SetLoopback() != 0) {
            DLOG(DBG_MAIN, "RS232 Device [%s] is removed", device.m_DevicePath);
            return 1;
        }
        return 0;
    }
    // A PS/2 port cannot be asked for an answer without feeding the running
    // controller a command: it goes when its port hangs up (the receive
    // loop ended at the failed read and asked for this check).
    if (device.m_Port.DevInterface == DEV_PS2) {
        if (PortHungUp(device.m_Port.Port_fd)) {
            DLOG(DBG_MAIN, "PS2 Device [%s] is removed", device.m_DevicePath);
            return 1;
        }
        return 0;
    }
    // Ports of no known kind go only with their descriptor.
    return 0;
}

void CManager::RemoveAllDevices() {
    while (m_pDeviceHead) {
        m_pDeviceHead->ReleaseAllContacts();
        RemoveDevice(&m_pDeviceHead);
    }
}

void CManager::DevicePnPCheck() {
    DLOG(DBG_MAIN, "Entering %s", "DevicePnPCheck");
    CDeviceObject** link = &m_pDeviceHead;
    while (*link) {
        if (IsDeviceRemoved(**link) == 1) {
            (*link)->ReleaseAllContacts();
            RemoveDevice(link);  // *link is now the next object
        } else {
            link = &(*link)->m_pNext;
        }
    }
}

void CManager::RemoveEndedSetups() {
    CDeviceObject** link = &m_pDeviceHead;
    while (*link) {
        if ((*link)->m_SetupEnd.load() != SETUP_RUNNING && IsEndedSetupGone(**link) == 1) {
            (*link)->ReleaseAllContacts();
            RemoveDevice(link);
        } else {
            link = &(*link)->m_pNext;
        }
    }
}
