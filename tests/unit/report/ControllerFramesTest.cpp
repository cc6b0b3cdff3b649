// Frames of contacts as the system receives them from a whole device object:
// a simulated controller on a socket pair goes through setup into the
// receive loop, and the events written to the virtual touch device are read
// back, one string per write, and held against the recorded streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimController.h"
#include "SimReports.h"
#include "common/ControllerProfiles.h"
#include "common/WholeDevice.h"

namespace {

enum class Form { Parallel, Wide, TwoContact };

const char* FormName(Form form) {
    switch (form) {
        case Form::Parallel:
            return "Parallel";
        case Form::Wide:
            return "Wide";
        case Form::TwoContact:
            return "TwoContact";
    }
    return "?";
}

// The reports a controller sends for one frame of contacts in a form.
std::vector<sim::Bytes> FrameReports(Form form, const sim::ControllerSpec& profile,
                                     const std::vector<sim::Contact>& contacts) {
    switch (form) {
        case Form::Parallel:
            return sim::ParallelFrame(contacts, sim::LogicalMax(profile, 0x06));
        case Form::Wide:
            return sim::WideFrame(contacts, sim::LogicalMax(profile, 0x17));
        case Form::TwoContact:
            return {sim::TwoContactReport(contacts, sim::LogicalMax(profile, 0x04))};
    }
    return {};
}

// Fingers 0 to count - 1, finger i at (100 + 300 i + dx, 200 + 300 i + dx).
std::vector<sim::Contact> Fingers(int count, int dx, bool down = true) {
    std::vector<sim::Contact> contacts;
    for (int i = 0; i < count; ++i)
        contacts.push_back({i, down, 100 + 300 * i + dx, 200 + 300 * i + dx});
    return contacts;
}

class ControllerFramesTest : public whole::WholeDeviceTest {
protected:
    // Attaches the controller, lets its device object set it up and waits
    // until the receive loop serves it; then the test is the controller.
    void Attach(const sim::ControllerSpec& controller) {
        ASSERT_NO_FATAL_FAILURE(WholeDeviceTest::Attach(Plain(controller)));
        ASSERT_TRUE(Served());
        ASSERT_EQ(controller.series, m_Device->m_Series);
        ASSERT_EQ(2u, Nodes()) << "touch and pen device";
    }

    // Frame k of the stream is the one write that report k brings; whatever
    // comes later would show as a mismatch of the next frame.
    void ExpectFramePerReport(const std::vector<std::vector<sim::Bytes>>& reports, const std::string& file) {
        ExpectStream(reports, file);
    }
};

struct FrameCase {
    Form form;
    int fingers;
    const char* stream;
};

void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << FormName(c.form) << " form, " << c.fingers << " fingers";
}

void PrintTo(Form form, std::ostream* out) {
    *out << FormName(form) << " form";
}

class CountedFrameTest : public ControllerFramesTest, public ::testing::WithParamInterface<FrameCase> {};

// Fingers go down, move and lift, one frame a step: every contact of a
// frame is in the one frame that the system gets right after the frame's
// last report, never one report late.
TEST_P(CountedFrameTest, AllContactsOfAFrameInOneFrameRightAfterIt) {
    const FrameCase& c = GetParam();
    const sim::ControllerSpec profile =
        c.form == Form::TwoContact ? profiles::Krt2900() : sim::UsbMultiTouch();
    Attach(profile);
    if (HasFatalFailure())
        return;
    ExpectFramePerReport({FrameReports(c.form, profile, Fingers(c.fingers, 0)),
                          FrameReports(c.form, profile, Fingers(c.fingers, 10)),
                          FrameReports(c.form, profile, Fingers(c.fingers, 20)),
                          FrameReports(c.form, profile, Fingers(c.fingers, 20, false))},
                         c.stream);
}

INSTANTIATE_TEST_SUITE_P(Forms, CountedFrameTest,
                         ::testing::Values(FrameCase{Form::Parallel, 2, "two_fingers_frames.events"},
                                           FrameCase{Form::Wide, 2, "two_fingers_frames.events"},
                                           FrameCase{Form::TwoContact, 2, "two_fingers_frames.events"},
                                           FrameCase{Form::Parallel, 5, "five_fingers_frames.events"},
                                           FrameCase{Form::Wide, 5, "five_fingers_frames.events"}),
                         [](const auto& info) {
                             return std::string(FormName(info.param.form)) +
                                    std::to_string(info.param.fingers) + "Fingers";
                         });

class LoneContinuationTest : public ControllerFramesTest, public ::testing::WithParamInterface<Form> {};

// A continuation packet whose frame's first packet was lost belongs to no
// frame: finger 0, resting on the glass, must neither lift nor press anew.
TEST_P(LoneContinuationTest, LeavesTheFingerDownAndIsLoggedOnce) {
    const Form form = GetParam();
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    Attach(profile);
    if (HasFatalFailure())
        return;
    // The continuation of a frame of six (or more) contacts without its first
    // packet: contact 5 and empty slots.
    const std::vector<sim::Contact> six = {{0, true, 100, 200},   {1, true, 400, 500},
                                           {2, true, 700, 800},   {3, true, 1000, 1100},
                                           {4, true, 1300, 1400}, {5, true, 1600, 1700}};
    const std::vector<sim::Bytes> frame = FrameReports(form, profile, six);
    ASSERT_EQ(2u, frame.size());
    // It writes nothing: the next write is the move that follows it.
    std::vector<sim::Bytes> loneThenMove = {frame[1]};
    for (const sim::Bytes& report : FrameReports(form, profile, {{0, true, 110, 210}}))
        loneThenMove.push_back(report);
    LogCapture::Clear();
    ExpectFramePerReport({FrameReports(form, profile, {{0, true, 100, 200}}), loneThenMove,
                          FrameReports(form, profile, {{0, false, 110, 210}})},
                         "lone_continuation.events");
    EXPECT_EQ(1, LogCapture::Count("Continuation packet without a frame in progress"));
}

INSTANTIATE_TEST_SUITE_P(Forms, LoneContinuationTest, ::testing::Values(Form::Parallel, Form::Wide),
                         [](const auto& info) { return std::string(FormName(info.param)); });

// A frame whose last packet is lost stays open; its contacts are real, so
// they go out when the next frame begins, before that frame's own.
TEST_F(ControllerFramesTest, FrameThatLostItsLastPacketIsSentWhenTheNextBegins) {
    const sim::ControllerSpec profile = sim::UsbMultiTouch();
    Attach(profile);
    if (HasFatalFailure())
        return;
    const auto wide = [&](const std::vector<sim::Contact>& contacts) {
        return sim::WideFrame(contacts, sim::LogicalMax(profile, 0x17));
    };
    const std::vector<sim::Bytes> cut = wide(Fingers(6, 0));
    const std::vector<sim::Bytes> next = wide(Fingers(6, 10));
    ASSERT_EQ(2u, cut.size());
    ASSERT_EQ(2u, next.size());
    ExpectFramePerReport({{cut[0], next[0]}, {next[1]}, wide(Fingers(6, 10, false))}, "cut_frame.events");
}

}  // namespace
