// Report bytes and device state to the contacts that reach the pipeline.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/Series.h"
#include "report/PointForms.h"

namespace {

// The four fields of a TouchPoint that these tests compare, in the order id, state, x, y. Equality
// lets whole vectors be checked at once, so a surplus, missing or reordered contact fails as well.
struct Contact {
    int id, state, x, y;
    bool operator==(const Contact& o) const { return id == o.id && state == o.state && x == o.x && y == o.y; }
};

// Googletest finds this operator and prints readable contacts when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Contact& c) {
    return out << "{id " << c.id << " state " << c.state << " x " << c.x << " y " << c.y << "}";
}

// The device state a report is parsed against.
struct Source {
    // Together with the report number the series selects the form: report 2 is a mouse-style
    // report for SERIES_PCAP_2490 but a pen report for SERIES_PCAP_6000.
    int32_t series;
    // Listed as mouse, digitizer, then MTouch shift. The mouse and digitizer forms and the
    // two-contact form shift by one less than the value, so 2 turns 0x1FFE into 4095; report 4
    // from series 12 uses it in full, so 3 turns 0x7FFF into 4095.
    ResolutionShifts shifts;
    uint8_t devInterface;
    // Valid contact ids lie below this number.
    int contactLimit;
};

Source Usb(int series, ResolutionShifts shifts = {}) {
    return Source{series, shifts, DEV_USB, 10};
}

// The interface matters for Y: RS-232 and PS/2 turn it into 4094 - y, while the same packet bytes
// on USB keep it.
Source Serial(uint8_t devInterface) {
    return Source{SERIES_UNKNOWN, {}, devInterface, 10};
}

// points needs room for kMaxPointsPerReport entries. The counters are read and updated, so passing
// the same object again continues a frame that is still open.
ReportContacts ParseFrom(const std::vector<uint8_t>& report, const Source& source, FrameCounters& counters,
                         TouchPoint* points) {
    return ParsePointReport(report.data(), source.series, source.devInterface, source.shifts,
                            source.contactLimit, counters, points);
}

// A zero-filled report buffer as the receive loop hands it over.
std::vector<uint8_t> Report(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    // Bytes not named stay 0, so an unfilled slot reads as contact 0, lifted.
    std::vector<uint8_t> buffer(65, 0);
    for (const auto& b : bytes)
        buffer[size_t(b.first)] = b.second;
    return buffer;
}

// Padded to the full 65 bytes, so the parser may look past the bytes a case spells out without
// leaving the buffer.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> buffer(bytes);
    buffer.resize(65, 0);
    return buffer;
}

// Runs one report through the parser and reduces the points to comparable contacts. The caller
// owns the counters: new ones isolate a report, shared ones join packets into a frame. result,
// when given, also receives the count and the frame flags.
std::vector<Contact> Parse(const std::vector<uint8_t>& report, const Source& source, FrameCounters& counters,
                           ReportContacts* result = nullptr) {
    TouchPoint points[kMaxPointsPerReport];
    const ReportContacts parsed = ParseFrom(report, source, counters, points);
    if (result)
        *result = parsed;
    std::vector<Contact> contacts;
    // Entries from parsed.count on were not filled by this report and must not be read.
    for (int i = 0; i < parsed.count; ++i)
        contacts.push_back({points[i].ID, int(points[i].State), points[i].X, points[i].Y});
    return contacts;
}

struct SingleReportCase {
    const char* name;
    std::vector<uint8_t> report;
    Source context;
    std::vector<Contact> expected;
};

class SingleReportTest : public ::testing::TestWithParam<SingleReportCase> {};

// In the mouse-style forms byte 1 holds the state in bit 0 and the id from bit 2 up: 0x0D is
// contact 3, down, and 0x08 contact 2, lifted. In the two-contact form byte 17 is the count; with
// 1 there, the second contact's bytes are filled but not returned. On RS-232 bit 0x20 of the first
// byte makes the trailing letter count, C being contact 2; without it the contact is 0.
TEST_P(SingleReportTest, GivesTheContactsOfTheForm) {
    const SingleReportCase& c = GetParam();
    FrameCounters counters{};
    EXPECT_EQ(c.expected, Parse(c.report, c.context, counters));
}

