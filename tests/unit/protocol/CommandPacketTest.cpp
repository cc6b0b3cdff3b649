// Assembly of command packets into the receive buffer, the routing decision
// for a complete packet, and the framing helpers around a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "protocol/CommandFraming.h"
#include "protocol/CommandMerge.h"
#include "protocol/Series.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The receive buffer sits between guard bytes, so that a write past its end
// shows up as a changed guard.
class Assembler {
public:
    // The whole area is filled with 0xEE first and the receive part is zeroed afterwards. The
    // other order would wipe out the zeros, and tests that compare bytes behind a short packet
    // with 0 would fail.
    Assembler() {
        memset(m_Area, 0xEE, sizeof m_Area);
        memset(Recv(), 0, kRecv);
    }
    // The merge state and the buffer live on between calls, so consecutive feeds act as one stream
    // of reports. The result is 0 while an answer is still being assembled, the packet length once
    // one is ready in the buffer, and -1 for a report that is refused.
    int Feed(const Bytes& packet) {
        return MergeCommandBytes(m_State, Recv(), kRecv, packet.data(), static_cast<int>(packet.size()));
    }
    // Copies without a range check. A length above kRecv would run on into the guard bytes behind
    // the buffer.
    Bytes Packet(int length) const { return Bytes(Recv(), Recv() + length); }
    const MergeState& State() const { return m_State; }
    // IsPCAP is left out on purpose: it describes the controller and stays set between packets,
    // while these three fields describe one assembly.
    bool Idle() const { return m_State.CurIndex == 0 && m_State.RealLen == 0 && m_State.MergeStarted == 0; }
    // One index walks both guards at once: i in front of the buffer and kGuard + kRecv + i behind
    // it.
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i)
            if (m_Area[i] != 0xEE || m_Area[kGuard + kRecv + i] != 0xEE)
                return false;
        return true;
    }
    void SetPCAP(bool on) { m_State.IsPCAP = on ? 1 : 0; }

private:
    static constexpr int kRecv = 128;
    // Wide enough to catch an uncut answer: the longest one announced here needs 3 + 250 = 253
    // bytes, which would run 125 bytes past the 128-byte buffer and still end inside the guard.
    static constexpr int kGuard = 300;
    uint8_t* Recv() { return m_Area + kGuard; }
    const uint8_t* Recv() const { return m_Area + kGuard; }
    uint8_t m_Area[kGuard + kRecv + kGuard];
    MergeState m_State{};
};

// The first report announces T = 6 payload bytes in its fourth byte, so the total is 3 + 6 = 9. It
// brings two of them (position 5), the second report three (8) and the last one (9). The finished
// packet has no T byte any more, and its length byte is 7: the command and six payload bytes.
TEST(MergeCommandPacket, FirmwareVersionInThreeReports) {
    Assembler a;
    EXPECT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x06, 0x31, 0x2E}));
    EXPECT_EQ(5, a.State().CurIndex);
    EXPECT_EQ(9, a.State().RealLen);
    EXPECT_EQ(0, a.Feed({0x03, 0x04, 0x00, 0x31, 0x32, 0x33}));
    EXPECT_EQ(8, a.State().CurIndex);
    ASSERT_EQ(9, a.Feed({0x03, 0x02, 0x00, 0x34}));
    EXPECT_EQ((Bytes{0x03, 0x07, 0x44, 0x31, 0x2E, 0x31, 0x32, 0x33, 0x34}), a.Packet(9));
    EXPECT_TRUE(a.Idle());
}

TEST(MergeCommandPacket, ShortAnnouncedAnswerCompletesAtOnce) {
    Assembler a;
    // T = 2: the first report carries the whole answer.
    ASSERT_EQ(5, a.Feed({0x03, 0x04, 0x45, 0x02, 0x41, 0x42}));
    EXPECT_EQ((Bytes{0x03, 0x03, 0x45, 0x41, 0x42}), a.Packet(5));
    EXPECT_TRUE(a.Idle());
}

// The half answer is given up as soon as a report with length byte 5 arrives. That report is
// returned unchanged, with none of the 0x46 answer mixed in.
TEST(MergeCommandPacket, WholePacketDuringAssemblyResetsIt) {
    Assembler a;
    ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x46, 0x08, 0x50, 0x43}));
    const Bytes whole = {0x03, 0x05, 0x33, 0x07, 0x81, 0x32, 0x00};
    ASSERT_EQ(7, a.Feed(whole));
    EXPECT_EQ(whole, a.Packet(7));
    EXPECT_TRUE(a.Idle());
}

