// The device's side of the command protocol: hooks, the two ways in which a
// command waits for its answer, and the routing of every command packet that
// the receive path assembles.
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "base/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/CommandFraming.h"
#include "protocol/CommandMerge.h"
#include "protocol/Handshake.h"
#include "protocol/SelfRecv.h"

namespace {

// Merges under the handshake's mutex so that a commanding thread never sees
// a half-written answer; the complete packet and the hooks in force are
// copied out for the routing, which runs without the lock.
int MergeAndSnapshot(CDeviceObject& d, const uint8_t* p, int n, uint8_t* packet, CommandHooks* hooks) {
    pthread_mutex_lock(&d.m_Handshake.Mutex);
    const int r = MergeCommandBytes(d.m_Merge, d.m_Buffers.RecvBuf, sizeof d.m_Buffers.RecvBuf, p, n);
    if (r > 0 && packet != nullptr) {
        memcpy(packet, d.m_Buffers.RecvBuf, sizeof d.m_Buffers.RecvBuf);
        *hooks = d.m_Hooks;
    }
    pthread_mutex_unlock(&d.m_Handshake.Mutex);
    return r;
}

int PortWrite(void* ctx, const uint8_t* bytes, int length) {
    auto* d = static_cast<CDeviceObject*>(ctx);
    return static_cast<int>(write(d->m_Port_fd, bytes, static_cast<size_t>(length)));
}

// As the signalled commands write: under the mutex, so that the write does
// not interleave with another guarded one.
int GuardedPortWrite(void* ctx, const uint8_t* bytes, int length) {
    auto* d = static_cast<CDeviceObject*>(ctx);
    pthread_mutex_lock(&d->m_Handshake.Mutex);
    const int written = PortWrite(ctx, bytes, length);
    pthread_mutex_unlock(&d->m_Handshake.Mutex);
    return written;
}

int PortWait(void* ctx, int ms) {
    auto* d = static_cast<CDeviceObject*>(ctx);
    struct pollfd pfd = {d->m_Port_fd, POLLIN, 0};
    return d->StopAwarePoll(&pfd, 1, ms);
}

void PortPump(void* ctx) {
    static_cast<CDeviceObject*>(ctx)->ReadPortData();
}

bool AnswerClaimed(void* ctx) {
    return static_cast<CDeviceObject*>(ctx)->m_Hooks.SelfRecvDone != 0;
}

void Pause(void*, int ms) {
    CommandPause(ms);
}

}  // namespace

void CDeviceObject::ClearCommandBuffers() {
    memset(m_Buffers.CmdBuf, 0, sizeof m_Buffers.CmdBuf);
    pthread_mutex_lock(&m_Handshake.Mutex);
    memset(m_Buffers.RecvBuf, 0, sizeof m_Buffers.RecvBuf);
    pthread_mutex_unlock(&m_Handshake.Mutex);
}

void CDeviceObject::RegisSigHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Handshake.Mutex);
    // m_Buffers.RecvBuf is left alone: the device thread may be judging an answer of
    // its own in it, and the waiter judges the copy it takes when woken. A signal that arrived after the
    // previous command's wait had ended would otherwise make this command's wait fail at once.
    DropStaleSignalsLocked(m_Handshake);
    m_Hooks.SigHookCmd = cmd;
    m_Hooks.SigHookSub = sub;
    pthread_mutex_unlock(&m_Handshake.Mutex);
}

void CDeviceObject::RegisSelfHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Handshake.Mutex);
    m_Hooks.SelfHookCmd = cmd;
    m_Hooks.SelfHookSub = sub;
    pthread_mutex_unlock(&m_Handshake.Mutex);
}

void CDeviceObject::UnRegisSigHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Handshake.Mutex);
    if (m_Hooks.SigHookCmd == cmd && m_Hooks.SigHookSub == sub)
        m_Hooks.SigHookCmd = m_Hooks.SigHookSub = 0;
    pthread_mutex_unlock(&m_Handshake.Mutex);
    DLOG(DBG_HOOK, "Leave %s", "UnRegisSigHookCmd");
}

void CDeviceObject::UnRegisSelfHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Handshake.Mutex);
    if (m_Hooks.SelfHookCmd == cmd && m_Hooks.SelfHookSub == sub)
        m_Hooks.SelfHookCmd = m_Hooks.SelfHookSub = 0;
    pthread_mutex_unlock(&m_Handshake.Mutex);
    DLOG(DBG_HOOK, "Leave %s", "UnRegisSelfHookCmd");
}

int CDeviceObject::TimedWaitSignal(int seconds, int milliseconds, uint8_t* answer) {
    const int result = WaitForSignal(m_Handshake, &m_bStopRequested, seconds, milliseconds, m_Buffers.RecvBuf,
                                     answer, sizeof m_Buffers.RecvBuf);
    // A stop of the device thread wakes its wait; the thread ends here, where
    // it holds no lock. Only the device thread's stop sets the flag, and the
    // thread that stops it is not inside a command then.
    ExitIfStopRequested();
    return result;
}

void CDeviceObject::SelfRecvWrite(const uint8_t* bytes, int length) {
    m_Hooks.SelfRecvDone = 0;
    if (bytes == nullptr || length <= 0)
        return;
    uint8_t command[sizeof m_Buffers.CmdBuf] = {};
    if (length > static_cast<int>(sizeof command))
        length = sizeof command;
    memcpy(command, bytes, static_cast<size_t>(length));
    if (m_DevInterface == DEV_USB && m_pSettings != nullptr && m_pSettings->ShiftByteBothEnd)
        ShiftCmdBothEnds(command, &length, 1, 1);
    const SelfRecvIo io{this, PortWrite, PortWait, PortPump, AnswerClaimed, Pause};
    RunSelfRecvExchange(io, command, length);
}

void CDeviceObject::SelfRecvWriteGuarded(const uint8_t* bytes, int length) {
    m_Hooks.SelfRecvDone = 0;
    if (bytes == nullptr || length <= 0 || length > static_cast<int>(sizeof m_Buffers.CmdBuf))
        return;
    const SelfRecvIo io{this, GuardedPortWrite, PortWait, PortPump, AnswerClaimed, Pause};
    RunSelfRecvExchange(io, bytes, length);
}

int CDeviceObject::MergeCommandPacket(const uint8_t* packet, int length) {
    return MergeAndSnapshot(*this, packet, length, nullptr, nullptr);
}

void CDeviceObject::ParseCmdPacket(const uint8_t* p, int n) {
    DLOG(DBG_DATA, "Entering %s", "ParseCmdPacket");
    uint8_t packet[sizeof m_Buffers.RecvBuf];
    CommandHooks hooks{};
    const int r = MergeAndSnapshot(*this, p, n, packet, &hooks);
    if (r <= 0)
        return;
    if (IsVirtualKeyPacket(m_Series, packet, r))
        ParseVKEYData(packet);
    switch (RouteCmdPacket(hooks, packet[2], packet[3])) {
        case CmdRoute::SignalHook:
            DLOG(DBG_CMD, "Get Signal Hook Command. Move to send signal.");
            // The waiter is handed this packet with the signal: the next
            // packet may be merged before it runs again.
            DeliverSignalWithAnswer(m_Handshake, packet, sizeof packet);
            break;
        case CmdRoute::SelfHook:
            m_Hooks.SelfRecvDone = 1;
            DLOG(DBG_CMD, "Get Self Hook Command. Don't need to write to App, return to self RdWr");
            break;
        case CmdRoute::Tool:
            DLOG(DBG_CMD, "Get None-Hook Command. Pass to App.");
            DevWriteAppPipe(packet, r);
            break;
    }
}