// Y of a serial packet: bytes 3 and 4 hold 4 high and 7 low bits of the
// halved value; 0x02 0x00 is 256, doubled 512.
const std::vector<SingleReportCase> kSingleReports = {
    {"MouseReportWithStateAndId",
     Bytes({0x01, 0x0D, 0xFF, 0x0F, 0x00, 0x08}),
     Usb(SERIES_UNKNOWN, {1, 0, 0, 0}),
     {{3, 1, 4095, 2048}}},
    {"Report3UsesTheMouseShift",
     Bytes({0x03, 0x01, 0xFE, 0x1F, 0x00, 0x10}),
     Usb(SERIES_PCAP_4610, {2, 0, 0, 0}),
     {{0, 1, 4095, 2048}}},
    {"Report4FromSeries12ShiftsByTheFullMTouchShift",
     Bytes({0x04, 0x05, 0xFF, 0x7F, 0x00, 0x40}),
     Usb(SERIES_PCAP_4610, {0, 0, 3, 0}),
     {{1, 1, 4095, 2048}}},
    {"Report4FromSeries8IsUnshifted",
     Bytes({0x04, 0x05, 0xFF, 0x7F, 0x00, 0x40}),
     Usb(SERIES_OLM, {0, 0, 3, 0}),
     {{1, 1, 32767, 16384}}},
    {"Report2BelowSeries22IsAMouseReportWithTheDigitizerShift",
     Bytes({0x02, 0x08, 0xFE, 0x1F, 0x02, 0x00}),
     Usb(SERIES_PCAP_2490, {5, 2, 5, 5}),
     {{2, 0, 4095, 1}}},
    {"TwoContactFormWithOneContact",
     Report({{0, 0x04},
             {1, 1},
             {4, 2},
             {5, 0xFE},
             {6, 0x0F},
             {7, 0x00},
             {8, 0x08},
             {9, 1},
             {12, 5},
             {13, 0x10},
             {15, 0x20},
             {17, 1}}),
     Usb(SERIES_KRT_2900_B62NX, {0, 0, 2, 0}),
     {{2, 1, 2047, 1024}}},
    {"TwoContactFormWithBothContacts",
     Report({{0, 0x04},
             {1, 1},
             {4, 2},
             {5, 0xFE},
             {6, 0x0F},
             {7, 0x00},
             {8, 0x08},
             {9, 0},
             {12, 5},
             {13, 0x10},
             {15, 0x20},
             {17, 2}}),
     Usb(SERIES_KRT_2900_B62NX, {0, 0, 2, 0}),
     {{2, 1, 2047, 1024}, {5, 0, 8, 16}}},
    // A descriptor shift of 0 or -1 makes the count of these forms negative:
    // the coordinates pass unshifted instead of becoming 0.
    {"MouseShiftZeroTakesTheRawValue",
     Bytes({0x01, 0x01, 0x34, 0x02, 0x78, 0x06}),
     Usb(SERIES_UNKNOWN, {0, 0, 0, 0}),
     {{0, 1, 0x234, 0x678}}},
    {"MouseShiftMinusOneTakesTheRawValue",
     Bytes({0x01, 0x01, 0x34, 0x02, 0x78, 0x06}),
     Usb(SERIES_UNKNOWN, {-1, 0, 0, 0}),
     {{0, 1, 0x234, 0x678}}},
    {"TwoContactShiftZeroTakesTheRawValue",
     Report({{0, 0x04}, {1, 1}, {4, 0}, {5, 0x00}, {6, 0x08}, {7, 0x00}, {8, 0x04}, {17, 1}}),
     Usb(SERIES_KRT_2900_B62NX, {0, 0, 0, 0}),
     {{0, 1, 2048, 1024}}},
    {"Rs232MultiContactPacketNamesItsContactAndInvertsY",
     Bytes({0xA1, 0x0F, 0x7F, 0x02, 0x00, 'C'}),
     Serial(DEV_RS232),
     {{2, 1, 4094, 4094 - 512}}},
    {"Rs232PacketWithoutTheMultiContactBitIsContact0",
     Bytes({0x81, 0x00, 0x01, 0x02, 0x00, 'C'}),
     Serial(DEV_RS232),
     {{0, 1, 2, 4094 - 512}}},
    {"Ps2PacketIsContact0AndInvertsY",
     Bytes({0xA0, 0x00, 0x10, 0x02, 0x00, 'C'}),
     Serial(DEV_PS2),
     {{0, 0, 32, 4094 - 512}}},
    {"SerialFormOnUsbKeepsY", Bytes({0x81, 0x00, 0x10, 0x02, 0x00}), Usb(SERIES_UNKNOWN), {{0, 1, 32, 512}}},
    {"Report5IsIgnored", Bytes({0x05, 0x01, 0x10, 0x00, 0x10, 0x00}), Usb(SERIES_PCAP_4610), {}},
    {"Report7FIsIgnored", Bytes({0x7F, 0x01, 0x10, 0x00, 0x10, 0x00}), Usb(SERIES_PCAP_4610), {}},
    {"Report0IsIgnored", Bytes({0x00, 0x01, 0x10, 0x00, 0x10, 0x00}), Usb(SERIES_PCAP_4610), {}},
};

