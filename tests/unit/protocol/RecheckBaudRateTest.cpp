// Finding the line rate at which a serial controller answers again, against
// a controller on a pty that hears the line only at its own rate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <pty.h>

#include <atomic>
#include <memory>
#include <thread>

#include "DeviceFixture.h"
#include "SimCarrier.h"
#include "SimController.h"
#include "common/LogCapture.h"
#include "manager/SerialLine.h"
#include "protocol/DirectResponse.h"

namespace {

// Emulators that do not translate the termio requests leave the line rate
// alone; the recheck cannot be exercised there.
bool LineRateCanBeSet(int fd) {
    // The rate is read back because a successful return alone does not prove that the line took
    // it. SetBaudRate takes the plain number, while termios reports the constant B57600, and the
    // two are not the same value.
    const int set = SetBaudRate(fd, 57600, 1);
    struct termios line;
    const bool ok = set == 0 && tcgetattr(fd, &line) == 0 && cfgetospeed(&line) == B57600;
    SetBaudRate(fd, 0, 0);
    return ok;
}

// A pty carries bytes whatever rate is set, so this class imitates the rate: it looks up the speed
// set on the slave side and stays silent unless that equals m_Rate. It owns both descriptors. If
// the pty cannot be opened, DaemonFd stays negative and no thread is started, which the tests
// check first.
class PtyLoopbackController {
public:
    explicit PtyLoopbackController(speed_t rate) : m_Rate(rate) {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0)
            return;
        m_Slave = open(ptsname(m_Master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios raw;
        if (m_Slave >= 0 && tcgetattr(m_Slave, &raw) == 0) {
            // Raw mode is needed because the header 0x0A is also the newline character. A line in
            // its default mode would send it on as 0x0D 0x0A, echo the answers back and hold input
            // until a line is complete.
            cfmakeraw(&raw);
            tcsetattr(m_Slave, TCSANOW, &raw);
        }
        m_Thread = std::thread([this] { Run(); });
    }
    ~PtyLoopbackController() {
        // The thread uses both descriptors, so it is stopped and joined before they are closed.
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Slave >= 0)
            close(m_Slave);
        if (m_Master >= 0)
            close(m_Master);
    }
    int DaemonFd() const { return m_Slave; }

private:
    void Run() {
        Bytes pending;
        while (!m_Stop) {
            struct pollfd pfd = {m_Master, POLLIN, 0};
            // The 10 ms limit lets the loop notice m_Stop on a quiet line; without it the join in
            // the destructor could hang.
            if (poll(&pfd, 1, 10) <= 0)
                continue;
            uint8_t buf[64];
            const ssize_t n = read(m_Master, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.insert(pending.end(), buf, buf + n);
            // A pty is a byte stream, so the three bytes of the command may come in several reads
            // and are collected first.
            if (pending.size() < 3)
                continue;
            struct termios line;
            const bool atRate = tcgetattr(m_Slave, &line) == 0 && cfgetospeed(&line) == m_Rate;
            if (atRate && pending[0] == 0x0A && pending[1] == 0x01 && pending[2] == 0x41) {
                const uint8_t answer[3] = {0x0A, 0x01, 0x41};
                (void)!write(m_Master, answer, sizeof answer);
            }
            // Dropped even when no answer was sent. Otherwise the command heard at 9600 would
            // still be at the front when the one at 57600 arrives, and every later try would be
            // judged by old bytes.
            pending.clear();
        }
    }
    // A termios constant such as B57600, not the number of bauds.
    speed_t m_Rate;
    int m_Master = -1;
    int m_Slave = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

TEST(RecheckBaudRate, SwitchesToTheRateThatAnswers) {
    PtyLoopbackController controller(B57600);
    ASSERT_GE(controller.DaemonFd(), 0);
    if (!LineRateCanBeSet(controller.DaemonFd()))
        GTEST_SKIP() << "the line rate of a pty cannot be set on this platform";
    DeviceFixture f(DEV_RS232);
    f.Device().m_Port_fd = controller.DaemonFd();
    f.Device().m_BaudRate = 19200;
    LogCapture log;
    f.Device().RecheckBaudRate();
    EXPECT_EQ(57600, f.Device().m_BaudRate);
    // Searching on from the first hit checks the order of the tries, not just their presence:
    // 9600, then the current 19200, then 57600. The search stops there, so 115200 is not tried.
    const int first = log.IndexOf("Test Baudrate [9600]");
    ASSERT_GE(first, 0);
    EXPECT_GT(log.IndexOf("Test Baudrate [19200]", first), first);
    EXPECT_GT(log.IndexOf("Test Baudrate [57600]", first), first);
    EXPECT_FALSE(log.Has("Test Baudrate [115200]"));
    EXPECT_TRUE(log.Has("Switch BaudRate from [19200] to [57600]"));
    struct termios line;
    ASSERT_EQ(0, tcgetattr(controller.DaemonFd(), &line));
    EXPECT_EQ(B57600, cfgetospeed(&line));
}

TEST(RecheckBaudRate, FallsBackToTheOldRateWhenNothingAnswers) {
    PtyLoopbackController controller(B38400);  // a rate that is never tried
    ASSERT_GE(controller.DaemonFd(), 0);
    if (!LineRateCanBeSet(controller.DaemonFd()))
        GTEST_SKIP() << "the line rate of a pty cannot be set on this platform";
    DeviceFixture f(DEV_RS232);
    f.Device().m_Port_fd = controller.DaemonFd();
    f.Device().m_BaudRate = 19200;
    LogCapture log;
    f.Device().RecheckBaudRate();
    EXPECT_EQ(19200, f.Device().m_BaudRate);
    // The rate that a successful recheck never reached is now tested three times before the old
    // one is restored.
    EXPECT_EQ(3, log.Count("Test Baudrate [115200]"));
    EXPECT_TRUE(log.Has("Recheck BaudRate failed, set to origin baud [19200]"));
    struct termios line;
    ASSERT_EQ(0, tcgetattr(controller.DaemonFd(), &line));
    // The line itself must be back at 19200, not only the device's field, or the port would stay
    // at a rate it was merely tested with.
    EXPECT_EQ(B19200, cfgetospeed(&line));
    f.Device().m_Port_fd = -1;
}

// A simulated serial controller on a pty, served on its own thread.
class SimSerialController {
public:
    explicit SimSerialController(const sim::ControllerSpec& profile) {
        if (openpty(&m_Master, &m_Slave, nullptr, nullptr, nullptr) != 0)
            return;
        // openpty hands out a blocking descriptor, while the device code is to find an empty port
        // at once, so the flag is added to those already set.
        fcntl(m_Slave, F_SETFL, fcntl(m_Slave, F_GETFL) | O_NONBLOCK);
        struct termios raw;
        if (tcgetattr(m_Slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(m_Slave, TCSANOW, &raw);
        }
        // The carrier must exist before the thread starts, since the loop uses it straight away. A
        // negative result from Pump ends the loop early, and the destructor then joins a thread
        // that has already finished.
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
    // The answer announces 5 bytes after its length, 7 in all, but only 3 arrive. If that state
    // outlived the exchange, the next controller's 0x0A 0x01 0x41 would be taken as payload,
    // bringing the packet to 6 of 7 bytes, and the loopback would go unanswered.
    noisy.Controller().Add({{0x0A, 0x01, 0x41}, {{0x0A, 0x05, 0x41}}, 0});
    EXPECT_EQ(-1, noisy.Device().SetLoopbackInside());
    // Makes sure that the first failure came from the cut answer and not from a command that was
    // never sent.
    ASSERT_TRUE(noisy.Controller().WaitForWrites(1));

    SimSerialController controller(sim::Rs232Controller(0));
    ASSERT_GE(controller.PortFd(), 0);
    DeviceFixture served(DEV_RS232);
    served.Device().m_Port_fd = controller.PortFd();
    LogCapture log;
    EXPECT_EQ(0, served.Device().SetLoopbackInside());
    EXPECT_TRUE(log.Has("Get 0x41 Cmd"));
    served.Device().m_Port_fd = -1;  // the controller owns its port
}

}  // namespace
