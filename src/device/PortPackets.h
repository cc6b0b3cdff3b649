// Cutting the controller's port data into packets. A USB port delivers one
// HID report per read, routed by its first bytes; an RS-232 or PS/2 port
// delivers a byte stream that a small state machine cuts into command packets
// (0x0A, length L, L bytes) and point packets (first byte with bit 7 set).
#pragma once

#include <cstdint>

// Where one packet goes.
enum class PacketRoute : uint8_t { Drop, Command, Point };

// A USB report after its pad byte: route, and the report's place in the read.
struct UsbReportView {
    PacketRoute route;
    int offset;  // index of the report's first byte in the read
    int length;  // bytes of the report
};

// Routes one USB read of count bytes. A leading zero byte (pad) or
// skipFirstByte drops the first byte. sendRawPoints 0: 0x03 and 0x0A reports
// are commands; 1: 0x03 with a second byte of 0x80 or more is a raw point
// report; any other value drops the report.
UsbReportView RouteUsbReport(const uint8_t* bytes, int count, int8_t sendRawPoints, uint8_t skipFirstByte);

constexpr int kSerialPacketMax = 64;

// The serial assembly state (the device's m_Rx* fields).
struct SerialRxState {
    uint8_t bRxCmdPacket;
    uint8_t bRxPointPacket;
    uint8_t RxCmdLen;
    uint8_t RxPointLen;
    uint8_t RxCount;
    uint8_t RxBuf[kSerialPacketMax];
};

// What the assembly depends on besides the bytes.
struct SerialRxConfig {
    bool ps2;           // PS/2 port: 0xFA acknowledges carry nothing, 5-byte points
    int32_t baudRate;   // RS-232 line speed: 9600 gives 5-byte points, others 6
    bool reportToTool;  // point packets go to the tool as commands of their own length
};

// Feeds one byte. When it completes a packet, returns its route (Command or
// Point) and its length in *length; the packet is then in state.RxBuf, with
// zeros behind it, until the next packet starts. Otherwise returns Drop.
PacketRoute SerialAssembleByte(SerialRxState& state, const SerialRxConfig& config, uint8_t b, int* length);
