// Feeds arbitrary bytes as a HID report descriptor to the report scan and to
// the resolution walk at every index, and to the walk of its physical
// extents. The record is allocated only as large
// as the bytes given, so any read at or past the descriptor's size lands
// outside the allocation, where the address sanitizer sees it.
#include <linux/hidraw.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/DebugLog.h"
#include "device/DescriptorExtents.h"
#include "device/DescriptorScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > HID_MAX_DESCRIPTOR_SIZE)
        size = HID_MAX_DESCRIPTOR_SIZE;
    DebugEnableBits = 0;
    const size_t bytes = offsetof(struct hidraw_report_descriptor, value) + size;
    auto* record = static_cast<struct hidraw_report_descriptor*>(malloc(bytes ? bytes : 1));
    record->size = (uint32_t)size;
    if (size)
        memcpy(record->value, data, size);
    DescriptorInfo info{};
    ScanReportDescriptor(*record, info);
    DescriptorExtent x{}, y{};
    ScanDescriptorExtents(*record, x, y);
    const PanelArea area = ChoosePanelArea(0, 0, x, y);
    if (area.widthUM <= 0 || area.heightUM <= 0)
        __builtin_trap();
    for (size_t i = 0; i < size; ++i) {
        const int8_t shift = GetResolutionShift((int)i, *record);
        if (shift < -1 || shift > 16)
            __builtin_trap();
    }
    free(record);
    return 0;
}
