// Touch keys: key reports to key events on the touch device.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "ReportFixture.h"
#include "protocol/Series.h"
#include "report/Emitters.h"
#include "report/VirtualKeys.h"

namespace {

TEST(VKeyReportTest, Series22CarriesStateAndIndexOneByteEarlier) {
    const uint8_t pcap6000[] = {0x03, 0x04, 0x2F, 0x01, 0x07, 0x00};
    const uint8_t other[] = {0x03, 0x05, 0x36, 0x2F, 0x01, 0x07};
    const VKeyReport a = DecodeVKeyReport(pcap6000, SERIES_PCAP_6000);
    const VKeyReport b = DecodeVKeyReport(other, SERIES_PCAP_4610);
    EXPECT_EQ(1, a.pressed);
    EXPECT_EQ(7, a.keyIndex);
    EXPECT_EQ(1, b.pressed);
    EXPECT_EQ(7, b.keyIndex);
    // Read with the other series' positions, the state byte becomes the index.
    EXPECT_EQ(1, DecodeVKeyReport(other, SERIES_PCAP_6000).keyIndex);
    EXPECT_EQ(0, DecodeVKeyReport(pcap6000, SERIES_PCAP_4610).keyIndex);
}

// A sequence of press (1) and release (0) reports of one key and what each
// sends: 'D' key-down, 'U' key-up, '.' nothing.
struct StepCase {
    const char* name;
    int reportMod;
    std::vector<int> reports;
    std::string expected;
};

class VKeyStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(VKeyStepTest, SendsKeysByTheReportMod) {
    const StepCase& c = GetParam();
    uint16_t counters[kVKeyCount] = {};
    std::string sent;
    for (int pressed : c.reports) {
        switch (VKeyStep(counters, 3, pressed, c.reportMod)) {
            case VKeyAction::Down:
                sent += 'D';
                break;
            case VKeyAction::Up:
                sent += 'U';
                break;
            case VKeyAction::None:
                sent += '.';
                break;
        }
    }
    EXPECT_EQ(c.expected, sent);
}

const std::vector<StepCase> kSteps = {
    {"EveryPressReportWithMod1", 1, {1, 1, 1, 0}, "DDDU"},
    {"ThirdAndSixthWithMod3", 3, {1, 1, 1, 1, 1, 1, 0}, "..D..DU"},
    {"ShortTouchCountsTowardTheNextPress", 3, {1, 1, 0, 1, 0}, "...DU"},
    {"ReleaseAfterTheKeyUpSendsNothing", 1, {1, 0, 0}, "DU."},
    // A mod of 0 or below would divide by zero or never match: it acts as 1.
    {"ModZeroActsAsOne", 0, {1, 1, 0}, "DDU"},
    {"NegativeModActsAsOne", -4, {1, 0}, "DU"},
};

INSTANTIATE_TEST_SUITE_P(Counters, VKeyStepTest, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VKeyStepTest, KeyUpClearsOnlyItsOwnCounter) {
    uint16_t counters[kVKeyCount] = {};
    VKeyStep(counters, 1, 1, 3);
    VKeyStep(counters, 2, 1, 3);
    VKeyStep(counters, 2, 1, 3);
    VKeyStep(counters, 2, 1, 3);
    EXPECT_EQ(VKeyAction::Up, VKeyStep(counters, 2, 0, 3));
    for (int i = 0; i < kVKeyCount; ++i)
        EXPECT_EQ(i == 1 ? 1 : 0, counters[i]) << "key " << i;
}

TEST(VKeyStepTest, CounterWrapsAt16Bits) {
    uint16_t counters[kVKeyCount] = {};
    counters[0] = 65535;
    EXPECT_EQ(VKeyAction::Down, VKeyStep(counters, 0, 1, 2));
    EXPECT_EQ(0, counters[0]);
}

class VirtualKeyDeviceTest : public ReportDeviceTest {
protected:
    void SetUp() override {
        ReportDeviceTest::SetUp();
        dev().m_Series = SERIES_PCAP_4610;
        param().VKeyTable[3] = 158;  // BACK
    }
    void keyReport(int index, int pressed) {
        const uint8_t packet[64] = {0x03, 0x05, 0x36, 0x2F, uint8_t(pressed), uint8_t(index)};
        dev().ParseVKEYData(packet);
    }
};

TEST_F(VirtualKeyDeviceTest, EachPressReportSendsKeyDownAndReleaseSendsKeyUp) {
    keyReport(3, 1);
    keyReport(3, 1);
    keyReport(3, 0);
    EXPECT_EQ((std::vector<std::string>{
                  "EV_KEY KEY_BACK 1\nEV_SYN SYN_REPORT 0\n",
                  "EV_KEY KEY_BACK 1\nEV_SYN SYN_REPORT 0\n",
                  "EV_KEY KEY_BACK 0\nEV_SYN SYN_REPORT 0\n",
              }),
              touchWrites());
    EXPECT_EQ(0, dev().m_Report.Uinput.VKeyPressCount[3]);
}

TEST_F(VirtualKeyDeviceTest, ReportModThreeSendsOnTheThirdReport) {
    param().VKEYReportMod = 3;
    keyReport(3, 1);
    keyReport(3, 1);
    keyReport(3, 0);
    EXPECT_TRUE(touchWrites().empty());
    EXPECT_EQ(2, dev().m_Report.Uinput.VKeyPressCount[3]);
    keyReport(3, 1);
    EXPECT_EQ(1u, touchWrites().size()) << "the earlier reports counted toward this press";
}

TEST_F(VirtualKeyDeviceTest, UnmappedKeysAndIndicesAboveNineSendNothing) {
    keyReport(4, 1);
    keyReport(10, 1);
    keyReport(255, 1);
    EXPECT_TRUE(touchWrites().empty());
    for (int i = 0; i < kVKeyCount; ++i)
        EXPECT_EQ(0, dev().m_Report.Uinput.VKeyPressCount[i]);
}

// uinput takes the time of every event itself; the touch frame and the key
// events after it go out with a zero time (a stamp from user space would be
// dropped, or mistaken for one on the monotonic clock by newer kernels).
TEST_F(VirtualKeyDeviceTest, TouchAndKeyEventsLeaveTheTimeToTheKernel) {
    processContact(0, 100, 100);
    keyReport(3, 1);
    struct input_event events[kFrameCapacity];
    int writes = 0;
    ssize_t n;
    while ((n = recv(m_TouchReader, events, sizeof(events), MSG_DONTWAIT)) > 0) {
        ASSERT_EQ(0, n % ssize_t(sizeof(events[0])));
        ++writes;
        for (ssize_t i = 0; i < n / ssize_t(sizeof(events[0])); ++i) {
            EXPECT_EQ(0, events[i].input_event_sec) << "write " << writes << " event " << i;
            EXPECT_EQ(0, events[i].input_event_usec) << "write " << writes << " event " << i;
        }
    }
    EXPECT_EQ(2, writes) << "the touch frame and the key press";
}

}  // namespace
