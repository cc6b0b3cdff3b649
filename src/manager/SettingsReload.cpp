// SIGHUP's work on the main thread: the blocks of the served controllers
// read again from the settings file, and what a served controller can take
// handed to it under its point lock, so a report sees the old parameters or
// the new ones, never a mix.
#include <cstring>

#include "base/DebugLog.h"
#include "base/SignalFlags.h"
#include "config/DeviceBlocks.h"
#include "config/ServedParams.h"
#include "device/DeviceObject.h"
#include "device/DeviceRules.h"
#include "manager/Manager.h"

namespace {

bool IsServed(const CDeviceObject& device) {
    return device.m_bStatusReady.load() != 0 && strcmp(device.m_Status.state, "served") == 0 &&
           device.m_DeviceFigure >= 0;
}

void ReloadDevice(CDeviceObject& device, const TextBuffer& text) {
    DevParam fresh;
    SetDevParamDefaults(fresh, device.m_pSettings->UseDriverCalib);
    if (!ReadDeviceBlock(text.data, text.length, device.m_DeviceFigure, fresh)) {
        DLOG(DBG_MAIN, "Reload: [Device_No.%d] of %s is gone from %s; its parameters stay",
             device.m_DeviceFigure, device.m_DevicePath, kIniFilePath);
        return;
    }
    // Only the main thread writes the served parameters, so this copy is
    // theirs as they are; the device thread reads them under the lock.
    DevParam next = device.DevParam;
    ParamChanges changes;
    MergeServedParams(next, fresh, changes);
    if (changes.appliedCount) {
        device.m_Report.PointMutex.lock();
        device.DevParam = next;
        device.m_Report.PointMutex.unlock();
        DLOG(DBG_MAIN, "Reload: %s [Device_No.%d] applied: %s", device.m_DevicePath, device.m_DeviceFigure,
             changes.applied);
    }
    if (changes.deferredCount)
        DLOG(DBG_MAIN, "Reload: %s [Device_No.%d] takes effect at the next plug or start: %s",
             device.m_DevicePath, device.m_DeviceFigure, changes.deferred);
    if (!changes.appliedCount && !changes.deferredCount)
        DLOG(DBG_MAIN, "Reload: %s [Device_No.%d] unchanged", device.m_DevicePath, device.m_DeviceFigure);
}

}  // namespace

void CManager::ReloadServedBlocks() {
    FILE* file = FileOpenLocked(kIniFilePath, "r", IniFileLock);
    if (!file) {
        DLOG(DBG_MAIN, "Reload: cannot open %s; every parameter stays", kIniFilePath);
        return;
    }
    TextBuffer text;
    const int loaded = LoadWholeFile(file, text);
    FileCloseUnlock(file, IniFileLock);
    if (loaded != 0) {
        DLOG_ERR(DBG_MAIN, "Reload: cannot read %s; every parameter stays", kIniFilePath);
        return;
    }
    for (CDeviceObject* device = m_pDeviceHead; device; device = device->m_pNext) {
        if (IsServed(*device))
            ReloadDevice(*device, text);
    }
    FreeTextBuffer(text);
}

void CManager::ReloadIfAsked() {
    // However many came since the last turn, the file is read once.
    const uint32_t hangups = TakeHangupSignals();
    if (hangups == 0)
        return;
    DLOG(DBG_MAIN,
         "Receive signal SIGHUP. Read the device blocks of %s again. SIGHUPs since the last turn: %u",
         kIniFilePath, hangups);
    ReloadServedBlocks();
}
