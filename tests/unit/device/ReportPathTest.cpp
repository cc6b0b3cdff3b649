// Whatever a controller sends, the virtual devices get only what they
// declared, in whole frames, and nothing stays down once the device is gone.
// The checks themselves are shown on a table of writes with one fault each;
// then seeded byte sequences of well-formed, mutated and random reports run
// through a real device object of every controller profile (the libFuzzer
// target tests/fuzz/WholeReportPathFuzz.cpp runs the same driver long).
#include <random>

#include "common/ReportPathDriver.h"

namespace {

using eventcheck::Declared;
using eventcheck::Seen;

struct input_event Event(uint16_t type, uint16_t code, int32_t value) {
    struct input_event e = {};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// A touch device with five slots and a touch key.
Declared TouchDevice() {
    Declared d;
    d.Request(UI_SET_EVBIT, EV_ABS);
    d.Request(UI_SET_EVBIT, EV_KEY);
    for (int axis : {ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y})
        d.Request(UI_SET_ABSBIT, axis);
    d.Request(UI_SET_KEYBIT, BTN_TOUCH);
    struct uinput_user_dev record = {};
    record.absmax[ABS_MT_SLOT] = 4;
    d.Record(reinterpret_cast<const uint8_t*>(&record), sizeof(record));
    return d;
}

TEST(EventCheckTest, EachFaultOfAWriteIsFoundAndAGoodWritePasses) {
    const struct input_event syn = Event(EV_SYN, SYN_REPORT, 0);
    const struct {
        const char* what;
        std::vector<struct input_event> events;
        size_t cut;  // bytes taken off the end
        bool released;
        const char* fault;  // a part of the fault's text; "" for none
    } cases[] = {
        {"a touch",
         {Event(EV_ABS, ABS_MT_SLOT, 4), Event(EV_ABS, ABS_MT_TRACKING_ID, 9), Event(EV_KEY, BTN_TOUCH, 1),
          syn},
         0,
         false,
         ""},
        {"a lift after the release",
         {Event(EV_ABS, ABS_MT_TRACKING_ID, -1), Event(EV_KEY, BTN_TOUCH, 0), syn},
         0,
         true,
         ""},
        {"a part of an event", {Event(EV_ABS, ABS_MT_POSITION_X, 1), syn}, 4, false, "no whole number"},
        {"an undeclared type", {Event(EV_REL, REL_X, 1), syn}, 0, false, "undeclared"},
        {"an undeclared code", {Event(EV_ABS, ABS_PRESSURE, 1), syn}, 0, false, "undeclared"},
        {"a slot past the last", {Event(EV_ABS, ABS_MT_SLOT, 5), syn}, 0, false, "slot 5 outside 0..4"},
        {"a slot below the first", {Event(EV_ABS, ABS_MT_SLOT, -1), syn}, 0, false, "slot -1 outside"},
        {"no SYN_REPORT at the end",
         {Event(EV_ABS, ABS_MT_POSITION_X, 1)},
         0,
         false,
         "does not end with SYN_REPORT"},
        {"a contact down after the release",
         {Event(EV_ABS, ABS_MT_TRACKING_ID, 3), syn},
         0,
         true,
         "contact put down"},
        {"a key down after the release", {Event(EV_KEY, BTN_TOUCH, 1), syn}, 0, true, "key put down"},
    };
    const Declared declared = TouchDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        seen.released = c.released;
        const size_t size = c.events.size() * sizeof(struct input_event) - c.cut;
        const std::string fault =
            eventcheck::CheckWrite(declared, reinterpret_cast<const uint8_t*>(c.events.data()), size, seen);
        if (*c.fault == 0)
            EXPECT_EQ("", fault);
        else
            EXPECT_NE(std::string::npos, fault.find(c.fault)) << fault;
    }
}

TEST(EventCheckTest, WhatStaysDownIsTold) {
    const Declared declared = TouchDevice();
    const std::vector<struct input_event> down = {
        Event(EV_ABS, ABS_MT_SLOT, 2), Event(EV_ABS, ABS_MT_TRACKING_ID, 7), Event(EV_SYN, SYN_REPORT, 0)};
    const std::vector<struct input_event> lift = {
        Event(EV_ABS, ABS_MT_SLOT, 2), Event(EV_ABS, ABS_MT_TRACKING_ID, -1), Event(EV_SYN, SYN_REPORT, 0)};
    Seen seen;
    ASSERT_EQ("", eventcheck::CheckWrite(declared, reinterpret_cast<const uint8_t*>(down.data()),
                                         down.size() * sizeof(struct input_event), seen));
    EXPECT_EQ("slot 2 keeps tracking ID 7", seen.StillDown());
    ASSERT_EQ("", eventcheck::CheckWrite(declared, reinterpret_cast<const uint8_t*>(lift.data()),
                                         lift.size() * sizeof(struct input_event), seen));
    EXPECT_EQ("", seen.StillDown());
}

class ReportPathTest : public ::testing::TestWithParam<profiles::Profile> {};

// A few seeded sequences per profile: the short run of what the fuzz target
// runs long.
TEST_P(ReportPathTest, AnySequenceOfReportsLeavesWholeDeclaredFramesAndNothingDown) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(600);
        for (uint8_t& byte : bytes)
            byte = uint8_t(random());
        reportpath::Driver driver;
        EXPECT_EQ("", driver.Run(GetParam(), bytes.data(), bytes.size()));
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ReportPathTest, ::testing::ValuesIn(profiles::All()), profiles::Name);

}  // namespace
