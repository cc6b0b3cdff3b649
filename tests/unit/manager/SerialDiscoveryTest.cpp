// RS-232 and PS/2 discovery against scripted controllers on ptys linked into
// a fake /dev.
#include "manager/SerialDiscovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedSerialController.h"
#include "common/FakeRoot.h"
#include "common/LogCapture.h"
#include "config/GlobalSettings.h"
#include "daemon/Signals.h"
#include "protocol/Verification.h"

namespace {

// Stands in for CManager: the passes only need its count, its settings, the
// ownership test and the add.
struct RecordingManager {
    GlobalSettings* m_pSettings;
    int16_t m_DeviceCount = 0;
    std::vector<std::string> added;
    std::vector<uint8_t> verdicts;

    // Returns 0 for a path already added and -1 for a free one, so a zero result means the port is
    // taken. A path stays taken until the whole manager is replaced.
    int IsPortObjExisted(const char* path) {
        for (const std::string& owned : added)
            if (owned == path)
                return 0;
        return -1;
    }
    // Answers 0 for every path, so no port is held back by a retry pause and ownership is the only
    // reason to pass over a node.
    int IsPortResting(const char*) { return 0; }
    // Builds no device. The path and its verdict go in at the same index of the two vectors, and
    // the count rises with them, since it is what fills the manager up to MaxDeviceNums.
    void AddandInitDevice(const char* path, uint8_t unverified) {
        added.emplace_back(path);
        verdicts.push_back(unverified);
        ++m_DeviceCount;
    }
};

using Behaviour = ScriptedSerialController::Behaviour;

class SerialDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp before anything under /dev is removed, and gtest then
        // skips the test body.
        ASSERT_TRUE(fakeroot::Active()) << "the platform does not map paths under " << fakeroot::Root();
        fakeroot::Remove("/dev");
        fakeroot::MakeDir("/dev");
        m_Settings = GlobalSettings{};
        m_Settings.MaxDeviceNums = 1;
        // A slot reading "default" names no port, so a test fills just the slots it needs and the
        // rest add nothing to the pass.
        for (auto& slot : m_Settings.CustomSerialPath)
            snprintf(slot, sizeof(slot), "default");
        // The manager is constructed with a null settings pointer, so it must be set before a pass
        // runs. Both are members of the fixture, which keeps the pointer valid for the whole test.
        m_Manager.m_pSettings = &m_Settings;
    }

    // A controller whose port appears at the logical path.
    ScriptedSerialController& Attach(const std::string& logical, const Behaviour& behaviour) {
        // Held by pointer so that the returned reference survives the vector growing when a test
        // attaches a second controller.
        m_Controllers.push_back(std::make_unique<ScriptedSerialController>(behaviour));
        ScriptedSerialController& controller = *m_Controllers.back();
        EXPECT_TRUE(controller.Ok());
        // symlink() fails on an existing name, so a logical path can be attached once per /dev
        // tree. The checks are EXPECT because gtest's ASSERT macros need a function returning
        // void.
        EXPECT_EQ(0, symlink(controller.SlavePath().c_str(), fakeroot::Host(logical).c_str()));
        return controller;
    }

    // The other fields keep their defaults. A rate of 0 does not mute a controller: the PS/2 nodes
    // below carry it and still pass the challenge.
    static Behaviour At(int rate) {
        Behaviour behaviour;
        behaviour.rate = rate;
        return behaviour;
    }

    LogCapture m_Log;
    GlobalSettings m_Settings{};
    RecordingManager m_Manager{nullptr, 0, {}, {}};
    std::vector<std::unique_ptr<ScriptedSerialController>> m_Controllers;
};

