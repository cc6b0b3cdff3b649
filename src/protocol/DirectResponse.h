// Reading a controller's answer straight from its port, for the exchanges
// that run while no receive loop serves the port: verification (direct read)
// and the serial loopback / baud-rate recheck (serial scan).
#pragma once

#include <cstdint>

// Size of the answer buffers handed to ReadDeviceResponse.
constexpr int kAnswerBufSize = 128;
// A serial packet is at most this long.
constexpr int kMaxSerialPacket = 64;

// Reads the answer to command byte `cmd` from fd into out (kAnswerBufSize
// bytes); the answer's length (> 0), or 0 / -1 when none came.
int ReadDeviceResponse(uint8_t iface, int fd, uint8_t* out, uint8_t cmd);
// Index of the first byte of a read chunk that belongs to the answer: on
// PS/2, before any answer byte was taken (counter 0), every acknowledge byte
// 0xFA is passed over; then one pad byte (0, or any of its upper four bits
// set) is. At most count.
int AnswerChunkStart(uint8_t iface, const uint8_t* chunk, int count, int counter);
// Appends a serial chunk to the answer in out (kAnswerBufSize bytes) at
// *counter; the packet's length when complete, 0 when more is needed, -1
// for a packet announcing more than 62 bytes.
int CollectSerialPacket(uint8_t* out, int* counter, const uint8_t* chunk, int count);
// Adds one USB report of a (possibly multi-report) answer to out
// (kAnswerBufSize bytes); the answer's length when complete, 0 when more is
// needed, -1 for a report that belongs to no answer for cmd.
int MergeUsbResponse(uint8_t* out, int* counter, const uint8_t* chunk, int count, uint8_t cmd);

// The serial answer scanner of one exchange (a loopback or IAP query and
// its answer): a packet cut short in one exchange is never completed by the
// bytes of another, on this port or any other. A value-initialised scanner
// ({}) is idle.
struct SerialScanner {
    uint8_t State;  // 0 idle, 1 inside a packet
    uint8_t Expected;
    uint8_t Index;
    uint8_t Found;
    uint8_t Buffer[kMaxSerialPacket];
};

// Waits up to 50 ms for fd and scans what it reads with scanner; 0 when an
// awaited serial answer was found, -1 otherwise.
int WaitDeviceResponse(SerialScanner& scanner, int fd);
// Feeds bytes to the scanner; 1 when a complete packet was one DispatchCmd
// accepts, else 0. The state survives calls with the same scanner.
int Parse232CmdPacket(SerialScanner& scanner, const uint8_t* bytes, int count);
// Judges the scanner's complete packet (sets its found flag).
void DispatchCmd(SerialScanner& scanner);
