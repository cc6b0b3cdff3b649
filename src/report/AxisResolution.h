// Problem: a consumer of the virtual devices (libinput, Android's input
// reader) measures gestures, palms and the panel itself in millimetres and
// refuses a pen device whose position axes have no resolution.
// How: pick the panel's active area (the device block's PanelWidthMM and
// PanelHeightMM, else the physical extents of the controller's HID
// descriptor, else a nominal area), turn it with the output (Orientation 1
// and 3 and the swap bit of Direction exchange width and height) and divide
// each output range by its length.
#pragma once

#include <cstdint>

#include "config/DeviceParamRecord.h"

// A nominal 16:10 panel of about 12 inches: used when nothing tells the
// size, so that every consumer accepts the devices.
constexpr int32_t kNominalPanelWidthMM = 256;
constexpr int32_t kNominalPanelHeightMM = 160;
// The tilt axes count hundredths of a degree; the kernel states tilt
// resolution in units per radian: 100 * 180 / pi.
constexpr int32_t kTiltUnitsPerRadian = 5730;

// HID unit codes of lengths (SI linear centimetres, English linear inches).
constexpr uint32_t kHidUnitCentimetre = 0x11;
constexpr uint32_t kHidUnitInch = 0x13;

// One position usage of a HID descriptor with the global items in force at
// its Input item.
struct DescriptorExtent {
    bool present;
    int32_t logicalMinimum;
    int32_t logicalMaximum;
    int32_t physicalMinimum;
    int32_t physicalMaximum;
    uint32_t unit;
    int32_t unitExponent;  // signed, -8..7
};

enum class PanelSizeSource : uint8_t { Settings = 0, Descriptor, Nominal };

// The panel's active area in micrometres, as the controller sees it
// (before any turn of the output).
struct PanelArea {
    int64_t widthUM;
    int64_t heightUM;
    PanelSizeSource source;
};

// The length in micrometres an extent stands for; 0 when its unit is not a
// length, its extents are not positive or the value leaves the range.
int64_t DescriptorExtentMicrons(const DescriptorExtent& extent);

// The area in the order of preference: both keys set (> 0), else both
// descriptor extents usable, else the nominal area.
PanelArea ChoosePanelArea(int32_t widthMM, int32_t heightMM, const DescriptorExtent& x,
                          const DescriptorExtent& y);

// Whether the output's X axis runs along the panel's height.
bool OutputTurned(const DevParam& param);

// Units per millimetre of an axis from minimum to maximum over lengthUM,
// rounded, never below 1.
int32_t UnitsPerMM(int32_t minimum, int32_t maximum, int64_t lengthUM);

struct AxisResolutions {
    int32_t x;  // units per mm of the output X axis
    int32_t y;
};

// The resolutions of output axes with the given maxima (minimum 0).
AxisResolutions OutputResolutions(const PanelArea& area, const DevParam& param, int32_t maxX, int32_t maxY);

const char* PanelSizeSourceName(PanelSizeSource source);
