// The simulated controller must speak the family's protocol exactly, or
// every tier that relies on it proves nothing: these cases pin its answers
// byte for byte, by link, framing, rate and answer timing.
#include <gtest/gtest.h>

#include "SimProtocol.h"

namespace {

using sim::Bytes;
using sim::ControllerSpec;
using sim::SimProtocol;

// Clamping to the size keeps a short answer from being read past its end; it simply yields fewer
// bytes, and the comparison with the expected ones then fails.
Bytes Head(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + long(std::min(n, b.size())));
}

// All bytes of all outputs, in order (the serial view of an answer).
Bytes Stream(const std::vector<sim::Output>& outs) {
    // Joining drops the report boundaries and the delays, so the tests that check those look at
    // the outputs themselves.
    Bytes all;
    for (const sim::Output& o : outs)
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    return all;
}

// The two challenges select different variants, 0x31 and 0x32, so both transforms are covered,
// each with the challenge that leads to it.
TEST(SimVerify, TransformsMatchHandComputedVectors) {
    const uint8_t c1[4] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t c2[4] = {0x10, 0x20, 0x34, 0x7F};
    EXPECT_EQ(sim::VerifyVariant(c1), 0x31);
    EXPECT_EQ(sim::VerifyVariant(c2), 0x32);
    uint8_t a[4];
    sim::VerifyAnswer(0x31, c1, a);
    EXPECT_EQ(Bytes(a, a + 4), (Bytes{0x90, 0xE5, 0xB7, 0xD7}));
    sim::VerifyAnswer(0x32, c2, a);
    EXPECT_EQ(Bytes(a, a + 4), (Bytes{0x47, 0x76, 0x66, 0xCC}));
}

TEST(SimVerify, AnswerByModeAndLink) {
    struct Case {
        sim::Link link;
        sim::VerifyMode mode;
        Bytes expected;  // empty: no answer
    };
    // Each wrong answer differs from the right one in a single respect: WrongBytes raises each of
    // the four answer bytes by one (90 becomes 91, D7 becomes D8), while WrongVariant keeps those
    // bytes and changes 0x31 to 0x32.
    const Case cases[] = {
        {sim::Link::Usb, sim::VerifyMode::Right, {0x03, 0x05, 0x31, 0x90, 0xE5, 0xB7, 0xD7}},
        {sim::Link::Rs232, sim::VerifyMode::Right, {0x0A, 0x05, 0x31, 0x90, 0xE5, 0xB7, 0xD7}},
        {sim::Link::Rs232, sim::VerifyMode::WrongBytes, {0x0A, 0x05, 0x31, 0x91, 0xE6, 0xB8, 0xD8}},
        {sim::Link::Rs232, sim::VerifyMode::WrongVariant, {0x0A, 0x05, 0x32, 0x90, 0xE5, 0xB7, 0xD7}},
        {sim::Link::Rs232, sim::VerifyMode::Silent, {}},
    };
    for (const Case& c : cases) {
        ControllerSpec profile = sim::Rs232Controller(0);
        profile.link = c.link;
        profile.verify = c.mode;
        SimProtocol p(profile);
        uint8_t hdr = c.link == sim::Link::Usb ? 0x03 : 0x0A;
        Bytes answer = Stream(p.Feed(Bytes{hdr, 0x05, 0x31, 0x01, 0x02, 0x03, 0x04}));
        // Seven bytes are the header, the length 5 and the five bytes it counts. Cutting there
        // leaves out the padding of a 64-byte USB report, so one comparison serves both links.
        EXPECT_EQ(Head(answer, 7), c.expected) << "mode " << int(c.mode);
    }
}

TEST(SimSerial, CommandsAssembleAcrossChunksAndPadBytes) {
    SimProtocol p(sim::Rs232Controller(0));
    // Verification writes one byte per write, old kernels add 0x00 around it.
    Bytes cmd{0x00, 0x0A, 0x05, 0x31, 0x01, 0x02, 0x03, 0x04, 0x00};
    Bytes answer;
    // With one Feed per byte the controller has to keep the partial command between calls, and the
    // joined results must hold the answer exactly once.
    for (uint8_t b : cmd) {
        Bytes got = Stream(p.Feed(&b, 1));
        answer.insert(answer.end(), got.begin(), got.end());
    }
    EXPECT_EQ(answer, (Bytes{0x0A, 0x05, 0x31, 0x90, 0xE5, 0xB7, 0xD7}));
    // Two commands in one chunk get two answers, in order.
    answer = Stream(p.Feed(Bytes{0x0A, 0x01, 0x41, 0x0A, 0x02, 0x39, 0x02}));
    EXPECT_EQ(answer, (Bytes{0x0A, 0x01, 0x41, 0x0A, 0x04, 0x39, 0x04, 0x00, 0x00}));
}