TEST(MergeCommandPacket, LengthByteAbove4IsAWholePacketNeverAContinuation) {
    // Shaped like a continuation (0x00 in the command position), but a report
    // with a length byte above 4 is always a whole packet: it is copied as it
    // came and any assembly in progress is dropped.
    struct Case {
        const char* name;
        bool assembling;
        Bytes report;
    };
    const Case cases[] = {
        {"during an assembly, length 5", true, {0x03, 0x05, 0x00, 0x31, 0x32, 0x33, 0x34}},
        {"during an assembly, length 0x3E", true, {0x03, 0x3E, 0x00, 0x41}},
        {"while idle, length 5", false, {0x03, 0x05, 0x00, 0x31, 0x32, 0x33, 0x34}},
    };
    for (const Case& c : cases) {
        Assembler a;
        if (c.assembling) {
            ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x06, 0x31, 0x2E})) << c.name;
        }
        // The expected result is the number of bytes that arrived, not the length byte: the report
        // with 0x3E in second place has four bytes and must give 4.
        const int n = static_cast<int>(c.report.size());
        ASSERT_EQ(n, a.Feed(c.report)) << c.name;
        EXPECT_EQ(c.report, a.Packet(n)) << c.name;
        // Matters for the four-byte report: the first report had already put 0x2E at index 4 of
        // the buffer, so that byte must have been cleared and not merely left out of the returned
        // length.
        EXPECT_EQ(0, a.Packet(n + 1)[n]) << "nothing of the first report behind it: " << c.name;
        EXPECT_TRUE(a.Idle()) << c.name;
        EXPECT_EQ(0, a.State().CurIndex) << c.name;
        EXPECT_EQ(0, a.State().RealLen) << c.name;
        EXPECT_EQ(0, a.State().MergeStarted) << c.name;
        // The next first report starts a fresh answer.
        EXPECT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x03, 0x31, 0x2E})) << c.name;
        EXPECT_EQ(6, a.Feed({0x03, 0x02, 0x00, 0x39})) << c.name;
    }
}

TEST(MergeCommandPacket, BrokenSequenceIsDroppedAndAFreshStartWorks) {
    Assembler a;
    ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x06, 0x31, 0x2E}));
    // With 0x39 where a continuation has 0x00, this short report does not carry on the answer. The
    // merge gives -1 and drops the half answer, so the next first report starts from nothing.
    EXPECT_EQ(-1, a.Feed({0x03, 0x03, 0x39, 0x04, 0x00}));
    EXPECT_TRUE(a.Idle());
    ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x03, 0x31, 0x2E}));
    ASSERT_EQ(6, a.Feed({0x03, 0x02, 0x00, 0x39}));
    EXPECT_EQ((Bytes{0x03, 0x04, 0x44, 0x31, 0x2E, 0x39}), a.Packet(6));
}

// The same shape would be out of place during an assembly. While idle there is nothing to break,
// and the four bytes come back as they are.
TEST(MergeCommandPacket, ContinuationWithoutFirstReportIsANormalPacket) {
    Assembler a;
    ASSERT_EQ(4, a.Feed({0x03, 0x02, 0x33, 0x01}));
    EXPECT_TRUE(a.Idle());
}

// With IsPCAP set, the report that otherwise opens a nine-byte assembly and gives 0 is returned at
// once with its six bytes, T byte included.
TEST(MergeCommandPacket, PCAPControllerReportsAreCopiedWhole) {
    Assembler a;
    a.SetPCAP(true);
    const Bytes first = {0x03, 0x04, 0x44, 0x06, 0x31, 0x2E};
    ASSERT_EQ(6, a.Feed(first));
    EXPECT_EQ(first, a.Packet(6));
    EXPECT_TRUE(a.Idle());
}

