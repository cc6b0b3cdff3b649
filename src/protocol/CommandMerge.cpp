// Command packet assembly and routing decisions.
#include "protocol/CommandMerge.h"

#include <cstring>

#include "base/DebugLog.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"

namespace {

constexpr int kPassThroughLen = 64;
constexpr int kPassThroughContactByte = 5;
constexpr int kMaxShortReportLen = 4;  // length bytes above this are whole packets

// Byte i of a packet of n bytes; bytes that did not arrive read as 0.
uint8_t At(const uint8_t* p, int n, int i) {
    return i < n ? p[i] : 0;
}

// Drops the assembly progress only; IsPCAP and CmdHeader describe the interface and must survive.
void Reset(MergeState& s) {
    s.CurIndex = s.RealLen = s.MergeStarted = 0;
}

int CopyWhole(uint8_t* recv, int recvSize, const uint8_t* p, int n) {
    const int len = n < recvSize ? n : recvSize;
    memcpy(recv, p, static_cast<size_t>(len));
    // The tail is zeroed so that a short packet leaves nothing of an earlier, longer answer behind
    // it.
    memset(recv + len, 0, static_cast<size_t>(recvSize - len));
    return len;
}

bool IsFirstOfMultiReport(uint8_t cmd) {
    return cmd >= kCmdFirstTextQuery && cmd <= kCmdLastTextQuery;
}

// The tool reads a point packet as [0A][82 | state][2 X low][X high]
// [2 Y low][Y high][contact letter], zero-filled to 64 bytes.
int PassThroughPoint(MergeState& s, uint8_t* recv, int recvSize, const uint8_t* p, int n) {
    Reset(s);
    memset(recv, 0, static_cast<size_t>(recvSize));
    recv[0] = kSerialCmdHeader;
    // Bit 0 is all that survives of the report's first byte: set gives kPointPen + 3, clear gives
    // kPointPen + 2.
    recv[1] = static_cast<uint8_t>(kPointPen + 2 + (p[0] & 0x01));
    // The report carries each high byte before its low byte; the tool's packet wants the low byte
    // first, doubled: 0x25 is stored as 0x4A.
    recv[2] = static_cast<uint8_t>(2 * At(p, n, 2));
    recv[3] = At(p, n, 1);
    recv[4] = static_cast<uint8_t>(2 * At(p, n, 4));
    recv[5] = At(p, n, 3);
    if (p[0] == kPointContactUp || p[0] == kPointContactDown)
        recv[6] = At(p, n, kPassThroughContactByte);
    return kPassThroughLen;
}

int Finish(MergeState& s) {
    if (s.CurIndex >= s.RealLen) {
        DLOG(DBG_HOOK, "Complete");
        // Taken before Reset, which zeroes RealLen.
        const int len = s.RealLen;
        Reset(s);
        return len;
    }
    DLOG(DBG_HOOK, "Incomplete");
    return 0;
}

int StartMultiReport(MergeState& s, uint8_t* recv, int recvSize, const uint8_t* p, int n) {
    s.CurIndex = 0;
    // Byte 3 counts the text bytes; header, length and command add three. With 20 there, RealLen
    // is 23 and the stored length byte 21, so the merged packet reads like an ordinary one, whose
    // length byte L means L + 2 bytes in all.
    s.RealLen = At(p, n, 3) + 3;
    if (s.RealLen > recvSize) {
        DLOG(DBG_HOOK, "Announced answer of %d bytes cut to %d", s.RealLen, recvSize);
        s.RealLen = recvSize;
    }
    const uint8_t head[5] = {p[0], static_cast<uint8_t>(s.RealLen - 2), At(p, n, 2), At(p, n, 4),
                             At(p, n, 5)};
    memset(recv, 0, static_cast<size_t>(recvSize));
    // The count byte is left out of the merged head, so one byte fewer than the report's own L + 2
    // is copied.
    int headLen = At(p, n, 1) + 1;
    if (headLen > 5)
        headLen = 5;
    memcpy(recv, head, static_cast<size_t>(headLen));
    s.CurIndex = 5;
    s.MergeStarted = 1;
    DLOG(DBG_HOOK, "First curIndex=%d, RealLen=%d", s.CurIndex, s.RealLen);
    return Finish(s);
}

int Continue(MergeState& s, uint8_t* recv, const uint8_t* p, int n) {
    // A following report carries 0 where a first one carries the command. Anything else breaks the
    // sequence, and the partial answer is given up.
    if (At(p, n, 2) != 0 || s.MergeStarted != 1) {
        Reset(s);
        return -1;
    }
    // The length byte also covers the 0 in byte 2. A length of 4 brings three bytes, so a 23-byte
    // answer holding 5 after its first report needs six more.
    int count = At(p, n, 1) - 1;
    if (count > n - 3)
        count = n - 3;
    if (count > s.RealLen - s.CurIndex)
        count = s.RealLen - s.CurIndex;  // a cut answer takes no more than fits
    if (count > 0) {
        memcpy(recv + s.CurIndex, p + 3, static_cast<size_t>(count));
        s.CurIndex += count;
    }
    DLOG(DBG_HOOK, "2nd CurIndex=%d, RealLen=%d\n", s.CurIndex, s.RealLen);
    return Finish(s);
}

int MergeUsbReport(MergeState& s, uint8_t* recv, int recvSize, const uint8_t* p, int n) {
    // Tested first, so a whole packet arriving amid an assembly ends it and is delivered itself.
    if (At(p, n, 1) > kMaxShortReportLen || s.IsPCAP == 1) {
        Reset(s);
        return CopyWhole(recv, recvSize, p, n);
    }
    if (IsFirstOfMultiReport(At(p, n, 2)))
        return StartMultiReport(s, recv, recvSize, p, n);
    // While idle, a short report is a complete answer; with an assembly under way it is taken as a
    // continuation.
    if (s.CurIndex == 0) {
        s.RealLen = 0;
        const int len = CopyWhole(recv, recvSize, p, n);
        s.MergeStarted = 0;
        DLOG(DBG_HOOK, "Normal format");
        return len;
    }
    return Continue(s, recv, p, n);
}

}  // namespace

