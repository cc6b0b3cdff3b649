// The descriptor walk: which reports a controller declares and the shift of
// its coordinate reports, read only from the bytes the descriptor holds.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "common/LogCapture.h"
#include "device/DescriptorScan.h"

namespace {

struct hidraw_report_descriptor Descriptor(std::initializer_list<uint8_t> bytes) {
    struct hidraw_report_descriptor d;
    memset(&d, 0, sizeof(d));
    for (uint8_t b : bytes)
        d.value[d.size++] = b;
    return d;
}

DescriptorInfo Scan(const struct hidraw_report_descriptor& d) {
    DescriptorInfo info{};
    ScanReportDescriptor(d, info);
    return info;
}

struct ShiftCase {
    uint32_t maximum;
    int shift;
};

TEST(ResolutionShift, FromLogicalMaximum) {
    const ShiftCase cases[] = {
        {2047, 0},  // 0.5 rounds up to 1: no shift
        {4040, 1},  // forced
        {4095, 1},  // forced
        {6143, 1},  // 1.5 rounds to 2
        {8191, 1}, {16383, 2}, {32767, 3}, {65535, 4}, {0, 0}, {1000, 0},
    };
    for (const ShiftCase& c : cases) {
        const uint8_t lo = c.maximum & 0xFF, hi = (c.maximum >> 8) & 0xFF;
        auto d = Descriptor({0x85, 0x01, 0x05, 0x01, 0x26, lo, hi});
        EXPECT_EQ(c.shift, GetResolutionShift(0, d)) << "maximum " << c.maximum;
    }
}

TEST(ResolutionShift, ForcedShiftLogsWhy) {
    LogCapture log;
    auto d = Descriptor({0x85, 0x01, 0x05, 0x01, 0x26, 0xFF, 0x0F});
    EXPECT_EQ(1, Scan(d).ResolShifts.MouseResolShift);
    EXPECT_TRUE(log.Has("FW resolution = 4095"));
    EXPECT_TRUE(log.Has("Calculated Resolution shift=0"));
    EXPECT_TRUE(log.Has("shift = 0, Not normal.Force to return shift 1"));
    EXPECT_TRUE(log.Has("Support Mouse Report. Resolution shift = 1"));
}

TEST(ResolutionShift, WalkRules) {
    // A one-byte Logical Maximum (0x25) is not seen; the next 0x26 is used.
    auto oneByte = Descriptor({0x85, 0x01, 0x05, 0x01, 0x25, 0x7F, 0x26, 0xFF, 0x7F});
    EXPECT_EQ(3, GetResolutionShift(0, oneByte));
    // Another usage page in between does not clear Generic Desktop.
    auto otherPage = Descriptor({0x85, 0x04, 0x05, 0x01, 0x05, 0x0D, 0x26, 0xFF, 0x7F});
    EXPECT_EQ(3, GetResolutionShift(0, otherPage));
    // Generic Desktop before the Report ID item is not part of the walk.
    auto pageBefore = Descriptor({0x05, 0x01, 0x85, 0x01, 0x26, 0xFF, 0x7F});
    EXPECT_EQ(-1, GetResolutionShift(2, pageBefore));
    // Without Generic Desktop a 0x26 is stepped over as a three-byte item.
    auto noDesktop = Descriptor({0x85, 0x01, 0x05, 0x0D, 0x26, 0xFF, 0x7F});
    EXPECT_EQ(-1, GetResolutionShift(0, noDesktop));
    // A 0x16 item is three bytes long: its data byte 0x26 is not an item.
    auto minimum = Descriptor({0x85, 0x01, 0x05, 0x01, 0x16, 0x26, 0x00, 0x26, 0xFF, 0x3F});
    EXPECT_EQ(2, GetResolutionShift(0, minimum));
    // The walk runs into later reports.
    auto later = Descriptor({0x85, 0x01, 0xC0, 0x00, 0x85, 0x02, 0x05, 0x01, 0x26, 0xFF, 0x1F});
    auto info = Scan(later);
    EXPECT_EQ(1, info.ResolShifts.MouseResolShift);
    EXPECT_EQ(1, info.ResolShifts.DigitizerResolShift);
}

// Descriptors cut off inside an item: the walk stops at the size and never
// takes bytes behind it (the record's array holds a valid-looking maximum
// there on purpose).
TEST(ResolutionShift, NeverReadsAtOrPastTheSize) {
    auto cutInMaximum = Descriptor({0x85, 0x01, 0x05, 0x01, 0x26, 0xFF, 0x7F});
    cutInMaximum.size = 6;  // the high byte 0x7F lies behind the end
    EXPECT_EQ(-1, GetResolutionShift(0, cutInMaximum));
    cutInMaximum.size = 5;
    EXPECT_EQ(-1, GetResolutionShift(0, cutInMaximum));

    auto cutInPage = Descriptor({0x85, 0x01, 0x05, 0x01, 0x26, 0xFF, 0x7F});
    cutInPage.size = 3;  // the page byte 0x01 lies behind the end
    EXPECT_EQ(-1, GetResolutionShift(0, cutInPage));

    auto cutInReportId = Descriptor({0x05, 0x01, 0x85, 0x03});
    cutInReportId.size = 3;  // the report id lies behind the end
    EXPECT_EQ(0, Scan(cutInReportId).bVendorReport);
}

TEST(ResolutionShift, SizeBeyondTheRecordIsClamped) {
    auto d = Descriptor({});
    memset(d.value, 0x85, sizeof(d.value));
    d.size = 0xFFFFFFFFu;
    EXPECT_EQ(sizeof(d.value), DescriptorLength(d));
    EXPECT_EQ(-1, GetResolutionShift(sizeof(d.value) - 1, d));
    DescriptorInfo info{};
    ScanReportDescriptor(d, info);  // must stay inside the array
    EXPECT_EQ(0, info.bVendorReport);
}

TEST(DescriptorScan, ReportIdsAndFlags) {
    LogCapture log;
    // Vendor and set-feature reports alone: both flags, no shifts.
    auto info = Scan(Descriptor({0x06, 0x00, 0xFF, 0x85, 0x03, 0x95, 0x3F, 0x85, 0x05}));
    EXPECT_EQ(1, info.bVendorReport);
    EXPECT_EQ(1, info.bSetFeature);
    EXPECT_EQ(0, info.ResolShifts.MouseResolShift);
    EXPECT_EQ(0, info.ResolShifts.MTouchResolShift);
    EXPECT_TRUE(log.Has("Support Vendor Report"));
    EXPECT_TRUE(log.Has("Support Set Feature"));

    // Multi-touch at 32767 in report 4, a parallel report without a maximum.
    info = Scan(Descriptor({0x85, 0x04, 0x05, 0x01, 0x26, 0xFF, 0x7F, 0x85, 0x06, 0x75, 0x08}));
    EXPECT_EQ(3, info.ResolShifts.MTouchResolShift);
    EXPECT_EQ(-1, info.ResolShifts.ParallelResolShift);
    EXPECT_TRUE(log.Has("Normal output from fw_resol = 32767, return shift = 3 "));
    EXPECT_TRUE(log.Has("Support Parallel Report. Resolution shift = -1"));

    // IDs 0 and 7 and up are ignored; a report id byte 0x85 is examined again.
    info = Scan(Descriptor({0x85, 0x00, 0x85, 0x07, 0x85, 0x85, 0x03}));
    EXPECT_EQ(1, info.bVendorReport);
    EXPECT_EQ(0, info.bSetFeature);

    // An empty descriptor yields nothing.
    info = Scan(Descriptor({}));
    EXPECT_EQ(0, info.bVendorReport);
}

}  // namespace