// The rates are tried upwards: 9600 and 19200 get no valid answer, 57600 does, and 115200 is never
// reached. Hence a single answered challenge, and 57600 as the stored rate.
TEST_F(SerialDiscoveryTest, ProbedRatesStopAtTheControllersRate) {
    ScriptedSerialController& controller = Attach("/dev/ttyS0", At(57600));
    struct termios before;
    // Line settings belong to the terminal, not to a descriptor, so the controller's own slave
    // descriptor shows whatever the probe changes through the linked path.
    ASSERT_EQ(0, tcgetattr(controller.SlaveFd(), &before));

    EXPECT_EQ(0, CheckRS232Port(m_Settings, "/dev/ttyS0"));
    EXPECT_EQ(57600, m_Settings.DeviceBaudRate);
    EXPECT_TRUE(m_Log.Has("Baudrate [9600]"));
    EXPECT_TRUE(m_Log.Has("Baudrate [19200]"));
    EXPECT_TRUE(m_Log.Has("Baudrate [57600]"));
    EXPECT_FALSE(m_Log.Has("Baudrate [115200]"));
    EXPECT_EQ(1, controller.AnsweredChallenges());

    // The probe leaves the line as it found it.
    struct termios after;
    ASSERT_EQ(0, tcgetattr(controller.SlaveFd(), &after));
    // On Linux c_cflag also carries the speed bits, so this comparison covers the baud rate as
    // well as the framing.
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
}

TEST_F(SerialDiscoveryTest, ConfiguredRateOutsideTheTableKeepsTheLineRate) {
    // A fresh pty runs at 38400: only a kept rate lets this controller hear.
    ScriptedSerialController& controller = Attach("/dev/ttyS2", At(38400));
    // 38400 is not among the probed rates (9600, 19200, 57600, 115200), yet being configured it
    // still suppresses probing: one challenge is sent and no table rate is logged.
    m_Settings.BaudRate = 38400;

    EXPECT_EQ(0, CheckRS232Port(m_Settings, "/dev/ttyS2"));
    EXPECT_EQ(38400, m_Settings.DeviceBaudRate);
    EXPECT_TRUE(m_Log.Has("Set Baudrate to [38400]"));
    EXPECT_FALSE(m_Log.Has("Baudrate [9600]"));
    EXPECT_EQ(1, controller.Challenges());
}

TEST_F(SerialDiscoveryTest, ConfiguredRateIsTheOnlyOneTried) {
    ScriptedSerialController& controller = Attach("/dev/ttyS0", At(9600));
    m_Settings.BaudRate = 115200;
    // A marker value: finding it unchanged after the failed check shows that DeviceBaudRate is
    // written only when a controller was found.
    m_Settings.DeviceBaudRate = 1234;

    EXPECT_EQ(-1, CheckRS232Port(m_Settings, "/dev/ttyS0"));
    EXPECT_EQ(1234, m_Settings.DeviceBaudRate);
    // The controller talks at 9600 and the port is set to 115200, so both questions go unanswered.
    // One of each shows that there is no fallback to the other rates.
    EXPECT_EQ(1, controller.Challenges());
    EXPECT_EQ(1, controller.Queries());
}

TEST_F(SerialDiscoveryTest, SilentPortFailsAfterEveryRate) {
    Behaviour silent = At(0);
    silent.answersChallenge = false;
    silent.answersIapQuery = false;
    ScriptedSerialController& controller = Attach("/dev/ttyS0", silent);

    EXPECT_EQ(-1, CheckRS232Port(m_Settings, "/dev/ttyS0"));
    // Each of the four rates costs one challenge and, as that fails, one boot-firmware query: 4
    // and 4.
    EXPECT_EQ(4, controller.Challenges());
    EXPECT_EQ(4, controller.Queries());
}

TEST_F(SerialDiscoveryTest, BootFirmwareControllerIsFoundOnASerialLine) {
    Behaviour boot = At(19200);
    // With the challenge unanswered, only the boot-firmware query can find this controller. It
    // does so at 19200, the second rate tried, and that rate is stored just as after a passed
    // challenge.
    boot.answersChallenge = false;
    boot.bootFirmware = true;
    Attach("/dev/ttyS0", boot);

    EXPECT_EQ(0, CheckRS232Port(m_Settings, "/dev/ttyS0"));
    EXPECT_EQ(19200, m_Settings.DeviceBaudRate);
}

