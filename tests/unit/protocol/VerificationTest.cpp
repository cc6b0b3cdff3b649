// The check-device challenge, its answer and the boot-firmware query, run on
// bare ports against a scripted controller.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ScriptedController.h"
#include "base/EnvironmentValues.h"
#include "common/LogCapture.h"
#include "protocol/DirectResponse.h"
#include "protocol/Verification.h"

namespace {

// Bit 2 of c0 ^ c2 picks the transform, and the returned variant names it: 0x10 ^ 0x30 is 0x20,
// bit clear, so the first case gives 0x31; 0x04 ^ 0x00 and 0x7F ^ 0x7B both leave 0x04, so the
// other two give 0x32.
TEST(ChallengeArithmetic, KnownVectors) {
    struct Case {
        uint8_t c[4];
        uint8_t variant;
        uint8_t a[4];
    };
    const Case cases[] = {
        // (c0 ^ c2) & 4 == 0: table transform
        {{0x10, 0x20, 0x30, 0x40}, 0x31, {0x2A, 0xB1, 0x6C, 0xA7}},
        // (c0 ^ c2) & 4 != 0: sums transform
        {{0x04, 0x01, 0x00, 0x02}, 0x32, {0x04, 0x08, 0x0D, 0x0A}},
        {{0x7F, 0x7F, 0x7B, 0x7F}, 0x32, {0x81, 0x81, 0x81, 0x85}},  // sums wrap at 8 bits
    };
    for (const Case& k : cases) {
        // Starts uninitialised, so ComputeExpectedAnswer has to write all four bytes.
        uint8_t a[4];
        EXPECT_EQ(k.variant, ComputeExpectedAnswer(k.c, a));
        EXPECT_EQ(Bytes(k.a, k.a + 4), Bytes(a, a + 4));
    }
}

// The expected bytes are the low seven bits of each reading and the seven above them: 0x12345
// gives 0x45 and, shifted right by 7, 0x46; 1000 more is 0x1272D, which gives 0x2D and 0x4E.
TEST(ChallengeArithmetic, ChallengeBytesFromTwoClockReadings) {
    uint8_t c[4];
    ChallengeFromClock(0x12345, 0x12345 + 1000, c);
    EXPECT_EQ((Bytes{0x45, 0x46, 0x2D, 0x4E}), Bytes(c, c + 4));
    // All forty bits are set, so a byte taken without masking its top bit would come out as 0xFF.
    ChallengeFromClock(0xFFFFFFFFFFull, 0, c);
    for (uint8_t b : c)
        EXPECT_LT(b, 0x80);
}

// Sets the global kernel version for one scope. The old numbers are saved in the initialiser list,
// before the body overwrites the globals, and the destructor puts them back, so a test that a
// failed ASSERT leaves early does not pass its version on to the next.
class KernelVersion {
public:
    KernelVersion(int major, int minor, int patch)
        : m_Major(KernelVersionMajor), m_Minor(KernelVersionMinor), m_Patch(KernelVersionPatch) {
        KernelVersionMajor = major;
        KernelVersionMinor = minor;
        KernelVersionPatch = patch;
    }
    ~KernelVersion() {
        KernelVersionMajor = m_Major;
        KernelVersionMinor = m_Minor;
        KernelVersionPatch = m_Patch;
    }

private:
    int m_Major, m_Minor, m_Patch;
};

struct VerifyCase {
    const char* name;
    // 0 is USB, 1 RS-232 and 2 PS/2. The test derives the scripted controller's header from it:
    // 0x03 for USB, 0x0A for the other two.
    uint8_t iface;
    ScriptedController::Challenge challenge;
    int result;
};

TEST(VerifyProcedure, PassesOnlyOnTheRightAnswer) {
    KernelVersion kernel(5, 10, 0);
    using C = ScriptedController::Challenge;
    const VerifyCase cases[] = {
        {"USB, right answer", 0, C::Right, 0},
        {"RS-232, right answer", 1, C::Right, 0},
        {"PS/2, right answer", 2, C::Right, 0},
        {"USB, wrong bytes", 0, C::WrongBytes, -1},
        {"RS-232, wrong bytes", 1, C::WrongBytes, -1},
        {"USB, right bytes under command 0x32", 0, C::WrongVariant, -1},
        {"RS-232, right bytes under command 0x32", 1, C::WrongVariant, -1},
        {"PS/2, right bytes under command 0x32", 2, C::WrongVariant, -1},
        {"RS-232, silent", 1, C::Silent, -1},
    };
    for (const VerifyCase& c : cases) {
        PortPair port;
        ScriptedController controller(port.controller,
                                      {c.iface == 0 ? uint8_t(0x03) : uint8_t(0x0A), c.challenge});
        VerifyContext ctx;
        EXPECT_EQ(c.result, VerifyProcedure(&ctx, port.daemon, c.iface, 0, 1)) << c.name;
        // The context is new for each case, so the interface comes from VerifyProcedure's
        // argument, and it must be stored when the check fails as well.
        EXPECT_EQ(c.iface, ctx.Interface);
    }
}

// Clocks whose readings select one transform or the other.
uint64_t g_Readings[2];
// Its parity picks the reading, so it goes back to 0 before each case. The two procedures of a
// case stay in step because an attempt takes its readings in pairs.
int g_Reading = 0;
uint64_t ScriptedClock() {
    return g_Readings[g_Reading++ % 2];
}

// With c2 at 0x68 the first reading alone decides: c0 = 0 leaves 0x68, bit 2 clear, so the table
// variant is sent; c0 = 4 gives 0x6C, bit 2 set, so the mix variant is.
TEST(VerifyProcedure, PassesByEitherVariant) {
    KernelVersion kernel(5, 10, 0);
    struct Case {
        uint64_t first, second;
        uint8_t variant;
    };
    // 1000 is added to the second reading: c2 = 0x68 when it reads 0.
    for (const Case c : {Case{0, 0, kVerifyVariantTable}, Case{4, 0, kVerifyVariantMix}}) {
        g_Readings[0] = c.first;
        g_Readings[1] = c.second;
        g_Reading = 0;
        SetVerifyClock(ScriptedClock);
        for (uint8_t iface : {uint8_t(0), uint8_t(1)}) {
            PortPair port;
            ScriptedController controller(port.controller, {iface == 0 ? uint8_t(0x03) : uint8_t(0x0A)});
            VerifyContext ctx;
            EXPECT_EQ(0, VerifyProcedure(&ctx, port.daemon, iface, 0, 1)) << int(c.variant);
            ASSERT_EQ(1u, controller.Commands().size());
            // Byte 2, behind the header and the length, carries the variant.
            EXPECT_EQ(c.variant, controller.Commands()[0][2]);
        }
        // The clock outlives the test, so the scripted one is taken out before other tests build
        // challenges from it.
        SetVerifyClock(nullptr);
    }
}

// A command has seven bytes: header, length, variant and four challenge bytes. Only those four
// enter the set, so it reaches size 3 only if no two attempts sent the same challenge. The last
// argument of VerifyProcedure is the number of attempts.
TEST(VerifyProcedure, EachAttemptSendsAFreshChallenge) {
    KernelVersion kernel(5, 10, 0);
    PortPair port;
    ScriptedController controller(port.controller, {0x0A, ScriptedController::Challenge::WrongBytes});
    VerifyContext ctx;
    LogCapture log;
    EXPECT_EQ(-1, VerifyProcedure(&ctx, port.daemon, 1, 0, 3));
    const std::vector<Bytes> commands = controller.Commands();
    ASSERT_EQ(3u, commands.size());
    std::set<Bytes> challenges;
    for (const Bytes& c : commands) {
        ASSERT_EQ(7u, c.size());
        challenges.insert(Bytes(c.begin() + 3, c.end()));
    }
    EXPECT_EQ(3u, challenges.size());
    EXPECT_EQ(3, log.Count("SecurityCheck: Security Data Dismatch. Failed with"));
}

// The same seven bytes that USB sends in one write take seven writes here.
TEST(VerifyProcedure, SerialCommandsGoOutOneBytePerWrite) {
    KernelVersion kernel(5, 10, 0);
    PortPair port;
    ScriptedController controller(port.controller, {0x0A, ScriptedController::Challenge::Right});
    VerifyContext ctx;
    ASSERT_EQ(0, VerifyProcedure(&ctx, port.daemon, 1, 0, 1));
    EXPECT_EQ(7, controller.Writes());
}

// 2.6.34 and 2.6.35 lie on either side of the limit: the older kernel gets 1 + 7 + 1 = 9 bytes,
// the newer one the bare 7.
TEST(CheckDeviceCommand, OldKernelsGetAZeroByteOnBothEnds) {
    struct Case {
        int patch;
        size_t length;
    };
    for (const Case c : {Case{34, 9u}, Case{35, 7u}}) {
        KernelVersion kernel(2, 6, c.patch);
        PortPair port;
        VerifyContext ctx;
        // CheckDeviceCommand takes the interface from the context; VerifyProcedure, which
        // otherwise fills it in, is not called here.
        ctx.Interface = 0;
        ASSERT_EQ(0, CheckDeviceCommand(&ctx, port.daemon));
        const std::vector<Bytes> writes = port.Writes();
        ASSERT_EQ(1u, writes.size()) << "USB writes the command whole";
        const Bytes& w = writes[0];
        ASSERT_EQ(c.length, w.size()) << "kernel 2.6." << c.patch;
        const size_t at = c.length == 9 ? 1 : 0;
        EXPECT_EQ(0x03, w[at]);
        EXPECT_EQ(0x05, w[at + 1]);
        // The real clock chooses the challenge, so either variant may appear; recomputing the
        // answer below settles which one was due.
        EXPECT_TRUE(w[at + 2] == 0x31 || w[at + 2] == 0x32);
        EXPECT_EQ(Bytes(ctx.Challenge, ctx.Challenge + 4), Bytes(w.begin() + at + 3, w.begin() + at + 7));
        if (c.length == 9) {
            EXPECT_EQ(0, w.front());
            EXPECT_EQ(0, w.back());
        }
        uint8_t expected[4];
        EXPECT_EQ(w[at + 2], ComputeExpectedAnswer(ctx.Challenge, expected));
        EXPECT_EQ(Bytes(expected, expected + 4), Bytes(ctx.Expected, ctx.Expected + 4));
    }
}

// All three attempts run and log, although none can succeed, and none reaches the port.
TEST(CheckDeviceCommand, UnknownInterfaceWritesNothing) {
    PortPair port;
    LogCapture log;
    VerifyContext ctx;
    EXPECT_EQ(-1, VerifyProcedure(&ctx, port.daemon, 5, 0, 3));
    EXPECT_EQ(3, log.Count("Interface is unknown"));
    EXPECT_TRUE(port.Writes().empty());
}

// The application firmware and a reply to another command both give -1; the log alone tells them
// apart. Byte 2 must be 0x39, and in this form byte 4 is 1 for the boot loader.
TEST(CheckBootLoaderReply, AnswerForms) {
    LogCapture log;
    const uint8_t app[8] = {0x0A, 0x04, 0x39, 0x00, 0x00};
    const uint8_t boot[8] = {0x0A, 0x04, 0x39, 0x00, 0x01};
    const uint8_t other[8] = {0x0A, 0x04, 0x41};
    EXPECT_EQ(-1, CheckBootLoaderReply(app));
    // Has to come before the next call, which logs the BootLoader line.
    EXPECT_EQ(0, log.Count("IAP CmdHeader Dismatch") + log.Count("BootLoader"));
    EXPECT_EQ(0, CheckBootLoaderReply(boot));
    EXPECT_TRUE(log.Has("The content of target device is BootLoader"));
    EXPECT_EQ(-1, CheckBootLoaderReply(other));
    EXPECT_TRUE(log.Has("IAP CmdHeader Dismatch"));
}

// The answer form with the 0x04 sub-code is the one the setup's IAP query
// reads; an application firmware answering in it is no boot loader.
TEST(CheckBootLoaderReply, SubCodeFormReadsTheFirmwareBytesBehindIt) {
    // With 0x04 in byte 3 the firmware bytes are 4 and 5, and either one being nonzero means boot
    // loader. Were the sub-code itself taken for firmware data, the first and last case would
    // wrongly give 0.
    struct Case {
        uint8_t answer[8];
        int result;
    } cases[] = {
        {{0x0A, 0x04, 0x39, 0x04, 0x00, 0x00}, -1},
        {{0x0A, 0x04, 0x39, 0x04, 0x00, 0x01}, 0},
        {{0x0A, 0x04, 0x39, 0x04, 0x01, 0x00}, 0},
        {{0x03, 0x04, 0x39, 0x04, 0x00, 0x00}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.answer, c.answer + 6)));
        EXPECT_EQ(c.result, CheckBootLoaderReply(c.answer));
    }
}

