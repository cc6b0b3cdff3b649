// Points through the device's pipeline to the events its virtual devices
// receive, checked against the recorded streams in streams/.
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "ReportFixture.h"
#include "base/EnvironmentValues.h"
#include "common/LogCapture.h"
#include "protocol/Series.h"
#include "report/UinputDevice.h"

namespace {

// Feeds contacts and raw reports to a device record and compares the events read back from its
// touch and pen devices with recorded streams or literal text. The write helpers return what came
// out since they were last asked, so a bare call to one throws away the output of a test's
// preparation. Tests that change EventType or AndroidVersionMajor call DecideEventProtocol before
// they send points. Later groups let writes fail, compare events with the declared capabilities,
// and release contacts from a second thread.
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
    // A State of 0xFFFFFFFF marks a slot that holds no contact.
    EXPECT_EQ(0xFFFFFFFFu, dev().m_Report.Contacts.SlotPoint[0].State);
}

TEST_F(SlotProtocolTest, ContactAtTheLimitIsDroppedBeforeAnyStage) {
    // Contact numbers start at 0, so with two supported points contact 2 is the first one too
    // many.
    param().SupportPoints = 2;
    param().Direction = 1;
    processContact(2, 100, 200);
    EXPECT_TRUE(touchWrites().empty());
    EXPECT_EQ(0xFFFFFFFFu, dev().m_Report.Contacts.SlotPoint[2].State);

    // SupportPoints above the table size is capped at 20.
    param().SupportPoints = 40;
    // Contact 20 would lie past the end of a table of 20 although the setting allows 40; 19 is the
    // last that fits.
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
    // Each point stays within 5 units of the first on both axes, well inside the range of 20.
    for (int jitter : {5, -5, 4, -3, 5}) {
        processContact(0, 1000 + jitter, 1000 - jitter);
        processContact(0, 1000 - jitter, 1000 + jitter);
    }
    EXPECT_TRUE(touchWrites().empty());
    // Exactly 20 units from the place last sent: a distance equal to HoldRange already counts as a
    // move.
    processContact(0, 1020, 1000);
    EXPECT_EQ(1u, touchWrites().size());
    // One unit from the place last sent, which would hold back a move but must not hold back a
    // lift.
    processLift(0, 1021, 1000);
    EXPECT_EQ(1u, touchWrites().size()) << "a lift always passes";
}

TEST_F(SlotProtocolTest, ReleaseAllContactsLiftsEveryFingerStillDown) {
    processContact(0, 100, 200);
    processContact(1, 300, 400);
    processContact(2, 500, 600);
    // Contact 2 is already up, so the release below has only contacts 0 and 1 to lift.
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
    // Coordinates come low byte first: X is 0x0FFF = 4095, which scales to the full 1920, and Y is
    // 0x0800 = 2048, which gives 2048·1080/4095 = 540. The 3 before them is the contact number,
    // and the slot and tracking number follow it.
    processReport({0x06, 1, 1, 3, 0xFF, 0x0F, 0x00, 0x08});
    ASSERT_EQ((std::vector<std::string>{"EV_ABS ABS_MT_SLOT 3\n"
                                        "EV_ABS ABS_MT_TRACKING_ID 3\n"
                                        "EV_ABS ABS_MT_TOOL_TYPE 0\n"
                                        "EV_ABS ABS_MT_POSITION_X 1920\n"
                                        "EV_ABS ABS_MT_POSITION_Y 540\n"
                                        "EV_SYN SYN_REPORT 0\n"}),
              touchWrites());
}

