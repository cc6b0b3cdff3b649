// One controller on one port: its record, its thread and the operations that
// serve it. The record composes the subsystems' state (the command port, the
// report device, the tool pipes) with its thread fields; the operations of
// a subsystem are short members in src/device that hand the work to that
// subsystem's functions (see the group comments). Who owns which field,
// under which lock: ARCHITECTURE.md.
#pragma once

#include <linux/input.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/PointLock.h"
#include "base/PortPath.h"
#include "config/DeviceParamRecord.h"
#include "config/GlobalSettings.h"
#include "device/PortPackets.h"
#include "device/StatusRecord.h"
#include "protocol/CommandPort.h"
#include "protocol/ControllerIdentity.h"
#include "protocol/Series.h"
#include "report/ReportDevice.h"
#include "report/TouchPoint.h"
#include "tool/ToolPipes.h"

// How the device thread's setup ended, as the manager reads it: an object
// whose setup failed is removed and its port tried again later; one parked
// without a receive loop (an unverified controller) stays until its port
// goes away.
enum : uint8_t { SETUP_RUNNING = 0, SETUP_FAILED = 1, SETUP_PARKED = 2 };

class CDeviceObject {
public:
    // Gives the record its start values and parameter defaults; it opens
    // nothing, writes no file and starts no thread. unverified: the verdict
    // of the discovery that accepted the port (1 for a controller it did not
    // recognise); the object keeps its own verdict.
    CDeviceObject(const char* portPath, GlobalSettings& settings, uint8_t unverified);
    ~CDeviceObject();
    CDeviceObject(const CDeviceObject&) = delete;
    CDeviceObject& operator=(const CDeviceObject&) = delete;

    // The steps that bring a constructed object into service, in this order
    // (main thread, each 0 or -1). Open: the port, its line speed and its
    // physical address; an object whose port did not open is deleted by its
    // creator. ChooseSettingsBlock: finds or makes the port's block in the
    // settings file and reads it (needs the open port). Start: the device
    // thread, which runs the setup; an object whose thread could not start
    // stays without one.
    int Open();
    int ChooseSettingsBlock();
    int Start();
    // The result of Open: -1 until the port opened.
    int OpenResult() const { return m_OpenResult; }

    // ---- fields, in the order of the device record ----
    uint8_t m_bVendorReport;
    uint8_t m_bSetFeature;
    // The command port (src/protocol/CommandPort.h): Port_fd, DevInterface,
    // BaudRate; Buffers (CmdBuf, RecvBuf), Hooks (signal and self hooks,
    // SelfRecvDone), Handshake (Mutex, Cond, SignalCount, WaitCount), Merge
    // (CurIndex, RealLen, MergeStarted, IsPCAP, CmdHeader).
    CommandPort m_Port;
    ControllerIdentity m_Identity;  // TypeName, ModelName, FWVersion, IAPType (src/protocol)
    GlobalSettings* m_pSettings;
    char m_DevicePath[kPortPathMax];
    uint8_t m_bThreadRunning;
    pthread_t m_Thread;
    int32_t m_Series;
    CDeviceObject* m_pNext;
    uint8_t m_BlockSelectCount;  // block-selection counter, starts at 255
    int8_t m_DeviceFigure;
    char m_PhysicalAddress[kPortPathMax];
    SerialRxState m_SerialRx;  // serial packet assembly (src/device)
    ToolPipes m_Tool;          // fdPipeIn, fdPipeOut, the pair, bReportToTool, relayed requests (src/tool)
    // The report device (src/report/ReportDevice.h): ResolShifts and
    // PanelExtentX/Y (the descriptor's resolution shifts and physical
    // extents); Contacts (the contact tables with the
    // frame counters and hold flags); Uinput (the virtual devices with their
    // event protocol, pen keys, write failures, event nodes and key press
    // counters); PointMutex, which serialises ReleaseAllContacts (main
    // thread) with point processing on the device thread.
    ReportDevice m_Report;
    // The per-device parameters, kept in the report device that reads them
    // on every report.
    struct DevParam& DevParam;