TEST_F(SerialDiscoveryTest, PortThatCannotBeOpenedIsLogged) {
    // A dangling link: the name is present in /dev but opening it fails, which gives the fd of -1
    // in the message.
    ASSERT_EQ(0, symlink("/nonexistent/tty", fakeroot::Host("/dev/ttyS0").c_str()));
    EXPECT_EQ(-1, CheckRS232Port(m_Settings, "/dev/ttyS0"));
    EXPECT_TRUE(m_Log.Has("Open port [/dev/ttyS0] failed with fd=-1."));
}

TEST_F(SerialDiscoveryTest, TwoControllersAreAddedOnePerPass) {
    m_Settings.MaxDeviceNums = 2;
    Attach("/dev/ttyS0", At(9600));
    Attach("/dev/ttyS1", At(9600));

    // A pass over the standard ports ends at its first add, so ttyS1 has to wait although there is
    // room for two.
    RS232Pass(m_Manager);
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyS0"}), m_Manager.added);
    EXPECT_EQ(1, m_Settings.DefaultIAPType);

    // ttyS0 is now owned, so the pass logs that, skips it without a probe and goes on to ttyS1.
    RS232Pass(m_Manager);
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}), m_Manager.added);
    EXPECT_TRUE(m_Log.Has("RS232 Portpath [/dev/ttyS0] is already created"));
    EXPECT_TRUE(m_Log.Has("Found a RS232 device at port [/dev/ttyS1]"));

    // Full: the next pass looks at nothing.
    m_Log.Clear();
    RS232Pass(m_Manager);
    EXPECT_EQ(2u, m_Manager.added.size());
    // Holds only because the log was cleared: the two earlier passes wrote scan lines of their
    // own.
    EXPECT_FALSE(m_Log.Has("Scan RS232 Path"));
}

TEST_F(SerialDiscoveryTest, NoRoomMeansNoPortIsExamined) {
    // A negative limit must mean no room, the same as 0, and not an unlimited count.
    const int8_t limits[] = {0, -1};
    for (int8_t limit : limits) {
        m_Settings.MaxDeviceNums = limit;
        // 2 differs from the 1 that is found after a pass with room, so a pass that touched the
        // setting would show.
        m_Settings.DefaultIAPType = 2;
        // The negated limit gives each round its own port, ttyS0 for 0 and ttyS1 for -1, because
        // the first link is still in place in the second round.
        ScriptedSerialController& controller = Attach("/dev/ttyS" + std::to_string(-limit), At(9600));
        RS232Pass(m_Manager);
        PS2Pass(m_Manager);
        EXPECT_EQ(0, controller.Challenges()) << int(limit);
        EXPECT_EQ(2, m_Settings.DefaultIAPType) << int(limit);
    }
    EXPECT_TRUE(m_Manager.added.empty());
}

TEST_F(SerialDiscoveryTest, CustomPathsReplaceTheStandardPorts) {
    // Room for three, so the standard port left unasked below cannot be explained by a full
    // manager.
    m_Settings.MaxDeviceNums = 3;
    m_Settings.CustomPathFlags = 0x01;
    snprintf(m_Settings.CustomSerialPath[0], 64, "/dev/ttyUSB0");
    snprintf(m_Settings.CustomSerialPath[2], 64, "/dev/ttyMissing");
    ScriptedSerialController& standard = Attach("/dev/ttyS0", At(9600));
    Attach("/dev/ttyUSB0", At(115200));

    RS232Pass(m_Manager);
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyUSB0"}), m_Manager.added);
    EXPECT_EQ(115200, m_Settings.DeviceBaudRate);
    EXPECT_EQ(0, standard.Challenges());
    EXPECT_TRUE(m_Log.Has("RS232 custom path [/dev/ttyMissing] doesn't exist"));
}

