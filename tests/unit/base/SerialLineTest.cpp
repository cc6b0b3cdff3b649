// The serial line set-up on real ptys: the control flags per rate, the raw
// line, and getting each port's own settings back, also when several threads
// set up different ports at once.
#include "base/SerialLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One pty; the test works on its slave as the daemon would on a port.
class Pty {
public:
    Pty() {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master >= 0 && grantpt(m_Master) == 0 && unlockpt(m_Master) == 0)
            m_Slave = open(ptsname(m_Master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Pty() {
        CloseSlave();
        if (m_Master >= 0)
            close(m_Master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int Fd() const { return m_Slave; }
    void CloseSlave() {
        if (m_Slave >= 0)
            close(m_Slave);
        m_Slave = -1;
    }
    struct termios Line() const {
        struct termios line {};
        EXPECT_EQ(0, tcgetattr(m_Slave, &line));
        return line;
    }
    // Gives the port settings of its own that a restore must bring back.
    void Mark(speed_t speed, tcflag_t extraLocal) {
        struct termios line;
        ASSERT_EQ(0, tcgetattr(m_Slave, &line));
        cfsetspeed(&line, speed);
        line.c_lflag |= extraLocal;
        line.c_cc[VMIN] = 3;
        ASSERT_EQ(0, tcsetattr(m_Slave, TCSANOW, &line));
    }

private:
    int m_Master = -1;
    int m_Slave = -1;
};

bool SameLine(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

TEST(SetBaudRate, ProbeRatesGetTheirControlFlagsOnARawLine) {
    const struct {
        int rate;
        uint16_t cflag;
    } cases[] = {{9600, 0x08BD}, {19200, 0x08BE}, {57600, 0x18B1}, {115200, 0x18B2}};
    for (const auto& c : cases) {
        Pty pty;
        ASSERT_GE(pty.Fd(), 0);
        pty.Mark(B2400, ECHO | ICANON);
        const struct termios before = pty.Line();

        EXPECT_EQ(0, SetBaudRate(pty.Fd(), c.rate, 1)) << c.rate;
        const struct termios raw = pty.Line();
        EXPECT_EQ(c.cflag, raw.c_cflag) << c.rate;
        EXPECT_EQ(c.cflag, ControlFlagsForRate(c.rate)) << c.rate;
        EXPECT_EQ(0, raw.c_iflag) << c.rate;
        EXPECT_EQ(0, raw.c_oflag) << c.rate;
        EXPECT_EQ(0, raw.c_lflag) << c.rate;
        EXPECT_EQ(0, memcmp(before.c_cc, raw.c_cc, sizeof(raw.c_cc))) << c.rate;

        EXPECT_EQ(0, SetBaudRate(pty.Fd(), c.rate, 0)) << c.rate;
        EXPECT_TRUE(SameLine(before, pty.Line())) << c.rate;
    }
}

TEST(SetBaudRate, OtherRatesKeepThePortsControlFlags) {
    Pty pty;
    ASSERT_GE(pty.Fd(), 0);
    pty.Mark(B4800, 0);
    const uint16_t cflag = pty.Line().c_cflag;
    EXPECT_EQ(-1, ControlFlagsForRate(38400));

    EXPECT_EQ(0, SetBaudRate(pty.Fd(), 38400, 1));
    EXPECT_EQ(cflag, pty.Line().c_cflag);
    EXPECT_EQ(0, pty.Line().c_lflag);
    EXPECT_EQ(0, SetBaudRate(pty.Fd(), 38400, 0));
}

TEST(SetBaudRate, EachPortGetsItsOwnSettingsBack) {
    Pty a, b;
    ASSERT_GE(a.Fd(), 0);
    ASSERT_GE(b.Fd(), 0);
    a.Mark(B1200, ECHO);
    b.Mark(B300, ICANON);
    const struct termios originalA = a.Line();
    const struct termios originalB = b.Line();

    SetBaudRate(a.Fd(), 9600, 1);
    SetBaudRate(b.Fd(), 57600, 1);
    // Restoring the first port must not hand it the second port's settings.
    EXPECT_EQ(0, SetBaudRate(a.Fd(), 9600, 0));
    EXPECT_TRUE(SameLine(originalA, a.Line()));
    EXPECT_EQ(0x18B1, b.Line().c_cflag);
    EXPECT_EQ(0, SetBaudRate(b.Fd(), 57600, 0));
    EXPECT_TRUE(SameLine(originalB, b.Line()));
}

TEST(SetBaudRate, RateSearchOnAnOpenPortStillRestoresTheOriginalLine) {
    // The device opens its port raw; the baud-rate recheck then sets rate
    // after rate on it; closing the port must bring back what was there
    // before the daemon, not one of the search's own raw settings.
    Pty pty;
    ASSERT_GE(pty.Fd(), 0);
    pty.Mark(B1200, ECHO | ICANON);
    const struct termios original = pty.Line();

    SetBaudRate(pty.Fd(), 9600, 1);
    SetBaudRate(pty.Fd(), 9600, 0);
    for (int rate : kProbeRates)
        SetBaudRate(pty.Fd(), rate, 1);
    EXPECT_EQ(0x18B2, pty.Line().c_cflag);
    EXPECT_EQ(0, SetBaudRate(pty.Fd(), 9600, 0));
    EXPECT_TRUE(SameLine(original, pty.Line()));
}

TEST(SetBaudRate, RestoreWithoutSaveAndBadDescriptorsFail) {
    Pty pty;
    ASSERT_GE(pty.Fd(), 0);
    const struct termios before = pty.Line();
    EXPECT_EQ(-1, SetBaudRate(pty.Fd(), 9600, 0));
    EXPECT_TRUE(SameLine(before, pty.Line()));
    EXPECT_EQ(-1, SetBaudRate(-1, 9600, 1));

    int file = open("/dev/null", O_RDWR);
    ASSERT_GE(file, 0);
    EXPECT_EQ(-1, SetBaudRate(file, 9600, 1));  // not a tty
    EXPECT_EQ(-1, SetBaudRate(file, 9600, 0));
    close(file);
}

TEST(SetBaudRate, ReusedDescriptorNumberDoesNotInheritAnotherPortsSettings) {
    auto first = std::make_unique<Pty>();
    ASSERT_GE(first->Fd(), 0);
    first->Mark(B300, ECHO);
    const int fd = first->Fd();
    SetBaudRate(fd, 9600, 1);
    Pty second;
    ASSERT_GE(second.Fd(), 0);
    first->CloseSlave();  // closed without a restore

    // Another port now answers to the same descriptor number.
    ASSERT_EQ(fd, dup2(second.Fd(), fd));
    second.Mark(B2400, ICANON);
    const struct termios own = second.Line();
    SetBaudRate(fd, 19200, 1);
    EXPECT_EQ(0, SetBaudRate(fd, 19200, 0));
    EXPECT_TRUE(SameLine(own, second.Line()));
    close(fd);
}

TEST(SetBaudRateThreads, ConcurrentPortsNeverRestoreEachOthersSettings) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<Pty>> ports;
    std::vector<struct termios> originals;
    const speed_t speeds[kThreads] = {B300, B600, B1200, B2400, B4800, B38400};
    for (int i = 0; i < kThreads; ++i) {
        ports.push_back(std::make_unique<Pty>());
        ASSERT_GE(ports.back()->Fd(), 0);
        ports.back()->Mark(speeds[i], (i % 2) ? ECHO : ICANON);
        originals.push_back(ports.back()->Line());
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const int fd = ports[i]->Fd();
            for (int round = 0; round < kRounds; ++round) {
                SetBaudRate(fd, kProbeRates[round % 4], 1);
                SetBaudRate(fd, kProbeRates[round % 4], 0);
                struct termios line {};
                tcgetattr(fd, &line);
                if (!SameLine(line, originals[i]))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