// Each form is listed as a test of its own, under the name from the table.
INSTANTIATE_TEST_SUITE_P(Forms, SingleReportTest, ::testing::ValuesIn(kSingleReports),
                         [](const auto& info) { return std::string(info.param.name); });

// Values are little-endian: 0x00 0x08 is 2048, and 0xF6 0xFF is 65526, which stands for a tilt of
// -10. The invert bit makes the point an eraser (bEraser), which is separate from the eraser
// switch bit, reported in the field eraser and clear here.
TEST(PenFormTest, InvertedPenIsTheEraserWithItsStatusBits) {
    // status 0x25: tip, invert, in range
    const auto report = Bytes({0x02, 0x25, 0x00, 0x08, 0x00, 0x04, 0x00, 0x02, 0xF6, 0xFF, 0x70, 0x17});
    TouchPoint points[kMaxPointsPerReport];
    FrameCounters counters{};
    ASSERT_EQ(1, ParseFrom(report, Usb(SERIES_PCAP_6000), counters, points).count);
    const TouchPoint& pen = points[0];
    EXPECT_EQ(0, pen.ID);
    EXPECT_EQ(1u, pen.State);
    EXPECT_EQ(2048, pen.X);
    EXPECT_EQ(1024, pen.Y);
    EXPECT_EQ(512, pen.Z);
    EXPECT_EQ(-10, pen.tilt_x);
    EXPECT_EQ(6000, pen.tilt_y);
    EXPECT_EQ(1, pen.bEraser);
    EXPECT_EQ(0, pen.bPen);
    EXPECT_EQ(1, pen.tip);
    EXPECT_EQ(1, pen.invert);
    EXPECT_EQ(1, pen.inrange);
    EXPECT_EQ(0, pen.eraser);
    EXPECT_EQ(0, pen.barrel);
}

// The reverse of the case above: the eraser switch is set, yet without the invert bit the point
// stays a pen. State follows the tip alone, so it is 0 in spite of full pressure.
TEST(PenFormTest, UprightPenWithBarrelAndEraserSwitches) {
    // status 0x2A: barrel, eraser switch, in range; tip up
    const auto report = Bytes({0x02, 0x2A, 0x10, 0x00, 0x20, 0x00, 0xFF, 0xFF});
    TouchPoint points[kMaxPointsPerReport];
    FrameCounters counters{};
    ASSERT_EQ(1, ParseFrom(report, Usb(SERIES_PCAP_2875), counters, points).count);
    EXPECT_EQ(0u, points[0].State);
    EXPECT_EQ(65535, points[0].Z) << "pressure is unsigned";
    EXPECT_EQ(1, points[0].bPen);
    EXPECT_EQ(0, points[0].bEraser);
    EXPECT_EQ(1, points[0].barrel);
    EXPECT_EQ(1, points[0].eraser);
    EXPECT_EQ(1, points[0].inrange);
}

