// Reading an answer straight from the port: pad bytes, serial answers in
// pieces, multi-report USB answers, and the serial scan of the loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "ScriptedController.h"
#include "common/LogCapture.h"
#include "protocol/DirectResponse.h"

namespace {

constexpr uint8_t kUsb = 0, kRs232 = 1, kPs2 = 2;

// Each entry of chunks is queued as one datagram and so reaches the code under test as one read.
// For a case that expects -1, answer holds what the failed read leaves at the front of the buffer,
// such as the four bytes of a packet that was never finished.
struct ReadCase {
    const char* name;
    uint8_t iface;
    std::vector<Bytes> chunks;
    uint8_t cmd;
    int result;
    Bytes answer;  // the first bytes of the answer buffer
};

TEST(ReadDeviceResponse, AssemblesTheAnswerFromWhatArrives) {
    const ReadCase cases[] = {
        {"serial answer in one chunk",
         kRs232,
         {{0x0A, 0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"leading zero pad byte",
         kRs232,
         {{0x00, 0x0A, 0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"pad byte with upper bits set",
         kPs2,
         {{0x20, 0x0A, 0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"PS/2 acknowledge before the answer",
         kPs2,
         {{0xFA}, {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"PS/2 acknowledge of every command byte",
         kPs2,
         {{0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0x0A, 0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"PS/2 acknowledges over two chunks, then a pad byte",
         kPs2,
         {{0xFA, 0xFA, 0xFA}, {0xFA, 0x00, 0x0A, 0x04, 0x39, 0x04, 0x00, 0x01}},
         0x39,
         6,
         {0x0A, 0x04, 0x39, 0x04, 0x00, 0x01}},
        {"PS/2 answer byte 0xFA is kept",
         kPs2,
         {{0xFA, 0xFA, 0x0A, 0x05, 0x31, 0xFA, 0xFA, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 0xFA, 0xFA, 3, 4}},
        {"RS-232 takes only one pad byte",
         kRs232,
         {{0xFA, 0xFA, 0x0A, 0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         -1,
         {0, 0, 0, 0}},
        {"noise chunks use no attempt",
         kRs232,
         {{0x55, 0x66}, {0x77}, {0x0A, 0x02, 0x39, 0x00}},
         0x39,
         4,
         {0x0A, 0x02, 0x39, 0x00}},
        {"continuation chunk headed by the header byte",
         kRs232,
         {{0x0A, 0x05, 0x31, 1}, {0x0A, 3, 4, 5}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 0x0A, 3, 4}},
        // A serial answer under way is completed by its length, whatever
        // byte the next chunk begins with (none of them is a pad byte then).
        {"continuation chunk without a header",
         kRs232,
         {{0x0A, 0x05, 0x31, 1}, {0x02, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"continuation chunk beginning with zero",
         kRs232,
         {{0x0A, 0x05, 0x31, 1}, {0x00, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 0, 3, 4}},
        {"continuation chunk beginning with upper bits set",
         kPs2,
         {{0x0A, 0x05, 0x31, 1}, {0xA5, 0xFA, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 0xA5, 0xFA, 4}},
        {"header alone, then the rest",
         kPs2,
         {{0x0A}, {0x05, 0x31, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"command byte in the second chunk, of another command",
         kPs2,
         {{0x0A, 0x05}, {0x32, 1, 2, 3, 4}},
         0x31,
         -1,
         {0, 0, 0, 0}},
        {"answer over three chunks",
         kRs232,
         {{0x0A, 0x05}, {0x31, 1, 2}, {3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x31, 1, 2, 3, 4}},
        {"RS-232 keeps an answer of another command",
         kRs232,
         {{0x0A, 0x05, 0x32, 1, 2, 3, 4}},
         0x31,
         7,
         {0x0A, 0x05, 0x32, 1, 2, 3, 4}},
        {"PS/2 abandons an answer of another command",
         kPs2,
         {{0x0A, 0x05, 0x32, 1, 2, 3, 4}},
         0x31,
         -1,
         {0, 0, 0, 0}},
        {"USB abandons an answer of another command",
         kUsb,
         {{0x03, 0x05, 0x32, 1, 2, 3, 4}},
         0x31,
         -1,
         {0, 0, 0, 0}},
        {"USB whole report", kUsb, {{0x03, 0x05, 0x31, 1, 2, 3, 4}}, 0x31, 7, {0x03, 0x05, 0x31, 1, 2, 3, 4}},
        {"USB answer over two reports",
         kUsb,
         {{0x03, 0x04, 0x39, 0x04, 0x00}, {0x03, 0x04, 0x00, 0x01, 0x02, 0x03}},
         0x39,
         7,
         {0x03, 0x05, 0x39, 0x00, 0x01, 0x02, 0x03}},
        {"nothing arrives", kRs232, {}, 0x31, -1, {0, 0, 0, 0}},
        {"serial length above 62", kRs232, {{0x0A, 0x3F, 0x31, 1, 2}}, 0x31, -1, {0x0A, 0x3F}},
    };
    for (const ReadCase& c : cases) {
        PortPair port;
        for (const Bytes& chunk : c.chunks)
            port.Queue(chunk);
        uint8_t out[kAnswerBufSize];
        memset(out, 0xCC, sizeof out);
        EXPECT_EQ(c.result, ReadDeviceResponse(c.iface, port.daemon, out, c.cmd)) << c.name;
        EXPECT_EQ(c.answer, Bytes(out, out + c.answer.size())) << c.name;
    }
}

// A wrong command byte costs an attempt, unlike the noise chunks in the table above. Three
// attempts are used up on the first three packets, so the matching sixth one is never reached and
// the result is -1.
TEST(ReadDeviceResponse, MismatchingFirstPacketsUseTheAttempts) {
    PortPair port;
    for (int i = 0; i < 5; ++i)
        port.Queue({0x03, 0x05, 0x32, 1, 2, 3, 4});
    port.Queue({0x03, 0x05, 0x31, 1, 2, 3, 4});
    LogCapture log;
    uint8_t out[kAnswerBufSize] = {};
    EXPECT_EQ(-1, ReadDeviceResponse(kUsb, port.daemon, out, 0x31));
    EXPECT_EQ(3, log.Count("Abandon this packet and read again"));
    EXPECT_TRUE(log.Has("First packet recvByte[2]=[32]. Fail to equal CmdByte [31]."));
}

TEST(ReadDeviceResponse, AStreamThatNeverAnswersEnds) {
    // A line at the wrong rate keeps delivering bytes that are no answer.
    PortPair port;
    // These chunks hold no header byte and, as noise, use no attempt, so counting attempts cannot
    // be what ends this read.
    for (int i = 0; i < 200; ++i)
        port.Queue({0x55, 0x66, 0x77});
    uint8_t out[kAnswerBufSize] = {};
    EXPECT_EQ(-1, ReadDeviceResponse(kRs232, port.daemon, out, 0x31));
}

// The packet is built up in the buffer and the counter together, so both must be handed on
// unchanged from chunk to chunk. Length 0x03 makes a packet of 5 bytes: after 2 and 4 bytes the
// result is 0 for "not yet", and with 0x43 it becomes 5. The 0x99 behind it is not part of the
// answer.
TEST(CollectSerialPacket, CarriesItsCounterAcrossChunks) {
    uint8_t out[kAnswerBufSize] = {};
    int counter = 0;
    const uint8_t first[] = {0x0A, 0x03};
    const uint8_t second[] = {0x41, 0x42};
    const uint8_t third[] = {0x43, 0x99};
    EXPECT_EQ(0, CollectSerialPacket(out, &counter, first, 2));
    EXPECT_EQ(0, CollectSerialPacket(out, &counter, second, 2));
    EXPECT_EQ(5, CollectSerialPacket(out, &counter, third, 2));
    EXPECT_EQ((Bytes{0x0A, 0x03, 0x41, 0x42, 0x43}), Bytes(out, out + 5));
}

// 0x3F is 63, and with header and length the packet would take 65 bytes, one over the limit of 64.
// The refusal has to last: later chunks for the same buffer and counter get -1 too, rather than
// being taken for the rest of a packet.
TEST(CollectSerialPacket, RejectsALengthAbove62ForTheRestOfTheCall) {
    uint8_t out[kAnswerBufSize] = {};
    int counter = 0;
    const uint8_t head[] = {0x0A, 0x3F, 0x31};
    const uint8_t more[] = {0x01, 0x02};
    LogCapture log;
    EXPECT_EQ(-1, CollectSerialPacket(out, &counter, head, 3));
    EXPECT_TRUE(log.Has("Serial packet length 65 bigger than 64. Illegal Situation."));
    EXPECT_EQ(-1, CollectSerialPacket(out, &counter, more, 2));
    const uint8_t longest[] = {0x0A, 0x3E};
    // A new buffer and counter start over without the refusal. 62 + 2 is exactly 64, so this head
    // is accepted, and 0 only says that the payload is still to come.
    uint8_t fresh[kAnswerBufSize] = {};
    int freshCounter = 0;
    EXPECT_EQ(0, CollectSerialPacket(fresh, &freshCounter, longest, 2));  // 62 is allowed
}

// The first report announces 6 payload bytes and brings 2, so the merge waits for more. A
// continuation has 0x00 in its third byte; the stray report has 0x39 there, which is neither that
// nor the awaited 0x44, and it ends the merge.
TEST(MergeUsbResponse, RejectsAReportOfAnotherCommand) {
    uint8_t out[kAnswerBufSize] = {};
    int counter = 0;
    const uint8_t first[] = {0x03, 0x04, 0x44, 0x06, 0x31, 0x2E};
    const uint8_t stray[] = {0x03, 0x03, 0x39, 0x04, 0x00};
    EXPECT_EQ(0, MergeUsbResponse(out, &counter, first, 6, 0x44));
    LogCapture log;
    EXPECT_EQ(-1, MergeUsbResponse(out, &counter, stray, 5, 0x44));
    EXPECT_TRUE(log.Has("Illegal Recv Command Packet with [03][03][39][04][00]"));
}

TEST(MergeUsbResponse, NeverWritesPastTheAnswerBuffer) {
    uint8_t area[kAnswerBufSize + 64];
    // The 64 bytes behind the answer buffer act as a guard zone: any that no longer reads 0xEE was
    // overwritten. The first four bytes are zeroed so that the merge starts on an empty answer.
    memset(area, 0xEE, sizeof area);
    memset(area, 0, 4);
    int counter = 0;
    const uint8_t first[] = {0x03, 0x04, 0x44, 0xFF, 0x31, 0x2E};
    const uint8_t more[] = {0x03, 0x04, 0x00, 0x31, 0x32, 0x33};
    int r = MergeUsbResponse(area, &counter, first, 6, 0x44);
    // The first report announces 255 payload bytes and brings 2, and each further one brings 3, so
    // 85 more would complete it. The bound of 100 is therefore enough to reach either a refusal or
    // a full answer, and -1 shows it was the refusal.
    for (int i = 0; i < 100 && r == 0; ++i)
        r = MergeUsbResponse(area, &counter, more, 6, 0x44);
    EXPECT_EQ(-1, r);
    for (int i = kAnswerBufSize; i < kAnswerBufSize + 64; ++i)
        ASSERT_EQ(0xEE, area[i]) << "byte " << i;
}

// The scanner keeps its half-read packet between calls of Feed, and each test gets a new, zeroed
// one. Feed gives 1 once the bytes complete an answer that counts, and 0 otherwise.
class SerialScan : public ::testing::Test {
protected:
    int Feed(const Bytes& b) { return Parse232CmdPacket(m_Scanner, b.data(), static_cast<int>(b.size())); }
    SerialScanner m_Scanner{};
};

// The stray 0x33 before the header is skipped, 0x0A 0x01 is remembered, and 0x41 from the next
// call completes the packet. The 0x0A after it does not spoil the result.
TEST_F(SerialScan, KeepsAPartialPacketAcrossCalls) {
    EXPECT_EQ(0, Feed({0x33, 0x0A, 0x01}));
    EXPECT_EQ(1, Feed({0x41, 0x0A}));
}

// The fifth byte decides: 1 means bootloader and counts as an answer, while 0 is logged but scans
// as 0. A complete packet of another command, here 0x33, scans as 0 as well.
TEST_F(SerialScan, JudgesTheIapAnswer) {
    LogCapture log;
    EXPECT_EQ(0, Feed({0x0A, 0x04, 0x39, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(log.Has("IAP Support return: Recv Data Butter[3]=0, Buffer[4]=0"));
    EXPECT_EQ(1, Feed({0x0A, 0x04, 0x39, 0x00, 0x01, 0x00}));
    EXPECT_TRUE(log.Has("Target device is bootloader"));
    EXPECT_EQ(0, Feed({0x0A, 0x02, 0x33, 0x01}));
}

TEST_F(SerialScan, LengthByteNear255EndsAt64BytesAndScanningGoesOn) {
    Bytes packet = {0x0A, 0xFF};
    // 0xFF + 2 is 257, far more than is fed. The packet must be closed at 64 bytes, or the
    // loopback answer fed next would be swallowed as its payload.
    packet.resize(64, 0x11);
    EXPECT_EQ(0, Feed(packet));
    EXPECT_EQ(1, Feed({0x0A, 0x01, 0x41}));
    Bytes wrapped = {0x0A, 0xFE};  // 0xFE + 2 must not wrap round to 0
    wrapped.resize(64, 0x22);
    EXPECT_EQ(0, Feed(wrapped));
    EXPECT_EQ(1, Feed({0x0A, 0x01, 0x41}));
}

// With length 0 the packet ends after two bytes. If the scanner waited for a command byte, it
// would take the next 0x0A for it and miss the answer that follows.
TEST_F(SerialScan, EmptyLengthPacketCompletes) {
    EXPECT_EQ(0, Feed({0x0A, 0x00}));
    EXPECT_EQ(1, Feed({0x0A, 0x01, 0x41}));
}

// The answer is split over two reads, so the wait has to go on after a partial packet. Success is
// 0 here, whereas the scan itself reports it as 1.
TEST_F(SerialScan, WaitDeviceResponseFindsTheLoopbackAnswer) {
    PortPair port;
    port.Queue({0x0A, 0x01});
    port.Queue({0x41});
    EXPECT_EQ(0, WaitDeviceResponse(m_Scanner, port.daemon));
}

TEST_F(SerialScan, WaitDeviceResponseGivesUpWithoutAnswer) {
    PortPair silent;
    LogCapture log;
    EXPECT_EQ(-1, WaitDeviceResponse(m_Scanner, silent.daemon));
    EXPECT_TRUE(log.Has("WaitDeviceResponse, fd is not readable"));
    // An application-firmware IAP answer is no answer: the next read finds
    // nothing on the non-blocking port.
    PortPair port;
    port.Queue({0x0A, 0x04, 0x39, 0x00, 0x00, 0x00});
    EXPECT_EQ(-1, WaitDeviceResponse(m_Scanner, port.daemon));
}

TEST_F(SerialScan, WaitDeviceResponseEndsOnAStreamOfOtherAnswers) {
    // A controller that keeps talking but never answers the loopback must
    // not hold the device thread for ever.
    PortPair port;
    // Each of these packets is complete but scans as 0, as in JudgesTheIapAnswer, so however many
    // arrive, none ends the wait with success.
    for (int i = 0; i < 100; ++i)
        port.Queue({0x0A, 0x02, 0x33, 0x01});
    EXPECT_EQ(-1, WaitDeviceResponse(m_Scanner, port.daemon));
}

}  // namespace
