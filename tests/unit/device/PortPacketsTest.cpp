// Port data to packets: the routing of USB reports and the serial assembler,
// fed with byte streams cut in every place.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "common/FakeRoot.h"
#include "daemon/Signals.h"
#include "device/DeviceRules.h"
#include "device/PortPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct UsbCase {
    const char* name;
    Bytes report;
    int8_t sendRawPoints;
    uint8_t skipFirstByte;
    PacketRoute route;
    int offset;
};

TEST(UsbRouting, ByFirstBytesAndSettings) {
    const UsbCase cases[] = {
        {"point report", {0x04, 0x01, 0x02}, 0, 0, PacketRoute::Point, 0},
        {"pad byte dropped, then point report 2", {0x00, 0x02, 0x10}, 0, 0, PacketRoute::Point, 1},
        {"vendor report is a command", {0x03, 0x05, 0x41}, 0, 0, PacketRoute::Command, 0},
        {"0x0A report is a command", {0x0A, 0x02, 0x41}, 0, 0, PacketRoute::Command, 0},
        {"raw point form still a command without raw points",
         {0x03, 0x81, 0x00},
         0,
         0,
         PacketRoute::Command,
         0},
        {"raw points: 03 81 is a point report", {0x03, 0x81, 0x00}, 1, 0, PacketRoute::Point, 0},
        {"raw points: 03 05 is a command", {0x03, 0x05, 0x41}, 1, 0, PacketRoute::Command, 0},
        {"raw points: 0A is a command", {0x0A, 0x81}, 1, 0, PacketRoute::Command, 0},
        {"raw points: other ids are points", {0x06, 0x01}, 1, 0, PacketRoute::Point, 0},
        {"SkipFirstByte routes by the second byte", {0x03, 0x04, 0x01}, 0, 1, PacketRoute::Point, 1},
        {"SkipFirstByte to a command", {0x99, 0x03, 0x05}, 0, 1, PacketRoute::Command, 1},
        {"other SendRawPoints values drop", {0x04, 0x01}, 2, 0, PacketRoute::Drop, 0},
        {"a lone pad byte is nothing", {0x00}, 0, 0, PacketRoute::Drop, 1},
        {"an empty read is nothing", {}, 0, 0, PacketRoute::Drop, 0},
    };
    for (const UsbCase& c : cases) {
        const UsbReportView view =
            RouteUsbReport(c.report.data(), (int)c.report.size(), c.sendRawPoints, c.skipFirstByte);
        EXPECT_EQ(c.route, view.route) << c.name;
        EXPECT_EQ(c.offset, view.offset) << c.name;
        if (view.route != PacketRoute::Drop) {
            EXPECT_EQ((int)c.report.size() - c.offset, view.length) << c.name;
        }
    }
}

// Feeds a stream in chunks of the given size and records every packet.
struct Packet {
    PacketRoute route;
    Bytes bytes;
    bool operator==(const Packet& o) const { return route == o.route && bytes == o.bytes; }
};

std::vector<Packet> Assemble(const Bytes& stream, SerialRxConfig config, size_t chunk = 1) {
    SerialRxState state{};
    std::vector<Packet> packets;
    for (size_t start = 0; start < stream.size(); start += chunk) {
        for (size_t i = start; i < stream.size() && i < start + chunk; ++i) {
            int length = 0;
            const PacketRoute route = SerialAssembleByte(state, config, stream[i], &length);
            if (route == PacketRoute::Drop)
                continue;
            EXPECT_LE(length, kSerialPacketMax);
            // Behind the packet the buffer holds zeros: no earlier byte leaks.
            for (int k = length; k < kSerialPacketMax; ++k)
                EXPECT_EQ(0, state.RxBuf[k]) << "stale byte at " << k;
            packets.push_back({route, Bytes(state.RxBuf, state.RxBuf + length)});
        }
    }
    return packets;
}