// Values up to 6000 are kept; from 6001 on 65536 is subtracted, so 65526 gives -10 and 6001 gives
// -59535.
TEST(PenFormTest, TiltAbove6000StandsForANegativeValue) {
    EXPECT_EQ(-10, DecodeTilt(65526));
    EXPECT_EQ(6000, DecodeTilt(6000));
    EXPECT_EQ(-59535, DecodeTilt(6001));
    EXPECT_EQ(0, DecodeTilt(0));
}

// ---- multi-contact frames over several packets ----

struct Slot {
    // State comes before id here, as in the report bytes, while Contact lists the id first.
    int state, id, x, y;
};

// Builds report 0x06: the count in byte 1, then slots of ten bytes from byte 2 on, coordinates low
// byte first. A count of 0 marks a continuation packet. At most six slots fit the buffer; a
// seventh would be written past its end.
std::vector<uint8_t> Parallel(int count, std::initializer_list<Slot> slots) {
    std::vector<uint8_t> r(65, 0);
    r[0] = 0x06;
    r[1] = uint8_t(count);
    int k = 0;
    for (const Slot& s : slots) {
        uint8_t* base = &r[size_t(2 + 10 * k++)];
        base[0] = uint8_t(s.state);
        base[1] = uint8_t(s.id);
        base[2] = uint8_t(s.x), base[3] = uint8_t(s.x >> 8);
        base[4] = uint8_t(s.y), base[5] = uint8_t(s.y >> 8);
    }
    return r;
}

// Builds report 0x17, whose slots are 14 bytes long with Y at offset 6 instead of 4. Four slots
// fit; the last byte of a fifth would fall just outside the 65.
std::vector<uint8_t> Wide(int count, std::initializer_list<Slot> slots) {
    std::vector<uint8_t> r(65, 0);
    r[0] = 0x17;
    r[1] = uint8_t(count);
    int k = 0;
    for (const Slot& s : slots) {
        uint8_t* base = &r[size_t(2 + 14 * k++)];
        base[0] = uint8_t(s.state);
        base[1] = uint8_t(s.id);
        base[2] = uint8_t(s.x), base[3] = uint8_t(s.x >> 8);
        // Nonzero filler, so a parser that took Y from these bytes would return 0xEEEE and fail.
        base[4] = 0xEE, base[5] = 0xEE;  // not read
        base[6] = uint8_t(s.y), base[7] = uint8_t(s.y >> 8);
    }
    return r;
}

// Keeps order and duplicates, since the frame tests check which slots were taken and in what
// sequence.
std::vector<int> Ids(const std::vector<Contact>& contacts) {
    std::vector<int> ids;
    for (const Contact& c : contacts)
        ids.push_back(c.id);
    return ids;
}

// Keeps one set of counters across packets, as a frame needs: the first packet announces the
// total, and continuations, with count 0, are measured against what is still missing.
class MultiContactFrameTest : public ::testing::Test {
protected:
    std::vector<int> packet(const std::vector<uint8_t>& report) {
        return Ids(Parse(report, m_Context, m_Counters, &m_Last));
    }
    // Both counters at 0 is the state between frames; a leftover in either would make a later
    // continuation look as if it belonged somewhere.
    void expectNoFrameOpen() {
        EXPECT_EQ(0, m_Counters.TotalPtsCnt);
        EXPECT_EQ(0, m_Counters.RecvPtsCnt);
    }
    Source m_Context = Usb(SERIES_PCAP_4610, {0, 0, 0, 1});
    FrameCounters m_Counters{};
    ReportContacts m_Last{};
};

