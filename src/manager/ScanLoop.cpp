// The main thread's loop for the life of the process: removal checks when a
// device thread has asked for one, then discovery on the chosen interfaces
// while devices may still be added.
#include "base/DebugLog.h"
#include "base/LogHold.h"
#include "base/SignalFlags.h"
#include "device/DeviceObject.h"
#include "device/RxPriority.h"
#include "device/StatusRecord.h"
#include "manager/HidBinding.h"
#include "manager/Manager.h"
#include "manager/ScanStop.h"
#include "manager/StatusFile.h"

void CManager::ScanTurn() {
    NoteRxPolicyDrop();
    ReloadIfAsked();
    // Clear the request before checking, so that a device that goes away
    // during the check raises it again and is checked next turn.
    if (bDeviceExistCheck.exchange(0) != 0) {
        DLOG(DBG_MAIN, "Receive signal SIGUSR2. Set bDeviceExistCheck true.");
        DevicePnPCheck();
    }
    // A device whose setup ended without a receive loop asks for nothing:
    // it is looked at every turn.
    RemoveEndedSetups();
    // The controllers whose ports survived a sleep.
    CheckResume();
    // What was added, set up or removed since the last turn.
    PublishStatusIfChanged(*this);
    if (m_DeviceCount >= m_pSettings->MaxDeviceNums || bDeviceExistCheck.load() != 0)
        return;
    // One marker a turn, for whoever follows the loop with the scan category.
    static unsigned long turns = 0;
    DLOG(DBG_SCAN, "Scan turn %lu", ++turns);
    uint8_t interfaces = m_pSettings->ScanInterface;
    // Each pass also looks at the stop request between its ports.
    if ((interfaces == 0 || interfaces == 1) && !ScanStopRequested()) {
        // The binding finds the same thing turn after turn while no
        // controller comes: what it found is logged once, and again when it
        // changes, not five times a second.
        static LogHold bindingLog;
        bindingLog.Begin();
        CheckVIDinlsusb(kMakerVendorId);
        CheckIniDevPID(*this);
        bindingLog.End();
        ScanUSBPort();
    }
    if ((interfaces == 0 || interfaces == 2) && !ScanStopRequested())
        ScanRS232Path();
    if ((interfaces == 0 || interfaces == 3) && !ScanStopRequested())
        ScanPS2Path();
}

void CManager::CheckResume() {
    const int64_t sleptMs = ResumeSleptMs(m_SleepGap, ReadSleepGapMs());
    if (sleptMs == 0)
        return;
    DLOG(DBG_MAIN, "resumed after %lld s", static_cast<long long>(sleptMs / 1000));
    for (CDeviceObject* device = m_pDeviceHead; device; device = device->m_pNext)
        device->AskResumeSetup();
}

namespace {

bool ScansUsb(uint8_t interfaces) {
    return interfaces == 0 || interfaces == 1;
}

bool ScansSerial(uint8_t interfaces) {
    return interfaces == 0 || interfaces == 2 || interfaces == 3;
}

}  // namespace

int CManager::HasLookedAtPorts() {
    for (CDeviceObject* device = m_pDeviceHead; device; device = device->m_pNext)
        if (device->m_SetupEnd.load() == SETUP_PARKED && device->m_Port.DevInterface != DEV_USB)
            return 1;
    return 0;
}

void CManager::WaitForChange() {
    const uint8_t interfaces = m_pSettings->ScanInterface;
    ScanWaitState state;
    state.watching = m_Watch.Watching();
    state.serialScan = ScansSerial(interfaces) ? 1 : 0;
    state.limitReached = m_DeviceCount >= m_pSettings->MaxDeviceNums ? 1 : 0;
    state.lookedAtPorts = HasLookedAtPorts();
    state.workPending =
        (bDeviceExistCheck.load() != 0 || bStatusChanged.load() != 0 || HangupSignalWaiting()) ? 1 : 0;
    state.nowMs = m_pNowMs();
    state.nextRetryMs = NextRetryMs(m_Retry, state.nowMs);
    m_Watch.Wait(ScanWaitMs(state));
}

void CManager::EndlessScanLoop() {
    DLOG(DBG_MAIN, "Entering %s", "EndlessScanLoop");
    m_Watch.Open(ScansUsb(m_pSettings->ScanInterface));
    if (ResumeSleptMs(m_SleepGap, ReadSleepGapMs()) == 0 && !m_SleepGap.known)
        DLOG_ERR(DBG_MAIN, "CLOCK_BOOTTIME is not available: a resume from system sleep is not noticed");
    while (StopDaemonSignal.load() == 0) {
        ScanTurn();
        WaitForChange();
    }
    DLOG(DBG_MAIN, "Leave %s on signal %d", "EndlessScanLoop", StopDaemonSignal.load());
}