TEST(SimSerial, AnswersOnlyAtItsLineRate) {
    SimProtocol p(sim::Rs232Controller(57600));
    const Bytes loop{0x0A, 0x01, 0x41};
    EXPECT_TRUE(p.Feed(loop, 9600).empty());
    EXPECT_TRUE(p.Feed(loop, 19200).empty());
    EXPECT_EQ(Stream(p.Feed(loop, 57600)), loop);
    // A packet begun at the wrong rate is noise, not half a command.
    EXPECT_TRUE(p.Feed(Bytes{0x0A, 0x01}, 115200).empty());
    // Had 0A 01 been kept, the 0A that starts this loopback would have completed a packet 0A 01
    // 0A, and the echo would be lost.
    EXPECT_EQ(Stream(p.Feed(loop, 57600)), loop);
}

TEST(SimSerial, Ps2AcknowledgesEveryByte) {
    SimProtocol p(sim::Ps2Controller());
    // The three acknowledgements, one per command byte, come ahead of the answer itself.
    EXPECT_EQ(Stream(p.Feed(Bytes{0x0A, 0x01, 0x41})), (Bytes{0xFA, 0xFA, 0xFA, 0x0A, 0x01, 0x41}));
}

TEST(SimUsb, ReportsArePaddedAndPadBytesInFrontAreSkipped) {
    SimProtocol p(sim::UsbMultiTouch());
    // CmdShiftLength 1 puts one zero in front and writes 7 bytes in all.
    std::vector<sim::Output> outs = p.Feed(Bytes{0x00, 0x03, 0x02, 0x34, 0x01, 0x00, 0x00});
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].bytes.size(), 64u);
    // Format 1 is confirmed with 33 01, not with an echo of the command's 34.
    EXPECT_EQ(Head(outs[0].bytes, 4), (Bytes{0x03, 0x02, 0x33, 0x01}));
    EXPECT_EQ(p.Format(), 1);
}

TEST(SimUsb, SetFeatureIsCountedAndNeverAnswered) {
    SimProtocol p(sim::UsbPen());
    EXPECT_TRUE(p.Feed(Bytes{0x05, 0x02, 0x00, 0x00, 0x00, 0x00}).empty());
    // The same report with a zero in front must count as a second one, so the pad byte is skipped
    // ahead of this header too.
    EXPECT_TRUE(p.Feed(Bytes{0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00}).empty());
    EXPECT_EQ(p.FeatureCount(), 2);
}

TEST(SimUsb, TextAnswersSplitIntoShortReportsWhenAsked) {
    ControllerSpec profile = sim::UsbMultiTouch();
    profile.fwVersion = "1.1234";
    profile.splitTextAnswers = true;
    SimProtocol p(profile);
    std::vector<sim::Output> outs = p.Feed(Bytes{0x03, 0x01, 0x44});
    ASSERT_EQ(outs.size(), 3u);
    // The length 4 counts the command byte, the text length 6 and two characters. The later
    // reports carry a zero in place of the command and up to three characters, so "1.1234" arrives
    // as 2 + 3 + 1.
    EXPECT_EQ(Head(outs[0].bytes, 6), (Bytes{0x03, 0x04, 0x44, 0x06, 0x31, 0x2E}));
    EXPECT_EQ(Head(outs[1].bytes, 6), (Bytes{0x03, 0x04, 0x00, 0x31, 0x32, 0x33}));
    EXPECT_EQ(Head(outs[2].bytes, 4), (Bytes{0x03, 0x02, 0x00, 0x34}));
}

TEST(SimUsb, TextAnswerFormDependsOnLength) {
    ControllerSpec profile = sim::UsbMultiTouch();
    profile.fwVersion = "1.2";  // L = 4 would read as a first report: split form
    SimProtocol p(profile);
    std::vector<sim::Output> outs = p.Feed(Bytes{0x03, 0x01, 0x44});
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(Head(outs[0].bytes, 6), (Bytes{0x03, 0x04, 0x44, 0x03, '1', '.'}));
    EXPECT_EQ(Head(outs[1].bytes, 4), (Bytes{0x03, 0x02, 0x00, '2'}));
    outs = p.Feed(Bytes{0x03, 0x01, 0x46});
    ASSERT_EQ(outs.size(), 1u);
    // Eight characters and the command byte give the length 9, which cannot be taken for the 4 of
    // a first split report. The text therefore follows the command directly, without a count.
    EXPECT_EQ(Head(outs[0].bytes, 11), (Bytes{0x03, 0x09, 0x46, 'P', 'C', 'A', 'P', '4', '6', '1', '0'}));
}

