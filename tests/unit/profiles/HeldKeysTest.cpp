// Touch keys on a real device object: each key keeps its own press count, so
// a key-up lifts that key alone, and a key held while another is pressed and
// released still gets its key-up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/ControllerProfiles.h"
#include "common/WholeDevice.h"

namespace {

// The recorded first-start settings with keys 3 (BACK) and 5 (HOME) mapped.
std::string SettingsWithKeys() {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.find_last_of('/')) + "/files/";
    std::ifstream in(dir + "generated.ini");
    EXPECT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::string file = text.str();
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = file.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        file.replace(at, from.size(), to);
    };
    replace("VKEYEnable\t\t0", "VKEYEnable\t\t1");
    replace("VKEY_0\t\t\t0", "VKEY_3\t\t\tBACK\n\tVKEY_5\t\t\tHOME");
    return file;
}

class HeldKeysTest : public whole::WholeDeviceTest {
protected:
    // A key report of the controller's series (not series 22).
    void Key(int index, int pressed) {
        Send(sim::Bytes{0x03, 0x05, 0x36, 0x2F, uint8_t(pressed), uint8_t(index)});
    }
};

TEST_F(HeldKeysTest, KeyHeldAcrossAnotherKeysPressGetsItsKeyUp) {
    StoreSettingsFile(SettingsWithKeys());
    Attach(sim::UsbMultiTouch());
    ASSERT_TRUE(Served());
    struct Step {
        int key, pressed;
        const char* write;
    };
    const Step steps[] = {
        {3, 1, "EV_KEY KEY_BACK 1\nEV_SYN SYN_REPORT 0\n"},
        {5, 1, "EV_KEY KEY_HOME 1\nEV_SYN SYN_REPORT 0\n"},
        {5, 0, "EV_KEY KEY_HOME 0\nEV_SYN SYN_REPORT 0\n"},
        {3, 0, "EV_KEY KEY_BACK 0\nEV_SYN SYN_REPORT 0\n"},
    };
    for (const Step& s : steps) {
        ASSERT_NO_FATAL_FAILURE(Key(s.key, s.pressed));
        EXPECT_EQ(s.write, NextWrite()) << "key " << s.key << (s.pressed ? " down" : " up");
    }
    EXPECT_EQ("", NextWrite(0, 200)) << "a write after the last key-up";
}

}  // namespace