    // ---- bookkeeping that is not part of the controller's record ----
    bool m_bThreadCreated;
    // Set by StopReadThread before it sends SIGUSR1; the device thread's waits
    // end the thread when they see it (no lock is held there).
    std::atomic<uint8_t> m_bStopRequested;
    // SETUP_*: written once by the device thread as it ends after setup.
    std::atomic<uint8_t> m_SetupEnd;
    // The kernel's id of the thread in the receive loop (0 before it).
    std::atomic<int32_t> m_RxTid{0};
    // Raised by AskResumeSetup, cleared by the device thread as it serves
    // the request; the receive loop's waits end when they see it.
    std::atomic<uint8_t> m_bResumeAsked{0};
    // Whether the device thread started the tool relay (read by tests).
    bool RelayCreated() const { return m_bRelayCreated; }
    // What the status file shows of this controller: the device thread fills
    // m_Status once, when its setup ends, and then raises m_bStatusReady; the
    // main thread reads m_Status only after that. The event node numbers
    // (m_Report.Uinput) and the failure reason are the device thread's until then.
    ControllerStatus m_Status = {};
    std::atomic<uint8_t> m_bStatusReady{0};

    // ---- device (src/device) ----
    void InitMember();
    int GetDevInterface();
    int OpenPort();
    void InitDeviceDefaults();
    void ReadPhysicalAddress();
    void ClosePort();
    static void* DeviceThreadEntry(void* self);
    void DeviceThreadMain();
    int DevSetup();
    // The commands that bring the controller into the daemon's report
    // formats (setup, and again after a resume).
    void RunSetupCommands();
    // After a resume (main thread): asks the device thread, once it serves
    // its controller, to lift every held contact and send the set-up
    // commands again, and wakes it from its wait. Devices without a receive
    // loop are left alone.
    void AskResumeSetup();
    // Device thread, in the receive loop, before the next report is handled.
    void ServeResumeIfAsked() {
        if (m_bResumeAsked.load(std::memory_order_relaxed) != 0)
            ServeResume();
    }
    void ServeResume();
    void DevCleanPortData();
    void ChooseEventType();
    // Waits for the descriptors with SIGUSR1 let through only during the wait;
    // ends the thread (result 0) when a stop was requested. Device thread only,
    // with no lock held. timeoutMs -1 waits without a time-out.
    int StopAwarePoll(struct pollfd* fds, int count, int timeoutMs);
    // Ends the device thread when a stop was requested. No lock may be held.
    void ExitIfStopRequested();
    // One blocking read of the port, as StopAwarePoll for a wait (USB
    // receive loop); -1 with EINTR when a resume is asked for.
    ssize_t StopAwareRead(void* buffer, size_t size);
    void DevGetDescriptorInfo();
    void DevRxLoop();
    // Fills m_Status in the given state and raises m_bStatusReady and
    // bStatusChanged, once (device thread).
    void PublishStatus(const char* state);
    int ReadPortData();
    // Dispatches one read of the port (count as read returned it; chunk holds
    // 65 bytes, zeroed before the read, so that parsers that read a whole
    // report's room find nothing of an earlier read); ends the thread when the
    // port gave no data.
    int HandlePortData(uint8_t* chunk, ssize_t count);
    void ParseUsbPacket(const uint8_t* bytes, int count);
    void ParseSerialPacket(const uint8_t* bytes, int count);
    // This controller's own bUnverifiedDevice, given when the object is
    // created (the verdict of the pass that accepted it) and set by the
    // setup's verification, so that no other controller's check changes it.
    uint8_t m_bUnverified;

    // ---- configuration (glue in src/device/DeviceBlockMembers.cpp over src/config) ----
    void DevIniRoutine();
    int IniDevGenerateFile();
    void IniDevParamPhys(FILE* file);
    int IniDevParamAddBlock(long offset);
    void IniDevParamRead();
    void ParseVKEYini(const char* key, const char* value);

    // ---- command protocol (glue in src/device/CommandMembers.cpp over src/protocol) ----
    // Gives the command port what it reads of the record and its ways back
    // into the device thread (constructor).
    void AttachCommandPort();
    void SelfRecvWrite(const uint8_t* bytes, int length);
    // The same for a command already framed by the guarded commands' rule:
    // no zero bytes are added, and each write is made under the handshake's
    // mutex.
    void SelfRecvWriteGuarded(const uint8_t* bytes, int length);
    // answer, when given, receives a copy of RecvBuf (kCmdBufSize bytes)
    // taken under the handshake's mutex when a signal was consumed.
    int TimedWaitSignal(int seconds, int milliseconds, uint8_t* answer = nullptr);
    // Arm a hook (under the handshake's mutex). Arming the signal hook also
    // drops signals left over from an earlier command.
    void RegisSigHookCmd(uint16_t cmd, uint16_t sub);
    void RegisSelfHookCmd(uint16_t cmd, uint16_t sub);
    void UnRegisSigHookCmd(uint16_t cmd, uint16_t sub);
    void UnRegisSelfHookCmd(uint16_t cmd, uint16_t sub);
    // Clears CmdBuf and RecvBuf (RecvBuf under the handshake's mutex).
    void ClearCommandBuffers();
    int MergeCommandPacket(const uint8_t* packet, int length);
    void ParseCmdPacket(const uint8_t* packet, int length);
    int DevGetIAPType();
    int DevVerifyProcedure();
    int DevGetControllerInfo();  // always 0; the identity members carry the outcome
    // The text queries fill a 64-character buffer (63 and the terminator).
    int GetFWVersion(char* text);
    int GetModelName(char* text);
    int GetTypeName(char* text);
    int CheckControllerType(char* text);
    int SetFeature();
    int SetLoopback();
    int SetLoopbackInside();
    void RecheckBaudRate();
    int GetEEData(uint8_t address, uint16_t* word);
    int SetFormat(int mode);
    int SetRCLKFormat(uint8_t reportId, uint8_t control, uint8_t count);
    int GetRCLKFormat(uint8_t* reportId, uint8_t* control, uint8_t* count);
    int SetRawFormat();
    int DisableRCLKFunction();

