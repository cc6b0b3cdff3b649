// The device's tool pipes: the members hand the work to the ToolPipes
// functions (src/tool) with what they need of the record.
//
// The tool relay of a USB controller: a thread at the normal policy that
// waits for the tool's input pipe and writes what came to the port, so that
// the receive loop can sleep in its read of the port instead of a wait on
// both. It only writes: what a tool packet sets off on the device is run by
// the device thread (ApplyToolRequests), the only reader of the port.
#include <errno.h>
#include <poll.h>
#include <pthread.h>

#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "device/ThreadStop.h"
#include "tool/ToolPipes.h"

void CDeviceObject::DevCreateAppPipe() {
    ToolPipesOpen(m_Tool, this, m_DeviceFigure, m_DevicePath, AccessGidOf(*m_pSettings));
}

void CDeviceObject::DevCloseAppPipe() {
    ToolPipesClose(m_Tool, this);
}

void CDeviceObject::DevReadAppPipe() {
    RelayToolPacket();
    ApplyToolRequests();
}

void CDeviceObject::RelayToolPacket() {
    ToolPipesRelayPacket(m_Tool, m_Port.Port_fd, m_Port.DevInterface, m_Series,
                         m_pSettings->ShiftByteBothEnd != 0);
}

void CDeviceObject::ApplyToolRequests() {
    // The search reads the port and changes its line rate: only the thread
    // that reads the port may run it.
    if (ToolPipesTakeRequests(m_Tool))
        RecheckBaudRate();
}

void CDeviceObject::DevWriteAppPipe(const uint8_t* bytes, int length) {
    ToolPipesWrite(m_Tool, bytes, length);
}

int CDeviceObject::StartToolRelay() {
    if (m_Tool.fdPipeIn == -1 || m_bRelayCreated)
        return -1;
    m_bRelayEnded.store(0);
    // Created by the device thread before it raises its own policy: the
    // relay starts at the normal one, with the device thread's signal mask.
    const int created = pthread_create(&m_RelayThread, nullptr, &CDeviceObject::ToolRelayEntry, this);
    if (created != 0) {
        errno = created;
        DLOG_ERR(DBG_PIPE, "Tool relay of Device[%s] could not be started", m_DevicePath);
        return -1;
    }
    m_bRelayCreated = true;
    DLOG(DBG_PIPE, "Tool relay of Device[%s] started", m_DevicePath);
    return 0;
}

void* CDeviceObject::ToolRelayEntry(void* self) {
    static_cast<CDeviceObject*>(self)->ToolRelayMain();
    return nullptr;
}

void CDeviceObject::ToolRelayMain() {
    BlockDeviceThreadSignals(nullptr);
    MarkThreadEnd(&m_bRelayEnded, "Tool relay ends on its stop request");
    for (;;) {
        struct pollfd pipe = {m_Tool.fdPipeIn, POLLIN, 0};
        // The stop of the device ends the relay here, where it holds no lock.
        if (StopAwarePoll(&pipe, 1, -1) > 0 && (pipe.revents & POLLIN))
            RelayToolPacket();
    }
}