TEST_F(SlotProtocolTest, TenContactFrameOverThreePacketsIsOneWriteRightAfterItsLastPacket) {
    dev().m_Series = SERIES_PCAP_4610;
    // Builds one packet of a frame: count is the frame's number of contacts, first the number of
    // this packet's first contact and n how many it carries. Only the first packet of a frame
    // gives the count, here 10; the two that continue it give 0.
    auto wide = [](int count, int first, int n, int x) {
        uint8_t r[65] = {0x17, uint8_t(count)};
        for (int k = 0; k < n; ++k) {
            // Contacts take 14 bytes each from offset 2, so four of them end at byte 57 and fit
            // the 65-byte report.
            uint8_t* s = r + 2 + 14 * k;
            s[0] = 1;
            s[1] = uint8_t(first + k);
            s[2] = uint8_t(x + 10 * (first + k));
            s[6] = 50;
        }
        std::vector<uint8_t> v(r, r + 65);
        return v;
    };
    // Every frame, the first that puts all ten contacts down included, is
    // written once, whole, when its last packet has arrived.
    for (int x : {0, 1, 2}) {
        SCOPED_TRACE(x);
        dev().ParsePointPacket(wide(10, 0, 4, x).data());
        dev().ParsePointPacket(wide(0, 4, 4, x).data());
        EXPECT_TRUE(touchWrites().empty());
        dev().ParsePointPacket(wide(0, 8, 2, x).data());
        const auto writes = touchWrites();
        ASSERT_EQ(1u, writes.size());
        // Five lines for each of the ten contacts and one closing SYN_REPORT make 51, so a contact
        // missing from the write or a second frame inside it would show.
        EXPECT_EQ(10u * 5 + 1, size_t(std::count(writes[0].begin(), writes[0].end(), '\n')));
        // X is x + 10 times the contact number. As x changes with each frame, a position left over
        // from the frame before would not match.
        EXPECT_NE(std::string::npos, writes[0].find("ABS_MT_POSITION_X " + std::to_string(x + 90) + "\n"))
            << "contact 9 as this frame has it";
    }
}

class TypeAProtocolTest : public ReportDeviceTest {
protected:
    // The base class prepares the device first. The protocol is then decided again, because the
    // new EventType has to be in place when that is done.
    void SetUp() override {
        ReportDeviceTest::SetUp();
        param().EventType = 4;
        dev().DecideEventProtocol();
    }
};

TEST_F(TypeAProtocolTest, LastFingerLiftedThenTheEmptyFrame) {
    processContact(0, 100, 200);
    processLift(0, 100, 200);
    expectTouchStream("type_a_last_lift.events");
}

TEST_F(TypeAProtocolTest, ReleasedContactIsReportedWhereItWasLastSent) {
    // m_Report.Contacts.LastPoint holds the scaled position that was sent; the lift must not
    // scale it a second time.
    param().ResolX = 1920;
    param().ResolY = 1080;
    processContact(0, 4095, 4095);
    touchWrites();
    dev().ReleaseAllContacts();
    // Two frames are expected: one with the contact at its last place, then one with an empty
    // SYN_MT_REPORT, which tells a type A reader that no contact is left. Scaled twice, X would be
    // 1920·1920/4095, about 900.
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
    // X is 0x0800 = 2048 and Y is 0x0400 = 1024. Flag 0x20 without 0x01, and no pressure, is a pen
    // in range that does not touch. Four more bytes follow the pressure here, unlike in the other
    // pen reports.
    processReport({0x02, 0x20, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0xF6, 0xFF, 0x14, 0x00});
    expectPenStream("pen_hover.events");
    EXPECT_TRUE(touchWrites().empty());
}

TEST_F(PenDeviceTest, EraserLiftedWithPressureZero) {
    processReport({0x02, 0x2D, 0x00, 0x08, 0x00, 0x04, 0x2C, 0x01});
    // Bits 0x01 and 0x08 of the flags are gone but 0x20 is still set, so the eraser has left the
    // glass without leaving the range. The place moves by 2 units on each axis as well.
    processReport({0x02, 0x24, 0x02, 0x08, 0x06, 0x04, 0x00, 0x00});
    expectPenStream("eraser_lift.events");
}

TEST_F(PenDeviceTest, PenOnAndroid2IsATrackedContactOnTheTouchDevice) {
    AndroidVersionMajor = 2;
    // The version is a global that the protocol choice depends on, so it is set before the choice
    // is made again.
    dev().DecideEventProtocol();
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
    dev().DecideEventProtocol();
    param().ResolX = 1920;
    // The same report as in the test before, X = 0x0FFF = 4095. Here the pen goes out on the touch
    // device, whose X axis ends at ResolX, so 1920 is right.
    processReport({0x02, 0x21, 0xFF, 0x0F, 0x00, 0x04, 0x00, 0x01});
    const auto writes = touchWrites();
    ASSERT_EQ(1u, writes.size());
    EXPECT_NE(std::string::npos, writes[0].find("EV_ABS ABS_MT_POSITION_X 1920\n")) << writes[0];
}

