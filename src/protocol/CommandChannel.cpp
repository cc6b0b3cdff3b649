// The device's side of the command protocol: hooks, the two ways in which a
// command waits for its answer, and the routing of every command packet that
// the receive path assembles.
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "base/DebugLog.h"
#include "protocol/CommandFraming.h"
#include "protocol/CommandMerge.h"
#include "protocol/CommandPort.h"
#include "protocol/Handshake.h"
#include "protocol/SelfRecv.h"

namespace {

// Merges under the handshake's mutex so that a commanding thread never sees
// a half-written answer; the complete packet and the hooks in force are
// copied out for the routing, which runs without the lock.
int MergeAndSnapshot(CommandPort& d, const uint8_t* p, int n, uint8_t* packet, CommandHooks* hooks) {
    pthread_mutex_lock(&d.Handshake.Mutex);
    const int r = MergeCommandBytes(d.Merge, d.Buffers.RecvBuf, sizeof d.Buffers.RecvBuf, p, n);
    if (r > 0 && packet != nullptr) {
        memcpy(packet, d.Buffers.RecvBuf, sizeof d.Buffers.RecvBuf);
        *hooks = d.Hooks;
    }
    pthread_mutex_unlock(&d.Handshake.Mutex);
    return r;
}

int PortWrite(void* ctx, const uint8_t* bytes, int length) {
    auto* d = static_cast<CommandPort*>(ctx);
    return static_cast<int>(write(d->Port_fd, bytes, static_cast<size_t>(length)));
}

// As the signalled commands write: under the mutex, so that the write does
// not interleave with another guarded one.
int GuardedPortWrite(void* ctx, const uint8_t* bytes, int length) {
    auto* d = static_cast<CommandPort*>(ctx);
    pthread_mutex_lock(&d->Handshake.Mutex);
    const int written = PortWrite(ctx, bytes, length);
    pthread_mutex_unlock(&d->Handshake.Mutex);
    return written;
}

int PortWait(void* ctx, int ms) {
    auto* d = static_cast<CommandPort*>(ctx);
    struct pollfd pfd = {d->Port_fd, POLLIN, 0};
    return d->Owner.Wait(d->Owner.Ctx, &pfd, 1, ms);
}

void PortPump(void* ctx) {
    auto* d = static_cast<CommandPort*>(ctx);
    d->Owner.Pump(d->Owner.Ctx);
}

bool AnswerClaimed(void* ctx) {
    return static_cast<CommandPort*>(ctx)->Hooks.SelfRecvDone != 0;
}

void Pause(void*, int ms) {
    CommandPause(ms);
}

}  // namespace

void PortClearCommandBuffers(CommandPort& port) {
    memset(port.Buffers.CmdBuf, 0, sizeof port.Buffers.CmdBuf);
    pthread_mutex_lock(&port.Handshake.Mutex);
    memset(port.Buffers.RecvBuf, 0, sizeof port.Buffers.RecvBuf);
    pthread_mutex_unlock(&port.Handshake.Mutex);
}

void PortRegisSigHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&port.Handshake.Mutex);
    // RecvBuf is left alone: the device thread may be judging an answer of
    // its own in it, and the waiter judges the copy it takes when woken. A signal that arrived after the
    // previous command's wait had ended would otherwise make this command's wait fail at once.
    DropStaleSignalsLocked(port.Handshake);
    port.Hooks.SigHookCmd = cmd;
    port.Hooks.SigHookSub = sub;
    pthread_mutex_unlock(&port.Handshake.Mutex);
}

void PortRegisSelfHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&port.Handshake.Mutex);
    port.Hooks.SelfHookCmd = cmd;
    port.Hooks.SelfHookSub = sub;
    pthread_mutex_unlock(&port.Handshake.Mutex);
}

void PortUnRegisSigHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&port.Handshake.Mutex);
    if (port.Hooks.SigHookCmd == cmd && port.Hooks.SigHookSub == sub)
        port.Hooks.SigHookCmd = port.Hooks.SigHookSub = 0;
    pthread_mutex_unlock(&port.Handshake.Mutex);
    DLOG(DBG_HOOK, "Leave %s", "UnRegisSigHookCmd");
}