    // ---- reports and input events (glue in src/device/ReportMembers.cpp over src/report) ----
    // Stores the event protocol of the touch device and its emitters, by the
    // chosen EventType and the Android release.
    void DecideEventProtocol();
    // Inline: the report path's first step costs no call of its own.
    void ParsePointPacket(const uint8_t* buffer) { ReportParsePointPacket(m_Report, buffer); }
    void ProcessPoint(TouchPoint& point);
    int HoldFilter(TouchPoint& point);
    void OutputPoint(TouchPoint& point);
    void ReleaseAllContacts();
    int DevCreateUinputTouch();
    int DevCreateUinputPen();
    void DevCloseUinput();
    void SendSlotMultiEvent(const TouchPoint& point);
    void SendAndroidMultiSyncEvent(const TouchPoint& point);
    void SendAndroidTypeAEvent(const TouchPoint& point);
    void SendPenEvent(const TouchPoint& point);
    void SendEraserEvent(const TouchPoint& point);
    // Takes a pen that the pen device shows in range or touching out of range.
    void ReleasePen();
    // The frame of every active slot, when contacts are waiting in them.
    void SendHeldFrame();
    void ParseVKEYData(const uint8_t* packet);
    void SendVKEY(int value, int keyIndex);

    // ---- tool pipes (glue and the relay thread in src/device/ToolRelay.cpp over src/tool) ----
    void DevCreateAppPipe();
    void DevCloseAppPipe();
    // Relays one read of the input pipe and runs what it sets off (the
    // device thread's own relay: serial lines).
    void DevReadAppPipe();
    void DevWriteAppPipe(const uint8_t* bytes, int length);
    // The relay thread of a USB controller: started by the device thread
    // before the receive loop, at the normal policy; stopped with it.
    int StartToolRelay();
    static void* ToolRelayEntry(void* self);
    void ToolRelayMain();
    // Reads the input pipe once and writes what came to the port; what the
    // packet sets off is only recorded for ApplyToolRequests.
    void RelayToolPacket();
    // Runs what relayed packets set off (device thread, at its wait).
    void ApplyToolRequests();

private:
    // The device thread's own: no other thread touches these, except the
    // stop (StopReadThread, on the main thread after the stop request) and
    // the status description, which runs on the device thread.
    friend int StopReadThread(CDeviceObject& device);
    friend void DescribeDevice(const CDeviceObject& device, const char* state, ControllerStatus* out);
    int m_OpenResult;  // main thread: Open and the destructor
    // Set by the device thread while DevSetup runs: no receive loop serves
    // the port yet, so a command that would wait for the loop's signal reads
    // its answer itself (SetFormat).
    std::atomic<uint8_t> m_bInSetup{0};
    // A USB receive loop blocks in its read, and a relay thread of its own
    // serves the tool's input pipe (src/tool). The end flags tell the stop
    // that a thread is past its last wait. What a tool packet sets off on the
    // device the relay hands to the device thread, which runs it at its wait.
    std::atomic<uint8_t> m_bThreadEnded{0};
    std::atomic<uint8_t> m_bRelayEnded{0};
    bool m_bRelayCreated = false;  // device thread until it is joined
    pthread_t m_RelayThread{};
    // Why the setup failed, for the status file (device thread until
    // m_bStatusReady).
    const char* m_pSetupFailReason = nullptr;
};

// Returns 1 when the decimal number at the start of version is at least that
// of reference, else 0; text without a leading number counts as 0.
int CompareVersion(const char* version, const char* reference);
