// Every controller profile through a whole device object: setup, the
// settings file the first start writes, and the receive loop. What is held
// against the records is what leaves the daemon: the commands the controller
// received, the file under the test root and the events of the virtual
// touch device.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ControllerProfiles.h"
#include "common/WholeDevice.h"

namespace {

using profiles::Profile;
using whole::ProfileTest;

// A file of tests/unit/profiles/files/.
std::string RecordedFile(const std::string& name) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.find_last_of('/')) + "/files/";
    std::ifstream in(dir + name);
    EXPECT_TRUE(in.good()) << "missing recorded file " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fingers 0 to count - 1, finger i at (100 + 300 i + dx, 200 + 300 i + dx).
std::vector<sim::Contact> Fingers(int count, int dx, bool down = true) {
    std::vector<sim::Contact> contacts;
    for (int i = 0; i < count; ++i)
        contacts.push_back({i, down, 100 + 300 * i + dx, 200 + 300 * i + dx});
    return contacts;
}

// Down, two moves and the lift, one frame a step.
std::vector<std::vector<sim::Bytes>> Gesture(const Profile& p, int fingers) {
    std::vector<std::vector<sim::Bytes>> steps;
    for (int dx : {0, 10, 20})
        steps.push_back(profiles::FrameReports(p, Fingers(fingers, dx)));
    steps.push_back(profiles::FrameReports(p, Fingers(fingers, 20, false)));
    return steps;
}

// What a controller is decides which commands setup sends it and whether
// its thread goes on to serve it.
class SetupTest : public ProfileTest {};

TEST_P(SetupTest, ControllerReceivesItsSetupCommands) {
    const Profile& p = GetParam();
    Attach(p);
    ASSERT_TRUE(SetupDone());
    // After its setup the thread either goes into its receive loop or ends
    // there; which one must be what the profile says, since the tests that
    // run on the profiles wait for the loop by it.
    ASSERT_TRUE(whole::WaitUntil([&] {
        return LogCapture::Has("Entering DevRxLoop") || m_Device->m_SetupEnd.load() != SETUP_RUNNING;
    }));
    EXPECT_EQ(p.Has(profiles::kServed), LogCapture::Has("Entering DevRxLoop"));
    if (p.Has(profiles::kServed)) {
        EXPECT_TRUE(Served());
    }
    if (p.Has(profiles::kUnverified)) {
        EXPECT_FALSE(LogCapture::Has("Entering DevRxLoop"));
    }
    // The simulated controller records a command when its own thread takes
    // it off the line, which may come after the device thread moved on.
    whole::WaitUntil([&] { return Commands() == p.commands; });
    EXPECT_EQ(p.commands, Commands());
}

INSTANTIATE_TEST_SUITE_P(Profiles, SetupTest, ::testing::ValuesIn(profiles::All()), profiles::Name);

// The first start on an empty /data writes the whole settings file: the
// global section and the controller's block of defaults.
class SettingsFileTest : public ProfileTest {};

TEST_P(SettingsFileTest, FirstStartWritesTheRecordedFile) {
    const Profile& p = GetParam();
    Attach(p);
    ASSERT_TRUE(SetupDone());
    EXPECT_EQ(RecordedFile(p.settingsFile), SettingsFile());
}

INSTANTIATE_TEST_SUITE_P(Profiles, SettingsFileTest, ::testing::ValuesIn(profiles::All()), profiles::Name);

// Fingers go down, move and lift (two on USB, one on a serial line, which
// sends one contact a packet): one write per frame, as recorded.
class TouchStreamTest : public ProfileTest {};

TEST_P(TouchStreamTest, GestureGivesTheRecordedStream) {
    const Profile& p = GetParam();
    Attach(p);
    ASSERT_TRUE(Served());
    ExpectStream(Gesture(p, p.controller.link == sim::Link::Usb ? 2 : 1), p.touchStream);
}

INSTANTIATE_TEST_SUITE_P(Profiles, TouchStreamTest, ::testing::ValuesIn(profiles::With(profiles::kTouch)),
                         profiles::Name);

// A settings file whose block 0 has these values (an empty one leaves its
// line out); the rest as the first start writes it.
std::string SettingsWith(const std::vector<std::pair<std::string, std::string>>& values) {
    std::istringstream in(RecordedFile("generated.ini"));
    std::string text, line;
    while (std::getline(in, line)) {
        const size_t begin = line.find_first_not_of('\t');
        const size_t end = line.find_first_of("\t ", begin);
        const std::string key = begin == std::string::npos ? "" : line.substr(begin, end - begin);
        bool dropped = false;
        for (const auto& value : values) {
            if (key != value.first)
                continue;
            dropped = value.second.empty();
            line = line.substr(0, begin) + key + "\t\t" + value.second;
        }
        if (!dropped)
            text += line + "\n";
    }
    return text;
}

struct StageCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    const char* stream;  // stage_<stream>_<usb|serial>.events
};

const StageCase kStageCases[] = {
    {"Orientation", {{"Orientation", "1"}}, "Orientation"},
    {"Direction", {{"Direction", "6"}}, "Direction"},
    {"EdgeCompensate",
     {{"EdgeCompensate", "1"}, {"EdgeLeft", "50"}, {"EdgeTop", "150"}, {"EdgeBottom", "300"}},
     "EdgeCompensate"},
    {"SplitRect", {{"SplitRectMode", "4"}}, "SplitRect"},
    {"SplitRectCustom",
     {{"SplitRectMode", "9"},
      {"CustomRectLeft", "1000"},
      {"CustomRectRight", "3000"},
      {"CustomRectTop", "500"},
      {"CustomRectBottom", "2500"}},
     "SplitRectCustom"},
    // Moves of 10 stay within the range and are held back; the second
    // move, 20 from the point that passed, goes out.
    {"HoldFilter", {{"HoldFilterEnable", "1"}, {"HoldRange", "20"}}, "HoldFilter"},
    // A block without the range takes the default range: the same stream.
    {"HoldFilterDefaultRange", {{"HoldFilterEnable", "1"}, {"HoldRange", ""}}, "HoldFilter"},
};

using StageParam = std::tuple<Profile, StageCase>;

// The block's parameters reach the events: each coordinate stage set in
// the settings file changes the gesture's stream as recorded.
class StageTest : public whole::WholeDeviceTest, public ::testing::WithParamInterface<StageParam> {};

TEST_P(StageTest, BlockParametersShapeTheStream) {
    const Profile& p = std::get<0>(GetParam());
    const StageCase& c = std::get<1>(GetParam());
    StoreSettingsFile(SettingsWith(c.values));
    Attach(p);
    ASSERT_TRUE(Served());
    const std::string family = p.controller.link == sim::Link::Usb ? "usb" : "serial";
    ExpectWrites(Gesture(p, p.controller.link == sim::Link::Usb ? 2 : 1),
                 std::string("stage_") + c.stream + "_" + family + ".events");
}

INSTANTIATE_TEST_SUITE_P(Profiles, StageTest,
                         ::testing::Combine(::testing::ValuesIn(profiles::With(profiles::kStages)),
                                            ::testing::ValuesIn(kStageCases)),
                         [](const ::testing::TestParamInfo<StageParam>& info) {
                             return std::get<0>(info.param).name + std::get<1>(info.param).name;
                         });

}  // namespace
