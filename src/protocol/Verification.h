// Making sure a port leads to one of our controllers: the check-device
// challenge and answer, and the boot-firmware (IAP type) query. These work on
// a bare port descriptor so that discovery can use them before any device
// object owns the port.
#pragma once

#include <cstdint>

#include "protocol/ProtocolBytes.h"

struct VerifyContext {
    uint8_t Expected[4] = {};   // what the controller must answer
    uint8_t Challenge[4] = {};  // each byte below 0x80
    uint8_t Answer[128] = {};   // filled by ReadDeviceResponse
    uint8_t Interface = 0;      // 0 USB, 1 RS-232, 2 PS/2
    uint8_t Series = 0;         // series code, 0 for a port without a device
};

// Variant bytes of the check-device command.
constexpr uint8_t kVerifyVariantTable = kCmdCheckDevice;
constexpr uint8_t kVerifyVariantMix = kCmdCheckDeviceMix;

// Runs up to `attempts` challenge exchanges on fd; 0 when the controller
// answered one correctly, -1 otherwise. Stores iface and series in ctx.
int VerifyProcedure(VerifyContext* ctx, int fd, uint8_t iface, uint8_t series, int attempts);
// Writes the check-device command with a fresh challenge; 0 when every byte
// went out, -1 otherwise (also for an unknown ctx->Interface).
int CheckDeviceCommand(VerifyContext* ctx, int fd);
// Fills the challenge from the clock and the expected answer; returns the
// variant byte.
uint8_t MakeSecurityChallenge(VerifyContext* ctx);
// 0 when answer (a command packet) carries the expected bytes, -1 otherwise.
int SecurityCheck(const uint8_t* answer, const VerifyContext* ctx);
// Asks the controller on fd for its IAP type; 0 when it runs its boot
// firmware, -1 otherwise. ctx->Interface must be set (VerifyProcedure does).
int IsItBFW(VerifyContext* ctx, int fd, uint8_t iface);
// 0 when answer is an IAP-type answer reporting boot firmware, -1 otherwise.
int CheckBootLoaderReply(const uint8_t* answer);
// The firmware bytes of an IAP-type answer (at least 6 bytes), in either of
// its two forms: 1 when they report boot firmware, 0 for application firmware.
int IapAnswerReportsBootFirmware(const uint8_t* answer);

// Test seam: the clock (milliseconds) the challenge is taken from; nullptr
// restores the real clock.
using VerifyClock = uint64_t (*)();
void SetVerifyClock(VerifyClock clock);

// ---- the challenge arithmetic, on plain values ----
// The four 7-bit challenge bytes from two clock readings in milliseconds
// (the second one already carries its +1000).
void ChallengeFromClock(uint64_t firstMs, uint64_t secondMs, uint8_t challenge[4]);
// Computes the expected answer for challenge; returns the variant byte.
uint8_t ComputeExpectedAnswer(const uint8_t challenge[4], uint8_t expected[4]);