// The count of 3 stops the reading, so the empty slots behind the third contact do not show up as
// lifts of contact 0.
TEST_F(MultiContactFrameTest, ParallelFrameInOnePacketThenAStrayContinuation) {
    EXPECT_EQ((std::vector<int>{0, 1, 2}),
              packet(Parallel(3, {{1, 0, 100, 200}, {1, 1, 300, 400}, {1, 2, 500, 600}})));
    EXPECT_TRUE(m_Last.counted && m_Last.endsFrame);
    expectNoFrameOpen();
    // A continuation with no frame in progress belongs to none: its slots,
    // empty ones reading as contact 0 lifted, are not handed on.
    EXPECT_EQ((std::vector<int>{}), packet(Parallel(0, {{0, 4, 100, 100}})));
    EXPECT_FALSE(m_Last.endsFrame);
    expectNoFrameOpen();
}

// The two contacts look valid but no total was announced, so they are dropped and the counters
// stay untouched.
TEST_F(MultiContactFrameTest, ContinuationWhoseFirstPacketWasLostIsDropped) {
    EXPECT_EQ((std::vector<int>{}), packet(Wide(0, {{1, 4, 90, 100}, {1, 5, 110, 120}})));
    expectNoFrameOpen();
    // The next frame is counted as usual.
    EXPECT_EQ((std::vector<int>{0}), packet(Wide(1, {{1, 0, 10, 20}})));
    EXPECT_TRUE(m_Last.endsFrame);
}

// One contact that checks the values instead of the ids: 4094 >> 1 is 2047 and 3 >> 1 is 1, the
// lost bit being cut off, not rounded.
TEST_F(MultiContactFrameTest, ParallelSlotsCarryTheirCoordinatesShifted) {
    m_Context.shifts.ParallelResolShift = 2;  // count 1
    FrameCounters counters{};
    EXPECT_EQ((std::vector<Contact>{{7, 1, 2047, 1}}),
              Parse(Parallel(1, {{1, 7, 4094, 3}}), m_Context, counters));
}

// Four of the six announced contacts fit the first packet, so the continuation yields 6 - 4 = 2
// and its empty slots are ignored. Contact 5 is lifted and still counts towards the total.
TEST_F(MultiContactFrameTest, WideFrameOfSixContactsOverTwoPackets) {
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}),
              packet(Wide(6, {{1, 0, 10, 20}, {1, 1, 30, 40}, {1, 2, 50, 60}, {1, 3, 70, 80}})));
    EXPECT_EQ(6, m_Counters.TotalPtsCnt);
    EXPECT_EQ(4, m_Counters.RecvPtsCnt);
    EXPECT_FALSE(m_Last.endsFrame);
    EXPECT_EQ((std::vector<int>{4, 5}), packet(Wide(0, {{1, 4, 90, 100}, {0, 5, 110, 120}})));
    EXPECT_TRUE(m_Last.endsFrame);
    expectNoFrameOpen();
}

TEST_F(MultiContactFrameTest, WideSlotsSkipTheBytesBetweenXAndY) {
    FrameCounters counters{};
    EXPECT_EQ((std::vector<Contact>{{3, 1, 4000, 1234}}),
              Parse(Wide(1, {{1, 3, 4000, 1234}}), m_Context, counters));
}

// Ten contacts arrive as 4 + 4 + 2, so the middle packet must neither end the frame nor restart
// the count.
TEST_F(MultiContactFrameTest, TenContactsOverThreeWidePackets) {
    EXPECT_EQ(4u, packet(Wide(10, {{1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}, {1, 3, 1, 1}})).size());
    EXPECT_EQ(4u, packet(Wide(0, {{1, 4, 1, 1}, {1, 5, 1, 1}, {1, 6, 1, 1}, {1, 7, 1, 1}})).size());
    EXPECT_EQ((std::vector<int>{8, 9}), packet(Wide(0, {{1, 8, 1, 1}, {1, 9, 1, 1}})));
    expectNoFrameOpen();
}

