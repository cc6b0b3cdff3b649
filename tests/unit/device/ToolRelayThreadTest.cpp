// The tool relay of a USB controller on the whole device object: the receive
// loop sleeps in its read of the port while a thread of its own relays the
// tool's packets, and the stop of the device ends both, at their waits, while
// reports and tool packets stream.
#include "SimDevice.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "tool/ToolPipes.h"

namespace {

constexpr const char* kDeviceStopped = "StopThreadHandler with SIGUSR1";
constexpr const char* kRelayStopped = "Tool relay ends on its stop request";
constexpr uint8_t kLoopback = 0x41;

class ToolRelayThreadTest : public simdevice::SimDeviceTest {
protected:
    void TearDown() override {
        StopTool();
        CloseToolEnds();
        simdevice::SimDeviceTest::TearDown();
    }

    // The tool's ends of the unsuffixed pair: it writes into the input pipe
    // and reads the output pipe.
    void OpenToolEnds() {
        m_ToolIn = open(fakeroot::Host(kPipeInPath).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        m_ToolOut = open(fakeroot::Host(kPipeOutPath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_ToolIn, 0);
        ASSERT_GE(m_ToolOut, 0);
    }
    void CloseToolEnds() {
        for (int* fd : {&m_ToolIn, &m_ToolOut}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    // The loopback command as the tool writes it.
    static sim::Bytes Loopback() { return {0x03, 0x01, kLoopback}; }

    // Whether a whole loopback answer came out of the tool's output pipe,
    // waiting up to boundMs.
    bool ToolGetsAnswer(int boundMs = simdevice::kBoundMs) {
        return simdevice::WaitUntil(
            [&] {
                struct pollfd p = {m_ToolOut, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    return false;
                uint8_t packet[64];
                const ssize_t got = read(m_ToolOut, packet, sizeof(packet));
                return got >= 3 && packet[0] == 0x03 && packet[2] == kLoopback;
            },
            boundMs);
    }

    // A tool that keeps writing its loopback command, as fast as the pipe
    // takes it, also after the daemon closed its end.
    void StartTool() {
        m_ToolRunning = true;
        m_Tool = std::thread([this] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const sim::Bytes packet = Loopback();
            while (m_ToolRunning.load()) {
                (void)!write(m_ToolIn, packet.data(), packet.size());
                struct pollfd p = {m_ToolIn, POLLOUT, 0};
                poll(&p, 1, 5);
            }
        });
    }
    void StopTool() {
        m_ToolRunning = false;
        if (m_Tool.joinable())
            m_Tool.join();
    }

    int m_ToolIn = -1;
    int m_ToolOut = -1;
    std::thread m_Tool;
    std::atomic<bool> m_ToolRunning{false};
};

// The tool does not wait for the reports: while the receive loop is held up
// in a report (the main thread holds the contacts, as when it releases those
// of a vanished device), the tool's packet still reaches the controller.
TEST_F(ToolRelayThreadTest, ToolPacketReachesControllerWhileTheLoopIsHeldInAReport) {
    Attach(sim::UsbMultiTouch());
    ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));
    ASSERT_TRUE(TouchesComeThrough(1));
    OpenToolEnds();
    // From here the test serves the controller itself, so that it may look
    // at what the controller heard.
    StopServing();
    const int before = m_Carrier->Protocol().CommandCount(kLoopback);

    m_Device->m_Report.PointMutex.lock();
    m_Carrier->Send(Touch(500, 600));
    const sim::Bytes packet = Loopback();
    ASSERT_EQ(ssize_t(packet.size()), write(m_ToolIn, packet.data(), packet.size()));
    const bool heard =
        m_Carrier->PumpUntil([&] { return m_Carrier->Protocol().CommandCount(kLoopback) > before; }, 5000);
    m_Device->m_Report.PointMutex.unlock();
    EXPECT_TRUE(heard) << "the tool's packet waited for the report";

    // The controller's answer, read by the loop once it is free again, goes
    // to the tool.
    EXPECT_TRUE(m_Carrier->PumpUntil([&] { return ToolGetsAnswer(0); }, simdevice::kBoundMs));
}

// The stop lands anywhere in the cycles of both threads: in the loop's read
// or its report, in the relay's wait or its write. Every stop ends both, each
// at its wait with its own notice, and the tool was served until then.
TEST_F(ToolRelayThreadTest, StopWhileReportsAndToolPacketsStreamEndsBothThreads) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        LogCapture::Clear();
        Attach(sim::UsbMultiTouch());
        ASSERT_TRUE(WaitForLog("Entering DevRxLoop"));
        OpenToolEnds();
        {
            simdevice::Streamer streamer(*m_Carrier, m_Far, 5, Touch(300 + (round % 30) * 100, 700));
            StartTool();
            ASSERT_TRUE(ToolGetsAnswer());
            int frames = 0;
            ASSERT_TRUE(simdevice::WaitUntil([&] {
                struct pollfd p = {ReaderFd(), POLLIN, 0};
                poll(&p, 1, 20);
                frames += DrainTouchFrames();
                return frames >= 1 + round % 5;
            }));
            DeleteDevice();  // bounded
            StopTool();
        }
        EXPECT_EQ(1, LogCapture::Count(kDeviceStopped));
        EXPECT_EQ(1, LogCapture::Count(kRelayStopped));
        CloseToolEnds();
        Detach();
        if (HasFatalFailure() || HasFailure())
            return;
    }
}

}  // namespace