constexpr SerialRxConfig kRs232At19200{false, 19200, false};
constexpr SerialRxConfig kRs232At9600{false, 9600, false};
constexpr SerialRxConfig kPs2{true, 0, false};

TEST(SerialAssembler, CommandPacketInAnyCut) {
    const Bytes stream = {0x0A, 0x03, 0x41, 0x42, 0x43};
    for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        auto packets = Assemble(stream, kRs232At19200, chunk);
        ASSERT_EQ(1u, packets.size()) << "chunk " << chunk;
        EXPECT_EQ((Packet{PacketRoute::Command, stream}), packets[0]);
    }
}

TEST(SerialAssembler, PointPacketLengthByPortAndRate) {
    const Bytes stream = {0x81, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    auto at19200 = Assemble(stream, kRs232At19200);
    ASSERT_EQ(1u, at19200.size());
    EXPECT_EQ((Bytes{0x81, 0x10, 0x20, 0x30, 0x40, 0x50}), at19200[0].bytes);
    EXPECT_EQ(PacketRoute::Point, at19200[0].route);
    auto at9600 = Assemble(stream, kRs232At9600);
    ASSERT_EQ(1u, at9600.size());
    EXPECT_EQ((Bytes{0x81, 0x10, 0x20, 0x30, 0x40}), at9600[0].bytes);
}

TEST(SerialAssembler, Ps2AcknowledgesCarryNothing) {
    auto packets = Assemble({0xFA, 0x80, 0xFA, 0x10, 0x20, 0x30, 0x40}, kPs2);
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ((Packet{PacketRoute::Point, {0x80, 0x10, 0x20, 0x30, 0x40}}), packets[0]);
    // On RS-232 0xFA is an ordinary byte (here: the start of a point packet).
    EXPECT_EQ(1u, Assemble({0xFA, 1, 2, 3, 4, 5}, kRs232At19200).size());
}

TEST(SerialAssembler, LengthByteLimits) {
    // 0xFF announces 257 bytes; the packet ends after 64, length byte untouched.
    Bytes longStream = {0x0A, 0xFF};
    for (int i = 0; i < 100; ++i)
        longStream.push_back((uint8_t)(0x20 + i % 0x40));
    auto packets = Assemble(longStream, kRs232At19200, 7);
    ASSERT_GE(packets.size(), 1u);
    EXPECT_EQ(64u, packets[0].bytes.size());
    EXPECT_EQ(0xFF, packets[0].bytes[1]);
    // A length byte of 0 is the complete 2-byte packet 0A 00.
    packets = Assemble({0x0A, 0x00, 0x0A, 0x01, 0x55}, kRs232At19200);
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ((Bytes{0x0A, 0x00}), packets[0].bytes);
    EXPECT_EQ((Bytes{0x0A, 0x01, 0x55}), packets[1].bytes);
}

TEST(SerialAssembler, NoiseBetweenPacketsIsDropped) {
    auto packets =
        Assemble({0x01, 0x7F, 0x0A, 0x01, 0x42, 0x33, 0x00, 0x81, 1, 2, 3, 4, 5, 0x09}, kRs232At19200, 3);
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ((Packet{PacketRoute::Command, {0x0A, 0x01, 0x42}}), packets[0]);
    EXPECT_EQ((Packet{PacketRoute::Point, {0x81, 1, 2, 3, 4, 5}}), packets[1]);
}

// A long command followed by a short point packet: the point packet's
// buffer must not carry the command's bytes behind it (Assemble checks).
TEST(SerialAssembler, ShortPacketAfterLongOneHasZerosBehind) {
    Bytes stream = {0x0A, 0x10};
    for (int i = 0; i < 0x10; ++i)
        stream.push_back(0x55);
    stream.insert(stream.end(), {0x80, 1, 2, 3, 4});
    auto packets = Assemble(stream, kPs2);
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(PacketRoute::Point, packets[1].route);
}

// For the tool a point packet travels whole, as a command of its own length:
// the sixth byte above 9600 baud is the contact letter, not noise.
TEST(SerialAssembler, ToolReportsTakeWholePointPackets) {
    const struct {
        const char* name;
        SerialRxConfig config;
        Bytes point;
    } cases[] = {
        {"RS-232 at 19200", {false, 19200, true}, {0xA1, 1, 2, 3, 4, 'C'}},
        {"RS-232 at 115200", {false, 115200, true}, {0x81, 1, 2, 3, 4, 5}},
        {"RS-232 at 9600", {false, 9600, true}, {0x81, 1, 2, 3, 4}},
        {"PS/2", {true, 0, true}, {0x80, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        Bytes stream = c.point;
        stream.insert(stream.end(), {0x0A, 0x00});
        auto packets = Assemble(stream, c.config);
        ASSERT_EQ(2u, packets.size()) << c.name;
        EXPECT_EQ((Packet{PacketRoute::Command, c.point}), packets[0]) << c.name;
        EXPECT_EQ((Packet{PacketRoute::Command, {0x0A, 0x00}}), packets[1]) << c.name;
    }
}

// The device's own assembly across reads: a serial controller's packet comes
// in as many reads as the line cuts it into, and what the device thread read
// earlier must still be there when the rest arrives. The port is a
// SOCK_SEQPACKET socket, so every chunk the test sends is one read.
struct SplitCase {
    const char* name;
    const char* path;
    std::vector<Bytes> chunks;
    Bytes toTool;  // the command packets as the tool receives them
};

TEST(SerialAssemblyAcrossReads, PacketsCutByTheLineReachTheToolWhole) {
    ASSERT_TRUE(fakeroot::Active());
    ASSERT_EQ(0, InstallStopHandler());
    const SplitCase cases[] = {
        {"after the header",
         "/dev/ttyS3",
         {{0x0A}, {0x03, 0x41, 0x42, 0x43}},
         {0x0A, 0x03, 0x41, 0x42, 0x43}},
        {"after the length",
         "/dev/ttyS3",
         {{0x0A, 0x03}, {0x41, 0x42, 0x43}},
         {0x0A, 0x03, 0x41, 0x42, 0x43}},
        {"one byte a read",
         "/dev/ttyS3",
         {{0x0A}, {0x03}, {0x41}, {0x42}, {0x43}},
         {0x0A, 0x03, 0x41, 0x42, 0x43}},
        {"the next packet begins in the same read",
         "/dev/ttyS3",
         {{0x0A, 0x01, 0x41, 0x0A}, {0x02, 0x44, 0x45}},
         {0x0A, 0x01, 0x41, 0x0A, 0x02, 0x44, 0x45}},
        {"PS/2 acknowledges between the pieces",
         "/dev/serio_raw2",
         {{0xFA, 0x0A}, {0xFA, 0x03, 0x41}, {0x42, 0xFA, 0x43}},
         {0x0A, 0x03, 0x41, 0x42, 0x43}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        int port[2], tool[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, port));
        ASSERT_EQ(0, pipe(tool));
        {
            DeviceRecord record(c.path[5] == 't' ? DEV_RS232 : DEV_PS2, c.path);
            CDeviceObject& d = record.device();
            d.m_Port.Port_fd = port[0];
            d.m_Tool.fdPipeOut = tool[1];
            ASSERT_TRUE(record.Start([](CDeviceObject& dev) { dev.DevRxLoop(); }));
            for (const Bytes& chunk : c.chunks)
                ASSERT_EQ(ssize_t(chunk.size()), write(port[1], chunk.data(), chunk.size()));
            Bytes got;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (got.size() < c.toTool.size() && std::chrono::steady_clock::now() < until) {
                struct pollfd p = {tool[0], POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                uint8_t buf[256];
                const ssize_t n = read(tool[0], buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
            }
            EXPECT_EQ(c.toTool, got);
        }  // the record stops its thread before the descriptors go
        for (int fd : {port[0], port[1], tool[0], tool[1]})
            close(fd);
    }
}

}  // namespace
