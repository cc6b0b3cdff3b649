// The physical extents of a descriptor's X and Y usages, as the walk of its
// items finds them.
#include "device/DescriptorExtents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One row of the table: ScanDescriptorExtents walks bytes, and the other fields are what it must
// report. When present is false the numbers are placeholders that the loop does not compare. A
// single unit and exponent serve both axes, while the maxima are separate because a global item
// between the two Inputs can change Y alone.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool present;
    int32_t xMax, yMax;  // physical maxima
    uint32_t unit;
    int32_t exponent;
};

// Generic Desktop X and Y, logical 0..4095, then the given physical items, Input.
std::vector<uint8_t> TwoAxes(std::vector<uint8_t> physical, std::vector<uint8_t> afterX = {}) {
    // Report size and count are set once before X and hold for Y too, as global items do. The
    // physical bytes go in front of X's usage and so govern both axes; afterX lies between the two
    // Inputs and can reach only Y.
    std::vector<uint8_t> d = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x7E, 0x15, 0x00, 0x26, 0xFF, 0x0F};
    d.insert(d.end(), physical.begin(), physical.end());
    d.insert(d.end(), {0x09, 0x30, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02});
    d.insert(d.end(), afterX.begin(), afterX.end());
    d.insert(d.end(), {0x09, 0x31, 0x81, 0x02, 0xC0});
    return d;
}

TEST(DescriptorExtentsTest, ExtentsOfTheFirstXAndYInputs) {
    const Case cases[] = {
        {"centimetres, exponent -2 as a nibble",
         TwoAxes({0x35, 0x00, 0x46, 0x70, 0x08, 0x55, 0x0E, 0x65, 0x11}), true, 2160, 2160, 0x11, -2},
        {"Y's own physical maximum after a Push of X's globals",
         TwoAxes({0x46, 0x52, 0x03, 0x55, 0x0E, 0x65, 0x13, 0xA4}, {0x46, 0x1C, 0x02}), true, 850, 540, 0x13,
         -2},
        {"a Pop brings back the pushed maximum",
         TwoAxes({0x46, 0x52, 0x03, 0x55, 0x0E, 0x65, 0x13, 0xA4, 0x46, 0x1C, 0x02, 0xB4}), true, 850, 850,
         0x13, -2},
        {"no unit: no size", TwoAxes({0x46, 0x70, 0x08}), false, 0, 0, 0, 0},
        {"a unit without physical items: the logical extents", TwoAxes({0x65, 0x11}), true, 4095, 4095, 0x11,
         0},
        {"X and Y without a unit before those with one",
         [] {
             // Two whole descriptors end to end. The walk must pass over the first pair, which has
             // no unit, and take 0x0870 = 2160 from the second.
             std::vector<uint8_t> d = TwoAxes({});
             const std::vector<uint8_t> sized = TwoAxes({0x46, 0x70, 0x08, 0x55, 0x0E, 0x65, 0x11});
             d.insert(d.end(), sized.begin(), sized.end());
             return d;
         }(),
         true, 2160, 2160, 0x11, -2},
        {"an item cut by the end stops the walk", {0x05, 0x01, 0x09, 0x30, 0x46, 0x70}, false, 0, 0, 0, 0},
        {"X without an Input item",
         {0x05, 0x01, 0x09, 0x30, 0x46, 0x70, 0x08, 0x91, 0x02},
         false,
         0,
         0,
         0,
         0},
        {"a four-byte usage names its own page",
         {0x06, 0x00, 0xFF, 0x46, 0x10, 0x00, 0x65, 0x11, 0x0B, 0x30,
          0x00, 0x01, 0x00, 0x0B, 0x31, 0x00, 0x01, 0x00, 0x81, 0x02},
         true,
         16,
         16,
         0x11,
         0},
        {"X and Y of another page do not count",
         {0x05, 0x0D, 0x09, 0x30, 0x09, 0x31, 0x46, 0x10, 0x00, 0x81, 0x02},
         false,
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct hidraw_report_descriptor d;
        std::memset(&d, 0, sizeof(d));
        // size is what ends the walk. The array behind it is zeroed, and each row must fit into
        // value because the copy has no bound of its own.
        d.size = (uint32_t)c.bytes.size();
        std::memcpy(d.value, c.bytes.data(), c.bytes.size());
        DescriptorExtent x{}, y{};
        ScanDescriptorExtents(d, x, y);
        // A row counts as absent as soon as one of the two axes is missing.
        EXPECT_EQ(c.present, x.present && y.present);
        if (!c.present)
            continue;
        EXPECT_EQ(c.xMax, x.physicalMaximum);
        EXPECT_EQ(c.yMax, y.physicalMaximum);
        EXPECT_EQ(0, x.logicalMinimum);
        EXPECT_EQ(c.unit, x.unit);
        EXPECT_EQ(c.exponent, x.unitExponent);
        EXPECT_EQ(c.exponent, y.unitExponent);
    }
}

}  // namespace
