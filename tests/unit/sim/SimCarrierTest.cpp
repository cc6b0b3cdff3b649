// The carriers on real descriptors: a pty whose slave the host sets up like
// a serial line, and a packet socket that keeps one USB report per read.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimCarrier.h"

namespace {

using sim::Bytes;

// Reads what arrives on fd within timeoutMs, serving the carrier meanwhile.
Bytes ReadServed(sim::Carrier& c, int fd, size_t want, int timeoutMs) {
    Bytes got;
    int64_t end = sim::NowMs() + timeoutMs;
    // The carrier works only inside Pump, on this same thread, so waiting and serving alternate in
    // short steps. On timeout the result may be short or empty. It may also exceed want, since a
    // read takes up to 128 bytes.
    while (got.size() < want && sim::NowMs() < end) {
        c.Pump(10);
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            uint8_t buf[128];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
    }
    return got;
}

class PtyLine : public ::testing::Test {
protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave, 0);
    }
    void TearDown() override {
        close(slave);
        close(master);
    }
    void SetRate(speed_t rate) {
        struct termios t;
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        // Raw mode stops the line discipline from echoing bytes or translating 0x0A, which is a
        // newline to a terminal but starts each command here.
        cfmakeraw(&t);
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
        // TCSAFLUSH also discards input not yet read, so nothing left from the previous rate
        // reaches the next check.
        ASSERT_EQ(tcsetattr(slave, TCSAFLUSH, &t), 0);
    }
    int master = -1;
    int slave = -1;
};

TEST_F(PtyLine, ControllerAnswersAtItsRateOnly) {
    sim::SerialCarrier c(sim::Rs232Controller(57600), master);
    const Bytes loop{0x0A, 0x01, 0x41};
    SetRate(B9600);
    ASSERT_EQ(write(slave, loop.data(), loop.size()), 3);
    // The host runs at 9600 against a controller at 57600, so silence for the full 300 ms is the
    // expected result.
    EXPECT_TRUE(ReadServed(c, slave, 3, 300).empty());
    SetRate(B57600);
    EXPECT_EQ(sim::LineRate(master), 57600);
    ASSERT_EQ(write(slave, loop.data(), loop.size()), 3);
    EXPECT_EQ(ReadServed(c, slave, 3, 5000), loop);
}

TEST_F(PtyLine, LateAnswerIsHeldBackAndKeepsItsOrder) {
    sim::ControllerSpec profile = sim::Rs232Controller(0);
    profile.timing[0x44] = sim::Timing::Late;
    profile.lateMs = 200;
    sim::SerialCarrier c(profile, master);
    SetRate(B19200);
    // Both commands go out in one write, the late one first; the prompt answer to 0x41 must still
    // wait behind it.
    const Bytes cmds{0x0A, 0x01, 0x44, 0x0A, 0x01, 0x41};
    ASSERT_EQ(write(slave, cmds.data(), cmds.size()), ssize_t(cmds.size()));
    int64_t t0 = sim::NowMs();
    Bytes got = ReadServed(c, slave, 10, 5000);
    // The delay is 200 ms; the check asks for 150 to leave room for timing tolerance.
    EXPECT_GE(sim::NowMs() - t0, 150);
    // The second byte counts what follows: 5 for 0x44 and four characters. The answers take 7 and
    // 3 bytes, the 10 requested above.
    EXPECT_EQ(got, (Bytes{0x0A, 0x05, 0x44, '1', '.', '2', '0', 0x0A, 0x01, 0x41}));
}

TEST(PacketLine, OneReportPerReadOnASocketPair) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv), 0);
    sim::PacketCarrier c(sim::UsbMultiTouch(), sv[1]);
    const Bytes q{0x03, 0x01, 0x45};
    ASSERT_EQ(write(sv[0], q.data(), q.size()), 3);
    // Asking for a single byte still returns the whole 64-byte report, because one read takes one
    // packet.
    Bytes first = ReadServed(c, sv[0], 1, 5000);
    ASSERT_EQ(first.size(), 64u);
    // 0x0C is 12: the 0x45 and eleven characters. With the two bytes before them that makes the 14
    // compared.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 14),
              (Bytes{0x03, 0x0C, 0x45, 'P', 'C', 'A', 'P', '4', '6', '1', '0', '-', 'A', '2'}));
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
