// The controller's side of the command protocol as a pure function of the
// bytes it receives: command packets in, answer packets out. No descriptors,
// no clocks; the programs that put it on a pty, a socket pair, uhid or a UART
// deliver the outputs (honouring their delays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SimController.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

// One thing the controller sends: on USB one input report, on a serial line
// a run of bytes. delayMs > 0 asks the carrier to hold it back that long.
struct Output {
    int delayMs = 0;
    Bytes bytes;
};

// The two transforms of the check-device exchange. variant is the command
// byte the host sent (0x31 first transform, 0x32 second).
void VerifyAnswer(uint8_t variant, const uint8_t challenge[4], uint8_t answer[4]);

// The variant a host picks for a challenge (bit 2 of c0 ^ c2).
uint8_t VerifyVariant(const uint8_t challenge[4]);

class SimProtocol {
public:
    explicit SimProtocol(const ControllerSpec& profile);

    // Bytes the host wrote: one hidraw write on USB (report ID first, zero
    // pad bytes allowed in front), any chunk on a serial line. lineRate is
    // the serial line's current rate (0 when the carrier cannot tell).
    std::vector<Output> Feed(const uint8_t* data, size_t n, int lineRate = 0);
    std::vector<Output> Feed(const Bytes& b, int lineRate = 0) { return Feed(b.data(), b.size(), lineRate); }

    // Every command packet understood so far, as received (pad bytes removed).
    const std::vector<Bytes>& Commands() const { return m_Commands; }
    // Count of received commands with this command byte.
    int CommandCount(uint8_t cmd) const;
    // USB set-feature reports received.
    int FeatureCount() const { return m_FeatureCount; }
    // Last format set with command '4' (-1 none), and the RCLK control bit.
    int Format() const { return m_Format; }
    uint8_t RclkControl() const { return m_RclkControl; }
    const ControllerSpec& Profile() const { return m_Spec; }
    // The controller moves to another line rate (as after a tool set it
    // and reset it); from now on it hears only that one.
    void SetBaudRate(int rate) { m_Spec.baudRate = rate; }

    // The command header of this controller's link (0x03 USB, 0x0A serial).
    uint8_t Header() const;

private:
    void Answer(const Bytes& cmd, std::vector<Output>& out);
    void AnswerText(uint8_t cmd, const std::string& text, std::vector<Output>& out);
    // Queues the answer packets of one command as its timing says.
    void Emit(uint8_t cmd, Bytes packet, std::vector<Output>& out);
    void EmitAll(uint8_t cmd, std::vector<Bytes> packets, std::vector<Output>& out);
    void FeedSerialByte(uint8_t b, std::vector<Output>& out);
    void FeedUsb(const uint8_t* data, size_t n, std::vector<Output>& out);

    ControllerSpec m_Spec;
    std::vector<Bytes> m_Commands;
    std::map<uint8_t, int> m_Seen;
    int m_FeatureCount = 0;
    int m_Format = -1;
    uint8_t m_RclkReportId;
    uint8_t m_RclkControl;
    uint8_t m_RclkCount;
    // Serial assembly.
    Bytes m_Rx;
    size_t m_RxWant = 0;
};

}  // namespace sim
