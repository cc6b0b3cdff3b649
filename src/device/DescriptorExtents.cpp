// A small HID item walker: only the global items the extents need, the
// usages of the current main item and the Input items themselves.
#include "device/DescriptorExtents.h"

#include <cstdint>

#include "base/DebugLog.h"
#include "device/DescriptorScan.h"

namespace {

constexpr uint32_t kPageGenericDesktop = 0x01;
constexpr uint32_t kUsageX = 0x30;
constexpr uint32_t kUsageY = 0x31;
constexpr int kStackDepth = 4;

struct Globals {
    uint32_t usagePage;
    int32_t logicalMinimum, logicalMaximum;
    int32_t physicalMinimum, physicalMaximum;
    uint32_t unit;
    int32_t unitExponent;
};

int32_t Signed(uint32_t raw, int size) {
    if (size == 1)
        return int8_t(raw);
    if (size == 2)
        return int16_t(raw);
    return int32_t(raw);
}

DescriptorExtent ExtentOf(const Globals& g) {
    DescriptorExtent e;
    e.present = true;
    e.logicalMinimum = g.logicalMinimum;
    e.logicalMaximum = g.logicalMaximum;
    e.physicalMinimum = g.physicalMinimum;
    e.physicalMaximum = g.physicalMaximum;
    // Physical Minimum and Maximum both 0 mean "as the logical ones".
    if (e.physicalMinimum == 0 && e.physicalMaximum == 0) {
        e.physicalMinimum = g.logicalMinimum;
        e.physicalMaximum = g.logicalMaximum;
    }
    e.unit = g.unit;
    e.unitExponent = g.unitExponent;
    return e;
}

}  // namespace

void ScanDescriptorExtents(const struct hidraw_report_descriptor& descriptor, DescriptorExtent& x,
                           DescriptorExtent& y) {
    const uint32_t size = DescriptorLength(descriptor);
    const uint8_t* bytes = descriptor.value;
    Globals g = {};
    Globals stack[kStackDepth];
    int depth = 0;
    bool usesX = false, usesY = false;
    bool foundX = false, foundY = false;
    uint32_t p = 0;
    while (p < size) {
        const uint8_t prefix = bytes[p];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (p + 1 >= size)
                break;
            p += 3u + bytes[p + 1];
            continue;
        }
        const int dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (p + 1 + (uint32_t)dataSize > size)
            break;
        uint32_t raw = 0;
        for (int i = 0; i < dataSize; ++i)
            raw |= uint32_t(bytes[p + 1 + i]) << (8 * i);
        const int32_t value = Signed(raw, dataSize);
        switch (prefix & 0xFC) {
            case 0x04:  // Usage Page
                g.usagePage = raw;
                break;
            case 0x14:
                g.logicalMinimum = value;
                break;
            case 0x24:  // unsigned when the minimum is not negative
                g.logicalMaximum = g.logicalMinimum >= 0 ? int32_t(raw & 0x7FFFFFFF) : value;
                break;
            case 0x34:
                g.physicalMinimum = value;
                break;
            case 0x44:
                g.physicalMaximum = g.physicalMinimum >= 0 ? int32_t(raw & 0x7FFFFFFF) : value;
                break;
            case 0x54:  // a nibble in two's complement, as the HID tables give it
                g.unitExponent =
                    (raw & ~0xFu) == 0 ? ((raw & 0x8) ? int32_t(raw) - 16 : int32_t(raw)) : value;
                break;
            case 0x64:
                g.unit = raw;
                break;
            case 0xA4:  // Push
                if (depth < kStackDepth)
                    stack[depth++] = g;
                break;
            case 0xB4:  // Pop
                if (depth > 0)
                    g = stack[--depth];
                break;
            case 0x08: {  // Usage, with its page in the high half when 4 bytes long
                const uint32_t page = dataSize == 4 ? raw >> 16 : g.usagePage;
                const uint32_t id = dataSize == 4 ? raw & 0xFFFF : raw;
                if (page == kPageGenericDesktop) {
                    usesX = usesX || id == kUsageX;
                    usesY = usesY || id == kUsageY;
                }
                break;
            }
            case 0x80:  // Input; only one with a length unit tells a size
                if (g.unit == kHidUnitCentimetre || g.unit == kHidUnitInch) {
                    if (usesX && !foundX) {
                        x = ExtentOf(g);
                        foundX = true;
                    }
                    if (usesY && !foundY) {
                        y = ExtentOf(g);
                        foundY = true;
                    }
                }
                usesX = usesY = false;
                break;
            case 0x90:  // Output, Feature, Collection, End Collection
            case 0xB0:
            case 0xA0:
            case 0xC0:
                usesX = usesY = false;
                break;
            default:
                break;
        }
        p += 1u + (uint32_t)dataSize;
    }
    if (foundX && foundY)
        DLOG(DBG_INIT, "Descriptor extents X %d..%d Y %d..%d unit 0x%x exponent %d", (int)x.physicalMinimum,
             (int)x.physicalMaximum, (int)y.physicalMinimum, (int)y.physicalMaximum, (unsigned)x.unit,
             (int)x.unitExponent);
}
