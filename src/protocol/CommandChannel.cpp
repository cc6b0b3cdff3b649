// The device's side of the command protocol: hooks, the two ways in which a
// command waits for its answer, and the routing of every command packet that
// the receive path assembles.
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "daemon/DebugLog.h"
#include "device/DeviceObject.h"
#include "protocol/CommandFraming.h"
#include "protocol/CommandMerge.h"
#include "protocol/Handshake.h"
#include "protocol/SelfRecv.h"

namespace {

HandshakeRef Handshake(CDeviceObject& d) {
    return HandshakeRef{&d.m_Mutex,     &d.m_Cond,           &d.m_SignalCount,
                        &d.m_WaitCount, &d.m_bStopRequested, &d.m_pPendingAnswer};
}

// Merges under m_Mutex so that a commanding thread never sees a half-written
// answer; the complete packet and the hooks in force are copied out for the
// routing, which runs without the lock.
int MergeAndSnapshot(CDeviceObject& d, const uint8_t* p, int n, uint8_t* packet, HookPair* sig,
                     HookPair* self) {
    pthread_mutex_lock(&d.m_Mutex);
    MergeState state{d.m_CurIndex, d.m_RealLen, d.m_MergeStarted};
    const int r = MergeCommandBytes(state, d.m_IsPCAP == 1, d.m_RecvBuf, sizeof d.m_RecvBuf, p, n);
    d.m_CurIndex = state.CurIndex;
    d.m_RealLen = state.RealLen;
    d.m_MergeStarted = state.MergeStarted;
    if (r > 0 && packet != nullptr) {
        memcpy(packet, d.m_RecvBuf, sizeof d.m_RecvBuf);
        *sig = HookPair{d.m_SigHookCmd, d.m_SigHookSub};
        *self = HookPair{d.m_SelfHookCmd, d.m_SelfHookSub};
    }
    pthread_mutex_unlock(&d.m_Mutex);
    return r;
}

int PortWrite(void* ctx, const uint8_t* bytes, int length) {
    auto* d = static_cast<CDeviceObject*>(ctx);
    return static_cast<int>(write(d->m_Port_fd, bytes, static_cast<size_t>(length)));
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
    return static_cast<CDeviceObject*>(ctx)->m_SelfRecvDone != 0;
}

void Pause(void*, int ms) {
    SleepMs(ms / 1000, ms % 1000);
}

}  // namespace

void CDeviceObject::ClearCommandBuffers() {
    memset(m_CmdBuf, 0, sizeof m_CmdBuf);
    pthread_mutex_lock(&m_Mutex);
    memset(m_RecvBuf, 0, sizeof m_RecvBuf);
    pthread_mutex_unlock(&m_Mutex);
}

void CDeviceObject::RegisSigHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Mutex);
    // m_RecvBuf is left alone: the device thread may be judging an answer of
    // its own in it, and the waiter judges the copy it takes when woken. A signal that arrived after the
    // previous command's wait had ended would otherwise make this command's wait fail at once.
    DropStaleSignalsLocked(Handshake(*this));
    m_SigHookCmd = cmd;
    m_SigHookSub = sub;
    pthread_mutex_unlock(&m_Mutex);
}

void CDeviceObject::RegisSelfHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Mutex);
    m_SelfHookCmd = cmd;
    m_SelfHookSub = sub;
    pthread_mutex_unlock(&m_Mutex);
}

void CDeviceObject::UnRegisSigHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Mutex);
    if (m_SigHookCmd == cmd && m_SigHookSub == sub)
        m_SigHookCmd = m_SigHookSub = 0;
    pthread_mutex_unlock(&m_Mutex);
    DLOG(DBG_HOOK, "Leave %s", "UnRegisSigHookCmd");
}

void CDeviceObject::UnRegisSelfHookCmd(uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&m_Mutex);
    if (m_SelfHookCmd == cmd && m_SelfHookSub == sub)
        m_SelfHookCmd = m_SelfHookSub = 0;
    pthread_mutex_unlock(&m_Mutex);
    DLOG(DBG_HOOK, "Leave %s", "UnRegisSelfHookCmd");
}

int CDeviceObject::TimedWaitSignal(int seconds, int milliseconds, uint8_t* answer) {
    const int result =
        WaitForSignal(Handshake(*this), seconds, milliseconds, m_RecvBuf, answer, sizeof m_RecvBuf);
    // A stop of the device thread wakes its wait; the thread ends here, where
    // it holds no lock. Only the device thread's stop sets the flag, and the
    // thread that stops it is not inside a command then.
    ExitIfStopRequested();
    return result;
}

void CDeviceObject::SendHookSignal() {
    DeliverSignal(Handshake(*this));
}

void CDeviceObject::SelfRecvWrite(const uint8_t* bytes, int length) {
    m_SelfRecvDone = 0;
    if (bytes == nullptr || length <= 0)
        return;
    uint8_t command[sizeof m_CmdBuf] = {};
    if (length > static_cast<int>(sizeof command))
        length = sizeof command;
    memcpy(command, bytes, static_cast<size_t>(length));
    if (m_DevInterface == DEV_USB && m_pSettings != nullptr && m_pSettings->ShiftByteBothEnd)
        ShiftCmdBothEnds(command, &length, 1, 1);
    const SelfRecvIo io{this, PortWrite, PortWait, PortPump, AnswerClaimed, Pause};
    RunSelfRecvExchange(io, command, length);
}

int CDeviceObject::MergeCommandPacket(const uint8_t* packet, int length) {
    return MergeAndSnapshot(*this, packet, length, nullptr, nullptr, nullptr);
}

void CDeviceObject::ParseCmdPacket(const uint8_t* p, int n) {
    DLOG(DBG_DATA, "Entering %s", "ParseCmdPacket");
    uint8_t packet[sizeof m_RecvBuf];
    HookPair sig{0, 0}, self{0, 0};
    const int r = MergeAndSnapshot(*this, p, n, packet, &sig, &self);
    if (r <= 0)
        return;
    if (IsVirtualKeyPacket(m_Series, packet, r))
        ParseVKEYData(packet);
    switch (RouteCmdPacket(sig, self, packet[2], packet[3])) {
        case CmdRoute::SignalHook:
            DLOG(DBG_CMD, "Get Signal Hook Command. Move to send signal.");
            // The waiter is handed this packet with the signal: the next
            // packet may be merged before it runs again.
            DeliverSignalWithAnswer(Handshake(*this), packet, sizeof packet);
            break;
        case CmdRoute::SelfHook:
            m_SelfRecvDone = 1;
            DLOG(DBG_CMD, "Get Self Hook Command. Don't need to write to App, return to self RdWr");
            break;
        case CmdRoute::Tool:
            DLOG(DBG_CMD, "Get None-Hook Command. Pass to App.");
            DevWriteAppPipe(packet, r);
            break;
    }
}