// Pen reports of the form 0x02: flags, X, Y and pressure.
const std::vector<uint8_t> kPenHover = {0x02, 0x20, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00};
// The pressure is 0x012C = 300, low byte first.
const std::vector<uint8_t> kPenTouch = {0x02, 0x21, 0x00, 0x08, 0x00, 0x04, 0x2C, 0x01};
const std::vector<uint8_t> kEraserTouch = {0x02, 0x2D, 0x00, 0x08, 0x00, 0x04, 0x2C, 0x01};
const std::vector<uint8_t> kPenGone = {0x02, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00};
// In range with the barrel button held; out of range with it still held.
const std::vector<uint8_t> kPenHoverButton = {0x02, 0x22, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00};
// The flags are not zero although the range bit 0x20 is gone: the button bit 0x02 remains, so a
// check for empty flags would not see this pen as away.
const std::vector<uint8_t> kPenGoneButtonHeld = {0x02, 0x02, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00};

class ReleaseWithPenTest : public PenDeviceTest {
protected:
    // Passes the bytes straight to ParsePointPacket in a zeroed buffer of 65 bytes, so whatever
    // the parser reads after a short report is 0.
    void processReport(const std::vector<uint8_t>& bytes) {
        uint8_t buffer[65] = {};
        std::copy(bytes.begin(), bytes.end(), buffer);
        dev().ParsePointPacket(buffer);
    }
};

// The controller goes away while its pen was in use: the fingers the touch
// device shows down are lifted, a pen the pen device shows in range leaves,
// and nothing else is sent (no finger tap at the pen's place).
TEST_F(ReleaseWithPenTest, FingersLiftedAndPenTakenOutOfRange) {
    struct Case {
        const char* what;
        int eventType;
        bool fingerDown;
        std::vector<std::vector<uint8_t>> pen;
        const char* touchStream;  // nullptr: nothing on the touch device
        // False only where the pen came and left with all its flags clear, so that nothing remains
        // to be taken back. A pen that left with its button bit set still needs the release.
        bool penReleased;
    } cases[] = {
        {"finger down, then the pen hovers", 2, true, {kPenHover}, "release_finger_beside_pen.events", true},
        {"type A, the pen touches", 4, false, {kPenTouch}, nullptr, true},
        {"the eraser touches", 2, false, {kEraserTouch}, nullptr, true},
        {"finger down, the pen came and left",
         2,
         true,
         {kPenHover, kPenGone},
         "release_finger_beside_pen.events",
         false},
        {"the pen hovers with its button held", 2, false, {kPenHoverButton}, nullptr, true},
        {"the pen left with its button still held", 2, false, {kPenHover, kPenGoneButtonHeld}, nullptr, true},
    };
    // One device serves all the cases in turn, so each must end with no contact down and no pen in
    // range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        param().EventType = c.eventType;
        dev().DecideEventProtocol();
        if (c.fingerDown)
            processContact(0, 100, 200);
        for (const auto& report : c.pen)
            processReport(report);
        // Drops the events of the preparation, so that the comparisons below see only what the
        // release writes.
        touchWrites();
        penWrites();
        dev().ReleaseAllContacts();
        if (c.touchStream)
            expectTouchStream(c.touchStream);
        else
            EXPECT_TRUE(touchWrites().empty());
        if (c.penReleased)
            expectPenStream("pen_out_of_range.events");
        else
            EXPECT_TRUE(penWrites().empty());
        // The second release finds nothing to send only if the first one recorded what it had
        // lifted.
        dev().ReleaseAllContacts();
        EXPECT_TRUE(touchWrites().empty()) << "no contact is left down";
        EXPECT_TRUE(penWrites().empty()) << "no pen is left in range";
    }
}

// A virtual device that takes no events for a while (its queue full), then
// takes them again.
class FailingWriteTest : public ReportDeviceTest {
protected:
    void SetUp() override {
        ReportDeviceTest::SetUp();
        // With O_NONBLOCK a write to a full queue fails at once with EAGAIN; without it the write
        // would wait for a reader, and the reader is this same thread.
        fcntl(dev().m_Report.Uinput.fdUinput, F_SETFL,
              fcntl(dev().m_Report.Uinput.fdUinput, F_GETFL) | O_NONBLOCK);
    }
    // Sends zeroed events until the queue takes no more. The check of errno tells a full queue
    // from a broken descriptor, and at least one event must have gone in first.
    void fillTouchQueue() {
        const struct input_event filler = {};
        int sent = 0;
        while (send(dev().m_Report.Uinput.fdUinput, &filler, sizeof(filler), MSG_DONTWAIT) ==
               ssize_t(sizeof(filler)))
            ++sent;
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        ASSERT_GT(sent, 0);
    }
    // Reads straight from the other end and throws the events away, so the fillers do not turn up
    // in a stream that is compared later.
    void emptyTouchQueue() {
        struct input_event events[64];
        while (recv(m_TouchReader, events, sizeof(events), MSG_DONTWAIT) > 0) {
        }
    }
    LogCapture m_Log;
};