int MergeCommandBytes(MergeState& s, uint8_t* recv, int recvSize, const uint8_t* p, int n) {
    DLOG(DBG_HOOK, "MergeCommandPacket CurIndex=%d, RealLen=%d", s.CurIndex, s.RealLen);
    if (p == nullptr || n <= 0 || recv == nullptr || recvSize < kPassThroughLen) {
        DLOG(DBG_HOOK, "Error Command Packet");
        return -1;
    }
    switch (p[0]) {
        case kSerialCmdHeader:
            Reset(s);
            return CopyWhole(recv, recvSize, p, n);
        case kPointPen:
        case kPointTouch:
        case kPointContactUp:
        case kPointContactDown:
            return PassThroughPoint(s, recv, recvSize, p, n);
        case kUsbCmdHeader:
            return MergeUsbReport(s, recv, recvSize, p, n);
        default:
            // No Reset here: an unknown packet leaves a half-assembled answer able to continue.
            DLOG(DBG_HOOK, "Error Command Packet");
            return -1;
    }
}

bool HookMatches(const HookPair& hook, uint8_t cmd, uint8_t sub) {
    // No command waits on a cleared hook: a packet of zeros in bytes 2 and 3
    // is nobody's answer and goes on to the tool.
    if (hook.Cmd == 0 && hook.Sub == 0)
        return false;
    return cmd == hook.Cmd && (sub == hook.Sub || hook.Sub == kAnySubCode);
}

CmdRoute RouteCmdPacket(const CommandHooks& hooks, uint8_t cmd, uint8_t sub) {
    if (HookMatches(HookPair{hooks.SigHookCmd, hooks.SigHookSub}, cmd, sub))
        return CmdRoute::SignalHook;
    if (HookMatches(HookPair{hooks.SelfHookCmd, hooks.SelfHookSub}, cmd, sub))
        return CmdRoute::SelfHook;
    return CmdRoute::Tool;
}

bool IsVirtualKeyPacket(int32_t series, const uint8_t* packet, int length) {
    if (packet == nullptr || length < 3)
        return false;
    if (series == SERIES_PCAP_6000)
        return packet[2] == kVKeyReport;
    return length >= 4 && packet[2] == kVKeyReportCmd && packet[3] == kVKeyReport;
}
