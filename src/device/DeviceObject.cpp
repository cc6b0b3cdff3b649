// One controller on one port, on the main thread: construction gives the
// start values and touches nothing outside the object; the creator then
// opens the port, chooses the parameter block and starts the thread, in that
// order. The teardown runs in the reverse order of use, the thread first,
// and copes with an object that got only part of the way.
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "base/DebugLog.h"
#include "base/EnvironmentValues.h"
#include "base/Platform.h"
#include "base/SerialLine.h"
#include "device/DeviceObject.h"
#include "device/DeviceRules.h"
#include "device/ThreadStop.h"
#include "protocol/Handshake.h"

namespace {

constexpr const char* kUnreachable = "UNREACHABLE";

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    memset(field, 0, N);
    snprintf(field, N, "%s", text ? text : "");
}

}  // namespace

CDeviceObject::CDeviceObject(const char* portPath, GlobalSettings& settings, uint8_t unverified)
    : DevParam(m_Report.Param), m_bStopRequested(0), m_SetupEnd(SETUP_RUNNING) {
    // Fields that InitMember leaves to their users start as zero.
    m_Port.Hooks.SelfRecvDone = 0;
    memset(m_Port.Buffers.CmdBuf, 0, sizeof(m_Port.Buffers.CmdBuf));
    memset(m_Port.Buffers.RecvBuf, 0, sizeof(m_Port.Buffers.RecvBuf));
    m_Port.Merge.IsPCAP = 0;
    m_Port.Merge.CurIndex = m_Port.Merge.RealLen = m_Port.Merge.MergeStarted = 0;
    m_DeviceFigure = -1;
    m_Port.Port_fd = -1;
    m_Port.Merge.CmdHeader = 0;
    m_Port.DevInterface = DEV_UNKNOWN;
    m_bThreadRunning = 0;
    m_bThreadCreated = false;
    m_pNext = nullptr;
    m_OpenResult = -1;

    CopyText(m_DevicePath, portPath);
    m_pSettings = &settings;
    m_bUnverified = unverified ? 1 : 0;
    AttachCommandPort();
    m_Report.pSettings = m_pSettings;
    m_Report.pSeries = &m_Series;
    m_Report.pDevInterface = &m_Port.DevInterface;

    InitMember();
}

int CDeviceObject::Open() {
    if (m_OpenResult == 0)
        return 0;
    m_OpenResult = OpenPort();
    if (m_OpenResult != 0)
        return -1;
    ReadPhysicalAddress();
    // The start values are complete only with the port's address.
    DLOG(DBG_MAIN, "Leaving %s", "InitMember");
    return 0;
}

int CDeviceObject::ChooseSettingsBlock() {
    // The block is found by the physical address, which only the open port
    // gives.
    if (m_OpenResult != 0)
        return -1;
    DevIniRoutine();
    return 0;
}

int CDeviceObject::Start() {
    if (m_OpenResult != 0 || m_bThreadCreated)
        return -1;
    // The thread starts with SIGUSR1 blocked: it lets the signal through only
    // inside its waits, and a stop asked for before its first wait stays
    // pending until then. SIGUSR2 stays with the main thread.
    StoreThreadRunning(&m_bThreadRunning, 1);
    sigset_t previous;
    BlockDeviceThreadSignals(&previous);
    const int created = pthread_create(&m_Thread, nullptr, &CDeviceObject::DeviceThreadEntry, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) {
        DLOG_ERR(DBG_MAIN, "Thread Create failed:");
        StoreThreadRunning(&m_bThreadRunning, 0);
        return -1;
    }
    m_bThreadCreated = true;
    return 0;
}

CDeviceObject::~CDeviceObject() {
    const bool opened = m_OpenResult == 0;
    if (opened)
        DLOG(DBG_INIT, " Desconstructor ~CDeviceObject() is called.");
    // The thread goes first: it uses everything closed below.
    if (m_bThreadCreated)
        StopReadThread(*this);
    // An object whose port never opened made no virtual devices itself and
    // leaves no teardown line; descriptors it was handed still go.
    if (opened || m_Report.Uinput.fdUinput >= 0 || m_Report.Uinput.fdUinputPen >= 0)
        DevCloseUinput();
    DevCloseAppPipe();
    ClosePort();
    pthread_cond_destroy(&m_Port.Handshake.Cond);
    pthread_mutex_destroy(&m_Port.Handshake.Mutex);
}

