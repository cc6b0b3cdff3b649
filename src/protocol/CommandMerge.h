// Assembling the controller's command packets into the receive buffer, and
// deciding where a complete packet goes. Pure functions on plain state so
// that every byte path can be exercised without a port.
#pragma once

#include <cstdint>

// How the device's commands and answers are framed, and the progress of a
// USB answer that the controller spreads over several reports.
struct MergeState {
    int32_t CurIndex;      // bytes assembled so far; 0 while idle
    int32_t RealLen;       // total length of the answer being assembled
    int32_t MergeStarted;  // 1 after the first report
    int32_t IsPCAP;        // 1: the controller never splits an answer
    uint8_t CmdHeader;     // first byte of every command and answer on this interface
};

// The command being sent and the last command packet received, merged.
constexpr int kCmdBufSize = 128;
struct CommandBuffers {
    uint8_t CmdBuf[kCmdBufSize];
    uint8_t RecvBuf[kCmdBufSize];
};

// Takes one packet P of n bytes (serial command packet, pass-through point
// packet or USB command report) into recv (recvSize bytes). Returns the
// length of a complete packet now in recv (> 0), 0 while a multi-report
// answer is incomplete, -1 for a packet that is no command packet or breaks
// the sequence. Never reads past n bytes of P nor writes past recvSize; an
// answer that announces more than recvSize bytes is cut at recvSize.
int MergeCommandBytes(MergeState& state, uint8_t* recv, int recvSize, const uint8_t* packet, int n);

// Where ParseCmdPacket sends a complete packet.
enum class CmdRoute { SignalHook, SelfHook, Tool };

struct HookPair {
    uint16_t Cmd;
    uint16_t Sub;  // 0xFFFF: any sub-code
};
constexpr uint16_t kAnySubCode = 0xFFFF;

// The answers that commands wait for: the signal hook for a command waiting
// on the handshake, the self hook for one that pumps the receive routine
// itself. A cleared hook holds (0, 0).
struct CommandHooks {
    uint16_t SigHookCmd, SigHookSub;
    uint16_t SelfHookCmd, SelfHookSub;
    uint8_t SelfRecvDone;  // a packet matched the self hook
};

// True when the packet (bytes 2 and 3 of a merged packet) is matched by hook;
// a cleared hook matches nothing.
bool HookMatches(const HookPair& hook, uint8_t cmd, uint8_t sub);
// The signal hook is asked first; a packet it claims never reaches the self hook.
CmdRoute RouteCmdPacket(const CommandHooks& hooks, uint8_t cmd, uint8_t sub);
// True when a merged packet of this series is a virtual-key report.
bool IsVirtualKeyPacket(int32_t series, const uint8_t* packet, int length);
