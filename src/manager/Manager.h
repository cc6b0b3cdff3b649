// The device list and the scan loop that fills and empties it, on the main
// thread for the life of the process.
#pragma once

#include <cstdint>

#include "config/GlobalSettings.h"
#include "manager/PortRetry.h"
#include "manager/ResumeCheck.h"
#include "manager/ScanWait.h"
#include "manager/StatusFile.h"

class CDeviceObject;

class CManager {
public:
    explicit CManager(GlobalSettings& settings);

    CDeviceObject* m_pDeviceHead;
    GlobalSettings* m_pSettings;
    int16_t m_DeviceCount;
    // Ports resting after a failed setup, and the clock their pauses run on
    // (tests replace it).
    PortRetryTable m_Retry;
    int64_t (*m_pNowMs)();
    // What the status file tells of the ports in m_Retry: each one's
    // controller and why its last setup failed.
    ControllerStatus m_FailedStatus[kPortRetrySlots];
    int32_t m_FailedStatusUsed;
    // What ends the scan loop's sleep besides signals.
    ScanWatch m_Watch;
    // The boot clock's lead on the monotonic clock at the last turn.
    SleepGap m_SleepGap;

    // Runs until SIGTERM or SIGINT asks the daemon to stop.
    void EndlessScanLoop();
    // The orderly stop: every device's contacts lifted, then the device
    // removed (thread stopped at a wait, virtual devices destroyed, line
    // settings put back, pipes and port closed).
    void RemoveAllDevices();
    // One turn of the loop without its sleep (tests drive it).
    void ScanTurn();
    // The sleep after a turn: until something can have changed.
    void WaitForChange();
    // 1 while an object is parked on a port that only looking shows gone.
    int HasLookedAtPorts();
    void DevicePnPCheck();
    // After a resume from a sleep of at least kResumeMinSleepMs: logged, and
    // every served controller lifts its held contacts and is set up again
    // (ScanLoop.cpp).
    void CheckResume();
    // SIGHUP: the served controllers' blocks read again; what can change
    // while they are served is applied (SettingsReload.cpp).
    void ReloadIfAsked();
    void ReloadServedBlocks();
    int IsDeviceRemoved(CDeviceObject& device);
    // Removes the objects whose setup failed and the parked ones whose port
    // went away; runs every turn, since no receive loop asks for it.
    void RemoveEndedSetups();
    // 1 when the setup of device ended without a receive loop and the
    // object should go now (failed, or parked on a port that went away).
    int IsEndedSetupGone(CDeviceObject& device);
    // unverified: the discovery's verdict on the controller (see
    // CDeviceObject).
    void AddandInitDevice(const char* portPath, uint8_t unverified);
    void RemoveDevice(CDeviceObject** link);
    int IsPortObjExisted(const char* portPath);
    // 1 while portPath rests after a failed setup: the passes skip it.
    int IsPortResting(const char* portPath);

    // Discovery passes.
    void ScanUSBPort();
    void ScanRS232Path();
    void ScanPS2Path();
};
