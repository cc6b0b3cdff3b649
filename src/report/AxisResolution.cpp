// Arithmetic of the virtual devices' resolutions; no system calls.
#include "report/AxisResolution.h"

namespace {

constexpr int64_t kMicronsPerMM = 1000;
// Lengths beyond this (10 m) are not a panel.
constexpr int64_t kMaxLengthUM = 10 * 1000 * 1000;

}  // namespace

int64_t DescriptorExtentMicrons(const DescriptorExtent& extent) {
    if (!extent.present)
        return 0;
    // The subtraction is done in 64 bits because two int32_t limits can lie further apart than
    // int32_t can hold.
    const int64_t physical = int64_t(extent.physicalMaximum) - int64_t(extent.physicalMinimum);
    const int64_t logical = int64_t(extent.logicalMaximum) - int64_t(extent.logicalMinimum);
    // The logical range is only tested for being positive; it does not enter the length. The
    // exponent limits keep the denominator at 10^8 or below.
    if (physical <= 0 || logical <= 0 || extent.unitExponent < -8 || extent.unitExponent > 7)
        return 0;
    // Micrometres per unit of the physical extent, times 10^exponent: a
    // centimetre is 10^4 um, an inch 25400 um.
    int64_t numerator = physical;
    if (extent.unit == kHidUnitCentimetre)
        numerator *= 10000;
    else if (extent.unit == kHidUnitInch)
        numerator *= 25400;
    else
        return 0;
    int64_t denominator = 1;
    // The range test inside the loop stops a large extent before repeated multiplication could
    // overflow.
    for (int e = extent.unitExponent; e > 0; --e) {
        numerator *= 10;
        if (numerator > kMaxLengthUM)
            return 0;
    }
    for (int e = extent.unitExponent; e < 0; ++e)
        denominator *= 10;
    // Adding half the denominator rounds to nearest. A physical extent of 2560 in centimetres with
    // exponent -2 gives 25600000 / 100 = 256000 um.
    const int64_t microns = (numerator + denominator / 2) / denominator;
    return microns > 0 && microns <= kMaxLengthUM ? microns : 0;
}

PanelArea ChoosePanelArea(int32_t widthMM, int32_t heightMM, const DescriptorExtent& x,
                          const DescriptorExtent& y) {
    // One key alone is ignored, so width and height come from the same source.
    if (widthMM > 0 && heightMM > 0)
        return PanelArea{widthMM * kMicronsPerMM, heightMM * kMicronsPerMM, PanelSizeSource::Settings};
    const int64_t w = DescriptorExtentMicrons(x);
    const int64_t h = DescriptorExtentMicrons(y);
    if (w > 0 && h > 0)
        return PanelArea{w, h, PanelSizeSource::Descriptor};
    return PanelArea{kNominalPanelWidthMM * kMicronsPerMM, kNominalPanelHeightMM * kMicronsPerMM,
                     PanelSizeSource::Nominal};
}

bool OutputTurned(const DevParam& param) {
    const bool quarter = param.Orientation == 1 || param.Orientation == 3;
    // A negative Direction counts as no swap, as in ApplyDirection; without the sign test, -1
    // would have bit 2 set.
    const bool swapped = param.Direction > 0 && (param.Direction & 4) != 0;
    // A quarter turn and a swap together cancel out: Orientation 1 with Direction 4 leaves X along
    // the width.
    return quarter != swapped;
}

int32_t UnitsPerMM(int32_t minimum, int32_t maximum, int64_t lengthUM) {
    const int64_t range = int64_t(maximum) - int64_t(minimum);
    if (range <= 0 || lengthUM <= 0)
        return 1;
    // Range 4095 over 256000 um gives (4095000 + 128000) / 256000 = 16, where plain division would
    // give 15.
    const int64_t perMM = (range * kMicronsPerMM + lengthUM / 2) / lengthUM;
    return perMM < 1 ? 1 : perMM > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(perMM);
}

AxisResolutions OutputResolutions(const PanelArea& area, const DevParam& param, int32_t maxX, int32_t maxY) {
    const bool turned = OutputTurned(param);
    // The area is stored unturned, so the lengths are exchanged here while maxX and maxY already
    // belong to the output axes.
    const int64_t alongX = turned ? area.heightUM : area.widthUM;
    const int64_t alongY = turned ? area.widthUM : area.heightUM;
    return AxisResolutions{UnitsPerMM(0, maxX, alongX), UnitsPerMM(0, maxY, alongY)};
}

const char* PanelSizeSourceName(PanelSizeSource source) {
    switch (source) {
        case PanelSizeSource::Settings:
            return "settings";
        case PanelSizeSource::Descriptor:
            return "descriptor";
        case PanelSizeSource::Nominal:
            return "nominal";
    }
    return "nominal";
}
