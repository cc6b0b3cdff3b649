// A report shorter than the one before it, on the device thread's two ways
// of reading the port (the USB receive loop and the read of a command's
// wait): the report parsers read a whole report's room, so what the short
// read did not fill must read as zero, never as the bytes of the report
// before it. The reports come over a hidraw-like socket pair and the frames
// from the touch device, a socket the test reads.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "SimReports.h"
#include "UsbSocketPairTest.h"

namespace {

constexpr int kBoundMs = 10000;

// The value of the last event of type and code in the next write to the
// touch device; -100 when there is no write within the bound or no such
// event.
int32_t LastValueInNextWrite(int reader, uint16_t type, uint16_t code) {
    struct pollfd p = {reader, POLLIN, 0};
    if (poll(&p, 1, kBoundMs) <= 0)
        return -100;
    struct input_event events[128];
    const ssize_t n = recv(reader, events, sizeof(events), MSG_DONTWAIT);
    int32_t value = -100;
    for (ssize_t i = 0; n > 0 && i < n / ssize_t(sizeof(events[0])); ++i)
        if (events[i].type == type && events[i].code == code)
            value = events[i].value;
    return value;
}

using ShortReportThreadTest = UsbSocketPairTest;

TEST_F(ShortReportThreadTest, WhatAShortReadLeavesOutReadsAsZero) {
    struct Reader {
        const char* name;
        std::function<void(CDeviceObject&)> body;
    };
    const std::vector<Reader> readers = {
        {"USB receive loop", [](CDeviceObject& dev) { dev.DevRxLoop(); }},
        {"read of a command's wait",
         [](CDeviceObject& dev) {
             for (;;) {
                 struct pollfd port = {dev.m_Port.Port_fd, POLLIN, 0};
                 if (dev.StopAwarePoll(&port, 1, -1) > 0)
                     dev.ReadPortData();
             }
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(m_Record->Start(reader.body));
        const sim::Bytes full = sim::WideFrame({{0, true, 1000, 2000}}, 4095).at(0);
        ASSERT_EQ(ssize_t(full.size()), write(m_Port[1], full.data(), full.size()));
        EXPECT_EQ(2000, LastValueInNextWrite(m_Touch[1], EV_ABS, ABS_MT_POSITION_Y));
        // The same contact moved, the report cut after its X: its Y is not
        // in the read.
        const sim::Bytes moved = sim::WideFrame({{0, true, 1500, 2500}}, 4095).at(0);
        ASSERT_EQ(6, write(m_Port[1], moved.data(), 6));
        EXPECT_EQ(0, LastValueInNextWrite(m_Touch[1], EV_ABS, ABS_MT_POSITION_Y));
    }
}

}  // namespace
