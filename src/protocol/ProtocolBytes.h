// The vocabulary of the controller protocol: packet headers, command bytes
// and the fixed bytes of commands and answers. Everything that composes or
// reads a command packet (the daemon, mirvakctl and its replay controller)
// spells a byte through these names, so that one command has one name.
//
// A command packet is [header][length L][command][L - 1 payload bytes]; the
// answer repeats the header and names the command in byte 2.
#pragma once

#include <cstdint>

// ---- byte 0: headers and report ids ----
constexpr uint8_t kUsbCmdHeader = 0x03;        // the vendor command report of a hidraw node
constexpr uint8_t kSerialCmdHeader = 0x0A;     // RS-232 and PS/2
constexpr uint8_t kSetFeatureReportId = 0x05;  // USB output report [05 02 00], no answer
constexpr uint8_t kSetFeatureReport[3] = {kSetFeatureReportId, 0x02, 0x00};
// A PS/2 controller acknowledges every byte it receives with this byte.
constexpr uint8_t kPs2Acknowledge = 0xFA;

// ---- byte 2: commands (and the answers that name them) ----
constexpr uint8_t kCmdCheckDevice = '1';     // 0x31: the challenge, table variant
constexpr uint8_t kCmdCheckDeviceMix = '2';  // 0x32: the challenge, mixed variant
constexpr uint8_t kCmdFormatAnswer = '3';    // 0x33: answer to the format commands
constexpr uint8_t kCmdSetFormat = '4';       // 0x34
constexpr uint8_t kCmdGetFormat = '5';       // 0x35
constexpr uint8_t kCmdIapType = '9';         // 0x39: application or boot firmware
constexpr uint8_t kCmdLoopback = 'A';        // 0x41
constexpr uint8_t kCmdEEData = 'C';          // 0x43: one EEPROM word
constexpr uint8_t kCmdFWVersion = 'D';       // 0x44
constexpr uint8_t kCmdModelName = 'E';       // 0x45
constexpr uint8_t kCmdTypeName = 'F';        // 0x46
// The text queries 'D' to 'F' are the answers a USB controller may spread
// over several short reports.
constexpr uint8_t kCmdFirstTextQuery = kCmdFWVersion;
constexpr uint8_t kCmdLastTextQuery = kCmdTypeName;

// ---- payload bytes ----
// The check-device answer: each challenge byte c[i] XOR this table at
// (c[i] + i) & 7, in the table variant; the controllers' firmware computes
// the same.
constexpr uint8_t kChallengeTable[8] = {0x3A, 0x91, 0x5C, 0xE7, 0x28, 0xB4, 0x6F, 0xD3};
constexpr uint8_t kIapQuerySub = 0x02;       // [hdr 02 39 02]
constexpr uint8_t kIapAnswerSub = 0x04;      // [hdr 04 39 04 a b]: a, b non-zero in boot firmware
constexpr uint8_t kFormatRaw = 0x00;         // set-format mode: raw reports
constexpr uint8_t kFormatRCLK = 0x07;        // set/get-format mode: the RCLK report
constexpr uint8_t kEEAddrCovaltRCLK = 0x39;  // EEPROM word holding a Covalt controller's RCLK report id
// The tool's report request: [0A 02 34 00] starts, [0A 02 34 01] stops the
// serial reports it wants to see.
constexpr uint8_t kToolReportOn = 0x00;
constexpr uint8_t kToolReportOff = 0x01;
// A tool packet whose bytes 3 and 4 are these resets the controller.
constexpr uint8_t kToolResetBytes[2] = {0x3A, 0xFF};

// ---- virtual-key reports ----
constexpr uint8_t kVKeyReport = 0x2F;     // byte 2 on series 22, byte 3 elsewhere
constexpr uint8_t kVKeyReportCmd = 0x36;  // byte 2 elsewhere

// ---- serial point packets (first byte with bit 7 set) ----
constexpr uint8_t kPointPacketBit = 0x80;
constexpr uint8_t kPointPen = 0x80;    // 5 bytes: pen
constexpr uint8_t kPointTouch = 0x81;  // 5 bytes: touch
// Multi-contact controllers above 9600 baud set bit 5 as well and send the
// contact letter ('A' + contact) as a sixth byte.
constexpr uint8_t kPointMultiContactBits = 0xA0;
constexpr uint8_t kPointContactUp = 0xA0;
constexpr uint8_t kPointContactDown = 0xA1;
constexpr uint8_t kContactLetterBase = 'A';