// A silent controller gives the same -1 as application firmware, and still only one command goes
// out: the query is not repeated.
TEST(IsItBFW, AsksTheControllerForItsFirmware) {
    KernelVersion kernel(5, 10, 0);
    struct Case {
        const char* name;
        uint8_t iface;
        bool answers, boot;
        int result;
    };
    const Case cases[] = {
        {"serial, boot firmware", 1, true, true, 0},
        {"serial, application firmware", 1, true, false, -1},
        {"serial, no answer", 1, false, false, -1},
        {"USB, boot firmware", 0, true, true, 0},
    };
    for (const Case& c : cases) {
        PortPair port;
        ScriptedController::Script script;
        script.header = c.iface == 0 ? 0x03 : 0x0A;
        script.challenge = ScriptedController::Challenge::Silent;
        script.answersIap = c.answers;
        script.bootFirmware = c.boot;
        ScriptedController controller(port.controller, script);
        VerifyContext ctx;
        ctx.Interface = c.iface;
        EXPECT_EQ(c.result, IsItBFW(&ctx, port.daemon, c.iface)) << c.name;
        const std::vector<Bytes> commands = controller.Commands();
        ASSERT_EQ(1u, commands.size()) << c.name;
        EXPECT_EQ((Bytes{script.header, 0x02, 0x39, 0x02}), commands[0]) << c.name;
        // USB sends the four bytes in one write, the serial line one byte at a time.
        EXPECT_EQ(c.iface == 0 ? 1 : 4, controller.Writes()) << c.name;
    }
}

// Descriptor -1 makes the write itself fail, and its return value appears in the log line.
TEST(IsItBFW, FailedWriteIsReported) {
    PortPair port;
    LogCapture log;
    VerifyContext ctx;
    ctx.Interface = 0;
    EXPECT_EQ(-1, IsItBFW(&ctx, -1, 0));
    EXPECT_TRUE(log.Has("Send get IAP type cmd failed with ret=-1"));
}

}  // namespace