// A lift whose write failed stays in its slot and goes out with whatever
// sends the next frame; the slot is free only once it went.
TEST_F(FailingWriteTest, LostLiftIsSentAgain) {
    struct Case {
        const char* what;
        // What happens after the failed lift: each case brings the next frame about in another
        // way, and each must carry the lift with it.
        std::function<void()> next;
        const char* stream;
    } cases[] = {
        {"the controller goes away", [this] { dev().ReleaseAllContacts(); }, "lost_lift_released.events"},
        {"another contact comes", [this] { processContact(1, 300, 400); },
         "lost_lift_then_next_finger.events"},
        {"the same contact touches again", [this] { processContact(0, 300, 400); },
         "lost_lift_then_same_finger.events"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processContact(0, 100, 200);
        ASSERT_EQ(1u, touchWrites().size());
        // The queue is filled only after the touch has gone out, so the lift is the first write to
        // fail.
        fillTouchQueue();
        LogCapture::Clear();
        processLift(0, 100, 200);
        EXPECT_EQ(1, LogCapture::Count("Event write to the touch device failed"));
        // SlotPoint holds what is still to be sent and LastPoint what the system was last told.
        // While they differ the lift is owed, so a failed write must change neither as if it had
        // succeeded.
        EXPECT_NE(0xFFFFFFFFu, dev().m_Report.Contacts.SlotPoint[0].State) << "the slot keeps its lift";
        EXPECT_EQ(1u, dev().m_Report.Contacts.LastPoint[0].State) << "the system still sees the contact down";
        emptyTouchQueue();
        c.next();
        expectTouchStream(c.stream);
        EXPECT_TRUE(LogCapture::Has("Event writes to the touch device go out again after 1 failed"));
        // Leave no contact down for the next case.
        dev().ReleaseAllContacts();
        touchWrites();
        ASSERT_EQ(0xFFFFFFFFu, dev().m_Report.Contacts.SlotPoint[0].State);
        ASSERT_EQ(0xFFFFFFFFu, dev().m_Report.Contacts.SlotPoint[1].State);
    }
}

// A contact whose lift did not go out touches again while the writes still
// fail: its slot holds a touch again, not a lift, and once the writes go out
// it stays down in the frames after them.
TEST_F(FailingWriteTest, ContactTouchingAgainBeforeItsLiftWentOutStaysDown) {
    processContact(0, 100, 200);
    ASSERT_EQ(1u, touchWrites().size());
    fillTouchQueue();
    // This lift and the touch after it both meet the full queue, so the system hears of neither
    // and still has the contact at (100, 200).
    processLift(0, 100, 200);
    processContact(0, 300, 400);
    emptyTouchQueue();
    processContact(0, 310, 410);
    // A second contact brings a frame in which contact 0 has not moved. A lift left over from the
    // failed writes would show here.
    processContact(1, 500, 600);
    processContact(0, 320, 420);
    expectTouchStream("lost_lift_touched_again_while_failing.events");
}

// The pen's way out of range is kept until it went out.
TEST_F(FailingWriteTest, PenReleaseThatFailedIsSentByTheNextRelease) {
    const int pen = dev().m_Report.Uinput.fdUinputPen;
    // SetUp makes only the touch descriptor non-blocking, so the pen's is changed here before its
    // queue is filled.
    fcntl(pen, F_SETFL, fcntl(pen, F_GETFL) | O_NONBLOCK);
    dev().m_Series = SERIES_PCAP_6000;
    uint8_t report[65] = {};
    std::copy(kPenTouch.begin(), kPenTouch.end(), report);
    dev().ParsePointPacket(report);
    ASSERT_EQ(1u, penWrites().size());
    const struct input_event filler = {};
    while (send(pen, &filler, sizeof(filler), MSG_DONTWAIT) == ssize_t(sizeof(filler))) {
    }
    LogCapture::Clear();
    dev().ReleaseAllContacts();
    EXPECT_EQ(1, LogCapture::Count("Event write to the pen device failed"));
    struct input_event events[64];
    // Throws the fillers away at the reader's end, so only the second release is left to compare.
    while (recv(m_PenReader, events, sizeof(events), MSG_DONTWAIT) > 0) {
    }
    // No report comes between the two releases, so the pen's state must have survived the failed
    // write for this one to have anything to send.
    dev().ReleaseAllContacts();
    expectPenStream("pen_out_of_range.events");
    EXPECT_TRUE(LogCapture::Has("Event writes to the pen device go out again after 1 failed"));
    EXPECT_TRUE(touchWrites().empty());
}

TEST_F(FailingWriteTest, ARunOfFailuresIsLoggedSparingly) {
    processContact(0, 100, 200);
    touchWrites();
    fillTouchQueue();
    LogCapture::Clear();
    // X runs through 100 to 106, so that neighbouring points differ and each call has something to
    // write.
    for (int i = 0; i < 2500; ++i)
        processContact(0, 100 + i % 7, 200);
    EXPECT_EQ(3, LogCapture::Count("Event write to the touch device failed")) << "the 1st, 1000th and 2000th";
    EXPECT_TRUE(LogCapture::Has("(2000 in a row)"));
    emptyTouchQueue();
    processContact(0, 150, 250);
    EXPECT_EQ(1u, touchWrites().size());
    // The closing line gives the whole number of failures, 2500, although only three of them were
    // logged.
    EXPECT_EQ(1, LogCapture::Count("go out again after 2500 failed"));
}

// Every event an emitter writes is declared by the device it goes to: the
// kernel drops the others, and a lift carried by an undeclared axis never
// reaches the system.
struct DeclaredCase {
    int android;
    int eventType;
};

class EmitterCapabilityTest : public ReportDeviceTest, public ::testing::WithParamInterface<DeclaredCase> {
protected:
    // Reads until nothing is waiting and joins the writes into one list, as the borders between
    // frames do not matter for this check.
    static std::vector<struct input_event> Drain(int fd) {
        std::vector<struct input_event> all;
        struct input_event events[256];
        ssize_t got;
        while ((got = recv(fd, events, sizeof(events), MSG_DONTWAIT)) > 0)
            all.insert(all.end(), events, events + size_t(got) / sizeof(events[0]));
        return all;
    }
    // Returns the text of the events that the layout does not declare, so an empty string means
    // that all are covered and a failed comparison prints the offenders. An axis or key needs two
    // requests, one for its type and one for its code. EV_SYN passes without a lookup; an event of
    // another type counts as undeclared.
    static std::string Undeclared(const std::vector<struct input_event>& events, const UinputSpec& layout) {
        std::string missing;
        auto declared = [&](unsigned long request, int value) {
            for (int i = 0; i < layout.requestCount; ++i)
                if (layout.requests[i].request == request && layout.requests[i].value == value)
                    return true;
            return false;
        };
        for (const struct input_event& e : events) {
            bool ok = e.type == EV_SYN;
            if (e.type == EV_ABS)
                ok = declared(UI_SET_EVBIT, EV_ABS) && declared(UI_SET_ABSBIT, e.code);
            if (e.type == EV_KEY)
                ok = declared(UI_SET_EVBIT, EV_KEY) && declared(UI_SET_KEYBIT, e.code);
            if (!ok)
                missing += FormatEvents(&e, 1);
        }
        return missing;
    }
};

TEST_P(EmitterCapabilityTest, EveryEventWrittenIsDeclared) {
    AndroidVersionMajor = GetParam().android;
    param().EventType = GetParam().eventType;
    dev().DecideEventProtocol();
    dev().m_Series = SERIES_PCAP_6000;
    processContact(0, 100, 200);
    processContact(1, 300, 400);
    processContact(0, 110, 210);
    processLift(1, 300, 400);
    processLift(0, 110, 210);
    // Takes the pen through hover, touch, eraser and departure, and ends with it touching. With
    // contact 2 put down afterwards, the release has both a pen and a finger to undo.
    for (const auto& report : {kPenHover, kPenTouch, kPenHover, kEraserTouch, kPenGone, kPenTouch}) {
        uint8_t buffer[65] = {};
        std::copy(report.begin(), report.end(), buffer);
        dev().ParsePointPacket(buffer);
    }
    processContact(2, 500, 600);
    dev().ReleaseAllContacts();

    // Kernel 5.10: the pen device declares its tilt axes.
    const UinputEnvironment env{AndroidVersionMajor, 5, 10, false};
    UinputSpec touch, pen;
    // The layouts are built from the same version, parameters and protocol that the events were
    // written with; any other combination would compare them with the wrong device.
    BuildTouchSpec(touch, param(), dev().m_Report.Uinput.Protocol, env);
    BuildPenSpec(pen, env);
    const auto touchEvents = Drain(m_TouchReader);
    const auto penEvents = Drain(m_PenReader);
    // Without any events the check below would pass for nothing. The pen list has no such check,
    // since on Android 2 the pen goes to the touch device and the list is empty.
    EXPECT_FALSE(touchEvents.empty());
    EXPECT_EQ("", Undeclared(touchEvents, touch)) << "written to the touch device, not declared";
    EXPECT_EQ("", Undeclared(penEvents, pen)) << "written to the pen device, not declared";
}

INSTANTIATE_TEST_SUITE_P(Protocols, EmitterCapabilityTest,
                         ::testing::Values(DeclaredCase{9, 2}, DeclaredCase{0, 2}, DeclaredCase{2, 2},
                                           DeclaredCase{3, 1}, DeclaredCase{2, 4}, DeclaredCase{9, 4}));

// ReleaseAllContacts runs on the main thread while the device thread may
// still be handing on points; the two are serialised per device, so every
// write the system sees is a whole frame and the tables stay consistent.
TEST(ReleaseAllContactsThreadTest, LiftsFromTheMainThreadInterleaveOnlyBetweenReports) {
    ReportRecord record;
    CDeviceObject& dev = record.device();
    dev.m_Series = SERIES_PCAP_4610;
    dev.DevParam.VKeyTable[3] = 158;
    int pair[2];
    // SOCK_SEQPACKET keeps the borders between messages, so one recv returns one write. On a
    // stream socket two frames could arrive joined or cut, and the check for whole frames would
    // mean nothing.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
    dev.m_Report.Uinput.fdUinput = pair[0];
    // The version is a global and this test has no fixture, so it keeps the old value and puts it
    // back itself. It is changed before the threads start and restored after they are joined.
    const int saved = AndroidVersionMajor;
    AndroidVersionMajor = 9;

    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::atomic<int> frames{0};
    std::thread reader([&] {
        struct input_event events[256];
        for (;;) {
            struct pollfd p = {pair[1], POLLIN, 0};
            // The done flag is looked at only when nothing has come for 200 ms, so the frames
            // still waiting are read before the thread ends.
            if (poll(&p, 1, 200) <= 0) {
                if (done)
                    return;
                continue;
            }
            const ssize_t got = recv(pair[1], events, sizeof(events), 0);
            if (got <= 0)
                return;
            const size_t n = size_t(got) / sizeof(events[0]);
            // A whole frame ends with SYN_REPORT. A write that stops earlier, or holds no full
            // event, is counted as partial.
            if (n == 0 || events[n - 1].type != EV_SYN || events[n - 1].code != SYN_REPORT)
                partial++;
            frames++;
        }
    });
    std::thread device([&] {
        for (int i = 0; i < 2000; ++i) {
            // Two contacts, each taking 10 bytes from offset 2. The low byte of both X values
            // follows i, so contact 0 moves between 256 and 511 and contact 1 between 512 and 767.
            uint8_t report[65] = {0x06, 2, 1, 0, uint8_t(i), 0x01,       0x10, 0x02, 0,
                                  0,    0, 0, 1, 1,          uint8_t(i), 0x02, 0x20, 0x03};
            dev.ParsePointPacket(report);
            // Key data enters by a second method on the same thread, so a release can also fall
            // between a touch report and a key.
            const uint8_t key[8] = {0x03, 0x05, 0x36, 0x2F, uint8_t(i & 1), 3};
            dev.ParseVKEYData(key);
        }
    });
    for (int i = 0; i < 200; ++i)
        dev.ReleaseAllContacts();
    // The device thread must have ended before the last release; a report after it would put the
    // contacts down again and fail the check below.
    device.join();
    dev.ReleaseAllContacts();
    for (int i = 0; i < kMaxContacts; ++i)
        EXPECT_NE(1u, dev.m_Report.Contacts.LastPoint[i].State) << "contact " << i << " left down";
    // Set only after the last release, so the reader does not leave while frames are still being
    // written.
    done = true;
    reader.join();
    AndroidVersionMajor = saved;
    // The descriptors are closed after both threads have ended, since the device thread writes to
    // one and the reader waits on the other.
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(0, partial.load());
    // Shows that the reader received frames at all; with none, the count of partial ones would be
    // 0 as well.
    EXPECT_GT(frames.load(), 0);
}

}  // namespace
