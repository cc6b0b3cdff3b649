// A served controller after a resume from system sleep: the finger (or pen)
// that was down when the system slept is lifted before anything else, the
// controller receives its set-up commands again, and a touch after it comes
// out as a fresh contact. A real device object on a simulated controller,
// asked from the test's thread as the manager asks after a resume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ControllerProfiles.h"
#include "common/LogCapture.h"
#include "common/WholeDevice.h"

namespace {

struct ResumeCase {
    const char* profile;
    // The commands the controller receives again, as the fixture formats them.
    const char* resent;
};

void PrintTo(const ResumeCase& c, std::ostream* out) {
    *out << c.profile;
}

const ResumeCase kCases[] = {
    {"UsbPcap4610Wide", "03 04 35 07 FF 00|03 04 34 07 01 32"},
    {"UsbPcap2875Parallel", "05 02 00"},
    {"UsbCovaltSeries2", "03 02 43 39|03 04 34 07 05 00|03 02 34 01"},
    {"Rs232CovaltSeries2", "0A 02 34 01"},
    // Neither takes a format command: nothing goes out again.
    {"Rs232At9600", ""},
    {"Ps2Acknowledging", ""},
};

profiles::Profile ProfileNamed(const std::string& name) {
    for (const profiles::Profile& p : profiles::All())
        if (p.name == name)
            return p;
    ADD_FAILURE() << "no profile " << name;
    return {};
}

class ResumeSetupTest : public whole::WholeDeviceTest, public ::testing::WithParamInterface<ResumeCase> {
protected:
    // What the controller received after the first before commands.
    std::string CommandsAfter(const std::string& before) {
        const std::string all = Commands();
        if (all.compare(0, before.size(), before) != 0)
            return "<" + all + "> does not begin with <" + before + ">";
        const std::string rest = all.substr(before.size());
        return rest.empty() ? rest : rest.substr(1);  // the "|" between
    }
};

TEST_P(ResumeSetupTest, HeldContactIsLiftedAndTheSetupCommandsGoOutAgain) {
    const profiles::Profile profile = ProfileNamed(GetParam().profile);
    Attach(profile);
    ASSERT_TRUE(Served());
    const bool touches = profile.Has(profiles::kTouch);
    std::string down;
    if (touches) {
        ASSERT_NO_FATAL_FAILURE(Send(profiles::FrameReports(profile, {{0, true, 1000, 2000}})));
        down = NextWrite();
        ASSERT_NE(std::string::npos, down.find("ABS_MT_TRACKING_ID 0")) << down;
    }
    const std::string before = Commands();

    m_Device->AskResumeSetup();
    if (touches) {
        // Nothing from the controller: the lift is the daemon's own.
        const std::string lift = NextWrite();
        EXPECT_NE(std::string::npos, lift.find("ABS_MT_TRACKING_ID -1")) << lift;
        EXPECT_NE(std::string::npos, lift.find("EV_SYN SYN_REPORT 0")) << lift;
    }
    ASSERT_TRUE(WaitForLog("set up again after the resume"));
    EXPECT_EQ(GetParam().resent, CommandsAfter(before));
    EXPECT_FALSE(LogCapture::Has("Leave SetFormat with ret=-1")) << "a format answer was not taken";

    if (touches) {
        // The same touch again is a new contact, not a move of a lifted one.
        ASSERT_NO_FATAL_FAILURE(Send(profiles::FrameReports(profile, {{0, true, 1000, 2000}})));
        EXPECT_EQ(down, NextWrite());
    }
    EXPECT_EQ("", NextWrite(0, 200)) << "a write nobody asked for";
}

INSTANTIATE_TEST_SUITE_P(Profiles, ResumeSetupTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                             return std::string(info.param.profile);
                         });

// A pen whose tip was down is lifted on the pen device too.
class ResumePenTest : public whole::WholeDeviceTest {};

TEST_F(ResumePenTest, PenDownAtTheSleepIsLifted) {
    Attach(ProfileNamed("UsbPcap2875Parallel"));
    ASSERT_TRUE(Served());
    sim::PenSample pen;
    pen.x = 1000;
    pen.y = 1500;
    pen.pressure = 300;
    pen.tip = true;
    ASSERT_NO_FATAL_FAILURE(Send(sim::PenReport(pen)));
    const std::string down = NextWrite(1);
    ASSERT_NE(std::string::npos, down.find("EV_KEY BTN_TOUCH 1")) << down;

    m_Device->AskResumeSetup();
    const std::string lift = NextWrite(1);
    EXPECT_NE(std::string::npos, lift.find("EV_KEY BTN_TOUCH 0")) << lift;
    EXPECT_NE(std::string::npos, lift.find("EV_KEY BTN_TOOL_PEN 0")) << lift;
}

}  // namespace
