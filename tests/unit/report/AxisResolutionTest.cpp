// The resolutions of the virtual devices' position axes: where the panel's
// size comes from and how the output range and its turn divide it.
#include "report/AxisResolution.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ReportRecord.h"

namespace {

constexpr DescriptorExtent kNone = {};

DescriptorExtent Extent(int32_t physicalMaximum, uint32_t unit, int32_t exponent) {
    return DescriptorExtent{true, 0, 4095, 0, physicalMaximum, unit, exponent};
}

struct Case {
    const char* what;
    int32_t widthMM, heightMM;  // the block's keys
    DescriptorExtent x, y;
    int32_t orientation, direction;
    int32_t maxX, maxY;
    PanelSizeSource source;
    int32_t resX, resY;
};

const Case kCases[] = {
    {"keys", 200, 150, kNone, kNone, 0, 0, 4095, 4095, PanelSizeSource::Settings, 20, 27},
    {"keys beat the descriptor", 200, 150, Extent(216, kHidUnitCentimetre, -1),
     Extent(135, kHidUnitCentimetre, -1), 0, 0, 4095, 4095, PanelSizeSource::Settings, 20, 27},
    {"one key alone counts for nothing", 200, 0, kNone, kNone, 0, 0, 4095, 4095, PanelSizeSource::Nominal, 16,
     26},
    {"ResolX/ResolY ranges over the keys", 344, 194, kNone, kNone, 0, 0, 1920, 1080,
     PanelSizeSource::Settings, 6, 6},
    {"descriptor in tenths of a millimetre", 0, 0, Extent(2160, kHidUnitCentimetre, -2),
     Extent(1350, kHidUnitCentimetre, -2), 0, 0, 4095, 4095, PanelSizeSource::Descriptor, 19, 30},
    {"descriptor in whole centimetres", 0, 0, Extent(41, kHidUnitCentimetre, 0),
     Extent(20, kHidUnitCentimetre, 0), 0, 0, 4095, 4095, PanelSizeSource::Descriptor, 10, 20},
    {"descriptor in hundredths of an inch", 0, 0, Extent(850, kHidUnitInch, -2),
     Extent(540, kHidUnitInch, -2), 0, 0, 4095, 4095, PanelSizeSource::Descriptor, 19, 30},
    {"descriptor in inches times ten", 0, 0, Extent(1, kHidUnitInch, 1), Extent(1, kHidUnitInch, 1), 0, 0,
     4095, 4095, PanelSizeSource::Descriptor, 16, 16},
    {"descriptor without a length unit", 0, 0, Extent(2160, 0, -1), Extent(1350, 0, -1), 0, 0, 4095, 4095,
     PanelSizeSource::Nominal, 16, 26},
    {"descriptor with one axis only", 0, 0, Extent(216, kHidUnitCentimetre, -1), kNone, 0, 0, 4095, 4095,
     PanelSizeSource::Nominal, 16, 26},
    {"nominal area", 0, 0, kNone, kNone, 0, 0, 4095, 4095, PanelSizeSource::Nominal, 16, 26},
    {"orientation 1 turns the panel", 200, 150, kNone, kNone, 1, 0, 4095, 4095, PanelSizeSource::Settings, 27,
     20},
    {"orientation 3 turns the panel", 200, 150, kNone, kNone, 3, 0, 4095, 4095, PanelSizeSource::Settings, 27,
     20},
    {"orientation 2 keeps the axes", 200, 150, kNone, kNone, 2, 0, 4095, 4095, PanelSizeSource::Settings, 20,
     27},
    {"orientation 1 with ResolX/ResolY", 150, 250, kNone, kNone, 1, 0, 1920, 1200, PanelSizeSource::Settings,
     8, 8},
    {"swapped axes turn the panel", 200, 150, kNone, kNone, 0, 4, 4095, 4095, PanelSizeSource::Settings, 27,
     20},
    {"swap and a quarter turn cancel", 200, 150, kNone, kNone, 1, 5, 4095, 4095, PanelSizeSource::Settings,
     20, 27},
    {"a range smaller than the panel still counts one", 256, 160, kNone, kNone, 0, 0, 10, 10,
     PanelSizeSource::Settings, 1, 1},
};

TEST(AxisResolutionTest, SizeSourceTurnAndRangeGiveTheResolutions) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        DevParam param;
        ReportRecord::SetDefaultParams(param);
        param.Orientation = c.orientation;
        param.Direction = c.direction;
        const PanelArea area = ChoosePanelArea(c.widthMM, c.heightMM, c.x, c.y);
        EXPECT_EQ(int(c.source), int(area.source)) << PanelSizeSourceName(area.source);
        const AxisResolutions res = OutputResolutions(area, param, c.maxX, c.maxY);
        EXPECT_EQ(c.resX, res.x);
        EXPECT_EQ(c.resY, res.y);
    }
}

TEST(AxisResolutionTest, DescriptorExtentsInMicrometres) {
    struct Extents {
        DescriptorExtent extent;
        int64_t microns;
    } cases[] = {
        {Extent(216, kHidUnitCentimetre, -1), 216000},
        {Extent(2160, kHidUnitCentimetre, -2), 216000},
        {Extent(22, kHidUnitCentimetre, 0), 220000},
        {Extent(850, kHidUnitInch, -2), 215900},
        {Extent(3, kHidUnitInch, 0), 76200},
        {Extent(2160, 0x14, -1), 0},                                       // degrees are no length
        {Extent(0, kHidUnitCentimetre, -1), 0},                            // no extent
        {DescriptorExtent{true, 0, 0, 0, 100, kHidUnitCentimetre, 0}, 0},  // no logical extent
        {Extent(1000, kHidUnitCentimetre, 7), 0},                          // beyond any panel
        {Extent(1000, kHidUnitCentimetre, -9), 0},                         // not a unit exponent
        {DescriptorExtent{true, 0, 4095, -100, 100, kHidUnitCentimetre, -1}, 200000},
    };
    for (const Extents& c : cases)
        EXPECT_EQ(c.microns, DescriptorExtentMicrons(c.extent))
            << c.extent.physicalMinimum << ".." << c.extent.physicalMaximum << " unit " << c.extent.unit
            << " exp " << c.extent.unitExponent;
}

}  // namespace
