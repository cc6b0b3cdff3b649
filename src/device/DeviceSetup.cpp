// The device thread: the fixed setup sequence that learns what the controller
// is, brings it into the report formats the daemon expects, creates its
// virtual devices and tool pipes, and then serves it in the receive loop.
#include <unistd.h>

#include "base/DebugLog.h"
#include "base/ScanWake.h"
#include "device/DeviceObject.h"
#include "device/DeviceRules.h"
#include "device/RxPriority.h"
#include "device/StatusRecord.h"
#include "device/ThreadStop.h"
#include "protocol/CommandFraming.h"

namespace {

constexpr int kChunkSize = 65;
constexpr int kCleanPauseMs = 5;

}  // namespace

void* CDeviceObject::DeviceThreadEntry(void* self) {
    static_cast<CDeviceObject*>(self)->DeviceThreadMain();
    return nullptr;
}

void CDeviceObject::DeviceThreadMain() {
    // Also blocked by the creator; SIGUSR1 stays blocked outside the waits.
    BlockDeviceThreadSignals(nullptr);
    // Every pause and port wait of the commands this thread sends ends the
    // thread at once when its stop is asked for.
    SetThreadCommandWait(
        [](void* self, struct pollfd* fds, int count, int timeoutMs) {
            return static_cast<CDeviceObject*>(self)->StopAwarePoll(fds, count, timeoutMs);
        },
        this);
    DLOG(DBG_MAIN, "<Device thread start running>");
    const int result = DevSetup();
    m_bInSetup.store(0);
    if (result == -1)
        DLOG(DBG_MAIN, "DevSetup failed with return -1");
    PublishStatus(result == -1 ? "failed" : "unverified");
    // Last: once the manager sees it, it may remove the object at once.
    m_SetupEnd.store(result == -1 ? SETUP_FAILED : SETUP_PARKED);
    WakeScanLoop();
}

void CDeviceObject::PublishStatus(const char* state) {
    if (m_bStatusReady.load() != 0)
        return;
    DescribeDevice(*this, state, &m_Status);
    m_bStatusReady.store(1, std::memory_order_release);
    // The main thread rewrites the status file at its next turn.
    bStatusChanged.store(1);
    WakeScanLoop();
}

void CDeviceObject::DevCleanPortData() {
    DLOG(DBG_MAIN, "Entering %s", "DevCleanPortData");
    uint8_t chunk[kChunkSize];
    // A closed or broken port gives nothing more either; the receive loop
    // finds out about it.
    while (read(m_Port.Port_fd, chunk, sizeof(chunk)) > 0)
        StopAwarePoll(nullptr, 0, kCleanPauseMs);
}

void CDeviceObject::RunSetupCommands() {
    const SetupCommandPlan plan = PlanSetupCommands(m_Port.DevInterface, m_Identity.IAPType, m_bVendorReport,
                                                    m_bSetFeature, DevParam.SendRawPoints, m_Series);
    if (plan.setFeature)
        SetFeature();
    if (plan.disableRclk)
        DisableRCLKFunction();
    if (plan.setRawFormat) {
        DLOG(DBG_MAIN, "Enter in SetRawFormat with SendRawPoints[%d]", 1);
        SetRawFormat();
    }
    if (plan.setFormat) {
        DLOG(DBG_MAIN, "Enter in SetFormat");
        SetFormat(1);
    }
}

int CDeviceObject::DevSetup() {
    m_bInSetup.store(1);
    InstallStopHandler();
    DevCleanPortData();
    DevGetDescriptorInfo();

    if (m_bVendorReport) {
        DevGetIAPType();
        if (m_bVendorReport && m_Identity.IAPType == IAP_FW)
            DevGetControllerInfo();
    }

    if (NeedsVerification(m_Series, m_Identity.FWVersion)) {
        m_bUnverified = DevVerifyProcedure() != 0 ? 1 : 0;
    }

    ChooseEventType();
    DecideEventProtocol();
    if (DevCreateUinputTouch() == -1) {
        m_pSetupFailReason = "the touch device could not be created through uinput";
        return -1;
    }
    if (DevCreateUinputPen() == -1) {
        m_pSetupFailReason = "the pen device could not be created through uinput";
        return -1;
    }
    DevCreateAppPipe();

    RunSetupCommands();

    DLOG(DBG_MAIN, "----------------- Device[%s] Setup Done -----------------", m_DevicePath);
    m_bInSetup.store(0);
    if (m_bUnverified == 0) {
        // A USB loop sleeps in its read of the port; its tool pipe gets a
        // relay, started before the raise so that it keeps the normal policy.
        if (m_Port.DevInterface == DEV_USB)
            StartToolRelay();
        // A report should wait for nothing but this thread.
        RaiseRxThread(m_pSettings->RxThreadPriority);
        m_RxTid.store(CurrentTid());
        DevRxLoop();
    }
    return 0;
}