void PortUnRegisSelfHookCmd(CommandPort& port, uint16_t cmd, uint16_t sub) {
    pthread_mutex_lock(&port.Handshake.Mutex);
    if (port.Hooks.SelfHookCmd == cmd && port.Hooks.SelfHookSub == sub)
        port.Hooks.SelfHookCmd = port.Hooks.SelfHookSub = 0;
    pthread_mutex_unlock(&port.Handshake.Mutex);
    DLOG(DBG_HOOK, "Leave %s", "UnRegisSelfHookCmd");
}

int PortTimedWaitSignal(CommandPort& port, int seconds, int milliseconds, uint8_t* answer) {
    const int result = WaitForSignal(port.Handshake, port.pStopRequested, seconds, milliseconds,
                                     port.Buffers.RecvBuf, answer, sizeof port.Buffers.RecvBuf);
    // A stop of the device thread wakes its wait; the thread ends here, where
    // it holds no lock. Only the device thread's stop sets the flag, and the
    // thread that stops it is not inside a command then.
    port.Owner.ExitIfStopped(port.Owner.Ctx);
    return result;
}

void PortSelfRecvWrite(CommandPort& port, const uint8_t* bytes, int length) {
    port.Hooks.SelfRecvDone = 0;
    if (bytes == nullptr || length <= 0)
        return;
    uint8_t command[sizeof port.Buffers.CmdBuf] = {};
    if (length > static_cast<int>(sizeof command))
        length = sizeof command;
    memcpy(command, bytes, static_cast<size_t>(length));
    if (port.DevInterface == DEV_USB && port.pSettings != nullptr && port.pSettings->ShiftByteBothEnd)
        ShiftCmdBothEnds(command, &length, 1, 1);
    const SelfRecvIo io{&port, PortWrite, PortWait, PortPump, AnswerClaimed, Pause};
    RunSelfRecvExchange(io, command, length);
}

void PortSelfRecvWriteGuarded(CommandPort& port, const uint8_t* bytes, int length) {
    port.Hooks.SelfRecvDone = 0;
    if (bytes == nullptr || length <= 0 || length > static_cast<int>(sizeof port.Buffers.CmdBuf))
        return;
    const SelfRecvIo io{&port, GuardedPortWrite, PortWait, PortPump, AnswerClaimed, Pause};
    RunSelfRecvExchange(io, bytes, length);
}

int PortMergeCommandPacket(CommandPort& port, const uint8_t* packet, int length) {
    return MergeAndSnapshot(port, packet, length, nullptr, nullptr);
}

void PortParseCmdPacket(CommandPort& port, int32_t series, const uint8_t* p, int n) {
    DLOG(DBG_DATA, "Entering %s", "ParseCmdPacket");
    uint8_t packet[sizeof port.Buffers.RecvBuf];
    CommandHooks hooks{};
    const int r = MergeAndSnapshot(port, p, n, packet, &hooks);
    if (r <= 0)
        return;
    if (IsVirtualKeyPacket(series, packet, r))
        port.Owner.VirtualKeys(port.Owner.Ctx, packet);
    switch (RouteCmdPacket(hooks, packet[2], packet[3])) {
        case CmdRoute::SignalHook:
            DLOG(DBG_CMD, "Get Signal Hook Command. Move to send signal.");
            // The waiter is handed this packet with the signal: the next
            // packet may be merged before it runs again.
            DeliverSignalWithAnswer(port.Handshake, packet, sizeof packet);
            break;
        case CmdRoute::SelfHook:
            port.Hooks.SelfRecvDone = 1;
            DLOG(DBG_CMD, "Get Self Hook Command. Don't need to write to App, return to self RdWr");
            break;
        case CmdRoute::Tool:
            DLOG(DBG_CMD, "Get None-Hook Command. Pass to App.");
            port.Owner.ToTool(port.Owner.Ctx, packet, r);
            break;
    }
}