// The five bytes are a flag and two pairs, high byte first. In the 64-byte packet the pairs stand
// low byte first, with the low byte doubled: 0x10 0x20 becomes 0x40 0x10, and 0x30 0x40 becomes
// 0x80 0x30. The flag 0x80 turns into 0x82, and 0x81 into 0x83.
TEST(MergeCommandPacket, PassThroughPointPacketBecomesA64BytePacket) {
    Assembler a;
    ASSERT_EQ(64, a.Feed({0x80, 0x10, 0x20, 0x30, 0x40}));
    Bytes expected(64, 0);
    expected[0] = 0x0A;
    expected[1] = 0x82;
    expected[2] = 0x40;
    expected[3] = 0x10;
    expected[4] = 0x80;
    expected[5] = 0x30;
    EXPECT_EQ(expected, a.Packet(64));
    ASSERT_EQ(64, a.Feed({0x81, 0x01, 0x90, 0x02, 0xFF}));
    EXPECT_EQ(0x83, a.Packet(2)[1]);
    EXPECT_EQ(0x20, a.Packet(3)[2]);  // 2 * 0x90 modulo 256
    EXPECT_EQ(0xFE, a.Packet(5)[4]);
}

// Multi-contact point packets (bit 5 set, contact letter last) reach the tool
// in the same layout, with the contact letter in byte 6.
TEST(MergeCommandPacket, ContactPointPacketsKeepTheirContactLetter) {
    // Byte 6 gets the letter when bit 5 of the first byte is set and a sixth byte arrived. 0xA1
    // with 'C' keeps it, 0xA1 with five bytes gives 0, and 0x81 with 'B' gives 0 because bit 5 is
    // clear.
    const struct {
        const char* name;
        Bytes point;
        Bytes head;  // bytes 0..6 of the 64-byte packet; the rest is 0
    } cases[] = {
        {"contact C down", {0xA1, 0x03, 0x74, 0x07, 0x68, 'C'}, {0x0A, 0x83, 0xE8, 0x03, 0xD0, 0x07, 'C'}},
        {"contact A up", {0xA0, 0x0F, 0x7F, 0x00, 0x00, 'A'}, {0x0A, 0x82, 0xFE, 0x0F, 0x00, 0x00, 'A'}},
        {"contact letter missing",
         {0xA1, 0x01, 0x02, 0x03, 0x04},
         {0x0A, 0x83, 0x04, 0x01, 0x08, 0x03, 0x00}},
        {"single contact, six bytes",
         {0x81, 0x01, 0x02, 0x03, 0x04, 'B'},
         {0x0A, 0x83, 0x04, 0x01, 0x08, 0x03, 0x00}},
    };
    for (const auto& c : cases) {
        Assembler a;
        ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x06, 0x31, 0x2E})) << c.name;  // an answer in progress
        ASSERT_EQ(64, a.Feed(c.point)) << c.name;
        Bytes expected(64, 0);
        std::copy(c.head.begin(), c.head.end(), expected.begin());
        EXPECT_EQ(expected, a.Packet(64)) << c.name;
        EXPECT_TRUE(a.Idle()) << c.name;
        EXPECT_TRUE(a.GuardsIntact()) << c.name;
    }
}

TEST(MergeCommandPacket, SerialPacketIsCopiedAndEndsAnAssembly) {
    Assembler a;
    ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x06, 0x31, 0x2E}));
    const Bytes serial = {0x0A, 0x03, 0x41, 0x42, 0x43};
    ASSERT_EQ(5, a.Feed(serial));
    EXPECT_EQ(serial, a.Packet(5));
    EXPECT_TRUE(a.Idle());
}

TEST(MergeCommandPacket, OtherFirstBytesAreNoCommandPackets) {
    Assembler a;
    ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x06, 0x31, 0x2E}));
    // The capture has to exist before the feed that logs, or the message is missed.
    LogCapture log;
    EXPECT_EQ(-1, a.Feed({0x02, 0x04, 0x44}));
    EXPECT_TRUE(log.Has("Error Command Packet"));
    // The answer being assembled is not disturbed.
    EXPECT_EQ(5, a.State().CurIndex);
    EXPECT_EQ(9, a.State().RealLen);
}

TEST(MergeCommandPacket, AnnouncedAnswerLongerThanTheBufferIsCut) {
    Assembler a;
    // T = 250 payload bytes would need 253 bytes of buffer.
    ASSERT_EQ(0, a.Feed({0x03, 0x04, 0x45, 0xFA, 0x41, 0x42}));
    // The first report leaves the position at 5 and each continuation adds three bytes, so the
    // buffer is full after 41 of them: 5 + 41 * 3 = 128. The bound of 200 ends the loop if the
    // merge never reports a packet.
    int r = 0, reports = 0;
    while (r == 0 && reports < 200) {
        r = a.Feed({0x03, 0x04, 0x00, 0x43, 0x44, 0x45});
        ++reports;
    }
    ASSERT_EQ(128, r);
    EXPECT_TRUE(a.GuardsIntact());
    const Bytes head = a.Packet(5);
    EXPECT_EQ((Bytes{0x03, 126, 0x45, 0x41, 0x42}), head);  // length byte matches what is held
    const Bytes whole = a.Packet(128);
    // The payload repeats 0x43, 0x44, 0x45 from index 5 on. The last byte has (127 - 5) % 3 = 2
    // and so must be 0x45, which shows that nothing was skipped or doubled up to the cut.
    for (int i = 5; i < 128; ++i)
        ASSERT_EQ(0x43 + (i - 5) % 3, whole[i]) << "byte " << i;
    EXPECT_TRUE(a.Idle());
}