TEST(SimCommands, FormatEepromAndIdentityAnswers) {
    ControllerSpec profile = sim::Rs232Controller(0);
    // The word travels low byte first, so 0x1234 shows up as 34 12 in the first row below.
    profile.eepromWord39 = 0x1234;
    struct Case {
        Bytes cmd;
        Bytes answer;
    };
    const Case cases[] = {
        {{0x0A, 0x02, 0x43, 0x39}, {0x0A, 0x04, 0x43, 0x39, 0x34, 0x12}},
        {{0x0A, 0x04, 0x35, 0x07, 0xFF, 0x00}, {0x0A, 0x04, 0x33, 0x07, 0x81, 0x32}},
        {{0x0A, 0x02, 0x34, 0x00}, {0x0A, 0x02, 0x34, 0x00}},
        {{0x0A, 0x02, 0x34, 0x01}, {0x0A, 0x02, 0x33, 0x01}},
        {{0x0A, 0x01, 0x45}, {0x0A, 0x0A, 0x45, 'H', 'K', 'T', '2', '6', '0', '0', ' ', 'A'}},
        {{0x0A, 0x01, 0x77}, {}},  // unknown command: silence
    };
    // All rows share this controller, so state set by one row reaches the later ones; keep that in
    // mind when adding or reordering format commands.
    SimProtocol p(profile);
    for (const Case& c : cases)
        EXPECT_EQ(Stream(p.Feed(c.cmd)), c.answer);
}

TEST(SimCommands, RclkFormatIsRememberedWithoutItsControlBit) {
    SimProtocol p(sim::UsbMultiTouch());
    p.Feed(Bytes{0x03, 0x04, 0x34, 0x07, 0x05, 0x20});  // report id 5, control 0, count 0x20
    EXPECT_EQ(p.RclkControl(), 0);
    // The answer carries 05 20 where the query has FF 00, so the setting has outlived the command
    // that made it.
    std::vector<sim::Output> outs = p.Feed(Bytes{0x03, 0x04, 0x35, 0x07, 0xFF, 0x00});
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(Head(outs[0].bytes, 6), (Bytes{0x03, 0x04, 0x33, 0x07, 0x05, 0x20}));
}

TEST(SimCommands, IapTypeAnswerNamesTheFirmware) {
    // Each query below goes to a newly built controller, so each one sees the profile as it stands
    // at that point. Type 2 changes the last answer byte to 01; the sub-code is the byte right
    // after 39.
    ControllerSpec profile = sim::Rs232Controller(0);
    EXPECT_EQ(Stream(SimProtocol(profile).Feed(Bytes{0x0A, 0x02, 0x39, 0x02})),
              (Bytes{0x0A, 0x04, 0x39, 0x04, 0x00, 0x00}));
    profile.iapType = 2;
    EXPECT_EQ(Stream(SimProtocol(profile).Feed(Bytes{0x0A, 0x02, 0x39, 0x02})),
              (Bytes{0x0A, 0x04, 0x39, 0x04, 0x00, 0x01}));
    profile.iapType = 1;
    profile.iapSubCode = 0x00;
    EXPECT_EQ(Stream(SimProtocol(profile).Feed(Bytes{0x0A, 0x02, 0x39, 0x02})),
              (Bytes{0x0A, 0x04, 0x39, 0x00, 0x00, 0x00}));
}

TEST(SimTiming, LostOnceLateAndNever) {
    ControllerSpec profile = sim::Rs232Controller(0);
    profile.timing[0x41] = sim::Timing::LostOnce;
    profile.timing[0x44] = sim::Timing::Late;
    profile.timing[0x45] = sim::Timing::Never;
    profile.lateMs = 650;
    SimProtocol p(profile);
    const Bytes loop{0x0A, 0x01, 0x41};
    EXPECT_TRUE(p.Feed(loop).empty());
    EXPECT_EQ(Stream(p.Feed(loop)), loop);
    std::vector<sim::Output> late = p.Feed(Bytes{0x0A, 0x01, 0x44});
    ASSERT_EQ(late.size(), 1u);
    // The delay comes back as a number with the output, so the test can check it without measuring
    // time.
    EXPECT_EQ(late[0].delayMs, 650);
    EXPECT_TRUE(p.Feed(Bytes{0x0A, 0x01, 0x45}).empty());
    EXPECT_TRUE(p.Feed(Bytes{0x0A, 0x01, 0x45}).empty());
    // Unanswered commands are still counted, which tells a withheld answer from a command that did
    // not get through.
    EXPECT_EQ(p.CommandCount(0x45), 2);
}

}  // namespace
