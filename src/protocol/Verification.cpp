// Challenge and answer, and the boot-firmware query, on a bare port.
#include "protocol/Verification.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/DebugLog.h"
#include "protocol/CommandFraming.h"
#include "protocol/DirectResponse.h"
#include "protocol/ProtocolBytes.h"
#include "protocol/Series.h"

namespace {

// The family's challenge arithmetic (with kChallengeTable); the controllers'
// firmware computes the same. It protects nothing of the user's: it only
// tells our controllers from other devices on a serial line.
constexpr uint8_t kChallengeSelectBit = 0x04;
constexpr uint64_t kSecondReadingOffsetMs = 1000;

constexpr int kCheckDeviceLen = 7;
constexpr int kAnswerWaitMs = 200;
constexpr int kByteWritePauseMs = 1;

uint64_t RealClockMs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

std::atomic<VerifyClock> g_Clock{RealClockMs};

uint64_t NowMs() {
    return g_Clock.load()();
}

// The command header of the interface, 0 for an unknown interface.
uint8_t HeaderFor(uint8_t iface) {
    switch (iface) {
        case DEV_USB:
            return kUsbCmdHeader;
        case DEV_RS232:
        case DEV_PS2:
            return kSerialCmdHeader;
        default:
            return 0;
    }
}

// Serial and PS/2 controllers take commands one byte at a time.
int WriteBytewise(int fd, const uint8_t* bytes, int length, bool logEach) {
    int written = 0;
    for (int i = 0; i < length; ++i) {
        if (logEach)
            DLOG(DBG_VERIFY, "Write cmd=0x%X", bytes[i]);
        const ssize_t r = write(fd, bytes + i, 1);
        if (r > 0)
            written += static_cast<int>(r);
        CommandPause(kByteWritePauseMs);
    }
    return written;
}

int WriteWhole(int fd, const uint8_t* bytes, int length) {
    return static_cast<int>(write(fd, bytes, static_cast<size_t>(length)));
}

}  // namespace

void SetVerifyClock(VerifyClock clock) {
    g_Clock.store(clock != nullptr ? clock : RealClockMs);
}

void ChallengeFromClock(uint64_t firstMs, uint64_t secondMs, uint8_t challenge[4]) {
    challenge[0] = static_cast<uint8_t>(firstMs & 0x7F);
    challenge[1] = static_cast<uint8_t>((firstMs >> 7) & 0x7F);
    challenge[2] = static_cast<uint8_t>(secondMs & 0x7F);
    challenge[3] = static_cast<uint8_t>((secondMs >> 7) & 0x7F);
}

uint8_t ComputeExpectedAnswer(const uint8_t c[4], uint8_t a[4]) {
    if (((c[0] ^ c[2]) & kChallengeSelectBit) == 0) {
        for (int i = 0; i < 4; ++i)
            a[i] = static_cast<uint8_t>(c[i] ^ kChallengeTable[(c[i] + i) & 7]);
        return kVerifyVariantTable;
    }
    const uint8_t sum = static_cast<uint8_t>(c[0] + c[1] + c[2] + c[3]);
    for (int i = 0; i < 4; ++i)
        a[i] = static_cast<uint8_t>((c[i] ^ sum) + c[(i + 1) & 3] + c[(i + 2) & 3]);
    return kVerifyVariantMix;
}

uint8_t MakeSecurityChallenge(VerifyContext* ctx) {
    const uint64_t first = NowMs();
    const uint64_t second = NowMs() + kSecondReadingOffsetMs;
    ChallengeFromClock(first, second, ctx->Challenge);
    return ComputeExpectedAnswer(ctx->Challenge, ctx->Expected);
}

