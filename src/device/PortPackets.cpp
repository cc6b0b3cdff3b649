/*
 * Sorts controller bytes into command and point packets. RouteUsbReport keeps no state: it judges
 * one read by its first bytes. SerialAssembleByte carries its progress in SerialRxState from call
 * to call: the first byte picks the packet kind, later bytes are appended until RxCount reaches
 * the packet's length, and then the flags and counters are cleared while RxBuf keeps the packet.
 * The caller must therefore use RxBuf before it feeds the next byte.
 */
#include "device/PortPackets.h"
#include "protocol/ProtocolBytes.h"

#include <string.h>

namespace {

bool Idle(const SerialRxState& s) {
    return !s.bRxCmdPacket && !s.bRxPointPacket && s.RxCmdLen == 0;
}

void StartPacket(SerialRxState& s, uint8_t first) {
    // A parser reads the whole buffer, so nothing of the previous packet may
    // stay behind the new one.
    memset(s.RxBuf, 0, sizeof(s.RxBuf));
    s.RxBuf[0] = first;
    s.RxCount = 1;
}

void ResetToIdle(SerialRxState& s) {
    s.bRxCmdPacket = 0;
    s.bRxPointPacket = 0;
    s.RxCmdLen = 0;
    s.RxPointLen = 0;
    s.RxCount = 0;
}

}  // namespace

UsbReportView RouteUsbReport(const uint8_t* bytes, int count, int8_t sendRawPoints, uint8_t skipFirstByte) {
    UsbReportView view{PacketRoute::Drop, 0, count};
    if (count <= 0)
        return view;
    // Both conditions together still drop just one byte: 00 03 85 gives offset 1 and length 2.
    if (bytes[0] == 0 || skipFirstByte) {
        view.offset = 1;
        view.length = count - 1;
    }
    if (view.length <= 0)
        return view;
    const uint8_t id = bytes[view.offset];
    // A one-byte report counts as having a second byte of 0, so a lone 0x03 is routed as a
    // command.
    const uint8_t second = view.length > 1 ? bytes[view.offset + 1] : 0;
    if (sendRawPoints == 0) {
        view.route =
            (id == kSerialCmdHeader || id == kUsbCmdHeader) ? PacketRoute::Command : PacketRoute::Point;
    } else if (sendRawPoints == 1) {
        if (id == kUsbCmdHeader)
            view.route = second < 0x80 ? PacketRoute::Command : PacketRoute::Point;
        else if (id == kSerialCmdHeader)
            view.route = PacketRoute::Command;
        else
            view.route = PacketRoute::Point;
    }
    return view;
}

PacketRoute SerialAssembleByte(SerialRxState& s, const SerialRxConfig& config, uint8_t b, int* length) {
    // Tested before the state, so an acknowledge neither starts a packet, though its bit 7 is set,
    // nor counts as a byte of one.
    if (config.ps2 && b == kPs2Acknowledge)
        return PacketRoute::Drop;
    if (s.RxCount >= kSerialPacketMax)
        ResetToIdle(s);  // cannot happen through the transitions below
    if (Idle(s)) {
        if (b & kPointPacketBit) {
            StartPacket(s, b);
            s.RxPointLen = (config.ps2 || config.baudRate == 9600) ? 5 : 6;
            s.RxCmdLen = 0;
            if (config.reportToTool) {
                // The whole point packet goes to the tool: above 9600 baud its
                // sixth byte names the contact.
                s.bRxCmdPacket = 1;
                s.bRxPointPacket = 0;
                // With the length already set, the command branch below appends the second byte as
                // data instead of reading a packet length from it.
                s.RxCmdLen = s.RxPointLen;
            } else {
                s.bRxPointPacket = 1;
                s.bRxCmdPacket = 0;
            }
        } else if (b == kSerialCmdHeader) {
            StartPacket(s, b);
            s.bRxCmdPacket = 1;
            s.bRxPointPacket = 0;
            s.RxCmdLen = 0;
        }
        return PacketRoute::Drop;
    }
    if (s.bRxPointPacket) {
        s.RxBuf[s.RxCount++] = b;
        if (s.RxCount >= s.RxPointLen) {
            *length = s.RxPointLen;
            s.bRxPointPacket = 0;
            s.RxCmdLen = 0;
            s.RxCount = 0;
            s.RxPointLen = 0;
            return config.reportToTool ? PacketRoute::Drop : PacketRoute::Point;
        }
        return PacketRoute::Drop;
    }
    if (s.bRxCmdPacket) {
        if (s.RxCmdLen == 0) {
            // Header and length byte add two to L: L = 5 gives 7 bytes, and L = 0 completes the
            // packet with this very byte. From L = 62 on the total stays at 64, the size of RxBuf.
            const int total = (int)b + 2;
            s.RxCmdLen = (uint8_t)(total < kSerialPacketMax ? total : kSerialPacketMax);
        }
        s.RxBuf[s.RxCount++] = b;
        if (s.RxCount >= s.RxCmdLen) {
            *length = s.RxCmdLen;
            s.bRxCmdPacket = 0;
            s.RxCmdLen = 0;
            s.RxCount = 0;
            return PacketRoute::Command;
        }
        return PacketRoute::Drop;
    }
    return PacketRoute::Drop;
}