TEST(MergeCommandPacket, ShortReportsNeverReadPastTheirLength) {
    // Length bytes that promise more than arrived: only the bytes given count.
    Assembler a;
    EXPECT_EQ(0, a.Feed({0x03, 0x04, 0x44, 0x04}));
    EXPECT_EQ(0, a.Feed({0x03, 0x04, 0x00}));
    EXPECT_EQ(0, a.Feed({0x03, 0x00, 0x00}));
    // The announced total is 3 + 4 = 7, so at position 5 the answer is still open, and that is why
    // the three feeds give 0.
    EXPECT_EQ(5, a.State().CurIndex);
    EXPECT_TRUE(a.GuardsIntact());
}

struct RouteCase {
    const char* name;
    // A pair of zeros stands for a cleared hook. kAnySubCode in second place lets the hook take
    // its command whatever the sub-code is.
    HookPair signal, self;
    uint8_t cmd, sub;
    CmdRoute route;
};

// A hook claims a packet when both command and sub-code fit, and the signal hook is asked before
// the self hook. A cleared hook must not match a packet of zeros, although the bytes are equal;
// otherwise such a packet would be taken for an awaited answer instead of going to the tool.
TEST(RouteCmdPacket, SignalHookFirstThenSelfHookThenTool) {
    const RouteCase cases[] = {
        {"signal hook, any sub-code", {0x41, kAnySubCode}, {0, 0}, 0x41, 0x77, CmdRoute::SignalHook},
        {"signal hook, own sub-code", {0x33, 0x01}, {0, 0}, 0x33, 0x01, CmdRoute::SignalHook},
        {"signal hook, other sub-code", {0x33, 0x01}, {0, 0}, 0x33, 0x00, CmdRoute::Tool},
        {"self hook, any sub-code", {0, 0}, {0x44, kAnySubCode}, 0x44, 0x31, CmdRoute::SelfHook},
        {"self hook, own sub-code", {0, 0}, {0x39, 0x04}, 0x39, 0x04, CmdRoute::SelfHook},
        {"self hook, other sub-code", {0, 0}, {0x39, 0x04}, 0x39, 0x00, CmdRoute::Tool},
        {"both hooks match", {0x33, kAnySubCode}, {0x33, kAnySubCode}, 0x33, 0x07, CmdRoute::SignalHook},
        // A cleared hook waits for nothing, and zeros are nobody's answer.
        {"zeros against cleared hooks", {0, 0}, {0, 0}, 0x00, 0x00, CmdRoute::Tool},
        {"zeros against a cleared signal hook and an armed self hook",
         {0, 0},
         {0x33, 0x01},
         0x00,
         0x00,
         CmdRoute::Tool},
        {"zeros against an armed signal hook and a cleared self hook",
         {0x41, kAnySubCode},
         {0, 0},
         0x00,
         0x00,
         CmdRoute::Tool},
        {"zeros against a signal hook of sub-code 0 and a cleared self hook",
         {0x33, 0x00},
         {0, 0},
         0x00,
         0x00,
         CmdRoute::Tool},
        {"no hook", {0x41, kAnySubCode}, {0x44, kAnySubCode}, 0x36, 0x2F, CmdRoute::Tool},
    };
    for (const RouteCase& c : cases)
        EXPECT_EQ(c.route, RouteCmdPacket(CommandHooks{c.signal.Cmd, c.signal.Sub, c.self.Cmd, c.self.Sub, 0},
                                          c.cmd, c.sub))
            << c.name;
}

