// The serial answer scan belongs to one exchange: what one port's exchange
// left half-read does not reach the next port's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "DeviceFixture.h"
#include "SimCarrier.h"
#include "SimController.h"
#include "common/LogCapture.h"

namespace {

// A simulated serial controller on a pty, served on its own thread.
class SimSerialController {
public:
    explicit SimSerialController(const sim::ControllerSpec& profile) {
        if (openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr) != 0)
            return;
        fcntl(m_Slave, F_SETFL, fcntl(m_Slave, F_GETFL) | O_NONBLOCK);
        struct termios raw;
        if (tcgetattr(m_Slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(m_Slave, TCSANOW, &raw);
        }
        m_Carrier.reset(new sim::SerialCarrier(profile, m_Master));
        m_Thread = std::thread([this] {
            while (!m_Stop.load())
                if (m_Carrier->Pump(5) < 0)
                    break;
        });
    }
    ~SimSerialController() {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        for (int fd : {m_Slave, m_Master})
            if (fd >= 0)
                close(fd);
    }
    int PortFd() const { return m_Slave; }

private:
    int m_Master = -1;
    int m_Slave = -1;
    std::unique_ptr<sim::Carrier> m_Carrier;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// The serial scan of one exchange starts from nothing: a packet that another
// port's exchange left half-read (its controller's answer cut short on a
// noisy line) must not swallow the answer of the next controller asked.
TEST(SerialScanExchange, AnswerCutShortOnOnePortLeavesTheNextExchangeAlone) {
    DeviceFixture noisy(DEV_RS232);
    noisy.Controller().Add({{0x0A, 0x01, 0x41}, {{0x0A, 0x05, 0x41}}, 0});
    EXPECT_EQ(-1, noisy.Device().SetLoopbackInside());
    ASSERT_TRUE(noisy.Controller().WaitForWrites(1));

    SimSerialController controller(sim::Rs232Controller(0));
    ASSERT_GE(controller.PortFd(), 0);
    DeviceFixture served(DEV_RS232);
    served.Device().m_Port.Port_fd = controller.PortFd();
    LogCapture log;
    EXPECT_EQ(0, served.Device().SetLoopbackInside());
    EXPECT_TRUE(log.Has("Get 0x41 Cmd"));
    served.Device().m_Port.Port_fd = -1;  // the controller owns its port
}

}  // namespace
