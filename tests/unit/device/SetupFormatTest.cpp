// The format command of a series 0-2 controller's setup, its stop, and what
// reaches the tool's output pipe: a real device object on a simulated
// controller, judged by the commands the controller received, the log and
// the bytes in the pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/ControllerProfiles.h"
#include "common/LogCapture.h"
#include "common/WholeDevice.h"
#include "tool/ToolPipes.h"

namespace {

// The format command as the controller received it: '4' with format 1.
bool IsFormatOne(const sim::Bytes& command) {
    return command.size() >= 4 && command[1] == 0x02 && command[2] == 0x34 && command[3] == 0x01;
}

class SetupFormatTest : public whole::WholeDeviceTest,
                        public ::testing::WithParamInterface<profiles::Profile> {
protected:
    void TearDown() override {
        if (m_ToolOut >= 0)
            close(m_ToolOut);
        LogCapture::HoldAt("", nullptr);
        whole::WholeDeviceTest::TearDown();
    }

    int FormatCommands() {
        int count = 0;
        const sim::SimProtocol controller = Controller();
        for (const sim::Bytes& command : controller.Commands())
            count += IsFormatOne(command) ? 1 : 0;
        return count;
    }

    // Opens the tool's end of the output pipe (the daemon keeps it open).
    void OpenToolOut() {
        m_ToolOut = open(fakeroot::Host(kPipeOutPath).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(m_ToolOut, 0);
    }

    // Everything the tool reads up to and including marker, which the
    // controller sends last (the pipe keeps the order of the port): "" when
    // the marker did not come within the bound.
    sim::Bytes ToolReadsUpTo(const sim::Bytes& marker) {
        sim::Bytes got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(whole::kBoundMs);
        while (std::chrono::steady_clock::now() < until) {
            if (got.size() >= marker.size() && sim::Bytes(got.end() - marker.size(), got.end()) == marker)
                return got;
            struct pollfd p = {m_ToolOut, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t chunk[256];
            const ssize_t n = read(m_ToolOut, chunk, sizeof chunk);
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
        }
        return {};
    }

    // A packet that no command waits for, which the controller sends after
    // everything else.
    sim::Bytes Marker() const {
        const uint8_t header = m_Profile.controller.link == sim::Link::Usb ? 0x03 : 0x0A;
        return {header, 0x02, 0x5A, 0x07};
    }

    int m_ToolOut = -1;
};

// No receive loop runs during setup to hand the answer to a waiter: the
// setup reads it itself. One command, one answer, taken as the command's
// own; nothing of it reaches the tool.
TEST_P(SetupFormatTest, SetupTakesTheFormatAnswerInOneExchange) {
    Attach(GetParam());
    ASSERT_TRUE(Served());
    EXPECT_EQ(1, FormatCommands()) << Commands();
    EXPECT_TRUE(LogCapture::Has("Leave SetFormat with ret=0"));
    ASSERT_NO_FATAL_FAILURE(OpenToolOut());
    ASSERT_NO_FATAL_FAILURE(Send(Marker()));
    EXPECT_EQ(Marker(), ToolReadsUpTo(Marker())) << "only the marker reaches the tool";
}

// A packet whose bytes 2 and 3 are both zero is no command's answer while
// no hook is armed: it goes to the tool like any other such packet.
TEST_P(SetupFormatTest, PacketOfZeroCommandBytesGoesToTheTool) {
    Attach(GetParam());
    ASSERT_TRUE(Served());
    ASSERT_NO_FATAL_FAILURE(OpenToolOut());
    const uint8_t header = Marker()[0];
    const sim::Bytes zeros = {header, 0x02, 0x00, 0x00};
    ASSERT_NO_FATAL_FAILURE(Send(zeros));
    ASSERT_NO_FATAL_FAILURE(Send(Marker()));
    const sim::Bytes marker = Marker();
    sim::Bytes expected = zeros;
    expected.insert(expected.end(), marker.begin(), marker.end());
    EXPECT_EQ(expected, ToolReadsUpTo(Marker()));
}

// The object removed while its setup pauses before the format command: the
// stop, asked before the pause began, ends the thread in the pause, so the
// command is never sent and the removal does not wait out any of the
// command's waits.
TEST_P(SetupFormatTest, RemovalDuringThePauseBeforeTheFormatCommandEndsThere) {
    std::atomic<std::atomic<uint8_t>*> stop{nullptr};
    std::atomic<bool> held{false};
    // Holds the device thread at the format command's first log entry
    // until its stop has been asked for.
    LogCapture::HoldAt("Enter SetFormat()", [&] {
        held = true;
        whole::WaitUntil([&] {
            std::atomic<uint8_t>* flag = stop.load();
            return flag != nullptr && flag->load() != 0;
        });
    });
    Attach(GetParam());
    stop = &m_Device->m_bStopRequested;
    ASSERT_TRUE(whole::WaitUntil([&] { return held.load(); }, whole::kSetupBoundMs));
    DeleteDevice();  // bounded by the fixture's watchdog
    EXPECT_EQ(0, FormatCommands()) << Commands();
}

INSTANTIATE_TEST_SUITE_P(Profiles, SetupFormatTest,
                         ::testing::ValuesIn(profiles::With(profiles::kSetsFormat)), profiles::Name);

}  // namespace