// Reading stops at id 0xFF: contact 2 behind it is not taken, and the frame closes although only
// one of four contacts arrived. Left open, it would claim the slots of a later continuation.
TEST_F(MultiContactFrameTest, InvalidContactIdEndsThePacketAndTheFrame) {
    EXPECT_EQ((std::vector<int>{0}), packet(Parallel(4, {{1, 0, 1, 1}, {1, 0xFF, 1, 1}, {1, 2, 1, 1}})));
    EXPECT_TRUE(m_Last.endsFrame) << "what the frame brought so far is sent";
    expectNoFrameOpen();
}

// With a limit of 2 the ids 0 and 1 are valid, and 2 is the first that is not.
TEST_F(MultiContactFrameTest, IdAtTheContactLimitIsInvalid) {
    m_Context.contactLimit = 2;
    EXPECT_EQ((std::vector<int>{1}), packet(Parallel(2, {{1, 1, 1, 1}, {1, 2, 1, 1}})));
    expectNoFrameOpen();
}

// Five of eight contacts have come, so three are still due when a packet with its own count
// arrives. cutsOpenFrame tells the caller that the earlier contacts have to go out before the new
// ones.
TEST_F(MultiContactFrameTest, NewFrameBeforeTheLastCompletedIsCountedOnItsOwn) {
    packet(Parallel(8, {{1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}, {1, 3, 1, 1}, {1, 4, 1, 1}}));
    EXPECT_EQ(8, m_Counters.TotalPtsCnt);
    EXPECT_FALSE(m_Last.cutsOpenFrame);
    // The next first packet ends the old frame, which lost its last packets;
    // the new one is counted, so its empty slots are no contacts.
    EXPECT_EQ((std::vector<int>{0, 1}), packet(Parallel(2, {{1, 0, 1, 1}, {1, 1, 1, 1}})));
    EXPECT_TRUE(m_Last.cutsOpenFrame);
    EXPECT_TRUE(m_Last.endsFrame);
    expectNoFrameOpen();
}

// The count sits in the report itself, so each such report both begins and ends its frame, with
// one contact or with two.
TEST_F(MultiContactFrameTest, TwoContactReportIsAFrameOfItsOwn) {
    m_Context = Usb(SERIES_KRT_2900_B62NX, {0, 0, 2, 0});
    for (uint8_t count : {1, 2}) {
        SCOPED_TRACE(count);
        const auto report = Report({{0, 0x04}, {1, 1}, {4, 0}, {9, 1}, {12, 1}, {17, count}});
        EXPECT_EQ(size_t(count), packet(report).size());
        EXPECT_TRUE(m_Last.counted && m_Last.endsFrame);
    }
    // A form without a count leaves the frame to the emitters.
    packet(Bytes({0x01, 0x01, 0x10, 0x00, 0x10, 0x00}));
    EXPECT_FALSE(m_Last.counted);
}

// The limit restricts ids, not the announced count: all four slots are read, and the frame stays
// open for the fifth contact.
TEST_F(MultiContactFrameTest, CountAboveTheLimitIsProcessedAllTheSame) {
    m_Context.contactLimit = 2;
    // The empty slots behind the two contacts read as contact 0 lifted.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 0}), packet(Wide(5, {{1, 0, 1, 1}, {1, 1, 1, 1}})));
    EXPECT_EQ(5, m_Counters.TotalPtsCnt);
    EXPECT_EQ(4, m_Counters.RecvPtsCnt);
}

// 0xFFFF has to stay positive: as a signed 16-bit value it would be -1 and shift to -1 instead of
// 4095. Zero and negative counts return the value as it is, since C++ does not define a shift by a
// negative count.
TEST(ShiftCoordinateTest, ShiftsUnsigned16BitValues) {
    EXPECT_EQ(4095, ShiftCoordinate(0xFFFF, 4));
    EXPECT_EQ(0xFFFF, ShiftCoordinate(0xFFFF, 0));
    EXPECT_EQ(0xFFFF, ShiftCoordinate(0xFFFF, -2));
    EXPECT_EQ(0, ShiftCoordinate(0xFFFF, 16));
}

}  // namespace