void CDeviceObject::InitMember() {
    const int kind = GetDevInterface();
    m_Port.DevInterface = kind < 0 ? (uint8_t)DEV_UNKNOWN : (uint8_t)kind;
    // Every kind starts with the configured line speed, so that a settings
    // file that this device generates carries the configured rate.
    m_Port.BaudRate = m_pSettings->DeviceBaudRate;
    InitDeviceDefaults();
    m_Tool.fdPipeIn = m_Tool.fdPipeOut = -1;
    for (int i = 0; i < kVKeyCount; ++i)
        DevParam.VKeyTable[i] = -1;
    m_Series = SERIES_UNKNOWN;
    m_bVendorReport = 0;
    m_bSetFeature = 0;
    m_Tool.bReportToTool = 0;
    m_BlockSelectCount = 255;
    m_Port.Handshake.SignalCount = m_Port.Handshake.WaitCount = 0;
    pthread_mutex_init(&m_Port.Handshake.Mutex, nullptr);
    InitHandshakeCond(&m_Port.Handshake.Cond);
    m_SerialRx.bRxCmdPacket = m_SerialRx.bRxPointPacket = m_SerialRx.RxCmdLen = m_SerialRx.RxPointLen =
        m_SerialRx.RxCount = 0;
    memset(m_SerialRx.RxBuf, 0, sizeof(m_SerialRx.RxBuf));
    m_Port.Hooks.SigHookCmd = m_Port.Hooks.SigHookSub = m_Port.Hooks.SelfHookCmd = m_Port.Hooks.SelfHookSub =
        0;
    CopyText(m_Identity.FWVersion, kUnreachable);
    CopyText(m_Identity.ModelName, kUnreachable);
    CopyText(m_Identity.TypeName, kUnreachable);
    m_Identity.IAPType = m_pSettings->DefaultIAPType;
}

int CDeviceObject::GetDevInterface() {
    const int kind = InterfaceKindOf(m_DevicePath, &m_Port.Merge.CmdHeader);
    if (kind == DEV_USB)
        DLOG(DBG_MAIN, "DevInterface = USB. Cmd header = %02X", m_Port.Merge.CmdHeader);
    else if (kind == DEV_RS232)
        DLOG(DBG_MAIN, "DevInterface = RS232. Cmd header = %02X", m_Port.Merge.CmdHeader);
    else if (kind == DEV_PS2)
        DLOG(DBG_MAIN, "DevInterface = PS2. Cmd header = %02X", m_Port.Merge.CmdHeader);
    return kind;
}

int CDeviceObject::OpenPort() {
    m_Port.Port_fd = -1;
    // O_NOCTTY: a serial line must never become the daemon's controlling
    // terminal, whose hang-up would end the daemon.
    const int fd = plat::Open(m_DevicePath, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        DLOG_ERR(DBG_INIT, "Open file [%s] failed", m_DevicePath);
        return -1;
    }
    m_Port.Port_fd = fd;
    if (m_Port.DevInterface == DEV_RS232) {
        m_Port.BaudRate = m_pSettings->DeviceBaudRate;
        SetBaudRate(m_Port.Port_fd, m_Port.BaudRate, 1);
        DLOG(DBG_INIT, "Set Device [%s] BaudRate %d", m_DevicePath, m_Port.BaudRate);
    }
    return 0;
}

void CDeviceObject::InitDeviceDefaults() {
    SetDevParamDefaults(DevParam, m_pSettings->UseDriverCalib);
    if (m_Port.DevInterface == DEV_RS232 || m_Port.DevInterface == DEV_PS2)
        CopyText(m_PhysicalAddress, m_DevicePath);
    else
        CopyText(m_PhysicalAddress, "NULL");  // a USB port tells its own once open
}

void CDeviceObject::ReadPhysicalAddress() {
    if (m_Port.DevInterface != DEV_USB)
        return;
    char phys[64] = {0};
    if (plat::Ioctl(m_Port.Port_fd, HIDIOCGRAWPHYS(sizeof(phys)), phys) >= 0) {
        phys[sizeof(phys) - 1] = 0;
        CopyText(m_PhysicalAddress, phys);
    }
    DLOG(DBG_MAIN, "Device Physical address = [%s].", m_PhysicalAddress);
}

void CDeviceObject::ClosePort() {
    if (m_Port.Port_fd >= 0) {
        if (m_Port.DevInterface == DEV_RS232)
            SetBaudRate(m_Port.Port_fd, m_Port.BaudRate, 0);
        close(m_Port.Port_fd);
    }
    m_Port.Port_fd = -1;
}

void CDeviceObject::ChooseEventType() {
    if (DevParam.EventType != EVENT_AUTO)
        return;
    DevParam.EventType =
        AutomaticEventType(KernelVersionMajor, KernelVersionMinor, KernelVersionPatch, m_Series);
    if (KernelVersionMajor == 2 && KernelVersionMinor == 6 && KernelVersionPatch <= 35)
        DLOG(DBG_MAIN, "Kernel is 2.6.35 downwards. EventType = YRVE_Multi protocol");
    else if (DevParam.EventType == SLOT_Multi)
        DLOG(DBG_MAIN, "Multipoint device and Kernel is 2.6.36 upwards. EventType = SLOT_Multi protocol");
    else
        DLOG(DBG_MAIN, "Single point device, EventType = YRVE_Multi protocol");
}