// Unlike the standard ports, custom slots do not end the pass at the first add. Slots 1 and 4 are
// both added at once, and neither the unset slots between them nor the silent one in slot 3 stops
// the walk.
TEST_F(SerialDiscoveryTest, EveryCustomSlotIsExaminedInOnePass) {
    m_Settings.MaxDeviceNums = 3;
    m_Settings.CustomPathFlags = 0x01;
    snprintf(m_Settings.CustomSerialPath[1], 64, "/dev/ttyUSB1");
    snprintf(m_Settings.CustomSerialPath[3], 64, "/dev/ttyUSB3");
    snprintf(m_Settings.CustomSerialPath[4], 64, "/dev/ttyUSB4");
    Attach("/dev/ttyUSB1", At(9600));
    Behaviour silent = At(0);
    silent.answersChallenge = false;
    silent.answersIapQuery = false;
    Attach("/dev/ttyUSB3", silent);
    Attach("/dev/ttyUSB4", At(9600));

    RS232Pass(m_Manager);
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB4"}), m_Manager.added);
    EXPECT_TRUE(m_Log.Has("failed to check device [/dev/ttyUSB3]."));
}

TEST_F(SerialDiscoveryTest, UinputPathAloneLeavesTheStandardPortsScanned) {
    // Bit 0x01 is what replaces the standard ports; 0x02 alone leaves them in use. The scan also
    // gets as far as ttyS4 with the lower-numbered ports absent.
    m_Settings.CustomPathFlags = 0x02;
    Attach("/dev/ttyS4", At(9600));
    RS232Pass(m_Manager);
    EXPECT_EQ((std::vector<std::string>{"/dev/ttyS4"}), m_Manager.added);
}

// ---- PS/2 ----

Behaviour Ps2(bool answers, bool boot = false) {
    Behaviour behaviour;
    behaviour.rate = 0;
    behaviour.ps2 = true;
    behaviour.answersChallenge = answers;
    behaviour.bootFirmware = boot;
    // The query is answered only in boot firmware. So Ps2(false) is silent to both questions,
    // Ps2(true) passes the challenge alone, and Ps2(false, true) is found by the query alone.
    behaviour.answersIapQuery = boot;
    return behaviour;
}

TEST_F(SerialDiscoveryTest, Ps2NodesAreAddedOnlyWhenAControllerAnswers) {
    m_Settings.MaxDeviceNums = 4;
    Attach("/dev/serio_raw0", Ps2(false));                 // a mouse, say
    Attach("/dev/serio_raw1", Ps2(true));                  // passes the challenge
    Attach("/dev/serio_raw2", Ps2(false, /*boot=*/true));  // in its boot firmware

    PS2Pass(m_Manager);
    // Both nodes come from a single pass: PS/2 scanning goes on after an add while there is room.
    EXPECT_EQ((std::vector<std::string>{"/dev/serio_raw1", "/dev/serio_raw2"}), m_Manager.added);
    EXPECT_EQ(1, m_Log.Count("This is not YRVE device."));
    EXPECT_TRUE(m_Log.Has("----  Scan PS2 Path [/dev/serio_raw0]  ----"));
}

TEST_F(SerialDiscoveryTest, Ps2NodeWithADeviceObjectIsNotProbedAgain) {
    m_Settings.MaxDeviceNums = 4;
    ScriptedSerialController& controller = Attach("/dev/serio_raw3", Ps2(true));

    PS2Pass(m_Manager);
    ASSERT_EQ(1, controller.Challenges());
    PS2Pass(m_Manager);
    // One of four places is in use, so the second pass still runs; the count stays at 1 because
    // the node is owned, not because the manager is full.
    EXPECT_EQ(1, controller.Challenges());
    EXPECT_EQ((std::vector<std::string>{"/dev/serio_raw3"}), m_Manager.added);
}

TEST_F(SerialDiscoveryTest, Ps2NodeThatCannotBeOpenedIsSkipped) {
    m_Settings.MaxDeviceNums = 4;
    fakeroot::MakeDir("/dev/serio_raw0");  // exists, but no port opens there
    PS2Pass(m_Manager);
    EXPECT_TRUE(m_Log.Has("Open port [/dev/serio_raw0] failed"));
    // A failed open is not a verdict on the device, so the rejection message must not follow it.
    EXPECT_FALSE(m_Log.Has("This is not YRVE device."));
    EXPECT_TRUE(m_Manager.added.empty());
}