// SERIES_PCAP_6000 has 0x2F directly in the command position. The other series tried here, the
// unknown one included, need 0x36 there with 0x2F behind it, so each form is an ordinary packet to
// the other kind of controller.
TEST(IsVirtualKeyPacket, DependsOnTheSeries) {
    const uint8_t single[] = {0x03, 0x04, 0x2F, 0x01, 0x00};
    const uint8_t pair[] = {0x03, 0x04, 0x36, 0x2F, 0x01};
    EXPECT_TRUE(IsVirtualKeyPacket(SERIES_PCAP_6000, single, 5));
    EXPECT_FALSE(IsVirtualKeyPacket(SERIES_PCAP_6000, pair, 5));
    EXPECT_FALSE(IsVirtualKeyPacket(SERIES_PCAP_4610, single, 5));
    EXPECT_TRUE(IsVirtualKeyPacket(SERIES_PCAP_4610, pair, 5));
    EXPECT_TRUE(IsVirtualKeyPacket(SERIES_UNKNOWN, pair, 5));
}

TEST(ShiftCmdBothEnds, AddsAZeroOnEachEndUpTo65Bytes) {
    uint8_t buffer[kMaxShiftedCmdLen] = {};
    // The values 1 to 63 differ from each other and from 0, so a move by the wrong distance or an
    // end byte that was not cleared shows up.
    for (int i = 0; i < 63; ++i)
        buffer[i] = static_cast<uint8_t>(i + 1);
    int length = 63;
    ShiftCmdBothEnds(buffer, &length, 1, 1);
    ASSERT_EQ(65, length);
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(1, buffer[1]);
    EXPECT_EQ(63, buffer[63]);
    EXPECT_EQ(0, buffer[64]);
}

// 64 + 1 + 1 would be 66. The shift is then left out as a whole: neither the length nor the first
// byte changes, and the log tells about it.
TEST(ShiftCmdBothEnds, SkipsAShiftThatWouldExceed65Bytes) {
    uint8_t buffer[kMaxShiftedCmdLen] = {};
    memset(buffer, 0x5A, 64);
    int length = 64;
    LogCapture log;
    ShiftCmdBothEnds(buffer, &length, 1, 1);
    EXPECT_EQ(64, length);
    EXPECT_EQ(0x5A, buffer[0]);
    EXPECT_TRUE(log.Has("Cmd shift length is bigger than 65. May cause overflow. Therefore skip shift"));
}

// The moved block is 64 bytes long and ends at index 64, so the buffer needs 65 bytes when the
// count is 1. With a count of 0 nothing moves, and a 64-byte buffer is enough.
TEST(PrependOldKernelBytes, MovesTheBlockOneByteLater) {
    uint8_t buffer[65];
    memset(buffer, 0, sizeof buffer);
    buffer[0] = 0x05;
    buffer[1] = 0x02;
    buffer[63] = 0x77;
    PrependOldKernelBytes(buffer, 1);
    EXPECT_EQ((Bytes{0x00, 0x05, 0x02, 0x00}), Bytes(buffer, buffer + 4));
    EXPECT_EQ(0x77, buffer[64]);
    uint8_t unchanged[64] = {0x03, 0x02};
    PrependOldKernelBytes(unchanged, 0);
    EXPECT_EQ(0x03, unchanged[0]);
}

TEST(OldKernelShiftBothEnds, OnlyKernels2_6_0To2_6_34) {
    EXPECT_TRUE(OldKernelShiftBothEnds(2, 6, 0));
    EXPECT_TRUE(OldKernelShiftBothEnds(2, 6, 34));
    EXPECT_FALSE(OldKernelShiftBothEnds(2, 6, 35));
    EXPECT_FALSE(OldKernelShiftBothEnds(3, 0, 1));
    EXPECT_FALSE(OldKernelShiftBothEnds(2, 4, 20));
}

// Each byte takes four characters, so three need 12 and the ending zero: 13. In 10 bytes two
// groups fit (8 + 1) and the third is dropped whole rather than cut in the middle. A count of 0
// replaces the earlier text with an empty one.
TEST(FormatHexBytes, GroupsAndCutsAtTheBuffer) {
    const uint8_t bytes[] = {0x0A, 0x01, 0x41};
    char text[13];
    EXPECT_EQ(std::string("[0A][01][41]"), FormatHexBytes(bytes, 3, text, sizeof text));
    char small[10];
    EXPECT_EQ(std::string("[0A][01]"), FormatHexBytes(bytes, 3, small, sizeof small));
    EXPECT_EQ(std::string(""), FormatHexBytes(bytes, 0, text, sizeof text));
}

}  // namespace
