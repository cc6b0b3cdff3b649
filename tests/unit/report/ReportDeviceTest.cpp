// Points through the device's pipeline to the events its virtual devices
// receive, checked against the recorded streams in streams/.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ReportFixture.h"
#include "daemon/Environment.h"
#include "protocol/Series.h"

namespace {

class SlotProtocolTest : public ReportDeviceTest {};

TEST_F(SlotProtocolTest, TwoFingersDownAndMoving) {
    processContact(0, 100, 200);
    processContact(1, 300, 400);
    processContact(0, 110, 210);
    processContact(1, 310, 410);
    processContact(0, 120, 220);
    expectTouchStream("two_fingers_slot.events");
    EXPECT_TRUE(penWrites().empty());
}

TEST_F(SlotProtocolTest, LiftFreesItsSlot) {
    processContact(0, 100, 200);
    processContact(1, 300, 400);
    touchWrites();
    processLift(0, 100, 200);
    processContact(1, 310, 410);
    processContact(1, 320, 420);
    expectTouchStream("lift_frees_slot.events");
    EXPECT_EQ(0xFFFFFFFFu, dev().m_SlotPoint[0].State);
}

TEST_F(SlotProtocolTest, ContactAtTheLimitIsDroppedBeforeAnyStage) {
    param().SupportPoints = 2;
    param().Direction = 1;
    processContact(2, 100, 200);
    EXPECT_TRUE(touchWrites().empty());
    EXPECT_EQ(0xFFFFFFFFu, dev().m_SlotPoint[2].State);

    // SupportPoints above the table size is capped at 20.
    param().SupportPoints = 40;
    processContact(20, 100, 200);
    EXPECT_TRUE(touchWrites().empty());
    processContact(19, 100, 200);
    EXPECT_EQ(1u, touchWrites().size());
}

TEST_F(SlotProtocolTest, RestingFingerSendsNothingUntilItMoves) {
    param().HoldFilterEnable = 1;
    param().HoldRange = 20;
    processContact(0, 1000, 1000);
    EXPECT_EQ(1u, touchWrites().size());
    for (int jitter : {5, -5, 4, -3, 5}) {
        processContact(0, 1000 + jitter, 1000 - jitter);
        processContact(0, 1000 - jitter, 1000 + jitter);
    }
    EXPECT_TRUE(touchWrites().empty());
    processContact(0, 1020, 1000);
    EXPECT_EQ(1u, touchWrites().size());
    processLift(0, 1021, 1000);
    EXPECT_EQ(1u, touchWrites().size()) << "a lift always passes";
}

TEST_F(SlotProtocolTest, ReleaseAllContactsLiftsEveryFingerStillDown) {
    processContact(0, 100, 200);
    processContact(1, 300, 400);
    processContact(2, 500, 600);
    processLift(2, 500, 600);
    touchWrites();
    dev().ReleaseAllContacts();
    expectTouchStream("release_two_fingers.events");
    dev().ReleaseAllContacts();
    EXPECT_TRUE(touchWrites().empty()) << "nothing is left down";
}

TEST_F(SlotProtocolTest, ReportsOfAControllerReachTheScreenScaled) {
    dev().m_Series = SERIES_PCAP_4610;
    param().ResolX = 1920;
    param().ResolY = 1080;
    processReport({0x06, 1, 1, 3, 0xFF, 0x0F, 0x00, 0x08});
    ASSERT_EQ((std::vector<std::string>{"EV_ABS ABS_MT_SLOT 3\n"
                                        "EV_ABS ABS_MT_TRACKING_ID 3\n"
                                        "EV_ABS ABS_MT_TOOL_TYPE 0\n"
                                        "EV_ABS ABS_MT_POSITION_X 1920\n"
                                        "EV_ABS ABS_MT_POSITION_Y 540\n"
                                        "EV_SYN SYN_REPORT 0\n"}),
              touchWrites());
}

TEST_F(SlotProtocolTest, TenContactFrameOverThreePacketsEndsWithOneWritePerFrame) {
    dev().m_Series = SERIES_PCAP_4610;
    auto wide = [](int count, int first, int n) {
        uint8_t r[65] = {0x17, uint8_t(count)};
        for (int k = 0; k < n; ++k) {
            uint8_t* s = r + 2 + 14 * k;
            s[0] = 1;
            s[1] = uint8_t(first + k);
            s[2] = uint8_t(10 * (first + k));
            s[6] = 50;
        }
        std::vector<uint8_t> v(r, r + 65);
        return v;
    };
    auto frame = [&] {
        dev().ParsePointPacket(wide(10, 0, 4).data());
        dev().ParsePointPacket(wide(0, 4, 4).data());
        dev().ParsePointPacket(wide(0, 8, 2).data());
    };
    // The first frame puts every contact down: one state change, one write each.
    frame();
    EXPECT_EQ(10u, touchWrites().size());
    // From then on a frame is written whole, once, when contact 0 of the
    // next frame arrives; the other nine wait in their slots.
    for (int i = 0; i < 2; ++i) {
        frame();
        const auto writes = touchWrites();
        ASSERT_EQ(1u, writes.size());
        EXPECT_EQ(10u * 5 + 1, size_t(std::count(writes[0].begin(), writes[0].end(), '\n')));
    }
}

class TypeAProtocolTest : public ReportDeviceTest {
protected:
    void SetUp() override {
        ReportDeviceTest::SetUp();
        param().EventType = 4;
    }
};

TEST_F(TypeAProtocolTest, LastFingerLiftedThenTheEmptyFrame) {
    processContact(0, 100, 200);
    processLift(0, 100, 200);
    expectTouchStream("type_a_last_lift.events");
}

TEST_F(TypeAProtocolTest, ReleasedContactIsReportedWhereItWasLastSent) {
    // m_LastPoint holds the scaled position that was sent; the lift must not
    // scale it a second time.
    param().ResolX = 1920;
    param().ResolY = 1080;
    processContact(0, 4095, 4095);
    touchWrites();
    dev().ReleaseAllContacts();
    EXPECT_EQ((std::vector<std::string>{"EV_ABS ABS_MT_POSITION_X 1920\n"
                                        "EV_ABS ABS_MT_POSITION_Y 1080\n"
                                        "EV_SYN SYN_MT_REPORT 0\n"
                                        "EV_SYN SYN_REPORT 0\n"
                                        "EV_SYN SYN_MT_REPORT 0\n"
                                        "EV_SYN SYN_REPORT 0\n"}),
              touchWrites());
}

class PenDeviceTest : public ReportDeviceTest {
protected:
    void SetUp() override {
        ReportDeviceTest::SetUp();
        dev().m_Series = SERIES_PCAP_6000;
    }
};

TEST_F(PenDeviceTest, PenHovering) {
    processReport({0x02, 0x20, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0xF6, 0xFF, 0x14, 0x00});
    expectPenStream("pen_hover.events");
    EXPECT_TRUE(touchWrites().empty());
}

TEST_F(PenDeviceTest, EraserLiftedWithPressureZero) {
    processReport({0x02, 0x2D, 0x00, 0x08, 0x00, 0x04, 0x2C, 0x01});
    processReport({0x02, 0x24, 0x02, 0x08, 0x06, 0x04, 0x00, 0x00});
    expectPenStream("eraser_lift.events");
}

TEST_F(PenDeviceTest, PenOnAndroid2IsATrackedContactOnTheTouchDevice) {
    AndroidVersionMajor = 2;
    processReport({0x02, 0x21, 0x00, 0x08, 0x00, 0x04, 0x00, 0x01});
    expectTouchStream("pen_android2.events");
    EXPECT_TRUE(penWrites().empty());
}

TEST_F(PenDeviceTest, PenKeepsControllerUnitsOnItsOwnAxis) {
    // ResolX sets the range of the touch device's X axis only; the pen
    // device declares 0..4095, so a pen at the right edge must stay 4095.
    param().ResolX = 1920;
    processReport({0x02, 0x21, 0xFF, 0x0F, 0x00, 0x04, 0x00, 0x01});
    const auto writes = penWrites();
    ASSERT_EQ(1u, writes.size());
    EXPECT_NE(std::string::npos, writes[0].find("EV_ABS ABS_X 4095\n")) << writes[0];
}

TEST_F(PenDeviceTest, PenOnAndroid2IsScaledLikeEveryTouch) {
    AndroidVersionMajor = 2;
    param().ResolX = 1920;
    processReport({0x02, 0x21, 0xFF, 0x0F, 0x00, 0x04, 0x00, 0x01});
    const auto writes = touchWrites();
    ASSERT_EQ(1u, writes.size());
    EXPECT_NE(std::string::npos, writes[0].find("EV_ABS ABS_MT_POSITION_X 1920\n")) << writes[0];
}

// ReleaseAllContacts runs on the main thread while the device thread may
// still be handing on points; the two are serialised per device, so every
// write the system sees is a whole frame and the tables stay consistent.
TEST(ReleaseAllContactsThreadTest, LiftsFromTheMainThreadInterleaveOnlyBetweenReports) {
    ReportRecord record;
    CDeviceObject& dev = record.device();
    dev.m_Series = SERIES_PCAP_4610;
    dev.DevParam.VKeyTable[3] = 158;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
    dev.m_fdUinput = pair[0];
    const int saved = AndroidVersionMajor;
    AndroidVersionMajor = 9;

    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::atomic<int> frames{0};
    std::thread reader([&] {
        struct input_event events[256];
        for (;;) {
            struct pollfd p = {pair[1], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                if (done)
                    return;
                continue;
            }
            const ssize_t got = recv(pair[1], events, sizeof(events), 0);
            if (got <= 0)
                return;
            const size_t n = size_t(got) / sizeof(events[0]);
            if (n == 0 || events[n - 1].type != EV_SYN || events[n - 1].code != SYN_REPORT)
                partial++;
            frames++;
        }
    });
    std::thread device([&] {
        for (int i = 0; i < 2000; ++i) {
            uint8_t report[65] = {0x06, 2, 1, 0, uint8_t(i), 0x01,       0x10, 0x02, 0,
                                  0,    0, 0, 1, 1,          uint8_t(i), 0x02, 0x20, 0x03};
            dev.ParsePointPacket(report);
            const uint8_t key[8] = {0x03, 0x05, 0x36, 0x2F, uint8_t(i & 1), 3};
            dev.ParseVKEYData(key);
        }
    });
    for (int i = 0; i < 200; ++i)
        dev.ReleaseAllContacts();
    device.join();
    dev.ReleaseAllContacts();
    for (int i = 0; i < kMaxContacts; ++i)
        EXPECT_NE(1u, dev.m_LastPoint[i].State) << "contact " << i << " left down";
    done = true;
    reader.join();
    AndroidVersionMajor = saved;
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(0, partial.load());
    EXPECT_GT(frames.load(), 0);
}

}  // namespace