// SIGTERM comes while the first port's controller is being asked (the
// challenge's clock reading stands in for the signal's arrival): the pass
// asks nothing more, of that port or the next, and adds no controller, not
// even one that answered after the signal.
uint64_t StopOnChallenge() {
    // Raised from inside the probe, after the pass has begun, so the stop is met midway and not at
    // the start.
    StopDaemonSignal.store(SIGTERM);
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Real time in milliseconds: 12 s and 345678 us give 12345. Widening before the multiplication
    // keeps it from overflowing where time_t has 32 bits.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

TEST_F(SerialDiscoveryTest, AStopDuringAProbeEndsThePassAndAddsNothing) {
    enum class Pass { Standard, Custom, Ps2 };
    const struct {
        const char* name;
        Pass pass;
        const char* first;
        const char* second;
        bool firstAnswers;
    } cases[] = {
        {"standard ports, the asked controller answers", Pass::Standard, "/dev/ttyS0", "/dev/ttyS1", true},
        {"standard ports, the asked port is silent", Pass::Standard, "/dev/ttyS0", "/dev/ttyS1", false},
        {"custom paths, the asked controller answers", Pass::Custom, "/dev/ttyUSB0", "/dev/ttyUSB1", true},
        {"custom paths, the asked port is silent", Pass::Custom, "/dev/ttyUSB0", "/dev/ttyUSB1", false},
        {"PS/2, the asked controller answers", Pass::Ps2, "/dev/serio_raw0", "/dev/serio_raw1", true},
        {"PS/2, the asked port is silent", Pass::Ps2, "/dev/serio_raw0", "/dev/serio_raw1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's controllers before their links go; the references taken in that
        // round are dead from here on.
        m_Controllers.clear();
        fakeroot::Remove("/dev");
        fakeroot::MakeDir("/dev");
        m_Manager = RecordingManager{&m_Settings, 0, {}, {}};
        m_Settings.MaxDeviceNums = 4;
        // The slots below are filled in every case, but they count only with this flag set, so the
        // standard and PS/2 cases ignore them.
        m_Settings.CustomPathFlags = c.pass == Pass::Custom ? 0x01 : 0x00;
        snprintf(m_Settings.CustomSerialPath[0], sizeof(m_Settings.CustomSerialPath[0]), "%s", c.first);
        snprintf(m_Settings.CustomSerialPath[1], sizeof(m_Settings.CustomSerialPath[1]), "%s", c.second);
        Behaviour first = c.pass == Pass::Ps2 ? Ps2(c.firstAnswers) : At(0);
        first.answersChallenge = c.firstAnswers;
        first.answersIapQuery = false;
        ScriptedSerialController& asked = Attach(c.first, first);
        // This one would pass if asked, so a pass that went on after the stop would show both as a
        // challenge and as an added path.
        ScriptedSerialController& next = Attach(c.second, c.pass == Pass::Ps2 ? Ps2(true) : At(0));

        SetVerifyClock(&StopOnChallenge);
        if (c.pass == Pass::Ps2)
            PS2Pass(m_Manager);
        else
            RS232Pass(m_Manager);
        SetVerifyClock(nullptr);
        // The flag is global: left set, it would stop the next case's pass, and later tests,
        // before the first question.
        StopDaemonSignal.store(0);

        EXPECT_TRUE(m_Manager.added.empty());
        // The controller counts what it heard on its own thread.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The pass can return before the controller's thread has counted the challenge, so the
        // count is polled, for 20 seconds at most, before it is checked.
        while (asked.Challenges() < 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(1, asked.Challenges());
        EXPECT_EQ(0, asked.Queries()) << "the boot-firmware question was asked after the stop";
        EXPECT_EQ(0, next.Challenges()) << "the next port was asked after the stop";
    }
    snprintf(m_Settings.CustomSerialPath[0], sizeof(m_Settings.CustomSerialPath[0]), "default");
    snprintf(m_Settings.CustomSerialPath[1], sizeof(m_Settings.CustomSerialPath[1]), "default");
}

}  // namespace