int CheckDeviceCommand(VerifyContext* ctx, int fd) {
    DLOG(DBG_VERIFY, "Entering Check Device Command");
    const uint8_t header = HeaderFor(ctx->Interface);
    if (header == 0) {
        DLOG(DBG_VERIFY, "Interface is unknown");
        return -1;
    }
    uint8_t command[kMaxShiftedCmdLen] = {};
    command[0] = header;
    command[1] = 0x05;
    command[2] = MakeSecurityChallenge(ctx);
    memcpy(command + 3, ctx->Challenge, 4);
    int length = kCheckDeviceLen;
    if (OldKernelShiftBothEnds())
        ShiftCmdBothEnds(command, &length, 1, 1);
    const int written = ctx->Interface == DEV_USB ? WriteWhole(fd, command, length)
                                                  : WriteBytewise(fd, command, length, false);
    if (written != length) {
        DLOG(DBG_VERIFY, "Check Device Command failed with ret = %d", written);
        return -1;
    }
    if (DebugEnableBits & DBG_VERIFY) {
        char text[kMaxShiftedCmdLen * kHexTextPerByte + 1];
        DebugLog(DBG_VERIFY, "Check Device Command success: %s",
                 FormatHexBytes(command, length, text, sizeof text));
    }
    return 0;
}

int SecurityCheck(const uint8_t* answer, const VerifyContext* ctx) {
    if (answer[2] != kCmdCheckDevice) {
        DLOG_ERR(DBG_VERIFY, "SecurityCheck: Security Cmd Dismatch. Failed.");
        return -1;
    }
    if (memcmp(answer + 3, ctx->Expected, 4) != 0) {
        DLOG_ERR(DBG_VERIFY, "SecurityCheck: Security Data Dismatch. Failed with");
        return -1;
    }
    DLOG(DBG_VERIFY, "SecurityCheck: Security Pass. Check success.");
    return 0;
}

int VerifyProcedure(VerifyContext* ctx, int fd, uint8_t iface, uint8_t series, int attempts) {
    if (ctx == nullptr)
        return -1;
    ctx->Interface = iface;
    ctx->Series = series;
    DLOG(DBG_VERIFY, "Entering VerifyProcedure");
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (CheckDeviceCommand(ctx, fd) != 0)
            continue;
        CommandPause(kAnswerWaitMs);
        if (ReadDeviceResponse(ctx->Interface, fd, ctx->Answer, kCmdCheckDevice) > 0 &&
            SecurityCheck(ctx->Answer, ctx) == 0)
            return 0;
    }
    return -1;
}

int IapAnswerReportsBootFirmware(const uint8_t* answer) {
    // Controllers answer the IAP-type query in two forms: [hdr 04 39 a b] and
    // [hdr 04 39 04 a b] with the sub-code 0x04 that the setup's own query
    // awaits. Reading the second form at bytes 3 and 4 would take every
    // application firmware for a boot loader, so it is read at bytes 4 and 5.
    const uint8_t* firmware = answer[3] == kIapAnswerSub ? answer + 4 : answer + 3;
    return (firmware[0] != 0 || firmware[1] != 0) ? 1 : 0;
}

int CheckBootLoaderReply(const uint8_t* answer) {
    if (answer[2] != kCmdIapType) {
        DLOG(DBG_VERIFY, "IAP CmdHeader Dismatch");
        return -1;
    }
    // Taking an application firmware for a boot loader would let a
    // controller that failed its challenge in.
    if (!IapAnswerReportsBootFirmware(answer))
        return -1;  // application firmware
    DLOG(DBG_VERIFY, "The content of target device is BootLoader");
    return 0;
}

int IsItBFW(VerifyContext* ctx, int fd, uint8_t iface) {
    if (ctx == nullptr)
        return -1;
    DLOG(DBG_VERIFY, "Entering %s", "IsItBFW");
    uint8_t command[kMaxShiftedCmdLen] = {iface == DEV_USB ? kUsbCmdHeader : kSerialCmdHeader, 0x02,
                                          kCmdIapType, kIapQuerySub};
    int length = 4;
    if (OldKernelShiftBothEnds())
        ShiftCmdBothEnds(command, &length, 1, 1);
    int written;
    if (iface != DEV_USB) {
        written = WriteBytewise(fd, command, length, true);
        CommandPause(kAnswerWaitMs);
    } else {
        written = WriteWhole(fd, command, length);
    }
    if (written != length) {
        DLOG(DBG_VERIFY, "Send get IAP type cmd failed with ret=%d", written);
        return -1;
    }
    if (ReadDeviceResponse(ctx->Interface, fd, ctx->Answer, kCmdIapType) <= 0)
        return -1;
    return CheckBootLoaderReply(ctx->Answer);
}
