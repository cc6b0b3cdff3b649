// The device thread: the fixed setup sequence that learns what the controller
// is, brings it into the report formats the daemon expects, creates its
// virtual devices and tool pipes, and then serves it in the receive loop.
#include <unistd.h>

#include <cstdio>  // DeviceObject.h names FILE

#include "daemon/DebugLog.h"
#include "daemon/Signals.h"
#include "device/DeviceObject.h"
#include "device/ThreadStop.h"

namespace {

constexpr int kChunkSize = 65;
constexpr int kCleanPauseMs = 5;

bool NeedsVerification(int32_t series, const char* firmware) {
    return (series == SERIES_HESKITS && CompareVersion(firmware, "1.12") == 1) ||
           (series == SERIES_DORNISH && CompareVersion(firmware, "1.009") == 1);
}

}  // namespace

void* CDeviceObject::DeviceThreadEntry(void* self) {
    static_cast<CDeviceObject*>(self)->DeviceThreadMain();
    return nullptr;
}

void CDeviceObject::DeviceThreadMain() {
    // Also blocked by the creator; kept blocked outside the waits.
    BlockStopSignal(nullptr);
    DLOG(DBG_MAIN, "<Device thread start running>");
    if (DevSetup() == -1)
        DLOG(DBG_MAIN, "DevSetup failed with return -1");
}

void CDeviceObject::DevCleanPortData() {
    DLOG(DBG_MAIN, "Entering %s", "DevCleanPortData");
    uint8_t chunk[kChunkSize];
    // A closed or broken port gives nothing more either; the receive loop
    // finds out about it.
    while (read(m_Port_fd, chunk, sizeof(chunk)) > 0)
        StopAwarePoll(nullptr, 0, kCleanPauseMs);
}

int CDeviceObject::DevSetup() {
    InstallStopHandler();
    DevCleanPortData();
    DevGetDescriptorInfo();

    if (m_bVendorReport) {
        DevGetIAPType();
        if (m_bVendorReport && m_IAPType == IAP_FW)
            DevGetControllerInfo();
    }

    if (NeedsVerification(m_Series, m_FWVersion)) {
        m_bUnverified = DevVerifyProcedure() != 0 ? 1 : 0;
        m_pSettings->bUnverifiedDevice = m_bUnverified;
    }

    ChooseEventType();
    if (DevCreateUinputTouch() == -1)
        return -1;
    if (DevCreateUinputPen() == -1)
        return -1;
    DevCreateAppPipe();

    if (m_DevInterface == DEV_USB && m_IAPType == IAP_FW && m_bVendorReport) {
        if (m_bSetFeature)
            SetFeature();
        else
            DisableRCLKFunction();
    }
    if (DevParam.SendRawPoints == 1) {
        DLOG(DBG_MAIN, "Enter in SetRawFormat with SendRawPoints[%d]", 1);
        SetRawFormat();
    }
    if (m_Series < SERIES_HESKITS) {
        DLOG(DBG_MAIN, "Enter in SetFormat");
        SetFormat(1);
    }

    DLOG(DBG_MAIN, "----------------- Device[%s] Setup Done -----------------", m_DevicePath);
    if (m_bUnverified == 0)
        DevRxLoop();
    return 0;
}
