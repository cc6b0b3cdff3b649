// Point reports and the report descriptor as the host reads them: fixed
// offsets per form, and a resolution item right after each coordinate
// report's ID.
#include <gtest/gtest.h>

#include "SimReports.h"

namespace {

using sim::Bytes;

TEST(SimReports, SingleContactAndPenForms) {
    // State 1, ID 3; X 4095; Y 2048 at a logical maximum of 4095.
    EXPECT_EQ(sim::MouseReport(0x01, {3, true, 4095, 2048}, 4095),
              (Bytes{0x01, 0x0D, 0xFF, 0x0F, 0x00, 0x08}));
    // Report 4 declares 8191: coordinates travel doubled.
    EXPECT_EQ(sim::MouseReport(0x04, {0, true, 4095, 1}, 8191), (Bytes{0x04, 0x01, 0xFE, 0x1F, 0x02, 0x00}));
    sim::PenSample pen;
    pen.x = 100;
    pen.y = 200;
    pen.pressure = 512;
    pen.tiltX = -10;
    pen.tiltY = 6000;
    pen.tip = true;
    pen.invert = true;
    EXPECT_EQ(sim::PenReport(pen), (Bytes{0x02, 0x25, 100, 0, 200, 0, 0x00, 0x02, 0xF6, 0xFF, 0x70, 0x17}));
}

TEST(SimReports, MultiContactFramesSpreadOverPackets) {
    std::vector<sim::Contact> six;
    for (int i = 0; i < 6; ++i)
        six.push_back({i, true, 100 * i, 50 * i});
    std::vector<Bytes> wide = sim::WideFrame(six, 4095);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].size(), 58u);
    EXPECT_EQ(wide[0][1], 6);
    EXPECT_EQ(wide[1][1], 0);
    // Slot 1 of the second packet is contact 5: ID at 3+14, X at 4+14, Y at 8+14.
    EXPECT_EQ(wide[1][2 + 14], 1);
    EXPECT_EQ(wide[1][3 + 14], 5);
    EXPECT_EQ(wide[1][4 + 14] | (wide[1][5 + 14] << 8), 500);
    EXPECT_EQ(wide[1][8 + 14] | (wide[1][9 + 14] << 8), 250);
    std::vector<Bytes> parallel = sim::ParallelFrame(six, 4095);
    ASSERT_EQ(parallel.size(), 2u);
    EXPECT_EQ(parallel[0].size(), 52u);
    EXPECT_EQ(parallel[0][1], 6);
    EXPECT_EQ(parallel[1][3], 5);                            // ID of contact 5 in slot 0
    EXPECT_EQ(parallel[1][6] | (parallel[1][7] << 8), 250);  // its Y
    EXPECT_EQ(sim::ParallelFrame({}, 4095).size(), 1u);      // an empty frame is one packet
    Bytes two = sim::TwoContactReport({{0, true, 10, 20}, {1, false, 30, 40}}, 4095);
    EXPECT_EQ(two[17], 2);
    EXPECT_EQ(two[9], 0);
    EXPECT_EQ(two[12], 1);
    EXPECT_EQ(two[13], 30);
}

TEST(SimReports, SerialPointsAndKeys) {
    // 11-bit coordinates (half the 0..4095 value), contact letter on six bytes.
    EXPECT_EQ(sim::SerialPoint({2, true, 4094, 256}, true), (Bytes{0xA1, 0x0F, 0x7F, 0x01, 0x00, 'C'}));
    EXPECT_EQ(sim::SerialPoint({0, false, 0, 0}, false), (Bytes{0x80, 0, 0, 0, 0}));
    EXPECT_EQ(sim::VirtualKeyReport(0x03, 12, 3, true), (Bytes{0x03, 0x04, 0x36, 0x2F, 0x01, 0x03}));
    EXPECT_EQ(sim::VirtualKeyReport(0x03, 22, 3, false), (Bytes{0x03, 0x03, 0x2F, 0x00, 0x03}));
}

TEST(SimDescriptor, EveryReportIdAndItsResolutionAreWhereTheHostLooks) {
    sim::ControllerSpec profile = sim::UsbPen();
    Bytes d = sim::BuildDescriptor(profile);
    for (const sim::ReportForm& r : profile.reports) {
        size_t at = 0;
        int found = 0;
        for (size_t i = 0; i + 1 < d.size(); ++i) {
            if (d[i] == 0x85 && d[i + 1] == r.id) {
                at = i;
                ++found;
            }
        }
        ASSERT_EQ(found, 1) << "report " << int(r.id);
        if (r.logicalMax == 0)
            continue;
        // Usage Page Generic Desktop, Usage X, Logical Minimum 0, Logical Maximum (16 bit).
        Bytes expect{0x85,
                     r.id,
                     0x05,
                     0x01,
                     0x09,
                     0x30,
                     0x15,
                     0x00,
                     0x26,
                     uint8_t(r.logicalMax & 0xFF),
                     uint8_t(r.logicalMax >> 8)};
        EXPECT_EQ(Bytes(d.begin() + long(at), d.begin() + long(at + expect.size())), expect);
    }
    // No byte outside a Report ID item reads as one (0x85 followed by 1..6).
    int reportItems = 0;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0x85)
            ++reportItems;
    EXPECT_EQ(reportItems, int(profile.reports.size()));
    EXPECT_EQ(d.front(), 0x06);
    EXPECT_EQ(d.back(), 0xC0);
}

}  // namespace
