// A controller after a resume from system sleep: it may have reset while the
// system slept, so it sends no lift for a finger that was down, and it may
// have lost the report formats that the setup gave it. The main thread asks;
// the device thread, the only reader of the port, lifts what is held and
// sends the set-up commands again before it handles the next report.
#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "device/ThreadStop.h"

namespace {

// How long the main thread keeps waking a thread that has not taken the
// request: one busy with a command looks at it before its next wait anyway.
constexpr int kResumeWakeLimitMs = 1000;

}  // namespace

void CDeviceObject::AskResumeSetup() {
    // A setup that ended without a receive loop serves nothing.
    if (!m_bThreadCreated || m_SetupEnd.load() != SETUP_RUNNING || !LoadThreadRunning(&m_bThreadRunning))
        return;
    m_bResumeAsked.store(1);
    // A thread still in its setup takes the request as its receive loop
    // begins: it stores its id before that first look.
    if (m_RxTid.load() == 0)
        return;
    WakeThreadFor(m_Thread, m_bResumeAsked, &m_bThreadEnded, &m_bThreadRunning, kResumeWakeLimitMs);
}

void CDeviceObject::ServeResume() {
    m_bResumeAsked.store(0);
    ReleaseAllContacts();
    // The answers are read here, as in the setup, not handed to a waiter.
    m_bInSetup.store(1);
    RunSetupCommands();
    m_bInSetup.store(0);
    DLOG(DBG_MAIN, "Device[%s] set up again after the resume", m_DevicePath);
}
