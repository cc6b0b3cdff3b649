/*
 * Puts socket pairs in place of the two uinput descriptors, drives points and raw reports through
 * the device, and turns what comes out into text to compare with stored streams. SetUp hands the
 * near ends to the device record and keeps the far ends as readers; the process verbs feed the
 * pipeline, and the stream checks drain the matching reader. Draining consumes the records, so a
 * later check sees just what was written since.
 */
#include "ReportFixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/EnvironmentValues.h"

void ReportDeviceTest::SetUp() {
    int touch[2], pen[2];
    // SOCK_SEQPACKET keeps message boundaries, so one write by the device comes back as one recv
    // and the tests can tell how events were grouped.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, touch));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pen));
    dev().m_Report.Uinput.fdUinput = touch[0];
    m_TouchReader = touch[1];
    dev().m_Report.Uinput.fdUinputPen = pen[0];
    m_PenReader = pen[1];
    m_SavedAndroid = AndroidVersionMajor;
    AndroidVersionMajor = 9;
}

void ReportDeviceTest::TearDown() {
    AndroidVersionMajor = m_SavedAndroid;
    close(dev().m_Report.Uinput.fdUinput);
    close(dev().m_Report.Uinput.fdUinputPen);
    close(m_TouchReader);
    close(m_PenReader);
}

void ReportDeviceTest::processContact(int id, int x, int y) {
    TouchPoint point{};
    point.ID = id;
    point.State = 1;
    point.X = x;
    point.Y = y;
    processPoint(point);
}

void ReportDeviceTest::processLift(int id, int x, int y) {
    // State keeps the 0 of the value initialisation, which is what marks a lift; processContact
    // sets it to 1.
    TouchPoint point{};
    point.ID = id;
    point.X = x;
    point.Y = y;
    processPoint(point);
}

void ReportDeviceTest::processPoint(TouchPoint point) {
    dev().ProcessPoint(point);
}

void ReportDeviceTest::processReport(std::initializer_list<uint8_t> bytes) {
    uint8_t buffer[65] = {};
    // A list longer than 65 bytes stops here, before the copy could overrun the buffer; a shorter
    // one leaves zeros behind it.
    ASSERT_LE(bytes.size(), sizeof(buffer));
    std::memcpy(buffer, bytes.begin(), bytes.size());
    dev().ParsePointPacket(buffer);
}

std::vector<std::string> ReportDeviceTest::DrainWrites(int fd) {
    std::vector<std::string> writes;
    struct input_event events[256];
    for (;;) {
        // MSG_DONTWAIT makes an empty queue fail with EAGAIN, which is the normal way out of the
        // loop, instead of blocking the test.
        const ssize_t got = recv(fd, events, sizeof(events), MSG_DONTWAIT);
        if (got < 0) {
            EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            break;
        }
        EXPECT_EQ(0u, size_t(got) % sizeof(events[0])) << "a write that is not whole events";
        writes.push_back(FormatEvents(events, int(size_t(got) / sizeof(events[0]))));
    }
    return writes;
}

std::vector<std::string> ReportDeviceTest::touchWrites() {
    return DrainWrites(m_TouchReader);
}
std::vector<std::string> ReportDeviceTest::penWrites() {
    return DrainWrites(m_PenReader);
}

void ReportDeviceTest::expectTouchStream(const std::string& file) {
    EXPECT_EQ(LoadStream(file), touchWrites()) << "stream " << file;
}

void ReportDeviceTest::expectPenStream(const std::string& file) {
    EXPECT_EQ(LoadStream(file), penWrites()) << "stream " << file;
}
